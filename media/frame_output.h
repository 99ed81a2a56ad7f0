#pragma once
// The frame outputs of the MPEG-4 player's media pipeline and the result codes its objects share.
//
// Every media object is a table of plain functions at the start of the object; each function
// takes the object first and returns an int (0 success, negative an error) unless said otherwise.
//   VideoOutput  the renderer (renderer.h): its picture buffer is decoded into, then drawn.
//   AudioOutput  the sound output (audio_output.h): free frames are taken, filled with 16-bit PCM
//                and queued; playback hands them back.
// The stream decoders (stream_decoder.h) call them on the streaming library's decoding thread;
// the streaming engine creates, configures and destroys them.
#include <cstdint>

#include "sdk/video/vdec.h"

namespace cam::media {

// Result codes.
inline constexpr int kErrFailed = -1;
inline constexpr int kErrNoMemory = -2;
inline constexpr int kErrBadParam = -5;        // an output parameter id it does not answer
inline constexpr int kErrNoDevice = -11;       // the audio output was made but has no sound device
inline constexpr int kErrBadArgument = -13;    // a null object, output or access unit
inline constexpr int kErrNoMutex = -14;
inline constexpr int kErrRingFull = -1001;
inline constexpr int kErrRingEmpty = -1002;
inline constexpr int kErrWrongKind = -1003;    // a call the decoder's kind does not take
inline constexpr int kErrNoFrame = -1009;      // the audio output had no free frame
inline constexpr int kErrNoPicture = -1010;    // the renderer had no picture buffer
inline constexpr int kErrUnknownCodec = -1015;

// The renderer's picture: three planes of one allocation (Y width x height, then Cb and Cr
// (width / 2) x (height / 2)) and the picture size. The video decoder library fills it.
using PictureBuffer = vdec::Picture;

// ---- Video frame output (the renderer) ----------------------------------------------------------
struct VideoOutput;
struct VideoOutputOps {
    PictureBuffer* (*get_picture_buffer)(VideoOutput* self);  // 0; null after a failed reallocation
    int (*reserved1)(VideoOutput* self);                      // 1, 2: unused
    int (*reserved2)(VideoOutput* self);
    int (*draw)(VideoOutput* self, const PictureBuffer* unused);  // 3: draws its own picture buffer
    int (*set_param)(VideoOutput* self, uint32_t id, intptr_t value);  // 4: renderer.h lists the ids
    int (*get_param)(VideoOutput* self, uint32_t id, void* out);       // 5
    int (*destroy)(VideoOutput* self);                                 // 6
};
struct VideoOutput {
    VideoOutputOps ops;
};

// ---- Audio frame output (the sound output) ------------------------------------------------------
// A frame handed out by the audio output: samples x channels 16-bit samples.
struct AudioFrame {
    uint8_t* samples = nullptr;
    uint32_t sample_rate = 0;
    uint16_t samples_per_frame = 0;
    uint32_t channels = 0;
};

struct AudioOutput;
struct AudioOutputOps {
    int (*destroy)(AudioOutput* self);                          // 0
    AudioFrame* (*get_frame)(AudioOutput* self);                // 1: null when none came in time
    int (*return_frame)(AudioOutput* self, AudioFrame* frame);  // 2: back unplayed
    int (*queue_frame)(AudioOutput* self, AudioFrame* frame);   // 3: filled, to be played
    int (*set_param)(AudioOutput* self, uint32_t id, intptr_t value);  // 4: audio_output.h lists the ids
    int (*get_param)(AudioOutput* self, uint32_t id, uint32_t* out);   // 5
};
struct AudioOutput {
    AudioOutputOps ops;
};

}  // namespace cam::media
