// The in-memory sound card: outputs and inputs driven by a virtual clock.
#include "platform/sound/memory.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace cam::sound {

// One opened device. Its lock is held while the clock moves bytes through it, so that the
// stream's destructor returns only after the last pull or push.
struct MemoryDriver::Link {
    // This file never holds a link's lock together with Shared::mutex: each one is released before
    // the other is taken.
    std::mutex mutex;
    Format format;
    OutputFeed* output = nullptr;  // null once closed
    InputFeed* input = nullptr;
    // These are totals since the link opened, so a remainder that whole frames cut off in one step
    // is paid in a later step rather than lost.
    uint64_t elapsed_ms = 0;
    uint64_t bytes_moved = 0;
    // Holds every byte pulled from the output since it opened, silence included, and is kept after
    // the stream closes so played() can still read it.
    std::vector<uint8_t> played;

    // Bytes due after `ms` more of virtual time, in whole sample frames.
    size_t step(uint32_t ms) {
        elapsed_ms += ms;
        // With 44100 bytes per second and 4-byte frames, steps of 10 ms make due 440, 880, 1320
        // and 1764, so n is 440, 440, 440 and then 444.
        uint64_t due = elapsed_ms * format.bytes_per_second() / 1000;
        due -= due % format.block_align();
        size_t n = size_t(due - bytes_moved);
        bytes_moved = due;
        return n;
    }
};

struct MemoryDriver::Shared {
    explicit Shared(Options o) : options(o) {}
    const Options options;
    mutable std::mutex mutex;
    // Links stay listed after their streams close, in opening order, which keeps pick()'s indices
    // stable and lets outputs_opened() count every device ever opened.
    std::vector<std::shared_ptr<Link>> outputs, inputs;
    // One queue serves all inputs: each step, inputs take from it in opening order, so with two
    // inputs open the first one gets the fed bytes.
    std::deque<uint8_t> microphone;
    uint64_t now_ms = 0;
};

namespace {

class MemoryStream : public Stream {
public:
    explicit MemoryStream(std::shared_ptr<MemoryDriver::Link> link) : link_(std::move(link)) {}
    // Taking the link's lock makes this wait for an advance() that is inside pull or push; the
    // link itself lives on in Shared's lists.
    ~MemoryStream() override {
        std::lock_guard lock(link_->mutex);
        link_->output = nullptr;
        link_->input = nullptr;
    }

private:
    std::shared_ptr<MemoryDriver::Link> link_;
};

}  // namespace

MemoryDriver::MemoryDriver() : MemoryDriver(Options{}) {}
MemoryDriver::MemoryDriver(Options options) : shared_(std::make_shared<Shared>(options)) {}
MemoryDriver::~MemoryDriver() = default;

Result MemoryDriver::open_output(const Format& format, OutputFeed& feed, std::unique_ptr<Stream>& out) {
    return open_link(format, &feed, nullptr, out);
}

Result MemoryDriver::open_input(const Format& format, InputFeed& feed, std::unique_ptr<Stream>& out) {
    return open_link(format, nullptr, &feed, out);
}

Result MemoryDriver::open_link(const Format& format, OutputFeed* output, InputFeed* input, std::unique_ptr<Stream>& out) {
    // The option checked depends on which feed was given; the two callers pass exactly one of
    // output and input as non-null.
    if (!(output ? shared_->options.output : shared_->options.input)) {
        set_last_error_detail(output ? "the memory sound card has no output" : "the memory sound card has no input");
        return output ? Result::no_output_device : Result::no_input_device;
    }
    auto link = std::make_shared<Link>();
    link->format = format;
    link->output = output;
    link->input = input;
    std::lock_guard lock(shared_->mutex);
    (output ? shared_->outputs : shared_->inputs).push_back(link);
    out = std::make_unique<MemoryStream>(link);
    return Result::ok;
}

