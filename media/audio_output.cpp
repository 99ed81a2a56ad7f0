// The audio output over the platform's sound output. Frame i of block b is frame record
// b * frames_per_block + i and points into block b's buffer at i * frame bytes; the free-frame ring
// holds frame indices, the returned-block ring block indices.
#include "media/audio_output.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "media/frame_ring.h"
#include "platform/sound/sound.h"

namespace cam::media {

namespace {

// Upper bound on one block's bytes; format_ok checks frames_per_block × samples_per_frame ×
// channels × 2 against it.
constexpr uint32_t kMaxBlockBytes = 1u << 20;

// The object behind each AudioOutput that CreateAudioOutput hands out; impl() casts back to it,
// and the ops table points at the functions below.
struct Output : AudioOutput {
    std::unique_ptr<sound::Output> device;
    // Set when no sound device opened. Frames are still handed out and taken back, and each queued
    // block returns at once without playing.
    bool no_device = false;
    std::unique_ptr<sound::Header[]> headers;
    std::unique_ptr<uint8_t[]> buffers;  // every block, one after the other
    std::unique_ptr<AudioFrame[]> frames;
    FrameRing* free_frames = nullptr;
    // Block indices arrive here from the device callback when a block finishes, and from
    // queue_frame when a block is not played; get_frame drains it.
    FrameRing* returned_blocks = nullptr;
    // frames_total is blocks × frames_per_block, at most 64 × 64 = 4096 by format_ok, so it fits
    // in uint16_t.
    uint16_t blocks = 0, frames_total = 0, frames_per_block = 0;
    uint32_t frame_bytes = 0;
    uint32_t block_bytes = 0;
    std::atomic<bool> running{false};
    std::atomic<double> gain{kAudioStartGain};
    // Silence gate with hysteresis: it opens when a block's peak reaches kGateOpenPeak and closes
    // when the peak falls below kGateClosePeak. While it is closed, blocks skip the device.
    bool gate_open = false;
    AudioFormat format;

