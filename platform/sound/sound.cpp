// The device core: queues, loops, pause, position, volume and the callback thread of every open
// output and input, over whichever Driver moves the bytes.
#include "platform/sound/sound.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>

namespace cam::sound {

// Delivers a device's events in order on one thread of its own.
class CallbackThread {
public:
    using Deliver = std::function<void(int kind, Header* h)>;

    explicit CallbackThread(Deliver deliver) : deliver_(std::move(deliver)) {
        thread_ = std::thread([this] { run(); });
        // on_thread() compares against this id to tell callbacks apart from other callers.
        id_ = thread_.get_id();
    }
    ~CallbackThread() { stop(); }

    void post(int kind, Header* h) {
        std::lock_guard lock(mutex_);
        // Events are delivered in post order, which is the order callers produce them under the
        // device lock.
        pending_.emplace_back(kind, h);
        wake_.notify_one();
    }

    bool on_thread() const { return std::this_thread::get_id() == id_; }

    // Returns when everything posted so far has been delivered (at once on the thread itself,
    // which cannot wait for its own work).
    void wait_idle() {
        // A wait on the callback thread itself would never end, since the work it waits for is its
        // own.
        if (on_thread()) return;
        std::unique_lock lock(mutex_);
        // busy_ covers an event already taken from pending_ but still being delivered, so an empty
        // queue alone does not mean idle.
        idle_.wait(lock, [this] { return pending_.empty() && !busy_; });
    }

    // Delivers what is pending, then ends the thread.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            // A second stop returns at once, so the destructor that runs after shut() does not
            // join again.
            if (quit_) return;
            quit_ = true;
            wake_.notify_one();
        }
        thread_.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return quit_ || !pending_.empty(); });
            // After quit_ the loop keeps delivering until pending_ is empty, so the close event
            // posted just before stop() still arrives.
            if (pending_.empty()) break;  // quit, with nothing left to deliver
            auto [kind, h] = pending_.front();
            pending_.pop_front();
            busy_ = true;
            // The lock is released during delivery so a callback, or the audio thread, can post
            // while it runs.
            lock.unlock();
            deliver_(kind, h);
            lock.lock();
            busy_ = false;
            if (pending_.empty()) idle_.notify_all();
        }
        // Releases any waiter once the thread ends.
        idle_.notify_all();
    }

    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::pair<int, Header*>> pending_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;
    std::thread::id id_;
};

namespace {

std::mutex g_driver_mutex;
std::shared_ptr<Driver> g_driver;
// Kept per thread, so each caller reads the detail of its own last failure.
thread_local std::string t_detail;

Result prepare_header(Header& h) {
    // A zero-length header with no data is allowed, and preparing twice does no harm.
    if (h.data == nullptr && h.length > 0) return Result::invalid_param;
    if (h.flags.load() & kInQueue) return Result::still_playing;
    h.flags.fetch_or(kPrepared);
    return Result::ok;
}

Result unprepare_header(Header& h) {
    if (h.flags.load() & kInQueue) return Result::still_playing;
    h.flags.fetch_and(~kPrepared);
    return Result::ok;
}

// Checks and marks a header as it enters a queue (the caller holds the device's lock).
Result enqueue_header(Header& h) {
    uint32_t f = h.flags.load();
    if (!(f & kPrepared)) return Result::unprepared;
    if (f & kInQueue) return Result::still_playing;
    if (h.data == nullptr && h.length > 0) return Result::invalid_param;
    // Clearing kDone lets a header that came back be queued again; a plain store is enough because
    // the caller holds the device lock.
    h.flags.store((f & ~kDone) | kInQueue);
    return Result::ok;
}

void mark_done(Header* h) {
    uint32_t f = h->flags.load();
    h->flags.store((f & ~kInQueue) | kDone);
}

// v is one 16-bit half of the volume word, so the product fits in int32; with v 0x8000, s 1000
// becomes 1000*32768/65535 = 500.
int16_t scale16(int16_t s, uint32_t v) { return int16_t(int32_t(s) * int32_t(v) / 0xFFFF); }
// 8-bit samples are unsigned around 128: with v 0x8000, 228 becomes 100*32768/65535 + 128 = 178.
uint8_t scale8(uint8_t s, uint32_t v) { return uint8_t((int32_t(s) - 128) * int32_t(v) / 0xFFFF + 128); }

}  // namespace

