/*
 * Captures 8 kHz mono 16-bit audio into a single-writer, single-reader ring. The device's callback
 * copies each filled buffer into the ring and marks it waiting; a background thread wakes every
 * rearm_ms and, while the capture is open, queues waiting buffers again. Read drains the ring
 * without locking. Open, Stop, the destructor and each re-arm pass hold device_mutex_, so they
 * never overlap.
 */
#include "audio/wave_capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/trace/trace.h"

namespace cam::audio {

namespace {

// Atomic because tests may change it while the re-arm thread reads it; each wait uses the value
// current at its start.
std::atomic<int> rearm_ms{50};
constexpr size_t kErrorText = 256;

// user carries the index so the callback can find the buffer's mark.
void SetUpBuffer(sound::Header& header, uint8_t* data, size_t index) {
    header.data = data;
    header.length = uint32_t(WaveCapture::kBufferSize);
    header.recorded = 0;
    header.user = uintptr_t(index);
    header.flags = 0;
    header.loops = 0;
}

}  // namespace

// ---- The ring ----

CaptureRing::CaptureRing() : ring_(new uint8_t[kSize]) {}

void CaptureRing::Reset() {
    read_ = 0;
    write_ = 0;
}

// Wraps by adding kSize: read 79,000 and write 1,000 give 2,000 bytes.
size_t CaptureRing::Available() const {
    const size_t r = read_.load(std::memory_order_acquire);
    const size_t w = write_.load(std::memory_order_acquire);
    return w >= r ? w - r : w - r + kSize;
}

// Acquiring write_ makes the writer's bytes visible; the release store hands the freed space back
// to Put. Read 79,000 with n 2,000 copies 1,000 bytes from the end and 1,000 from the start,
// leaving read at 1,000.
size_t CaptureRing::Read(uint8_t* out, size_t max) {
    const size_t r = read_.load(std::memory_order_relaxed);
    const size_t w = write_.load(std::memory_order_acquire);
    const size_t available = w >= r ? w - r : w - r + kSize;
    const size_t n = std::min(max, available);
    const size_t first = std::min(n, kSize - r);
    std::memcpy(out, ring_.get() + r, first);
    std::memcpy(out + first, ring_.get(), n - first);
    read_.store((r + n) % kSize, std::memory_order_release);
    return n;
}

bool CaptureRing::Put(const uint8_t* data, size_t n) {
    const size_t w = write_.load(std::memory_order_relaxed);
    const size_t r = read_.load(std::memory_order_acquire);
    if (n == 0) return true;
    // Such a block could never fit without write reaching read.
    if (n >= kSize) return false;
    if (w >= r) {
        if (w + n < kSize) {
            std::memcpy(ring_.get() + w, data, n);
            write_.store(w + n, std::memory_order_release);
            return true;
        }
        // Wrapping: the new write position must stay short of the read position.
        const size_t w2 = w + n - kSize;
        // Write 79,000, read 5,000 and n 2,000 give w2 1,000: 1,000 bytes go at the end, 1,000 at
        // the start. With read at 0 even an exact fill is refused, since w2 would equal read.
        if (w2 >= r) return false;
        const size_t first = kSize - w;
        std::memcpy(ring_.get() + w, data, first);
        std::memcpy(ring_.get(), data + first, n - first);
        write_.store(w2, std::memory_order_release);
        return true;
    }
    // Write is behind read here; ending equal to it would read as empty, so the data is dropped.
    if (w + n >= r) return false;
    std::memcpy(ring_.get() + w, data, n);
    write_.store(w + n, std::memory_order_release);
    return true;
}

// ---- The device ----

void WaveCapture::set_rearm_ms_for_tests(int ms) { rearm_ms = ms; }

WaveCapture::WaveCapture() {
    rearm_ = std::thread([this] { RearmLoop(); });
}

WaveCapture::~WaveCapture() {
    {
        std::lock_guard lock(device_mutex_);
        const int s = state();
        if (s == kOpening || s == kOpen || input_) StopLocked();
        state_ = kDestroyed;
    }
    {
        // Notifying under wake_mutex_ means the re-arm thread either already sees kDestroyed in
        // its predicate or is waiting and gets woken, so join does not wait out a full interval.
        std::lock_guard lock(wake_mutex_);
        wake_.notify_all();
    }
    rearm_.join();
}

int WaveCapture::Open() {
    std::lock_guard lock(device_mutex_);
    if (state() == kOpen) return 0;
    state_ = kOpening;
    sound::Format format;
    format.rate = kRate;
    format.channels = 1;
    format.bits = 16;
    const sound::Result result = sound::Input::open(
        format, [this](sound::InputEvent event, sound::Header* header) { OnDevice(event, header); }, input_);
    if (result != sound::Result::ok) {
        std::string text = std::string(sound::error_text(result)) + ": " + sound::last_error_detail();
        text.resize(std::min(text.size(), kErrorText - 1));
        if (!quiet_) trace::tracef("%s\n", text.c_str());
        input_.reset();
        state_ = kClosed;
        return -1;
    }
    ring_.Reset();
    for (int i = 0; i < kBuffers; ++i) {
        SetUpBuffer(headers_[i], buffers_[i], size_t(i));
        // Marked queued before add_buffer, so a callback arriving at once cannot have its 0
        // overwritten.
        marks_[i] = 1;
        if (input_->prepare(headers_[i]) != sound::Result::ok || input_->add_buffer(headers_[i]) != sound::Result::ok) {
            StopLocked();
            return -1;
        }
    }
    if (input_->start() != sound::Result::ok) {
        StopLocked();
        return -1;
    }
    state_ = kOpen;
    return 0;
}

int WaveCapture::Read(uint8_t* out, size_t max) {
    if (state() != kOpen) return -1;
    return int(ring_.Read(out, max));
}

void WaveCapture::Stop() {
    std::lock_guard lock(device_mutex_);
    if (input_) {
        StopLocked();
    } else if (state() != kDestroyed) {
        state_ = kClosed;
    }
}

void WaveCapture::StopLocked() {
    state_ = kStopping;
    if (input_) {
        input_->stop();
        input_->reset();
        for (auto& header : headers_) input_->unprepare(header);
        input_->close();
        input_.reset();
    }
    // All marks are 0 while closed; the re-arm thread ignores them because it only queues when
    // open with a device.
    for (auto& mark : marks_) mark = 0;
    state_ = kClosed;
}

void WaveCapture::OnDevice(sound::InputEvent event, sound::Header* header) {
    if (event != sound::InputEvent::data || !header || header->user >= uintptr_t(kBuffers)) return;
    const size_t n = std::min<size_t>(header->recorded.load(), kBufferSize);
    ring_.Put(header->data, n);
    header->length = uint32_t(kBufferSize);
    header->recorded = 0;
    marks_[header->user] = 0;
}

void WaveCapture::RearmLoop() {
    for (;;) {
        {
            std::unique_lock lock(wake_mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(rearm_ms.load()),
                           [&] { return state_.load() == kDestroyed; });
        }
        std::lock_guard lock(device_mutex_);
        if (state() == kDestroyed) return;
        if (state() != kOpen || !input_) continue;
        for (int i = 0; i < kBuffers; ++i) {
            if (marks_[i].load() != 0) continue;
            headers_[i].length = uint32_t(kBufferSize);
            headers_[i].recorded = 0;
            marks_[i] = 1;
            input_->unprepare(headers_[i]);
            input_->prepare(headers_[i]);
            input_->add_buffer(headers_[i]);
        }
    }
}

}  // namespace cam::audio
