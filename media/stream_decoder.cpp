// The stream decoder wrapper, its factory and the G.726 stream decoder. Order of work per unit is
// in decode_video and decode_audio below.
#include "media/stream_decoder.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "audio/g726.h"
#include "media/audio_output.h"

namespace cam::media {

namespace {

// A gap in the audio time stamps larger than this many frames is not filled with silence: the
// audio time jumps to the unit instead (a damaged or restarted time stamp must not make the
// decoder write hours of silence).
constexpr int kMaxGapFrames = 64;

// Drift: played sound this far ahead of the unit's reference time gets one silent frame.
constexpr int64_t kDriftLimitMs = 100;

struct Wrapper : StreamDecoder {
    uint32_t kind = 0;
    uint32_t codec = 0;
    // Set under the mutex; Redraw and SetRenderParams read them under it as well.
    std::atomic<VideoOutput*> video{nullptr};
    std::atomic<AudioOutput*> audio{nullptr};
    vdec::Decoder* video_inner = nullptr;
    G726Inner* audio_inner = nullptr;
    std::mutex mutex;
    uint32_t frames_to_queue = 0;
    uint32_t frames_queued = 0;
    bool started = false;
    float frame_step = 0.0f;
    float audio_time = 0.0f;
    int32_t drift = 0;
};

Wrapper* impl(StreamDecoder* d) { return static_cast<Wrapper*>(d); }

int set_output(StreamDecoder* self, const OutputLink* link) {
    if (!self || !link) return kErrBadArgument;
    Wrapper* w = impl(self);
    std::lock_guard lock(w->mutex);
    if (w->kind == kKindVideo) {
        if (!link->video) return kErrBadArgument;
        w->video.store(link->video);
        return 0;
    }
    if (w->kind == kKindAudio) {
        w->audio.store(link->audio);
        w->frames_to_queue = link->frames_to_queue;
        w->started = false;
        return 0;
    }
    return kErrWrongKind;
}

int decode_video(Wrapper* w, const AccessUnit* unit) {
    VideoOutput* out = w->video.load();
    if (!out || !w->video_inner) return kErrBadArgument;
    const uint32_t length = unit->length;
    uint32_t offset = 0, remaining = length;
    int result = 0;
    for (;;) {
        PictureBuffer* picture = out->ops.get_picture_buffer(out);
        if (!picture) return kErrNoPicture;
        uint32_t used = remaining;
        result = w->video_inner->ops.decode(w->video_inner, unit->bytes + offset, &used, picture);
        // Drawn after every call, picture or not: the renderer shows what its buffer holds.
        out->ops.draw(out, picture);
        // A decoder that takes nothing would be handed the same bytes for ever.
        if (used == 0) break;
        offset += used < remaining ? used : remaining;
        remaining = length - offset;
        if (offset == length || remaining < 3) break;
    }
    return result;
}

// Counts a frame taken for queueing until playback has started.
void count_frame(Wrapper* w) {
    if (!w->started) ++w->frames_queued;
}

// Starts playback once the configured number of frames has been taken.
void start_rule(Wrapper* w, AudioOutput* out) {
    if (!w->started && w->frames_queued == w->frames_to_queue) {
        out->ops.set_param(out, kAudioStart, 0);
        w->started = true;
    }
}

int decode_audio(Wrapper* w, const AccessUnit* unit) {
    AudioOutput* out = w->audio.load();
    if (!out || !w->audio_inner) return kErrBadArgument;
    const float t = float(unit->time_stamp);

    // Drift: the device has played further than the unit's reference time allows.
    uint32_t played = 0;
    out->ops.get_param(out, kAudioPlayedMs, &played);
    if (int64_t(w->drift) - int64_t(unit->reference_time) + int64_t(played) > kDriftLimitMs) {
        if (AudioFrame* f = out->ops.get_frame(out)) {
            std::memset(f->samples, 0, size_t(f->samples_per_frame) * f->channels * 2);
            out->ops.queue_frame(out, f);
            w->drift -= int32_t(w->frame_step);
        }
    }

    // Gap: silence up to the unit's time stamp.
    if (t - w->audio_time > w->frame_step * kMaxGapFrames) w->audio_time = t;
    while (w->audio_time < t) {
        AudioFrame* f = out->ops.get_frame(out);
        if (!f) return kErrNoFrame;
        count_frame(w);
        std::memset(f->samples, 0, size_t(f->samples_per_frame) * f->channels * 2);
        out->ops.queue_frame(out, f);
        start_rule(w, out);
        w->audio_time += w->frame_step;
    }

    uint32_t offset = 0;
    do {
        AudioFrame* f = out->ops.get_frame(out);
        if (!f) return kErrNoFrame;
        count_frame(w);
        const uint32_t capacity = uint32_t(f->samples_per_frame) * f->channels * 2;
        uint32_t in = unit->length - offset, produced = capacity;
        const int r = w->audio_inner->ops.decode(w->audio_inner, unit->bytes + offset, &in, f->samples, &produced);
        w->audio_time += w->frame_step;
        if (r == 0) {
            // A short unit fills part of the frame: the rest plays as silence, not as old samples.
            if (produced < capacity) std::memset(f->samples + produced, 0, capacity - produced);
            out->ops.queue_frame(out, f);
        } else {
            // Given back, or the output would run out of frames.
            out->ops.return_frame(out, f);
        }
        start_rule(w, out);
        if (in == 0) break;
        offset += in;
    } while (offset < unit->length);
    return 0;
}

int decode(StreamDecoder* self, const AccessUnit* unit) {
    if (!self) return kErrBadArgument;
    Wrapper* w = impl(self);
    std::lock_guard lock(w->mutex);
    if (!unit || unit->length == 0 || !unit->bytes) return kErrBadArgument;
    if (w->kind == kKindVideo) return decode_video(w, unit);
    if (w->kind == kKindAudio) return decode_audio(w, unit);
    return kErrWrongKind;
}

// Under the mutex: the library's decoder and the renderer's buffer are in use by Decode on the
// decoding thread.
int redraw(StreamDecoder* self) {
    if (!self) return kErrBadArgument;
    Wrapper* w = impl(self);
    std::lock_guard lock(w->mutex);
    if (w->kind != kKindVideo) return kErrFailed;
    VideoOutput* out = w->video.load();
    if (!out || !w->video_inner) return kErrFailed;
    PictureBuffer* picture = out->ops.get_picture_buffer(out);
    if (!picture) return kErrFailed;
    const int r = w->video_inner->ops.last_picture(w->video_inner, 1, picture);
    if (r != 0) return r;
    out->ops.draw(out, picture);
    return 0;
}

// Under the mutex as well: the renderer reallocates the picture buffer a Decode may be writing.
int set_render_params(StreamDecoder* self, const RenderParams* block) {
    if (!self) return kErrBadArgument;
    Wrapper* w = impl(self);
    std::lock_guard lock(w->mutex);
    if (w->kind != kKindVideo) return kErrWrongKind;
    VideoOutput* out = w->video.load();
    if (!out) return kErrBadArgument;
    uint32_t height = 0, width = 0;
    out->ops.get_param(out, kRenderHeight, &height);
    out->ops.get_param(out, kRenderWidth, &width);
    RenderParamsChange change{block, uint16_t(width), uint16_t(height)};
    return out->ops.set_param(out, kRenderSetParams, reinterpret_cast<intptr_t>(&change));
}

int control(StreamDecoder* self, int command, int argument) {
    if (!self) return kErrBadArgument;
    Wrapper* w = impl(self);
    std::lock_guard lock(w->mutex);
    if (w->kind == kKindAudio) {
        AudioOutput* out = w->audio.load();
        if (!out) return kErrBadArgument;
        switch (command) {
            case kControlPlay:
                return w->started ? out->ops.set_param(out, kAudioStart, 0) : 0;
            case kControlPause:
                return out->ops.set_param(out, kAudioPause, 0);
            case kControlRestart: {
                const int r = out->ops.set_param(out, kAudioFlush, 0);
                w->started = false;
                w->frames_queued = 0;
                w->drift = argument;
                w->audio_time = float(argument);
                return r;
            }
            default:
                return 0;
        }
    }
    if (w->kind == kKindVideo) {
        VideoOutput* out = w->video.load();
        if (!out) return kErrBadArgument;
        // The renderer takes the pause flag and answers every id but 3 with -5: nothing to report.
        if (command == kControlPlay) out->ops.set_param(out, kRenderPause, 0);
        if (command == kControlPause) out->ops.set_param(out, kRenderPause, 1);
        return 0;
    }
    return kErrWrongKind;
}

void destroy_inner(Wrapper* w) {
    if (w->video_inner) w->video_inner->ops.destroy(w->video_inner);
    if (w->audio_inner) w->audio_inner->ops.destroy(w->audio_inner);
    w->video_inner = nullptr;
    w->audio_inner = nullptr;
}

int destroy(StreamDecoder* self) {
    if (!self) return kErrBadArgument;
    Wrapper* w = impl(self);
    {
        std::lock_guard lock(w->mutex);
        destroy_inner(w);
    }
    delete w;
    return 0;
}

Wrapper* make_wrapper(uint32_t kind, uint32_t codec) {
    auto* w = new (std::nothrow) Wrapper;
    if (!w) return nullptr;
    w->ops = {set_output, decode, redraw, set_render_params, control, destroy};
    w->kind = kind;
    w->codec = codec;
    return w;
}

// ---- The G.726 stream decoder ----

struct G726Impl : G726Inner {
    audio::G726StreamDecoder decoder;
};

int g726_decode(G726Inner* self, const uint8_t* in, uint32_t* in_count, uint8_t* out, uint32_t* out_capacity) {
    return static_cast<G726Impl*>(self)->decoder.Decode(in, in_count, out, out_capacity);
}
int g726_nothing(G726Inner*) { return 0; }
int g726_destroy(G726Inner* self) {
    delete static_cast<G726Impl*>(self);
    return 0;
}

}  // namespace

G726Inner* CreateG726Inner() {
    auto* g = new (std::nothrow) G726Impl;
    if (!g) return nullptr;
    g->ops = {g726_decode, g726_nothing, g726_nothing, g726_destroy, g726_nothing};
    return g;
}

int CreateVideoDecoderWith(StreamDecoder** out, uint32_t codec, vdec::Decoder* inner) {
    if (!out || !inner) {
        if (inner) inner->ops.destroy(inner);
        return kErrBadArgument;
    }
    Wrapper* w = make_wrapper(kKindVideo, codec);
    if (!w) {
        inner->ops.destroy(inner);
        return kErrNoMemory;
    }
    w->video_inner = inner;
    *out = w;
    return 0;
}

int CreateStreamDecoder(StreamDecoder** out, const DecoderRequest* request) {
    if (!out || !request || !request->params) return kErrBadArgument;
    *out = nullptr;
    uint32_t codec = 0;
    std::memcpy(&codec, request->params, sizeof codec);
    Wrapper* w = make_wrapper(request->kind, codec);
    if (!w) return kErrNoMemory;
    int r = 0;
    switch (codec) {
        case kCodecMpeg4Sp: {
            auto* p = static_cast<const VideoCodecParams*>(request->params);
            uint32_t config_b = p->config_b;
            r = gCreateMP4SPDecoder(&w->video_inner, p->config_a, &config_b, 0);
            break;
        }
        case kCodecH263: {
            auto* p = static_cast<const VideoCodecParams*>(request->params);
            r = gCreateH263Decoder(&w->video_inner, p->width, p->height, 0);
            break;
        }
        case kCodecG726:
            w->audio_inner = CreateG726Inner();
            if (!w->audio_inner) r = kErrNoMemory;
            w->frame_step = kG726FrameStep;
            break;
        default:
            r = kErrUnknownCodec;
    }
    if (r != 0) {
        destroy_inner(w);
        delete w;
        return r;
    }
    *out = w;
    return 0;
}

}  // namespace cam::media
