// The alarm sound player on the in-memory sound card: the sound loops until stopped, and files it
// cannot play leave nothing loaded.
#include "viewer/alarm_player.h"

#include <gtest/gtest.h>

#include <memory>

#include "viewer/tests/wav_file.h"

namespace cam::viewer {
namespace {

// Each test installs a fresh in-memory sound driver and removes it afterwards, so output counts
// start at zero.
struct ViewlinkAlarmPlayer : ::testing::Test {
    void SetUp() override {
        driver = std::make_shared<sound::MemoryDriver>();
        sound::set_driver(driver);
    }
    void TearDown() override { sound::set_driver(nullptr); }
    // Plays `ms` more and returns what came out during them.
    std::vector<uint8_t> play_for(uint32_t ms) {
        // played() keeps all output since the driver was made, so slicing from the earlier size
        // gives only the bytes of these `ms`.
        const size_t before = driver->played().size();
        driver->advance(ms);
        const std::vector<uint8_t> all = driver->played();
        return {all.begin() + std::ptrdiff_t(before), all.end()};
    }
    // Empty output counts as neither silent nor sound, so a driver that produced nothing fails
    // both checks.
    static bool silent(const std::vector<uint8_t>& pcm) {
        for (uint8_t b : pcm)
            if (b != 0) return false;
        return !pcm.empty();
    }
    static bool all_sound(const std::vector<uint8_t>& pcm) {
        for (uint8_t b : pcm)
            if (b == 0) return false;
        return !pcm.empty();
    }

    test::TempDir dir;
    std::shared_ptr<sound::MemoryDriver> driver;
};

TEST_F(ViewlinkAlarmPlayer, LoopsPastItsFiveLoopsUntilStopped) {
    // 0.1 s of 16-bit mono at 8 kHz: five loops last 0.5 s.
    const std::string path = dir.file("alarm.wav");
    ASSERT_TRUE(test::write_wav(path, test::tone(800)));
    AlarmPlayer player;
    ASSERT_TRUE(player.load(path));
    EXPECT_EQ(player.state(), AlarmPlayer::kReady);
    // Loaded but not yet playing, the device outputs only zero bytes.
    EXPECT_TRUE(silent(play_for(50)));

    player.play();
    EXPECT_EQ(player.state(), AlarmPlayer::kPlaying);
    // 1200 ms covers more than twice the 0.5 s of five loops, so any gap between loops would show
    // as zero bytes.
    EXPECT_TRUE(all_sound(play_for(1200))) << "the header is written again each time it comes back";

    player.stop();
    EXPECT_EQ(player.state(), AlarmPlayer::kReady);
    EXPECT_TRUE(silent(play_for(100)));
    player.play();  // ready again: it plays once more
    EXPECT_TRUE(all_sound(play_for(100)));
}

TEST_F(ViewlinkAlarmPlayer, FilesItCannotPlayLeaveNothingLoaded) {
    struct Case {
        const char* name;
        test::Wav wav;
        // false leaves the file unwritten, which gives the missing-file case.
        bool write = true;
    };
    test::Wav not_pcm = test::tone(100);
    not_pcm.format_tag = 3;  // IEEE float
    test::Wav bits24 = test::tone(100);
    bits24.bits = 24;
    // A data chunk of zero samples must fail to load like the other cases.
    test::Wav no_samples = test::tone(0);
    const Case cases[] = {
        {"missing", test::tone(100), false},
        {"float", not_pcm},
        {"24-bit", bits24},
        {"empty data", no_samples},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".wav");
        if (c.write) {
            ASSERT_TRUE(test::write_wav(path, c.wav));
        }
        AlarmPlayer player;
        EXPECT_FALSE(player.load(path));
        EXPECT_FALSE(player.loaded());
        player.play();  // nothing to play: no device, no crash
        EXPECT_EQ(player.state(), AlarmPlayer::kClosed);
    }
    // None of the refused files opened an output device.
    EXPECT_EQ(driver->outputs_opened(), 0);
}

TEST_F(ViewlinkAlarmPlayer, ADataSizeOfGigabytesIsRefusedNotAllocated) {
    test::Wav wav = test::tone(400);
    // The header claims almost 4 GiB of data; the load must fail instead of allocating it.
    wav.declared_size = 0xFFFFFFF0u;
    const std::string path = dir.file("claims.wav");
    ASSERT_TRUE(test::write_wav(path, wav));
    AlarmPlayer player;
    EXPECT_FALSE(player.load(path));
    EXPECT_FALSE(player.loaded());
}

TEST_F(ViewlinkAlarmPlayer, LoadingAgainClosesTheFirstSound) {
    const std::string first = dir.file("a.wav"), second = dir.file("b.wav");
    ASSERT_TRUE(test::write_wav(first, test::tone(800)));
    ASSERT_TRUE(test::write_wav(second, test::tone(400)));
    AlarmPlayer player;
    ASSERT_TRUE(player.load(first));
    player.play();
    ASSERT_TRUE(player.load(second));
    // Two outputs were opened but only one is still open, so loading the second closed the first.
    // The state is ready, not playing.
    EXPECT_EQ(driver->outputs_opened(), 2);
    EXPECT_EQ(driver->outputs_open(), 1);
    EXPECT_EQ(player.state(), AlarmPlayer::kReady);
}

}  // namespace
}  // namespace cam::viewer