const char* error_text(Result r) {
    switch (r) {
        case Result::ok: return "no error";
        case Result::no_output_device: return "no sound output device";
        case Result::no_input_device: return "no sound input device";
        case Result::bad_format: return "sound format not supported";
        case Result::invalid_param: return "invalid sound buffer";
        case Result::unprepared: return "sound buffer not prepared";
        case Result::still_playing: return "sound buffers are still queued";
        case Result::invalid_call: return "sound device call not allowed now";
        case Result::device_error: return "sound device error";
    }
    // Reached only for a value outside the named enumerators.
    return "unknown sound error";
}

std::string last_error_detail() { return t_detail; }
void set_last_error_detail(std::string text) { t_detail = std::move(text); }

bool Format::valid() const {
    // The bounds are inclusive: 1000 and 192000 Hz pass, 999 fails.
    return rate >= 1000 && rate <= 192000 && (channels == 1 || channels == 2) && (bits == 8 || bits == 16);
}

void set_driver(std::shared_ptr<Driver> driver) {
    std::lock_guard lock(g_driver_mutex);
    g_driver = std::move(driver);
}

std::shared_ptr<Driver> current_driver() {
    std::lock_guard lock(g_driver_mutex);
    // The SDL driver is created lazily on first use, and again after set_driver(nullptr).
    if (!g_driver) g_driver = make_sdl_driver();
    return g_driver;
}

// ---- Device ----

Device::Device(const Format& format, int done_event, int close_event)
    : format_(format), done_event_(done_event), close_event_(close_event) {}

Device::~Device() = default;

template <class Dev, class Event, class Feed>
Result Device::open_device(const Format& format, std::function<void(Event, Header*)> callback,
                           std::unique_ptr<Dev>& out,
                           Result (Driver::*open_stream)(const Format&, Feed&, std::unique_ptr<Stream>&)) {
    // Cleared first, so a failed open leaves out null.
    out.reset();
    // Cleared so a detail from an earlier failure on this thread does not stick to this call.
    set_last_error_detail({});
    if (!format.valid()) return Result::bad_format;
    // Held for the whole open, so a set_driver() meanwhile does not change the driver this device
    // uses.
    std::shared_ptr<Driver> driver = current_driver();
    // Uses new rather than make_unique because the constructors are private and Device is a friend
    // of both subclasses.
    std::unique_ptr<Dev> dev(new Dev(format));
    Dev& d = *dev;
    // The stream lambda below captures by reference; start_device calls it before returning, while
    // d, format and driver are still alive, and d can be passed as the Feed because Device is a
    // friend.
    Result r = d.start_device(
        [cb = std::move(callback)](int event, Header* h) {
            // Turns the int event back into the device's enum and skips delivery when no callback
            // was given.
            if (cb) cb(Event(event), h);
        },
        [&](std::unique_ptr<Stream>& stream) { return ((*driver).*open_stream)(format, d, stream); },
        int(Event::open));
    // On failure dev is destroyed here; with no stream set, its destructor's forced shut finds
    // closing_ and posts no close event.
    if (r == Result::ok) out = std::move(dev);
    return r;
}

Result Device::start_device(Deliver deliver, const OpenStream& open_stream, int open_event) {
    // The callback thread exists before the stream starts, because a pull can post done events
    // from the first period.
    thread_ = std::make_unique<CallbackThread>(std::move(deliver));
    if (Result r = open_stream(stream_); r != Result::ok) {
        // Makes the destructor's shut return without posting a close event for a device that never
        // opened.
        closing_ = true;
        return r;
    }
    thread_->post(open_event, nullptr);
    // The open event is delivered before open() returns, and so before any header can be queued,
    // which keeps it first.
    thread_->wait_idle();
    return Result::ok;
}

Result Device::prepare(Header& h) {
    std::lock_guard lock(mutex_);
    return closing_ ? Result::invalid_call : prepare_header(h);
}

Result Device::unprepare(Header& h) {
    std::lock_guard lock(mutex_);
    return unprepare_header(h);
}

Result Device::position(uint64_t& bytes) const {
    std::lock_guard lock(mutex_);
    if (closing_) return Result::invalid_call;
    bytes = position_;
    return Result::ok;
}

Result Device::close() { return shut(false); }

