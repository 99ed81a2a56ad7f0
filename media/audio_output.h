#pragma once
// The audio output: the MPEG-4 player's sound frame output on the platform's sound device.
//
// The audio decoder takes free frames (get_frame), fills them with 16-bit PCM and queues them
// (queue_frame). Frames are gathered into blocks; a block whose last frame is queued gets the
// gain (5.0 at first; samples clamped, not wrapped) and passes a noise gate (closed below a peak
// of 385 once open, opens at 768): an open gate plays it, a closed one hands it straight back as
// silence. Blocks come back through the device's callback into the returned-block ring, and a
// decoder asking for a frame while every block is out waits for one: playback paces decoding.
// Created paused; set_param 1 starts playback (the decoder does it once its first frames are
// queued).
//
// Threads: get_frame, return_frame and queue_frame run on the streaming library's decoding thread
// (under the audio decoder's mutex); the device callback only pushes into the returned-block ring;
// set_param 4 and 5 and get_param 6 come from the control's thread (the gain is one atomic
// double). CreateAudioOutput and destroy run on the streaming engine's thread.
#include <cstddef>
#include <cstdint>

#include "media/frame_output.h"

namespace cam::media {

// The output format the streaming engine asks for.
struct AudioFormat {
    uint16_t channels = 1;
    uint16_t bits = 16;
    uint32_t rate = 32000;
    uint32_t bytes_per_second = 64000;  // not read
    uint16_t blocks = 4;
    uint16_t frames_per_block = 1;
    uint16_t samples_per_frame = 4000;
};

// set_param ids.
inline constexpr uint32_t kAudioStart = 1;  // start or resume playback
inline constexpr uint32_t kAudioPause = 2;
inline constexpr uint32_t kAudioFlush = 3;  // every queued block back, paused, not running
inline constexpr uint32_t kAudioMute = 4;   // value != 0: gain 0.0 (0 changes nothing)
inline constexpr uint32_t kAudioGain = 5;   // value: address of a double
// get_param ids.
inline constexpr uint32_t kAudioVolume = 6;     // the device's volume word (low 16 bits left)
inline constexpr uint32_t kAudioPlayedMs = 16;  // ms played, in whole frames; left as it was without a device

inline constexpr double kAudioStartGain = 5.0;
inline constexpr int kGateClosePeak = 385;  // an open gate closes below this peak
inline constexpr int kGateOpenPeak = 768;   // a closed gate opens at this peak

// How long get_frame waits for a block to come back before it gives up (a paused device hands
// none back; the decoder then drops the unit instead of waiting for ever).
inline constexpr uint32_t kAudioFrameWaitMs = 2000;

// 0 and *out set; kErrNoDevice with *out set (an output that plays nothing: every queued block
// comes straight back); kErrFailed and nothing made for a format it cannot take (channels 1 or 2,
// 16 bits, 1000..192000 samples per second, 1..64 blocks, 1..64 frames per block, a block of at
// most 1 MiB) or a device failure.
int CreateAudioOutput(const AudioFormat* format, AudioOutput** out);

// The gain step on one block of 16-bit samples: s * gain truncated toward zero and clamped to
// -32768..32767 in place; returns the largest magnitude after it.
int ApplyBlockGain(int16_t* samples, size_t count, double gain);

}  // namespace cam::media
