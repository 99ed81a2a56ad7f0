/*
 * Plays 32 kHz mono 16-bit audio through up to three buffers queued on demand. Write picks the
 * first free buffer, copies the data in and queues it; the device's callback frees the buffer once
 * played and clears the queued flag when no buffer is left playing. Close returns all buffers and
 * frees the device. There are no locks: the caller keeps Open, Close and Write apart.
 */
#include "audio/wave_player.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/trace/trace.h"

namespace cam::audio {

namespace {
// The device's words about a failed open, cut as its error text field would cut them.
constexpr size_t kErrorText = 256;

void ClearHeader(sound::Header& header) {
    header.data = nullptr;
    header.length = 0;
    header.recorded = 0;
    header.user = 0;
    header.flags = 0;
    header.loops = 0;
}
}  // namespace

// Each buffer is sized once here; Write copies into it and never resizes it.
WavePlayer::WavePlayer() {
    for (auto& buffer : buffers_) buffer.resize(kBufferSize);
}

WavePlayer::~WavePlayer() { Destroy(); }

int WavePlayer::Open() {
    if (state() == kOpen) return 0;
    state_ = kOpening;
    sound::Format format;
    format.rate = kRate;
    format.channels = 1;
    format.bits = 16;
    const sound::Result result = sound::Output::open(
        format, [this](sound::OutputEvent event, sound::Header* header) { OnDevice(event, header); }, output_);
    if (result != sound::Result::ok) {
        std::string text = std::string(sound::error_text(result)) + ": " + sound::last_error_detail();
        text.resize(std::min(text.size(), kErrorText - 1));
        trace::tracef("%s\n", text.c_str());
        output_.reset();
        state_ = kClosed;
        return -1;
    }
    state_ = kOpen;
    return 0;
}

bool WavePlayer::HasFreeBuffer() const {
    for (const auto& mark : marks_)
        if (mark.load() == 0) return true;
    return false;
}

int WavePlayer::Write(const uint8_t* data, size_t offset, size_t length) {
    if (state() != kOpen || !output_ || length > kBufferSize) return -1;
    int index = -1;
    for (int i = 0; i < kBuffers; ++i)
        if (marks_[i].load() == 0) {
            index = i;
            break;
        }
    if (index < 0) return -1;
    sound::Header& header = headers_[index];
    std::memcpy(buffers_[index].data(), data + offset, length);
    // Releases the previous use's preparation before the header is cleared and reused.
    output_->unprepare(header);
    ClearHeader(header);
    header.data = buffers_[index].data();
    header.length = uint32_t(length);
    header.user = uintptr_t(index);
    // Any nonzero value means queued: indexes 0, 1 and 2 give 1, 3 and 5.
    marks_[index] = 2 * index + 1;
    if (output_->prepare(header) != sound::Result::ok) {
        marks_[index] = 0;
        return -1;
    }
    // Set before the write: the buffer may come back before write() returns.
    queued_ = true;
    if (output_->write(header) != sound::Result::ok) {
        marks_[index] = 0;
        return -1;
    }
    return int(length);
}

void WavePlayer::OnDevice(sound::OutputEvent event, sound::Header* header) {
    if (event != sound::OutputEvent::done || !header || header->user >= uintptr_t(kBuffers)) return;
    // The buffer is free again as soon as its mark is 0, so Write can reuse it at once.
    marks_[header->user] = 0;
    for (const auto& mark : marks_)
        if (mark.load() != 0) return;
    queued_ = false;
}

void WavePlayer::Close() {
    if (!output_) {
        if (state() != kDestroyed) state_ = kClosed;
        return;
    }
    state_ = kClosing;
    queued_ = false;
    output_->pause();
    output_->reset();
    for (auto& header : headers_) output_->unprepare(header);
    output_->close();
    output_.reset();
    // Cleared after the device has returned and unprepared every buffer, so all three are free for
    // the next Open.
    for (auto& mark : marks_) mark = 0;
    queued_ = false;
    state_ = kClosed;
}

void WavePlayer::Destroy() {
    const int s = state();
    if (s == kOpening || s == kOpen || output_) Close();
    // Set even when nothing was open, so the state stays kDestroyed; Close also leaves kDestroyed
    // alone.
    state_ = kDestroyed;
}

}  // namespace cam::audio
