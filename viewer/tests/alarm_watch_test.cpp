/*
 * Tests AlarmWatch against a temporary settings store and a FakeSound that records each call. They
 * cover the play-time clamp, the motion state transitions with their trace lines, sounding on an
 * alarm-input edge, and the error number read_settings() gives for each missing value. The last
 * test checks load_wav_file() on RIFF files built by hand.
 */
#include "viewer/alarm_watch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/trace/trace.h"

namespace cam::viewer {
namespace {

namespace fs = std::filesystem;

// Records load, play and stop in call order. load_ok sets what load() returns.
struct FakeSound : AlarmSound {
    std::vector<std::string> calls;
    bool load_ok = true;
    bool load(const std::string& path) override {
        calls.push_back("load " + path);
        return load_ok;
    }
    void play() override { calls.push_back("play"); }
    void stop() override { calls.push_back("stop"); }
};

struct AlarmWatchTest : ::testing::Test {
    // The store root includes the process id and the test name, so each test has a store of its
    // own, and the destructor removes it.
    fs::path root = fs::temp_directory_path() / ("alarmwatch-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    settings::Store store{root};
    FakeSound sound;
    CameraCapabilities caps{.has_sensor = false, .alarm_bits = 0, .no_alarm_support = false, .viewer_page = true};
    const std::string host = "cam.example";
    const int port = 8080;

    ~AlarmWatchTest() override { fs::remove_all(root); }

    // The settings key for host "cam.example" port 8080, the target every check() below uses.
    settings::Key record() {
        settings::Key key;
        EXPECT_EQ(store.create_key(std::string(kAlarmSettingsKey) + "cam.example:8080", key), settings::Status::ok);
        return key;
    }
    void write_record(uint32_t play_time, uint32_t motion) {
        settings::Key key = record();
        key.write_dword("Detect", 1);
        key.write_dword("PlayTime", play_time);
        key.write_text("PlayFile", "/sounds/alarm.wav");
        key.write_dword("Motion", motion);
    }
    // The arguments are in level order, but FrameComment's fields are flags first, hence the
    // reordering.
    static FrameComment frame(int level1, int level2, int flags = 0) {
        return {uint8_t(flags), uint8_t(level1), uint8_t(level2)};
    }
};

TEST_F(AlarmWatchTest, PlayTimeIsKeptBetweenOneAndTenSeconds) {
    // Stored 0 becomes 1 s, 4 stays 4 s, 25 becomes 10 s. The timer is in milliseconds, so 4 gives
    // 4000.
    for (auto [stored, used] : {std::pair{0u, 1u}, {4u, 4u}, {25u, 10u}}) {
        write_record(stored, 1);
        AlarmWatch watch(store, sound);
        const auto timer = watch.check(frame(3, 9), host, port, caps);
        EXPECT_TRUE(timer.start);
        EXPECT_EQ(timer.milliseconds, used * 1000) << stored;
    }
}

TEST_F(AlarmWatchTest, LongMotionStopsAtTheTimerShortMotionPlaysItOut) {
    write_record(5, 1);
    trace::Capture log;
    {
        AlarmWatch watch(store, sound);
        EXPECT_TRUE(watch.check(frame(3, 9), host, port, caps).start);
        EXPECT_EQ(watch.state(), AlarmWatch::kOn);
        EXPECT_FALSE(watch.check(frame(3, 9), host, port, caps).start);  // still on: no second start
        // Motion is still on when the timer ends: the sound stops, the state is ONSTOP and the
        // stop mark is 1.
        watch.play_time_over();
        EXPECT_EQ(watch.state(), AlarmWatch::kOnStop);
        EXPECT_EQ(watch.stop_mark(), 1);
        watch.check(frame(3, 9), host, port, caps);
        EXPECT_EQ(watch.state(), AlarmWatch::kOnStop);
        // Levels (3, 9) count as motion and (9, 3) do not, as these assertions show, so only this
        // frame leaves ONSTOP.
        watch.check(frame(9, 3), host, port, caps);
        EXPECT_EQ(watch.state(), AlarmWatch::kOff);
    }
    // Leaving ONSTOP does not stop the sound a second time.
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"load /sounds/alarm.wav", "play", "stop"}));
    EXPECT_TRUE(log.contains("OFF->ON(Sound Play):(0:2) Detection is = 1:0:0:0"));
    EXPECT_TRUE(log.contains("ON->ONSTOP(Sound Stop):(1:4)"));
    EXPECT_TRUE(log.contains("ONSTOP->OFF:(1:1)"));

    sound.calls.clear();
    AlarmWatch watch(store, sound);
    watch.check(frame(3, 9), host, port, caps);
    watch.check(frame(255, 255), host, port, caps);  // a frame without levels: motion is over
    EXPECT_EQ(watch.state(), AlarmWatch::kOffStay);
    EXPECT_EQ(sound.calls.back(), "play");  // keeps playing until the timer
    watch.play_time_over();
    EXPECT_EQ(watch.state(), AlarmWatch::kOff);
    EXPECT_EQ(sound.calls.back(), "stop");
    EXPECT_TRUE(log.contains("ON->OFFSTAY:(0:3)"));
    EXPECT_TRUE(log.contains("OFFSTAY->OFF(Sound Stop):(0:1)"));
}

