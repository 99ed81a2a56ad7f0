#pragma once
// The streaming library: RTSP sessions to a camera (RTP over UDP, RTSP tunnelled in HTTP, RTP
// multicast) that hand each received access unit to the caller's stream decoders.
//
// Calls return 0 or an error code (EMRS_ERR_..., or a negative network-library error). The
// asynchronous ones (open, select, play, pause, stop, seek, close) take a transaction tag and
// report later through the transaction callback with a result that the callee hands back with
// EmRsDelTransResult.
//
// Threads, per instance (EmRsInit):
//   callback thread  calls the event, transaction and state callbacks, one at a time, in order;
//                    the callbacks may call back into the library (EmRsSelectStream, ...).
//   session thread   the RTSP session: open, play, pause, stop, seek, close, recording; reads
//                    packets and detects stalls. Close and DeInit interrupt its network waits.
//   one decoding thread per selected stream: hands access units to that stream's decoder (never
//                    while paused) and forwards play/pause/restart to it as Control commands.
// Every call may come from any thread; DeInit joins them all and must not be called from a
// callback.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EMRS_API __attribute__((visibility("default")))

// Result kinds of a transaction result.
enum {
  EMRS_RESULT_OPEN = 0,
  EMRS_RESULT_CLOSE = 1,
  EMRS_RESULT_SELECT = 2,
  EMRS_RESULT_PLAY = 3,
  EMRS_RESULT_PAUSE = 4,
  EMRS_RESULT_STOP = 5,
  EMRS_RESULT_SEEK = 6,
};

// Stream states given to the state callback.
enum {
  EMRS_STATE_INTERRUPTED = 0,  // no packet for the stall time while playing
  EMRS_STATE_RESUMED = 1,      // packets again after an interruption
  EMRS_STATE_STOPPED = 2,      // the camera ended the stream
};

// Event codes (the event callback's second word; the first is always 0).
enum {
  EMRS_EVENT_NO_BUFFER = 1,    // no packet ever arrived after play: this path does not carry the stream
  EMRS_EVENT_NETWORK = 2,      // the connection failed while playing
};

// Error codes of the library's own.
enum {
  EMRS_ERR_HANDLE = 0x101,     // no such instance
  EMRS_ERR_ARGUMENT = 0x102,
  EMRS_ERR_STATE = 0x103,      // the call does not fit the session's state
  EMRS_ERR_CODEC = 0x104,      // the camera offers no stream of a codec we know
  EMRS_ERR_SELECT = 0x105,     // the selection does not match the description
  EMRS_ERR_FILE = 0x106,       // the recording file could not be written
  EMRS_ERR_TIMEOUT = 0x107,
};

// Codec ids of the stream description.
enum {
  EMRS_CODEC_MPEG4_SP = 1,
  EMRS_CODEC_H263 = 2,
  EMRS_CODEC_G726 = 5,
};

// Connection modes of the open parameters.
enum {
  EMRS_MODE_UDP = 0,
  EMRS_MODE_HTTP = 1,
  EMRS_MODE_MULTICAST = 2,
};

typedef void (*EmRsEventCallback)(void* user, uint32_t zero, uint32_t code);
struct EmRsTransResult;
typedef void (*EmRsTransCallback)(void* user, uint32_t tag, uint32_t status, struct EmRsTransResult* result);
typedef void (*EmRsStateCallback)(void* user, uint32_t state);

struct EmRsInitBlock {
  const char* app_name;
  EmRsEventCallback event_callback;
  EmRsTransCallback trans_callback;
  EmRsStateCallback state_callback;
  void* event_user;
  void* trans_user;
  void* state_user;
  uint32_t stall_ms;  // no packet for this long while playing: interrupted (0: 3000)
};

// The open parameters. The words marked "as given" are carried, not read.
struct EmRsOpenParams {
  uint32_t word0;                // as given (0)
  const char* url;               // rtsp://host[:port]/path
  uint32_t word8;                // as given (0)
  uint32_t word12;               // as given (3)
  const char* user;              // null when has_credentials is 0
  const char* password;
  uint8_t has_credentials;
  uint32_t word28;               // as given (0)
  uint32_t word32;               // as given (1)
  uint32_t word36;               // as given (0)
  uint8_t proxy[128];            // socket address, family word first; all zero: no proxy
  uint32_t connection_mode;      // EMRS_MODE_...
  uint32_t word172;              // as given (0)
};

struct EmRsVideoInfo {
  uint32_t codec;      // EMRS_CODEC_MPEG4_SP or EMRS_CODEC_H263
  float rate;          // pictures per second (0 when the camera does not say)
  uint16_t width, height;
  uint32_t reserved12;
  uint32_t config_a;   // (width << 16) | height
  uint32_t config_b;   // 0
};

