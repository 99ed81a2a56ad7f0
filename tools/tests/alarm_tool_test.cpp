// camtool alarm: the record it writes is the one the live view's alarm watch reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tests/camtool_fixture.h"
#include "viewer/alarm_watch.h"

namespace cam::tools {
namespace {

namespace fs = std::filesystem;

// An AlarmSound that only records the path given to load, so the test can see which file the watch
// chose.
struct Recorder : viewer::AlarmSound {
    std::string loaded;
    bool load(const std::string& path) override {
        loaded = path;
        return true;
    }
    void play() override {}
    void stop() override {}
};

class AlarmTool : public test::CamtoolTest {
protected:
    // The fixture's folder name starts with "alarmtool".
    AlarmTool() : CamtoolTest("alarmtool") {}
};

// The record is written by camtool and read back through AlarmWatch from the same store, so any
// mismatch between what is written and what is read fails the test.
TEST_F(AlarmTool, SetRecordIsWhatTheLiveViewReads) {
    const std::string wav = (dir_ / "beep.wav").string();
    ASSERT_EQ(run({"alarm", "tone", wav, "--seconds", "0.5"}), 0) << err_.str();
    viewer::WavSound sound;
    ASSERT_TRUE(viewer::load_wav_file(wav, sound));
    EXPECT_EQ(sound.samples.size(), 8000u);  // 0.5 s of 16-bit samples at 8 kHz

    ASSERT_EQ(run({"alarm", "set", "cam.example:8080", "--file", wav, "--play-time", "3", "--alarm2", "2"}), 0)
        << err_.str();
    ASSERT_EQ(run({"alarm", "show", "cam.example:8080"}), 0);
    // show prints one field per line. Detect and Motion come out as 1 although set named neither.
    EXPECT_EQ(out_.str(), "Detect = 1\nPlayTime = 3\nPlayFile = " + wav + "\nMotion = 1\nAlarmSignal2 = 2\n");

    Recorder player;
    settings::Store store;
    viewer::AlarmWatch watch(store, player);
    viewer::CameraCapabilities caps;
    caps.viewer_page = true;
    caps.alarm_bits = 2;
    // read_settings gives 0 when it finds the record, and 1 once clear has removed it.
    EXPECT_EQ(watch.read_settings("cam.example", 8080, caps), 0);
    EXPECT_TRUE(watch.detecting());
    EXPECT_EQ(watch.play_seconds(), 3u);
    EXPECT_EQ(player.loaded, wav);

    ASSERT_EQ(run({"alarm", "clear", "cam.example:8080"}), 0);
    viewer::AlarmWatch after(store, player);
    EXPECT_EQ(after.read_settings("cam.example", 8080, caps), 1);  // no record: no alarm sound
}

TEST_F(AlarmTool, RefusesWhatTheWatchCouldNotUse) {
    const std::string wav = (dir_ / "beep.wav").string();
    ASSERT_EQ(run({"alarm", "tone", wav}), 0);
    // Status 2 marks wrong usage, and 1 marks a WAV file that is missing.
    struct Case { std::vector<std::string> args; int status; };
    const Case cases[] = {
        {{"alarm", "set", "cam", "--file", wav}, 2},                       // no port
        {{"alarm", "set", "cam:0", "--file", wav}, 2},                     // port out of range
        {{"alarm", "set", "../x:80", "--file", wav}, 2},                   // not a key name the store takes
        {{"alarm", "set", "cam:80", "--file", wav, "--play-time", "11"}, 2},
        {{"alarm", "set", "cam:80", "--file", wav, "--motion", "x"}, 2},
        {{"alarm", "set", "cam:80"}, 2},                                   // no file
        {{"alarm", "set", "cam:80", "--file", (dir_ / "none.wav").string()}, 1},
        {{"alarm", "tone", wav, "--hz", "5"}, 2},
        {{"alarm", "ring"}, 2},
    };
    // c.args[2] names the command, or the host in set cases, in the failure message.
    for (const Case& c : cases) EXPECT_EQ(run(c.args), c.status) << c.args[2] << " " << err_.str();
    // None of the refused set calls stored a record, the cam:80 ones included.
    ASSERT_EQ(run({"alarm", "show", "cam:80"}), 0);
    EXPECT_EQ(out_.str(), "no alarm sound for cam:80\n");
}

// The length limit lies below 10 seconds: a 9.9 s tone passes and a 10 s tone fails with status 1.
TEST_F(AlarmTool, CheckAnswersAsTheSettingsDialogWould) {
    const std::string beep = (dir_ / "beep.wav").string(), long_beep = (dir_ / "long.wav").string();
    ASSERT_EQ(run({"alarm", "tone", beep, "--seconds", "9.9"}), 0);
    ASSERT_EQ(run({"alarm", "tone", long_beep, "--seconds", "10"}), 0);
    struct Case { std::vector<std::string> args; int status; std::string out; };
    const Case cases[] = {
        {{"alarm", "check", beep}, 0, beep + ": usable as the alarm sound\n"},
        {{"alarm", "check", long_beep}, 1, long_beep + ": plays for 10 seconds or more\n"},
        {{"alarm", "check", dir_.string()}, 1, dir_.string() + ": not a readable PCM WAV file\n"},
        {{"alarm", "check"}, 2, ""},
    };
    // run clears both streams, so each case's output is compared on its own. The usage error
    // leaves out empty.
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args.back();
        EXPECT_EQ(out_.str(), c.out);
    }
}

}  // namespace
}  // namespace cam::tools