Result Device::shut(bool force) {
    // Refused on the callback thread, since stop() would join the thread it runs on.
    if (!thread_ || on_callback_thread()) return Result::invalid_call;
    {
        std::lock_guard lock(mutex_);
        // Once closed with the stream gone, even the destructor's forced shut stops here, so the
        // close event is never posted twice.
        if (closing_ && !(force && stream_)) return Result::invalid_call;
        if (!force && !queue_.empty()) return Result::still_playing;
        closing_ = true;
        // The handed-back headers are posted before the close event, so their done events come
        // first.
        while (!queue_.empty()) {
            complete_locked(queue_.front());
            queue_.pop_front();
        }
    }
    // Done outside the lock: the backend's stream destructor waits for a pull or push in progress,
    // and those take mutex_.
    stream_.reset();  // the backend moves no more bytes
    thread_->post(close_event_, nullptr);
    // Delivers every pending event, close last, then joins, so no callback runs after close()
    // returns.
    thread_->stop();
    return Result::ok;
}

Result Device::enqueue(Header& h) {
    std::lock_guard lock(mutex_);
    if (closing_) return Result::invalid_call;
    if (Result r = enqueue_header(h); r != Result::ok) return r;
    // Input fills from recorded, so a reused header starts empty.
    h.recorded.store(0);
    queue_.push_back(&h);
    return Result::ok;
}

Result Device::return_all(const std::function<void()>& more) {
    if (on_callback_thread()) return Result::invalid_call;
    {
        std::lock_guard lock(mutex_);
        if (closing_) return Result::invalid_call;
        // Runs in the same locked section as the hand-back, so the audio thread never sees the
        // queue emptied while the old play state remains.
        more();
        while (!queue_.empty()) {
            complete_locked(queue_.front());
            queue_.pop_front();
        }
    }
    // Waits outside the lock, since the callbacks it waits for may write headers, which takes
    // mutex_.
    thread_->wait_idle();
    return Result::ok;
}

void Device::complete_locked(Header* h) {
    mark_done(h);
    // Events follow the order of these calls, which all happen under mutex_.
    thread_->post(done_event_, h);
}

Result Device::set_while_open(bool& field, bool value) {
    std::lock_guard lock(mutex_);
    if (closing_) return Result::invalid_call;
    field = value;
    return Result::ok;
}

void Device::wait_delivered() { thread_->wait_idle(); }

bool Device::on_callback_thread() const { return thread_->on_thread(); }

// ---- Output ----

Output::Output(const Format& format) : Device(format, int(OutputEvent::done), int(OutputEvent::close)) {}

// Hands back queued headers and closes; after a successful close, shut refuses and this does
// nothing.
Output::~Output() { shut(true); }

Result Output::open(const Format& format, OutputCallback callback, std::unique_ptr<Output>& out) {
    return open_device(format, std::move(callback), out, &Driver::open_output);
}

Result Output::write(Header& h) { return enqueue(h); }

Result Output::pause() { return set_while_open(paused_, true); }

Result Output::restart() { return set_while_open(paused_, false); }

Result Output::reset() {
    return return_all([this] {
        // current_ and offset_ go to 0 so the next header written plays from its start, and any
        // running loop is dropped.
        current_ = 0;
        offset_ = 0;
        in_loop_ = false;
        paused_ = false;
        position_ = 0;
    });
}

Result Output::set_volume(uint32_t volume) {
    // Atomic and taken without the lock, so volume works from any thread and even after close.
    volume_.store(volume);
    return Result::ok;
}

Result Output::get_volume(uint32_t& volume) const {
    volume = volume_.load();
    return Result::ok;
}

void Output::pull(uint8_t* out, size_t len) {
    size_t filled = 0;
    {
        std::lock_guard lock(mutex_);
        // Stops when len is filled, playback is held, the device is closing or no header is left;
        // the rest becomes silence.
        while (filled < len && !paused_ && !closing_ && current_ < queue_.size()) {
            Header* h = queue_[current_];
            // Only a header entered at its start outside a loop begins one, so returning to the
            // kBeginLoop header for the next pass does not reset loops_left_.
            if (offset_ == 0 && !in_loop_ && (h->flags.load() & kBeginLoop)) {
                in_loop_ = true;
                loops_left_ = std::max<uint32_t>(h->loops, 1);
                loop_pass_bytes_ = 0;
            }
            // A zero-length header gives n 0 and is finished at once.
            size_t n = std::min<size_t>(len - filled, h->length - offset_);
            if (n > 0) std::memcpy(out + filled, h->data + offset_, n);
            filled += n;
            offset_ += uint32_t(n);
            position_ += n;
            if (in_loop_) loop_pass_bytes_ += n;
            if (offset_ == h->length) finish_current_locked();
        }
    }
    // Only the queued bytes are scaled, outside the lock; the silence written after them is left
    // as is.
    apply_volume(out, filled);
    std::memset(out + filled, format_.bits == 8 ? 0x80 : 0, len - filled);
}

