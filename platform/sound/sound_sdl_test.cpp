// The SDL2 backend through SDL's disk driver: played bytes land in a file, captured bytes come
// from one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/sound/sound.h"

namespace cam::sound {
namespace {

namespace fs = std::filesystem;

// Waits for the device's callback; the limit only keeps a broken device from hanging the run.
class Waiter {
public:
    // Counts every callback and wakes all waiters, so a wait for n events returns once n have
    // arrived, whatever their timing.
    void signal() {
        std::lock_guard lock(mutex_);
        ++count_;
        cv_.notify_all();
    }
    bool wait_for(int count) {
        std::unique_lock lock(mutex_);
        // The predicate also covers signals that came before the wait began; the result is false
        // only when 30 seconds pass first.
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// Samples 1, 2, 3, … as native 16-bit values, so 2000 samples make 4000 bytes. No sample is zero,
// so the run cannot be found inside the zeros of silence.
std::vector<uint8_t> counting_samples(size_t samples) {
    std::vector<uint8_t> out(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        int16_t s = int16_t(i + 1);
        std::memcpy(out.data() + 2 * i, &s, 2);
    }
    return out;
}

bool contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class SoundSdlDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory is named after the process id, so runs in separate processes do not share
        // files.
        dir_ = fs::temp_directory_path() / ("sound_disk_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", (dir_ / "out.raw").c_str(), 1);
        ::setenv("SDL_DISKAUDIOFILEIN", (dir_ / "in.raw").c_str(), 1);
        ::setenv("SDL_DISKAUDIODELAY", "1", 1);
        // The driver is made only after every SDL variable is set, so the disk driver and its file
        // names are in place before any device opens.
        set_driver(make_sdl_driver());
    }
    void TearDown() override {
        // The driver is dropped before its files are removed.
        set_driver(nullptr);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(SoundSdlDisk, PlayedBytesLandInTheFile) {
    Waiter done;
    std::unique_ptr<Output> out;
    Result r = Output::open({8000, 1, 16}, [&](OutputEvent e, Header*) { if (e == OutputEvent::done) done.signal(); }, out);
    // A machine whose SDL cannot open the disk device skips the test instead of failing it.
    if (r != Result::ok) GTEST_SKIP() << "SDL audio cannot open the disk device: " << last_error_detail();
    std::vector<uint8_t> tone = counting_samples(2000);
    Header h;
    h.data = tone.data();
    h.length = uint32_t(tone.size());
    ASSERT_EQ(out->prepare(h), Result::ok);
    ASSERT_EQ(out->write(h), Result::ok);
    ASSERT_TRUE(done.wait_for(1));
    uint64_t pos = 0;
    out->position(pos);
    // The position counts every played byte of the 4000-byte tone.
    EXPECT_EQ(pos, tone.size());
    // The device is closed before the file is read, so no more bytes arrive while it is compared.
    ASSERT_EQ(out->close(), Result::ok);

    std::ifstream in(dir_ / "out.raw", std::ios::binary);
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The driver may write silence before and after the tone, so the test looks for the tone as an
    // unbroken run, not for the whole file.
    EXPECT_TRUE(contains(written, tone)) << written.size() << " bytes written";
}

TEST_F(SoundSdlDisk, CapturedBytesComeFromTheFile) {
    std::vector<uint8_t> mic = counting_samples(8000);
    {
        // The stream closes at the end of this scope, so all 16000 bytes are in the file before
        // the capture device opens it.
        std::ofstream f(dir_ / "in.raw", std::ios::binary);
        f.write(reinterpret_cast<const char*>(mic.data()), std::streamsize(mic.size()));
    }
    Waiter filled;
    std::unique_ptr<Input> in;
    Result r = Input::open({8000, 1, 16}, [&](InputEvent e, Header*) { if (e == InputEvent::data) filled.signal(); }, in);
    if (r != Result::ok) GTEST_SKIP() << "SDL audio cannot open the disk capture device: " << last_error_detail();
    std::vector<uint8_t> a(2000), b(2000);
    Header ha, hb;
    ha.data = a.data();
    ha.length = 2000;
    hb.data = b.data();
    hb.length = 2000;
    for (Header* h : {&ha, &hb}) {
        ASSERT_EQ(in->prepare(*h), Result::ok);
        ASSERT_EQ(in->add_buffer(*h), Result::ok);
    }
    ASSERT_EQ(in->start(), Result::ok);
    // Both buffers must come back full before close.
    ASSERT_TRUE(filled.wait_for(2));
    ASSERT_EQ(in->close(), Result::ok);

    // The device captured from open on, so the buffers hold a stretch of the file, seamlessly.
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_TRUE(contains(mic, both));
}

}  // namespace
}  // namespace cam::sound