struct EmRsAudioInfo {
  uint32_t codec;       // EMRS_CODEC_G726
  float rate;           // kbit/s
  uint16_t channels;    // offset 8
  uint16_t bits;        // offset 10: bits per code word
  uint32_t reserved12;
  uint32_t sample_rate;  // offset 16
  uint32_t bit_rate;     // offset 20
  uint8_t packing;       // offset 24: the packing on the wire (0 high nibble first, 1 low nibble first)
};

struct EmRsStreamDesc {
  uint32_t audio_count;
  const struct EmRsAudioInfo* audio;
  uint32_t video_count;
  const struct EmRsVideoInfo* video;
};

struct EmRsTransResult {
  uint32_t tag;     // the call's transaction tag
  uint32_t kind;    // EMRS_RESULT_...
  uint32_t status;  // 0 done, else the error
  const struct EmRsStreamDesc* streams;  // open results only
};

// One access unit as the decoders get it (owned by the library; valid during the call).
// Video: one coded picture, time stamp in ms. Audio: 500 bytes of G.726-32 high nibble first
// (1000 samples, 125 ms), time stamp in half-milliseconds (250 per unit) so that consecutive
// units are 250 apart and a lost packet shows as a gap; reference time: the unit's stream time
// in ms.
struct EmRsAccessUnit {
  uint32_t time_stamp;
  uint32_t length;
  const uint8_t* bytes;
  uint32_t reference_time;
};

// A stream decoder as the library calls it: a table of plain functions at the start of the
// object. The library calls decode (1), redraw (2, EmRsDisplayCurVidFrame) and control (4).
struct EmRsDecoder;
struct EmRsDecoderOps {
  int (*set_output)(struct EmRsDecoder* self, const void* link);
  int (*decode)(struct EmRsDecoder* self, const struct EmRsAccessUnit* unit);
  int (*redraw)(struct EmRsDecoder* self);
  int (*set_render_params)(struct EmRsDecoder* self, const void* block);
  int (*control)(struct EmRsDecoder* self, int command, int argument);
  int (*destroy)(struct EmRsDecoder* self);
};
struct EmRsDecoder {
  struct EmRsDecoderOps ops;
};

// Control commands sent to the decoders.
enum { EMRS_CONTROL_PAUSE = 0, EMRS_CONTROL_PLAY = 2, EMRS_CONTROL_RESTART = 3 };

struct EmRsSelectEntry {
  struct EmRsDecoder* decoder;  // null: the stream kind is not taken
  const void* render_params;    // video: the renderer's parameter block (not kept); audio: null
  uint32_t zero;
  uint32_t count;               // the stream count from the description
};
struct EmRsSelectBlock {
  struct EmRsSelectEntry audio;
  struct EmRsSelectEntry video;
};

EMRS_API int32_t EmRsInit(uint32_t* handle, const struct EmRsInitBlock* block);
EMRS_API int32_t EmRsDeInit(uint32_t handle);
EMRS_API int32_t EmRsOpenSession(uint32_t handle, const struct EmRsOpenParams* params, uint32_t tag);
EMRS_API int32_t EmRsSelectStream(uint32_t handle, const struct EmRsSelectBlock* block, uint32_t tag);
EMRS_API int32_t EmRsPlay(uint32_t handle, uint32_t tag);
EMRS_API int32_t EmRsPause(uint32_t handle, uint32_t tag);
EMRS_API int32_t EmRsStop(uint32_t handle, uint32_t tag);
EMRS_API int32_t EmRsSeek(uint32_t handle, uint32_t position_ms, uint32_t tag);
EMRS_API int32_t EmRsCloseSession(uint32_t handle, uint32_t tag);
EMRS_API void EmRsDelTransResult(struct EmRsTransResult* result);
// Stream time played, ms.
EMRS_API int32_t EmRsGetPlaybackPos(uint32_t handle, uint32_t* position);
// How full the receive queue is, percent.
EMRS_API int32_t EmRsGetBufferPos(uint32_t handle, uint32_t* position);
// Writes the received streams, as they arrive, into a file (its name's extension picks the
// container; Matroska when it names none the library knows).
EMRS_API int32_t EmRsStartStreamRecording(uint32_t handle, const char* path);
EMRS_API int32_t EmRsStopStreamRecording(uint32_t handle);
// Draws the last decoded picture again (the video decoder's redraw); its result.
EMRS_API int32_t EmRsDisplayCurVidFrame(uint32_t handle);
// The text of an error code, cut to size (with its terminator). 0, or EMRS_ERR_ARGUMENT.
EMRS_API int32_t EmRsGetErrorMessage(uint32_t handle, int32_t error, char* text, uint32_t size);

#ifdef __cplusplus
}  // extern "C"
#endif