TEST_F(AlarmWatchTest, AlarmInputsSoundOnTheirEdgeOnly) {
    // Motion is 0, so only the alarm input can start the sound.
    write_record(3, 0);
    record().write_dword("AlarmSignal2", 2);  // sound when input 2 turns off
    // The camera reported both a sensor and alarm input 1, which means input 2 only.
    caps.has_sensor = true;
    caps.alarm_bits = 2;
    record().write_dword("Sensor", 0);
    AlarmWatch watch(store, sound);
    EXPECT_FALSE(watch.check(frame(255, 255, 0x00), host, port, caps).start);  // first frame: no previous
    EXPECT_EQ(watch.read_settings(host, port, caps), 0);                        // AlarmSignal1 never read
    EXPECT_FALSE(watch.check(frame(255, 255, 0x40), host, port, caps).start);  // turned on
    EXPECT_TRUE(watch.check(frame(255, 255, 0x00), host, port, caps).start);   // turned off
}

TEST_F(AlarmWatchTest, MissingSettingsSilenceTheWatch) {
    struct Case { const char* missing; int error; bool sensor; int alarm_bits; };
    const Case cases[] = {
        {"Detect", 1, false, 0}, {"PlayTime", 2, false, 0}, {"PlayFile", 3, false, 0},
        {"Motion", 4, false, 0}, {"Sensor", 5, true, 0},     {"AlarmSignal1", 6, false, 1},
    };
    for (const Case& c : cases) {
        store.delete_key("Software");
        settings::Key key = record();
        for (const char* name : {"Detect", "PlayTime", "Motion", "Sensor", "AlarmSignal1"})
            if (std::string(name) != c.missing) key.write_dword(name, 1);
        if (std::string("PlayFile") != c.missing) key.write_text("PlayFile", "/a.wav");
        CameraCapabilities with = caps;
        with.has_sensor = c.sensor;
        with.alarm_bits = c.alarm_bits;
        AlarmWatch watch(store, sound);
        EXPECT_EQ(watch.read_settings(host, port, with), c.error) << c.missing;
        EXPECT_FALSE(watch.detecting());
        // Even a frame with motion levels and flag 0x80 starts nothing once a setting is missing.
        EXPECT_FALSE(watch.check(frame(3, 9, 0x80), host, port, with).start);
    }
    // A file that does not load, a camera without alarm support, a page that is not a live view.
    write_record(3, 1);
    sound.load_ok = false;
    // A sound that fails to load gives error 3, the same number as a missing PlayFile.
    EXPECT_EQ(AlarmWatch(store, sound).read_settings(host, port, caps), 3);
    sound.load_ok = true;
    CameraCapabilities none = caps;
    none.no_alarm_support = true;
    AlarmWatch silent(store, sound);
    // With no alarm support the watch never leaves OFF, even on a motion frame.
    EXPECT_FALSE(silent.check(frame(3, 9), host, port, none).start);
    EXPECT_EQ(silent.state(), AlarmWatch::kOff);
    // No host yet: error 1 and tried again at the next frame.
    AlarmWatch early(store, sound);
    EXPECT_FALSE(early.check(frame(3, 9), "", port, caps).start);
    EXPECT_EQ(early.state(), AlarmWatch::kUnread);
    EXPECT_TRUE(early.check(frame(3, 9), host, port, caps).start);
}

TEST(WavFile, ReadsPcmAndRefusesTheRest) {
    const fs::path dir = fs::temp_directory_path() / ("wavfile-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Appends v as `bytes` little-endian bytes, lowest byte first.
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    };
    // Builds a RIFF file: a 16-byte mono 8000 Hz 16-bit format body padded with zeros up to
    // fmt_size, then a data header with the declared size, followed by the given bytes.
    auto wav = [&](uint16_t tag, uint32_t fmt_size, uint32_t data_size, const std::string& data) {
        std::string s = "RIFF";
        // The RIFF size field stays 0 in every file, and the loads below still succeed.
        le(s, 0, 4);
        s += "WAVEfmt ";
        le(s, fmt_size, 4);
        le(s, tag, 2);
        le(s, 1, 2);
        le(s, 8000, 4);
        le(s, 16000, 4);
        le(s, 2, 2);
        le(s, 16, 2);
        s += std::string(fmt_size > 16 ? fmt_size - 16 : 0, '\0');
        s += "data";
        le(s, data_size, 4);
        return s + data;
    };
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    WavSound sound;
    ASSERT_TRUE(load_wav_file(write("ok.wav", wav(1, 16, 4, "\x01\x02\x03\x04")), sound));
    EXPECT_EQ(sound.sample_rate, 8000u);
    EXPECT_EQ(sound.samples, (std::vector<uint8_t>{1, 2, 3, 4}));
    // A longer format chunk moves the data search; a data size past the end is zero-filled.
    ASSERT_TRUE(load_wav_file(write("ext.wav", wav(1, 20, 6, "\x05\x06")), sound));
    EXPECT_EQ(sound.samples, (std::vector<uint8_t>{5, 6, 0, 0, 0, 0}));
    std::string why;
    // Format tag 2 is refused with the reason "not PCM".
    EXPECT_FALSE(load_wav_file(write("adpcm.wav", wav(2, 16, 4, "abcd")), sound, &why));
    EXPECT_EQ(why, "not PCM");
    // A file that ends right after the "fmt " tag must fail.
    EXPECT_FALSE(load_wav_file(write("short.wav", "RIFF1234WAVEfmt "), sound, &why));
    EXPECT_FALSE(load_wav_file((dir / "missing.wav").string(), sound, &why));
    EXPECT_EQ(why, "cannot open the file");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace cam::viewer
