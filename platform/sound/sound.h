#pragma once
// Sound output and microphone input on the default device, with queued buffers that come back
// through a callback.
//
// Output: open with a PCM format and a callback, prepare buffer headers, write (queue) them; they
// play in queue order and each comes back (flag kDone, event done) on the device's callback
// thread. A header flagged kBeginLoop starts a loop and one flagged kEndLoop ends it (one header
// may carry both); the loop plays `loops` times (the count on its first header, 0 counts as 1)
// and its headers come back together after the last pass. pause/restart hold and resume
// playback; reset hands back every queued header at once, sets the position to 0 and lifts a
// pause; position counts the bytes played (each loop pass counts); the volume word scales the
// samples (low 16 bits the left or only channel, high 16 bits the right; 0xFFFF is full).
//
// Input: open, add empty headers, start; each header comes back full (event data, `recorded`
// bytes) on the callback thread. Bytes captured while stopped or with no header queued are lost.
// stop hands back a partly filled front header and keeps the empty ones; reset hands back all.
//
// Every device has one callback thread. The open event comes on it before open() returns, the
// done/data events in queue order, the close event last; no callback runs after close() returns.
// reset() and stop() return after the headers they hand back have been through the callback.
// A callback may write or add headers (the alarm sound re-queues its looped header that way),
// pause, restart, read the position and volume, but must not reset, stop or close its own device:
// those return Result::invalid_call there. Destroying a device from its own callback is not
// allowed.
//
// "Played" means handed to the sound system: with SDL a header comes back, and the position
// moves, up to one device period (about 20 ms) before the sound is heard.
//
// close() refuses with Result::still_playing while headers are queued (reset first), and after a
// successful close every call but the destructor returns invalid_call. Destroying an open device
// resets and closes it.
//
// The core owns a device's life; the sound system behind it is a Driver (backend.h): SDL2 audio
// by default, or the in-memory device of memory.h for tests, chosen with set_driver().
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/sound/backend.h"
#include "platform/sound/memory.h"
#include "platform/sound/types.h"

namespace cam::sound {

enum class OutputEvent { open, done, close };
enum class InputEvent { open, data, close };
// `header` is null for open and close.
using OutputCallback = std::function<void(OutputEvent event, Header* header)>;
using InputCallback = std::function<void(InputEvent event, Header* header)>;

class CallbackThread;

// What outputs and inputs share: the queue of headers, the callback thread, the backend stream,
// the position and the life from open to close.
class Device {
public:
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const Format& format() const { return format_; }

    Result prepare(Header& h);    // invalid_param for a header with a length but no data
    Result unprepare(Header& h);  // still_playing while queued
    // Output: bytes played; input: bytes captured into headers; since open or reset.
    Result position(uint64_t& bytes) const;
    Result close();

protected:
    using Deliver = std::function<void(int event, Header* h)>;
    using OpenStream = std::function<Result(std::unique_ptr<Stream>& stream)>;

    Device(const Format& format, int done_event, int close_event);
    ~Device();
    // Opens a Dev on the current driver's `open_stream`; the open event is delivered first.
    template <class Dev, class Event, class Feed>
    static Result open_device(const Format& format, std::function<void(Event, Header*)> callback,
                              std::unique_ptr<Dev>& out,
                              Result (Driver::*open_stream)(const Format&, Feed&, std::unique_ptr<Stream>&));
    // Starts the callback thread and the backend; the open event is delivered before it returns.
    Result start_device(Deliver deliver, const OpenStream& open_stream, int open_event);
    // Closes; with `force` the queued headers come back first instead of refusing.
    Result shut(bool force);
    Result enqueue(Header& h);  // also sets recorded to 0
    // Hands back every queued header and waits until they have been through the callback;
    // `more` runs under the lock first.
    Result return_all(const std::function<void()>& more);
    Result set_while_open(bool& field, bool value);  // under the lock; invalid_call once closing
    void complete_locked(Header* h);  // marks it done and posts its event; the caller pops it
    void wait_delivered();
    bool on_callback_thread() const;

    const Format format_;
    const int done_event_, close_event_;
    std::unique_ptr<CallbackThread> thread_;
    std::unique_ptr<Stream> stream_;

    mutable std::mutex mutex_;
    std::deque<Header*> queue_;
    bool closing_ = false;
    uint64_t position_ = 0;
};

class Output : public Device, private OutputFeed {
public:
    // Opens the default output device of the current driver.
    static Result open(const Format& format, OutputCallback callback, std::unique_ptr<Output>& out);
    ~Output();

    Result write(Header& h);  // unprepared; still_playing when already queued; invalid_param
    Result pause();
    Result restart();
    Result reset();
    Result set_volume(uint32_t volume);
    Result get_volume(uint32_t& volume) const;

private:
    friend class Device;
    explicit Output(const Format& format);
    void pull(uint8_t* out, size_t len) override;
    void sync() override { wait_delivered(); }
    void finish_current_locked();
    void apply_volume(uint8_t* data, size_t len) const;

    // A running loop starts at the front of the queue.
    size_t current_ = 0;   // index of the header playing
    uint32_t offset_ = 0;  // bytes of it played
    bool in_loop_ = false;
    uint32_t loops_left_ = 0;
    uint64_t loop_pass_bytes_ = 0;
    bool paused_ = false;
    std::atomic<uint32_t> volume_{0xFFFFFFFFu};
};

class Input : public Device, private InputFeed {
public:
    // Opens the default input device of the current driver; capture begins with start().
    static Result open(const Format& format, InputCallback callback, std::unique_ptr<Input>& out);
    ~Input();

    Result add_buffer(Header& h);  // recorded becomes 0
    Result start();
    Result stop();
    Result reset();

private:
    friend class Device;
    explicit Input(const Format& format);
    void push(const uint8_t* data, size_t len) override;
    void sync() override { wait_delivered(); }

    bool started_ = false;
};

// The sound system devices are opened on (for devices opened afterwards). Null restores the
// default, SDL2 audio.
void set_driver(std::shared_ptr<Driver> driver);
std::shared_ptr<Driver> current_driver();

}  // namespace cam::sound