    // The rings are destroyed after the device because the device callback pushes into
    // returned_blocks.
    ~Output() {
        device.reset();  // no callback after this
        DestroyRing(free_frames);
        DestroyRing(returned_blocks);
    }
};

Output* impl(AudioOutput* o) { return static_cast<Output*>(o); }

void push_index(FrameRing* ring, uint32_t index) { Push(ring, &index); }

// The index of a frame record of this output, or -1.
int frame_index(Output* o, const AudioFrame* f) {
    // Null or a pointer outside this output's frame array gives -1, so return_frame and
    // queue_frame fail instead of indexing outside the arrays.
    if (!f || f < o->frames.get() || f >= o->frames.get() + o->frames_total) return -1;
    return int(f - o->frames.get());
}

AudioFrame* get_frame(AudioOutput* self) {
    Output* o = impl(self);
    uint32_t index = 0;
    if (TryPop(o->free_frames, &index) == 0) return &o->frames[index];
    // Every block is out: wait for one to come back (bounded, so a paused device cannot hold the
    // decoding thread for ever).
    uint32_t block = 0;
    if (PopWaitFor(o->returned_blocks, &block, std::chrono::milliseconds(kAudioFrameWaitMs)) != 0) return nullptr;
    // A returned block is reused whole: its first frame goes to the caller and the other frames go
    // to the free ring. E.g. with 4 frames a block, block 3 yields frame 12 and frees 13, 14 and
    // 15.
    const uint32_t first = block * o->frames_per_block;
    for (uint32_t i = 1; i < o->frames_per_block; ++i) push_index(o->free_frames, first + i);
    return &o->frames[first];
}

int return_frame(AudioOutput* self, AudioFrame* frame) {
    Output* o = impl(self);
    const int index = frame_index(o, frame);
    if (index < 0) return kErrFailed;
    // Handing back a block's last frame without queuing it clears that block's header flags, as
    // queue_frame does before playing it.
    if (uint32_t(index) % o->frames_per_block == uint32_t(o->frames_per_block - 1))
        o->headers[index / o->frames_per_block].flags.store(0);
    const uint32_t i = uint32_t(index);
    return Push(o->free_frames, &i) == 0 ? 0 : kErrFailed;
}

int queue_frame(AudioOutput* self, AudioFrame* frame) {
    Output* o = impl(self);
    const int index = frame_index(o, frame);
    if (index < 0) return kErrFailed;
    // A block plays once its last frame is queued.
    if (uint32_t(index) % o->frames_per_block != uint32_t(o->frames_per_block - 1)) return 0;
    const uint32_t b = uint32_t(index) / o->frames_per_block;
    sound::Header& h = o->headers[b];
    // The header is unprepared before its samples change and is prepared again just before the
    // write.
    if (!o->no_device && o->device->unprepare(h) != sound::Result::ok) return kErrFailed;

    // Gain is applied in place to the block's block_bytes / 2 samples, and the clamped peak drives
    // the gate.
    const int peak = ApplyBlockGain(reinterpret_cast<int16_t*>(h.data), o->block_bytes / 2, o->gain.load());
    // Between the two thresholds the gate keeps its state.
    if (o->gate_open && peak < kGateClosePeak) o->gate_open = false;
    else if (!o->gate_open && peak >= kGateOpenPeak) o->gate_open = true;

    h.flags.store(0);
    if (!o->no_device && o->gate_open) {
        if (o->device->prepare(h) == sound::Result::ok && o->device->write(h) == sound::Result::ok) return 0;
        // Back in the returned ring, or its frames would be gone for good.
        push_index(o->returned_blocks, b);
        return kErrFailed;
    }
    // Silence (or no device): the block is done at once.
    push_index(o->returned_blocks, b);
    return 0;
}

// With several frames a block, the block the decoder has begun is made whole again in the free
// ring: its remaining frames (at the ring's head) come out and all of its frames go back.
void complete_partial_block(Output* o) {
    if (o->frames_per_block <= 1) return;
    // The free ring holds whole blocks plus the unused tail of the block the decoder started, so
    // the count modulo frames_per_block is that tail's length. E.g. with 4 frames a block and 6
    // free, left is 2; frames 2 and 3 are popped and frames 0 to 3 pushed back.
    const uint32_t left = Count(o->free_frames) % o->frames_per_block;
    if (left == 0) return;
    uint32_t index = 0;
    for (uint32_t i = 0; i < left; ++i) TryPop(o->free_frames, &index);
    // Rounding the last popped index down to a multiple of frames_per_block gives the block's
    // first frame.
    const uint32_t first = index / o->frames_per_block * o->frames_per_block;
    for (uint32_t i = 0; i < o->frames_per_block; ++i) push_index(o->free_frames, first + i);
}

int set_param(AudioOutput* self, uint32_t id, intptr_t value) {
    Output* o = impl(self);
    const bool dev = !o->no_device;
    switch (id) {
        // Without a device, start, pause and flush only update the object's own state and return
        // 0.
        case kAudioStart:
            o->running.store(true);
            return dev && o->device->restart() != sound::Result::ok ? kErrFailed : 0;
        case kAudioPause:
            return dev && o->device->pause() != sound::Result::ok ? kErrFailed : 0;
        case kAudioFlush:
            o->running.store(false);
            // Flush rebuilds the started block in the free ring, then resets and pauses the
            // device, which hands written blocks back through the callback.
            complete_partial_block(o);
            if (dev && (o->device->reset() != sound::Result::ok || o->device->pause() != sound::Result::ok)) return kErrFailed;
            return 0;
        case kAudioMute:
            // Mute only sets the gain to 0; a value of 0 does not unmute, and a later kAudioGain
            // restores the gain.
            if (value != 0) o->gain.store(0.0);
            return 0;
        case kAudioGain:
            // value carries a pointer to a double rather than the gain itself; a null pointer
            // leaves the gain unchanged.
            if (const auto* g = reinterpret_cast<const double*>(value)) o->gain.store(*g);
            return 0;
        default:
            return kErrBadParam;
    }
}

int get_param(AudioOutput* self, uint32_t id, uint32_t* out) {
    Output* o = impl(self);
    if (!out) return kErrFailed;
    if (id == kAudioVolume) {
        uint32_t volume = 0;
        // Returns 0 even when the device cannot report a volume, leaving *out untouched.
        if (!o->no_device && o->device->get_volume(volume) == sound::Result::ok) *out = volume;
        return 0;
    }
    if (id == kAudioPlayedMs && !o->no_device) {
        uint64_t bytes = 0;
        if (o->device->position(bytes) == sound::Result::ok) {
            // Whole frames only.
            const uint64_t frames = bytes / (o->block_bytes / o->frames_per_block);
            *out = uint32_t(frames * (uint64_t(o->format.samples_per_frame) * 1000 / o->format.rate));
        }
    }
    return kErrFailed;
}

int destroy(AudioOutput* self) {
    Output* o = impl(self);
    if (!o->no_device) {
        // Every block back through the callback, then no callback any more: the rings can go.
        if (o->device->reset() != sound::Result::ok) return kErrFailed;
        if (o->device->close() != sound::Result::ok) return kErrFailed;
    }
    delete o;
    return 0;
}

// Accepts only 16-bit formats that the sound layer calls valid, with 1 to 64 blocks of 1 to 64
// frames, non-zero samples per frame, and blocks of at most kMaxBlockBytes.
bool format_ok(const AudioFormat& f) {
    sound::Format sf{f.rate, f.channels, f.bits};
    if (!sf.valid() || f.bits != 16 || f.blocks == 0 || f.blocks > 64 || f.frames_per_block == 0 ||
        f.frames_per_block > 64 || f.samples_per_frame == 0)
        return false;
    return uint64_t(f.frames_per_block) * f.samples_per_frame * f.channels * 2 <= kMaxBlockBytes;
}

// The smallest power of two not below n, e.g. 48 gives 64 and 64 stays 64. The rings get these
// capacities so each can hold every index at once.
uint32_t ring_capacity(uint32_t n) {
    uint32_t c = 1;
    while (c < n) c <<= 1;
    return c;
}

}  // namespace

// Each sample is scaled, truncated toward zero, clamped to the int16_t range and written back;
// 20000 × 2.0 clamps to 32767. The result is the largest clamped magnitude, up to 32768 for a
// sample of -32768.
int ApplyBlockGain(int16_t* samples, size_t count, double gain) {
    int peak = 0;
    for (size_t i = 0; i < count; ++i) {
        const double v = samples[i] * gain;
        const int s = v >= 32767.0 ? 32767 : v <= -32768.0 ? -32768 : int(v);
        samples[i] = int16_t(s);
        const int m = s < 0 ? -s : s;
        if (m > peak) peak = m;
    }
    return peak;
}

int CreateAudioOutput(const AudioFormat* format, AudioOutput** out) {
    if (!out || !format) return kErrFailed;
    *out = nullptr;
    if (!format_ok(*format)) return kErrFailed;
    // Until release at the end, the unique_ptr deletes the output on each early failure; the
    // destructor destroys whichever rings exist.
    std::unique_ptr<Output> o(new (std::nothrow) Output);
    if (!o) return kErrFailed;
    o->format = *format;
    o->blocks = format->blocks;
    o->frames_per_block = format->frames_per_block;
    o->frames_total = uint16_t(format->blocks * format->frames_per_block);
    // E.g. 16-bit stereo with 1024 samples a frame gives 2 × 1024 × 2 = 4096 bytes a frame, and
    // with 4 frames a block, 16384 bytes a block.
    o->frame_bytes = uint32_t(format->bits / 8) * format->samples_per_frame * format->channels;
    o->block_bytes = o->frame_bytes * format->frames_per_block;

    const uint32_t capacity = ring_capacity(o->frames_total);
    o->free_frames = CreateRing(capacity, 4);
    o->returned_blocks = CreateRing(ring_capacity(o->blocks), 4);
    if (!o->free_frames || !o->returned_blocks) return kErrFailed;

    Output* self = o.get();
    const sound::Format sf{format->rate, format->channels, format->bits};
    // The device's completion callback reads the block index from the header's user field, set to
    // b below, and hands the block back through returned_blocks.
    auto callback = [self](sound::OutputEvent event, sound::Header* h) {
        if (event == sound::OutputEvent::done && h) push_index(self->returned_blocks, uint32_t(h->user));
    };
    int result = 0;
    // A missing sound device still gives a working object, returned with kErrNoDevice as the
    // result.
    if (sound::Output::open(sf, callback, o->device) != sound::Result::ok) {
        o->no_device = true;
        o->device.reset();
        result = kErrNoDevice;
    } else if (o->device->pause() != sound::Result::ok) {
        return kErrFailed;
    }

    o->headers.reset(new (std::nothrow) sound::Header[o->blocks]);
    // The "()" zero-fills every block's samples.
    o->buffers.reset(new (std::nothrow) uint8_t[size_t(o->block_bytes) * o->blocks]());
    o->frames.reset(new (std::nothrow) AudioFrame[o->frames_total]);
    if (!o->headers || !o->buffers || !o->frames) {
        if (o->device) o->device->close();
        return kErrFailed;
    }
    for (uint32_t b = 0; b < o->blocks; ++b) {
        sound::Header& h = o->headers[b];
        h.data = o->buffers.get() + size_t(b) * o->block_bytes;
        h.length = o->block_bytes;
        h.user = b;
        h.flags.store(0);
        // Frames enter the free ring in index order, so get_frame hands out each block's frames
        // one after another from its first.
        for (uint32_t i = 0; i < o->frames_per_block; ++i) {
            const uint32_t index = b * o->frames_per_block + i;
            AudioFrame& f = o->frames[index];
            f.samples = h.data + size_t(i) * o->frame_bytes;
            f.sample_rate = format->rate;
            f.samples_per_frame = format->samples_per_frame;
            f.channels = format->channels;
            if (Push(o->free_frames, &index) != 0) return kErrFailed;
        }
        // Each header is prepared once here; queue_frame unprepares it before applying gain and
        // prepares it again before writing.
        if (o->device && o->device->prepare(h) != sound::Result::ok) return kErrFailed;
    }
    o->ops = {destroy, get_frame, return_frame, queue_frame, set_param, get_param};
    *out = o.release();
    return result;
}

}  // namespace cam::media