void Output::finish_current_locked() {
    Header* h = queue_[current_];
    offset_ = 0;
    // Outside a loop current_ stays 0, so the finished header is the front one.
    if (!in_loop_) {
        complete_locked(h);
        queue_.pop_front();
        return;
    }
    if (!(h->flags.load() & kEndLoop)) {
        // Inside a loop headers stay queued and the index moves on, so the next pass can replay
        // them.
        ++current_;
        return;
    }
    // A pass that played nothing ends the loop rather than spin through its count.
    if (loops_left_ > 1 && loop_pass_bytes_ > 0) {
        // With loops 3, the first two passes that reach kEndLoop rewind to the front, and the
        // third hands the headers back.
        --loops_left_;
        current_ = 0;
        loop_pass_bytes_ = 0;
        return;
    }
    // Hands back the loop's headers, front to current_, in queue order.
    for (size_t i = 0; i <= current_; ++i) {
        complete_locked(queue_.front());
        queue_.pop_front();
    }
    current_ = 0;
    in_loop_ = false;
}

void Output::apply_volume(uint8_t* data, size_t len) const {
    uint32_t volume = volume_.load();
    // Both channels are at full volume; scaling by 0xFFFF would leave samples unchanged anyway.
    if (volume == 0xFFFFFFFFu) return;
    uint32_t level[2] = {volume & 0xFFFF, volume >> 16};
    if (format_.bits == 8) {
        // For 8-bit stereo, even bytes are left and odd bytes right.
        for (size_t i = 0; i < len; ++i) data[i] = scale8(data[i], level[format_.channels == 2 ? i % 2 : 0]);
        return;
    }
    // Samples go through memcpy because data need not be aligned for int16_t; a trailing odd byte
    // is left unscaled.
    for (size_t i = 0; i + 1 < len; i += 2) {
        int16_t s;
        std::memcpy(&s, data + i, 2);
        s = scale16(s, level[format_.channels == 2 ? (i / 2) % 2 : 0]);
        std::memcpy(data + i, &s, 2);
    }
}

// ---- Input ----

Input::Input(const Format& format) : Device(format, int(InputEvent::data), int(InputEvent::close)) {}

Input::~Input() { shut(true); }

Result Input::open(const Format& format, InputCallback callback, std::unique_ptr<Input>& out) {
    return open_device(format, std::move(callback), out, &Driver::open_input);
}

Result Input::add_buffer(Header& h) { return enqueue(h); }

Result Input::start() { return set_while_open(started_, true); }

Result Input::stop() {
    if (on_callback_thread()) return Result::invalid_call;
    {
        std::lock_guard lock(mutex_);
        if (closing_) return Result::invalid_call;
        started_ = false;
        // A header with nothing recorded stays queued for when capture starts again.
        if (!queue_.empty() && queue_.front()->recorded.load() > 0) {
            complete_locked(queue_.front());
            queue_.pop_front();
        }
    }
    // Waits outside the lock for the handed-back header to pass through the callback.
    wait_delivered();
    return Result::ok;
}

Result Input::reset() {
    // Only the capture state and position are reset here; return_all hands back the queued
    // headers.
    return return_all([this] {
        started_ = false;
        position_ = 0;
    });
}

void Input::push(const uint8_t* data, size_t len) {
    std::lock_guard lock(mutex_);
    // Captured bytes are dropped while stopped or closing, and any left when the queue runs empty
    // are lost.
    if (!started_ || closing_) return;
    while (len > 0 && !queue_.empty()) {
        Header* h = queue_.front();
        uint32_t rec = h->recorded.load();
        // One push can fill several headers: with 100-byte headers and 40 bytes already in the
        // front one, 250 bytes finish it with 60, fill the next with 100 and put 90 in the third.
        size_t n = std::min<size_t>(len, h->length - rec);
        if (n > 0) std::memcpy(h->data + rec, data, n);
        h->recorded.store(rec + uint32_t(n));
        position_ += n;
        data += n;
        len -= n;
        if (rec + n == h->length) {
            complete_locked(h);
            queue_.pop_front();
        }
    }
}

}  // namespace cam::sound
