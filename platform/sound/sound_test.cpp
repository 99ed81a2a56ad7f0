// The device core through the in-memory sound card.
#include "platform/sound/sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace cam::sound {
namespace {

const Format kMono8k{8000, 1, 16};  // 16 bytes per millisecond

// Samples `first`, `first + 1`, ... as bytes.
std::vector<uint8_t> ramp(int16_t first, size_t samples) {
    std::vector<uint8_t> out(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        int16_t s = int16_t(first + int16_t(i));
        std::memcpy(out.data() + 2 * i, &s, 2);
    }
    return out;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> silence(size_t bytes) { return std::vector<uint8_t>(bytes, 0); }

// A header over its own copy of some bytes.
struct Buffer {
    // h.data points into this Buffer's own vector, and Header's atomics make Buffer immovable. A
    // Buffer must stay where it was built, which is why the loop test keeps them behind
    // unique_ptr.
    explicit Buffer(std::vector<uint8_t> bytes, uintptr_t user = 0) : data(std::move(bytes)) {
        h.data = data.data();
        h.length = uint32_t(data.size());
        h.user = user;
    }
    std::vector<uint8_t> data;
    Header h;
};

// Records the events a device reports, with the user word of each header, and the threads
// they came on.
struct Events {
    std::mutex mutex;
    std::vector<std::string> seen;
    // The thread of the latest event only, overwritten by each add.
    std::thread::id thread;

    void add(const std::string& e) {
        std::lock_guard lock(mutex);
        seen.push_back(e);
        thread = std::this_thread::get_id();
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Empties the list, so each check sees only the events since the last take.
        return std::exchange(seen, {});
    }
    OutputCallback output() {
        return [this](OutputEvent e, Header* h) {
            // A done event is named by the header's user word, so the order of returned buffers
            // can be compared as strings such as "done 2".
            if (e == OutputEvent::done) add("done " + std::to_string(h->user));
            else add(e == OutputEvent::open ? "open" : "close");
        };
    }
    InputCallback input() {
        return [this](InputEvent e, Header* h) {
            // A data event also carries how many bytes were recorded, e.g. "data 3 800" for a
            // part-filled buffer.
            if (e == InputEvent::data) add("data " + std::to_string(h->user) + " " + std::to_string(h->recorded.load()));
            else add(e == InputEvent::open ? "open" : "close");
        };
    }
};

using Strings = std::vector<std::string>;

class SoundMemory : public ::testing::Test {
protected:
    // Every open in a test reaches this card; TearDown clears the driver again, even when a test
    // installed another card.
    void SetUp() override { set_driver(card_); }
    void TearDown() override { set_driver(nullptr); }

    std::unique_ptr<Output> open_output(const Format& f = kMono8k) {
        std::unique_ptr<Output> out;
        // EXPECT, not ASSERT, because gtest's ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(Output::open(f, events_.output(), out), Result::ok);
        return out;
    }
    // A failed ASSERT here ends only this helper, not the calling test.
    void queue(Output& out, Buffer& b) {
        ASSERT_EQ(out.prepare(b.h), Result::ok);
        ASSERT_EQ(out.write(b.h), Result::ok);
    }

    std::shared_ptr<MemoryDriver> card_ = std::make_shared<MemoryDriver>();
    Events events_;
};

TEST_F(SoundMemory, BuffersPlayInQueueOrderAndComeBackOnTheCallbackThread) {
    auto out = open_output();
    EXPECT_EQ(events_.take(), Strings{"open"});
    // At 16 bytes per millisecond the three buffers are 160, 320 and 80 bytes, or 10, 20 and 5 ms.
    Buffer a(ramp(1, 80), 1), b(ramp(100, 160), 2), c(ramp(1000, 40), 3);
    queue(*out, a);
    queue(*out, b);
    queue(*out, c);
    EXPECT_EQ(a.h.flags.load() & (kInQueue | kDone), kInQueue);

    card_->advance(10);  // 160 bytes: all of a
    EXPECT_EQ(events_.take(), Strings{"done 1"});
    // advance runs on the test's thread, yet the callback came on another one.
    EXPECT_NE(events_.thread, std::this_thread::get_id());
    EXPECT_EQ(a.h.flags.load() & (kInQueue | kDone), kDone);
    // 30 ms is 480 bytes: b's 320, c's 80 and then 80 bytes of silence. That makes 640 played in
    // all.
    card_->advance(30);
    EXPECT_EQ(events_.take(), (Strings{"done 2", "done 3"}));
    EXPECT_EQ(card_->played(), cat({a.data, b.data, c.data, silence(640 - 560)}));
    uint64_t pos = 0;
    ASSERT_EQ(out->position(pos), Result::ok);
    // The position counts only buffer bytes, 160 + 320 + 80, not the silence after them.
    EXPECT_EQ(pos, 560u);

    EXPECT_EQ(card_->outputs_open(), 1);
    EXPECT_EQ(out->close(), Result::ok);
    EXPECT_EQ(events_.take(), Strings{"close"});
    EXPECT_EQ(card_->outputs_open(), 0);
    // A closed device turns down any further call with invalid_call.
    EXPECT_EQ(out->write(a.h), Result::invalid_call);
    EXPECT_EQ(out->close(), Result::invalid_call);
}

TEST_F(SoundMemory, LoopsPlayTheirCountBeforeTheirHeadersComeBack) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> headers;  // flags, loops
        std::vector<int> plays;                              // header indices in the order played
        Strings returned;
    };
    // A loop's count sits on its first header. The loop plays that many times before any of its
    // headers is returned; a count of 0 plays once, and kEndLoop without an earlier kBeginLoop is
    // ignored.
    const Case cases[] = {
        {"one header loops itself", {{kBeginLoop | kEndLoop, 3}, {0, 0}}, {0, 0, 0, 1}, {"done 0", "done 1"}},
        {"a loop over three headers",
         {{kBeginLoop, 2}, {0, 0}, {kEndLoop, 0}, {0, 0}},
         {0, 1, 2, 0, 1, 2, 3},
         {"done 0", "done 1", "done 2", "done 3"}},
        {"a count of 0 plays once", {{kBeginLoop | kEndLoop, 0}, {0, 0}}, {0, 1}, {"done 0", "done 1"}},
        {"an end without a begin is no loop", {{0, 0}, {kEndLoop, 4}}, {0, 1}, {"done 0", "done 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = open_output();
        events_.take();
        std::vector<std::unique_ptr<Buffer>> buffers;
        for (size_t i = 0; i < c.headers.size(); ++i) {
            // The user word is the index, so "done i" names buffers[i]. Each buffer is 40 samples,
            // i.e. 80 bytes.
            buffers.push_back(std::make_unique<Buffer>(ramp(int16_t(100 * (i + 1)), 40), i));  // 5 ms each
            buffers.back()->h.flags = c.headers[i].first;
            buffers.back()->h.loops = c.headers[i].second;
            queue(*out, *buffers.back());
        }
        // One 5 ms pass more than the plays, e.g. 25 ms for four plays. The extra pass plays the
        // 80 bytes of silence added below.
        card_->advance(uint32_t(5 * (c.plays.size() + 1)));
        EXPECT_EQ(events_.take(), c.returned);
        std::vector<uint8_t> expected;
        for (int i : c.plays) expected.insert(expected.end(), buffers[size_t(i)]->data.begin(), buffers[size_t(i)]->data.end());
        expected.resize(expected.size() + 80, 0);
        EXPECT_EQ(card_->played(), expected);
        uint64_t pos = 0;
        out->position(pos);
        // Each repeat of a looped header counts again, so four plays give 320.
        EXPECT_EQ(pos, 80u * c.plays.size());
    }
}

TEST_F(SoundMemory, ACallbackMayQueueItsHeaderAgainUntilReset) {
    // The alarm sound: one looped header, written again each time it comes back while playing.
    // The card's period matches the loop, so each round follows the last without a gap.
    card_ = std::make_shared<MemoryDriver>(MemoryDriver::Options{true, true, 5});
    // This replaces the fixture's card; TearDown still clears it.
    set_driver(card_);
    std::atomic<bool> playing{true};
    std::atomic<int> rounds{0};
    std::atomic<int> reset_from_callback{-1};
    Buffer tone(ramp(500, 40));
    tone.h.flags = kBeginLoop | kEndLoop;
    tone.h.loops = 5;
    std::unique_ptr<Output> out;
    Output* dev = nullptr;
    ASSERT_EQ(Output::open(kMono8k,
                           [&](OutputEvent e, Header* h) {
                               // The open event arrives inside Output::open, before dev is set, so
                               // it must return here without touching dev.
                               if (e != OutputEvent::done) return;
                               ++rounds;
                               // The reset from inside the callback is refused, and its result is
                               // kept for the check below.
                               reset_from_callback = int(dev->reset());
                               if (playing) dev->write(*h);
                           },
                           out),
              Result::ok);
    dev = out.get();
    queue(*out, tone);
    card_->advance(100);  // four rounds of five 5 ms passes; a header is back only after its five
    EXPECT_EQ(rounds.load(), 4);
    // Every reset attempted from the callback was refused with invalid_call.
    EXPECT_EQ(reset_from_callback.load(), int(Result::invalid_call));
    std::vector<uint8_t> expected;
    for (int i = 0; i < 20; ++i) expected.insert(expected.end(), tone.data.begin(), tone.data.end());
    EXPECT_EQ(card_->played(), expected);  // no gap between rounds

    playing = false;
    EXPECT_EQ(out->reset(), Result::ok);
    EXPECT_EQ(rounds.load(), 5);  // the reset header came back before reset returned
    EXPECT_TRUE(tone.h.flags.load() & kDone);
    card_->advance(20);
    // After the reset, 20 ms play only silence: 320 bytes.
    EXPECT_EQ(card_->played().size(), expected.size() + 320);
    // Unprepare succeeds because the reset handed the header back.
    EXPECT_EQ(out->unprepare(tone.h), Result::ok);
    EXPECT_EQ(out->close(), Result::ok);
}

TEST_F(SoundMemory, PauseHoldsThePositionAndRestartGoesOn) {
    auto out = open_output();
    Buffer a(ramp(1, 160), 1);
    queue(*out, a);
    // 10 ms plays 160 of a's 320 bytes.
    card_->advance(10);
    ASSERT_EQ(out->pause(), Result::ok);
    // The card keeps running while the device is paused: 320 bytes of silence are played and the
    // position does not move.
    card_->advance(20);
    uint64_t pos = 0;
    out->position(pos);
    EXPECT_EQ(pos, 160u);
    ASSERT_EQ(out->restart(), Result::ok);
    card_->advance(10);
    // "open" is still in the list because no take ran earlier in this test.
    EXPECT_EQ(events_.take(), (Strings{"open", "done 1"}));
    std::vector<uint8_t> first(a.data.begin(), a.data.begin() + 160), rest(a.data.begin() + 160, a.data.end());
    EXPECT_EQ(card_->played(), cat({first, silence(320), rest}));
    out->position(pos);
    // Only a's bytes are counted, 160 before the pause and 160 after, not the silence in between.
    EXPECT_EQ(pos, 320u);
}

TEST_F(SoundMemory, ResetHandsBackEverythingAndCloseWaitsForIt) {
    auto out = open_output();
    events_.take();
    Buffer a(ramp(1, 160), 1), b(ramp(1, 160), 2), unprepared(ramp(1, 10), 3);
    queue(*out, a);
    queue(*out, b);
    EXPECT_EQ(out->write(unprepared.h), Result::unprepared);
    // A header already queued is refused, both for a second write and for unprepare.
    EXPECT_EQ(out->write(a.h), Result::still_playing);
    EXPECT_EQ(out->unprepare(a.h), Result::still_playing);
    Header empty;
    empty.length = 4;  // no data
    EXPECT_EQ(out->prepare(empty), Result::invalid_param);

    // 5 ms plays 80 bytes of a.
    card_->advance(5);
    out->pause();
    // Close refuses while any header is queued, even on a paused device.
    EXPECT_EQ(out->close(), Result::still_playing);
    ASSERT_EQ(out->reset(), Result::ok);
    EXPECT_EQ(events_.take(), (Strings{"done 1", "done 2"}));  // already delivered
    // Reset clears kInQueue and sets kDone but leaves kPrepared, so the headers can be written
    // again without another prepare.
    for (Buffer* buf : {&a, &b}) EXPECT_EQ(buf->h.flags.load() & (kDone | kInQueue | kPrepared), kDone | kPrepared);
    // Starting at 99 shows that position really writes the 0.
    uint64_t pos = 99;
    out->position(pos);
    EXPECT_EQ(pos, 0u);

    // The pause is lifted: a new buffer plays at once.
    queue(*out, a);
    card_->advance(20);
    EXPECT_EQ(events_.take(), Strings{"done 1"});
    EXPECT_EQ(out->unprepare(a.h), Result::ok);
    // Once unprepared, a header must be prepared again before it can be written.
    EXPECT_EQ(out->write(a.h), Result::unprepared);
    EXPECT_EQ(out->close(), Result::ok);
}

TEST_F(SoundMemory, VolumeScalesEachChannel) {
    struct Case {
        const char* name;
        Format format;
        uint32_t volume;
        std::vector<int> in, out;  // samples (8-bit ones unsigned)
    };
    // The low 16 bits scale mono or left, the high 16 bits scale right. 0xFFFF is full volume
    // (1000 stays 1000). 0x8000 halves and drops the fraction: 32767 gives 16383, and 8-bit 255,
    // which is 127 above 128, gives 191. 0x4000 quarters: -32768 gives -8192.
    const Case cases[] = {
        {"full volume leaves samples alone", kMono8k, 0xFFFFFFFF, {-32768, 32767, -5}, {-32768, 32767, -5}},
        {"mono takes the low half", kMono8k, 0x0000'8000, {1000, -1000, 32767}, {500, -500, 16383}},
        {"mono ignores the high half", kMono8k, 0xFFFF'0000, {1000, -1000}, {0, 0}},
        {"stereo: left low, right high", {8000, 2, 16}, 0x4000'FFFF, {1000, 1000, -32768, -32768}, {1000, 250, -32768, -8192}},
        {"8-bit around its midpoint", {8000, 1, 8}, 0x0000'8000, {128, 228, 28, 255}, {128, 178, 78, 191}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = open_output(c.format);
        ASSERT_EQ(out->set_volume(c.volume), Result::ok);
        uint32_t v = 0;
        out->get_volume(v);
        EXPECT_EQ(v, c.volume);
        std::vector<uint8_t> bytes;
        for (int s : c.in) {
            // 8-bit samples are stored as unsigned bytes, 16-bit ones in native order.
            if (c.format.bits == 8) {
                bytes.push_back(uint8_t(s));
            } else {
                int16_t x = int16_t(s);
                bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&x), reinterpret_cast<uint8_t*>(&x) + 2);
            }
        }
        Buffer b(bytes);
        queue(*out, b);
        // 10 ms is 160 bytes, more than any case holds, so silence follows the samples.
        card_->advance(10);
        std::vector<uint8_t> played = card_->played();
        std::vector<int> got;
        for (size_t i = 0; i < c.out.size(); ++i) {
            if (c.format.bits == 8) {
                got.push_back(played[i]);
            } else {
                int16_t x;
                std::memcpy(&x, played.data() + 2 * i, 2);
                got.push_back(x);
            }
        }
        EXPECT_EQ(got, c.out);
        EXPECT_EQ(b.data, bytes);  // the caller's buffer is not touched
        // The first byte after the samples, e.g. byte 8 for four 16-bit stereo values: 0x80 is
        // 8-bit silence and 0 is 16-bit silence.
        EXPECT_EQ(played[c.out.size() * (c.format.bits / 8)], c.format.bits == 8 ? 0x80 : 0);  // silence follows
    }
}

TEST_F(SoundMemory, OpenFailsClearlyWithoutADeviceOrWithABadFormat) {
    // A card made with both flags false makes both output and input opens fail.
    set_driver(std::make_shared<MemoryDriver>(MemoryDriver::Options{false, false, 10}));
    std::unique_ptr<Output> out;
    std::unique_ptr<Input> in;
    EXPECT_EQ(Output::open(kMono8k, events_.output(), out), Result::no_output_device);
    EXPECT_STREQ(error_text(Result::no_output_device), "no sound output device");
    // A failed open leaves some detail text for this thread.
    EXPECT_NE(last_error_detail(), "");
    EXPECT_EQ(Input::open(kMono8k, events_.input(), in), Result::no_input_device);
    EXPECT_STREQ(error_text(Result::no_input_device), "no sound input device");
    EXPECT_FALSE(out);
    EXPECT_FALSE(in);
    EXPECT_EQ(events_.take(), Strings{});  // no open, no close

    set_driver(card_);
    // Each format fails validation: 3 channels, 24 bits, 500 Hz below the 1,000 minimum, and
    // 400,000 above the 192,000 maximum.
    for (Format f : {Format{8000, 3, 16}, Format{8000, 1, 24}, Format{500, 1, 16}, Format{400000, 1, 16}})
        EXPECT_EQ(Output::open(f, events_.output(), out), Result::bad_format);
    // Bad formats are turned down before the card is asked to open anything.
    EXPECT_EQ(card_->outputs_opened(), 0);
}

TEST_F(SoundMemory, InputFillsEachBufferInTurn) {
    std::unique_ptr<Input> in;
    ASSERT_EQ(Input::open(kMono8k, events_.input(), in), Result::ok);
    std::vector<uint8_t> mic = ramp(1, 3000);  // 6000 bytes
    Buffer a(silence(2000), 1), b(silence(2000), 2), c(silence(2000), 3);
    for (Buffer* buf : {&a, &b, &c}) {
        ASSERT_EQ(in->prepare(buf->h), Result::ok);
        ASSERT_EQ(in->add_buffer(buf->h), Result::ok);
    }
    // 10 ms takes exactly these 160 silent bytes, so the microphone data starts fresh when capture
    // starts.
    card_->feed_input(silence(160).data(), 160);
    card_->advance(10);  // captured before start: lost
    card_->feed_input(mic.data(), mic.size());
    ASSERT_EQ(in->start(), Result::ok);
    // 250 ms is 4000 bytes: a and b fill exactly and c is still empty, so it is not returned.
    card_->advance(250);
    EXPECT_EQ(events_.take(), (Strings{"open", "data 1 2000", "data 2 2000"}));
    EXPECT_EQ(a.data, std::vector<uint8_t>(mic.begin(), mic.begin() + 2000));
    EXPECT_EQ(b.data, std::vector<uint8_t>(mic.begin() + 2000, mic.begin() + 4000));

    // stop hands back the part-filled buffer; reset the empty ones.
    card_->advance(50);
    ASSERT_EQ(in->stop(), Result::ok);
    EXPECT_EQ(events_.take(), Strings{"data 3 800"});
    EXPECT_EQ(std::vector<uint8_t>(c.data.begin(), c.data.begin() + 800),
              std::vector<uint8_t>(mic.begin() + 4000, mic.begin() + 4800));
    uint64_t pos = 0;
    in->position(pos);
    // The position counts the 4800 bytes captured since start.
    EXPECT_EQ(pos, 4800u);
    ASSERT_EQ(in->add_buffer(a.h), Result::ok);
    card_->advance(50);  // stopped: nothing captured
    // a is queued again, so close refuses.
    EXPECT_EQ(in->close(), Result::still_playing);
    ASSERT_EQ(in->reset(), Result::ok);
    // Reset returns a with nothing recorded into it.
    EXPECT_EQ(events_.take(), Strings{"data 1 0"});
    EXPECT_EQ(in->close(), Result::ok);
    EXPECT_EQ(events_.take(), Strings{"close"});
    EXPECT_EQ(card_->inputs_open(), 0);
}

TEST_F(SoundMemory, NoCallbackAfterCloseOrDestructionReturns) {
    // The clock runs on another thread while the devices are torn down.
    std::atomic<bool> stop_clock{false};
    // The clock advances in 1 ms steps on its own thread, so callbacks can race the teardown
    // below.
    std::thread clock([&] {
        while (!stop_clock) card_->advance(1);
    });
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> gone{false};
        std::atomic<int> late{0}, done{0};
        std::atomic<bool> last_was_close{false};
        auto watch = [&](OutputEvent e, Header*) {
            if (gone) ++late;
            if (e == OutputEvent::done) ++done;
            last_was_close = e == OutputEvent::close;
        };
        std::unique_ptr<Output> out;
        ASSERT_EQ(Output::open(kMono8k, watch, out), Result::ok);
        // a lasts 1 ms and b 1 s (16000 bytes), so b is most likely still queued at teardown.
        Buffer a(ramp(1, 8), 1), b(ramp(1, 8000), 2);
        queue(*out, a);
        queue(*out, b);
        // Odd rounds reset and then close; even rounds rely on the destructor alone.
        if (round % 2) {
            ASSERT_EQ(out->reset(), Result::ok);
            ASSERT_EQ(out->close(), Result::ok);
        } else {
            out.reset();  // destroyed with buffers queued: they come back first
        }
        // Raised only after teardown returned, so any callback after it counts as late.
        gone = true;
        // Both headers came back and close was the last event before teardown returned.
        EXPECT_EQ(done.load(), 2);
        EXPECT_TRUE(last_was_close.load());
        EXPECT_EQ(late.load(), 0);
        // Destroying a device that is already closed must not call back either.
        out.reset();
        EXPECT_EQ(late.load(), 0);
    }
    stop_clock = true;
    clock.join();
    EXPECT_EQ(card_->outputs_open(), 0);
}

}  // namespace
}  // namespace cam::sound
