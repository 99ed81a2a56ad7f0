#pragma once
// The in-memory sound card for tests. Nothing moves until the test advances the virtual clock:
// advance(ms) plays that much time on every open output (recording what it played, silence
// included) and captures that much on every open input (from the PCM the test fed, then silence),
// step by step, and returns after the callbacks of each step have run. Install it with
// set_driver(std::make_shared<MemoryDriver>()). A device callback must not call the card itself
// (advance waits for the callback while it holds the device's link).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sound/backend.h"

namespace cam::sound {

class MemoryDriver : public Driver {
public:
    struct Options {
        bool output = true;    // false: opening an output fails with no_output_device
        bool input = true;     // false: opening an input fails with no_input_device
        uint32_t step_ms = 10; // the device's period: callbacks come between steps
    };
    MemoryDriver();
    explicit MemoryDriver(Options options);
    ~MemoryDriver() override;

    const char* name() const override { return "memory"; }
    Result open_output(const Format& format, OutputFeed& feed, std::unique_ptr<Stream>& out) override;
    Result open_input(const Format& format, InputFeed& feed, std::unique_ptr<Stream>& out) override;

    void advance(uint32_t ms);
    uint64_t now_ms() const;

    // PCM the microphone captures next, after what was fed before.
    void feed_input(const void* pcm, size_t len);
    size_t input_pending() const;

    // What an output played, in the order outputs were opened (-1: the latest); empty when there
    // is no such output.
    std::vector<uint8_t> played(int output = -1) const;
    Format output_format(int output = -1) const;
    int outputs_opened() const;  // ever
    int outputs_open() const;    // now
    int inputs_opened() const;
    int inputs_open() const;

    struct Link;
    struct Shared;

private:
    Result open_link(const Format& format, OutputFeed* output, InputFeed* input, std::unique_ptr<Stream>& out);

    std::shared_ptr<Shared> shared_;
};

}  // namespace cam::sound
