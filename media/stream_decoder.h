#pragma once
// The stream decoders of the MPEG-4 player: one per selected stream, made by CreateStreamDecoder
// from the stream's codec id and handed to the streaming library, which calls Decode with every
// access unit it receives.
//   video (codec 1 MPEG-4 Simple Profile, 2 H.263): each unit is decoded picture by picture by the
//         video decoder library into the renderer's picture buffer, and every decoder call is
//         followed by a draw on the same thread (no queue: a late picture is drawn over).
//   audio (codec 5 G.726-32): the unit's code bytes become 16-bit PCM at 32000 samples per second
//         in the audio output's free frames (4000 samples = 250 ms of stream time each), with
//         silent frames for gaps in the time stamps and for drift against the played position;
//         playback starts once the configured number of frames is queued.
//
// Threads: SetOutput and Destroy run on the streaming engine's thread (stream selection and
// teardown); Decode, Redraw, SetRenderParams and Control on the streaming library's threads. The
// decoder's mutex serialises them all per stream. An audio Decode may wait (bounded) in the audio
// output's GetFrame for a block to come back from the device; the library must not deliver audio
// units while the stream is paused.
#include <cstdint>

#include "media/frame_output.h"
#include "media/renderer.h"

namespace cam::media {

inline constexpr uint32_t kKindAudio = 0;
inline constexpr uint32_t kKindVideo = 1;

inline constexpr uint32_t kCodecMpeg4Sp = 1;
inline constexpr uint32_t kCodecH263 = 2;
inline constexpr uint32_t kCodecG726 = 5;

// Stream time of one audio frame, in the time stamps' unit (ms).
inline constexpr float kG726FrameStep = 250.0f;

// Control commands.
inline constexpr int kControlPause = 0;
inline constexpr int kControlPlay = 2;
inline constexpr int kControlRestart = 3;  // argument: the stream time playback restarts at (ms)

// One access unit as the streaming library hands it over (owned by the library, read only).
//   video: one or more coded pictures (MPEG-4 with its configuration headers in band before the
//          first picture, or H.263); time stamps are not read.
//   audio: G.726-32 codes, the earlier code of each byte in the high nibble. Each decoder call
//          fills one output frame of 4000 samples from at most 500 code bytes, and the audio time
//          advances 250 per frame; so deliver whole frames (500 bytes) with time stamps 250 apart
//          per frame (the 8 kHz sample clock / 4): a shorter unit still takes a whole frame, its
//          rest silent. A unit whose time stamp lies ahead of the audio time gets silent frames
//          first (at most 64; a larger jump restarts the audio time at the unit).
//          reference_time is compared with the milliseconds the output has played: when
//          played - reference_time + drift offset > 100, one silent frame goes in first and the
//          drift offset drops by 250.
struct AccessUnit {
    uint32_t time_stamp = 0;
    uint32_t length = 0;  // bytes
    const uint8_t* bytes = nullptr;
    uint32_t reference_time = 0;
};

// Video parameters, as the stream description gives them.
struct VideoCodecParams {
    uint32_t codec = 0;  // kCodecMpeg4Sp or kCodecH263
    uint16_t width = 0, height = 0;
    uint16_t zero[2] = {0, 0};
    uint32_t config_a = 0;  // passed to the library as they are (vdec.h)
    uint32_t config_b = 0;
};

// Audio parameters, passed on from the stream description.
struct AudioCodecParams {
    uint32_t codec = 0;  // kCodecG726
    uint16_t word8 = 0, word10 = 0;
    uint32_t word16 = 0, word20 = 0;
    uint8_t byte24 = 0;
};

struct DecoderRequest {
    uint32_t kind = kKindVideo;
    const void* params = nullptr;  // VideoCodecParams or AudioCodecParams (both start with the codec)
};

// What a decoder feeds: the renderer for video; the audio output and the number of frames queued
// before playback starts for audio.
struct OutputLink {
    VideoOutput* video = nullptr;
    AudioOutput* audio = nullptr;
    uint32_t frames_to_queue = 0;
};

struct StreamDecoder;
struct StreamDecoderOps {
    int (*set_output)(StreamDecoder* self, const OutputLink* link);       // 0
    int (*decode)(StreamDecoder* self, const AccessUnit* unit);           // 1
    int (*redraw)(StreamDecoder* self);                                   // 2: video only
    int (*set_render_params)(StreamDecoder* self, const RenderParams* block);  // 3: video only
    int (*control)(StreamDecoder* self, int command, int argument);       // 4
    int (*destroy)(StreamDecoder* self);                                  // 5
};
struct StreamDecoder {
    StreamDecoderOps ops;
};

// 0 and *out set; kErrUnknownCodec for a codec id other than 1, 2 or 5; kErrNoMemory,
// kErrNoMutex, kErrBadArgument (null request or parameters), or the decoder library's result.
int CreateStreamDecoder(StreamDecoder** out, const DecoderRequest* request);

// A video stream decoder around a decoder object made elsewhere (the decoder takes it over, also
// when it fails). For tests that stand a scripted decoder in for the library.
int CreateVideoDecoderWith(StreamDecoder** out, uint32_t codec, vdec::Decoder* inner);

// The audio variant of the G.726 decoder as the stream decoder calls it (entries 0 decode,
// 3 destroy, 4 nothing): high nibble first, no gain, input cut to what the output holds.
struct G726Inner;
struct G726InnerOps {
    // Decodes n = min(*in_count, *out_capacity / 16) bytes; *in_count = n, *out_capacity = n * 16.
    int (*decode)(G726Inner* self, const uint8_t* in, uint32_t* in_count, uint8_t* out, uint32_t* out_capacity);
    int (*reserved1)(G726Inner* self);
    int (*reserved2)(G726Inner* self);
    int (*destroy)(G726Inner* self);
    int (*reserved4)(G726Inner* self);
};
struct G726Inner {
    G726InnerOps ops;
};
G726Inner* CreateG726Inner();

}  // namespace cam::media