void MemoryDriver::advance(uint32_t ms) {
    // A step_ms of 0 is treated as 1, so the loop still ends.
    uint32_t step_ms = std::max<uint32_t>(shared_->options.step_ms, 1);
    while (ms > 0) {
        // For example, advance(25) with step_ms 10 runs steps of 10, 10 and 5 ms.
        uint32_t step = std::min(ms, step_ms);
        ms -= step;
        // Copies of the lists are taken under the shared lock and used after it is released, so
        // feeds are called without it and a stream opened meanwhile joins from the next step.
        std::vector<std::shared_ptr<Link>> outputs, inputs;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->now_ms += step;
            outputs = shared_->outputs;
            inputs = shared_->inputs;
        }
        for (auto& link : outputs) {
            std::lock_guard lock(link->mutex);
            if (link->output == nullptr) continue;
            size_t n = link->step(step);
            size_t at = link->played.size();
            link->played.resize(at + n);
            // pull writes straight into the bytes just added to played.
            link->output->pull(link->played.data() + at, n);
            // Waits until the done events of this pull have been delivered, which is why advance
            // returns only after the callbacks and why a callback that calls the card would block.
            link->output->sync();
        }
        for (auto& link : inputs) {
            size_t n;
            {
                std::lock_guard lock(link->mutex);
                if (link->input == nullptr) continue;
                // The link lock is dropped before the shared lock is taken for the microphone.
                n = link->step(step);
            }
            // Silence is 0x80 for 8-bit samples and 0 for 16-bit; fed bytes overwrite the start,
            // so with n 160 and 100 bytes pending the input gets those 100, then 60 of silence.
            std::vector<uint8_t> captured(n, link->format.bits == 8 ? 0x80 : 0);
            {
                std::lock_guard lock(shared_->mutex);
                size_t take = std::min(n, shared_->microphone.size());
                std::copy_n(shared_->microphone.begin(), take, captured.begin());
                shared_->microphone.erase(shared_->microphone.begin(), shared_->microphone.begin() + long(take));
            }
            std::lock_guard lock(link->mutex);
            // Checked again because the stream may have closed while the lock was released; the
            // microphone bytes already taken are then dropped.
            if (link->input == nullptr) continue;
            link->input->push(captured.data(), captured.size());
            link->input->sync();
        }
    }
}

uint64_t MemoryDriver::now_ms() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->now_ms;
}

void MemoryDriver::feed_input(const void* pcm, size_t len) {
    auto p = static_cast<const uint8_t*>(pcm);
    std::lock_guard lock(shared_->mutex);
    shared_->microphone.insert(shared_->microphone.end(), p, p + len);
}

size_t MemoryDriver::input_pending() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->microphone.size();
}

namespace {

std::shared_ptr<MemoryDriver::Link> pick(const std::vector<std::shared_ptr<MemoryDriver::Link>>& links, int index) {
    // Any negative index means the latest; an empty list then gives -1 and a null result.
    if (index < 0) index = int(links.size()) - 1;
    if (index < 0 || size_t(index) >= links.size()) return nullptr;
    return links[size_t(index)];
}

int count_open(const std::vector<std::shared_ptr<MemoryDriver::Link>>& links) {
    int n = 0;
    for (const auto& link : links) {
        std::lock_guard lock(link->mutex);
        // A link counts as open while either feed pointer is set; the stream destructor clears
        // both.
        n += (link->output != nullptr || link->input != nullptr) ? 1 : 0;
    }
    return n;
}

}  // namespace

std::vector<uint8_t> MemoryDriver::played(int output) const {
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(shared_->mutex);
        // pick runs under the shared lock; the link lock is taken only after that lock is
        // released.
        link = pick(shared_->outputs, output);
    }
    if (!link) return {};
    std::lock_guard lock(link->mutex);
    // Returns a copy, so the test can read it while later advances grow the original.
    return link->played;
}

Format MemoryDriver::output_format(int output) const {
    std::lock_guard lock(shared_->mutex);
    auto link = pick(shared_->outputs, output);
    // A default Format is returned when there is no such output.
    return link ? link->format : Format{};
}

int MemoryDriver::outputs_opened() const {
    std::lock_guard lock(shared_->mutex);
    // Outputs already closed are included.
    return int(shared_->outputs.size());
}

int MemoryDriver::inputs_opened() const {
    std::lock_guard lock(shared_->mutex);
    return int(shared_->inputs.size());
}

int MemoryDriver::outputs_open() const {
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard lock(shared_->mutex);
        links = shared_->outputs;
    }
    return count_open(links);
}

int MemoryDriver::inputs_open() const {
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard lock(shared_->mutex);
        links = shared_->inputs;
    }
    return count_open(links);
}

}  // namespace cam::sound
