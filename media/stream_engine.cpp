/*
 * Drives the streaming library for one player window. Init registers three callbacks with this
 * engine as their user value. OpenUrl, Play, Pause, Stop, Seek and Close only send tagged
 * requests; the results come back on the library's callback thread, where OnTransaction and
 * OnState move state_ and post a message to the notification window. SetState and WaitFor share
 * state_mutex_ and state_changed_, so callers can wait a bounded time for a state. When a session
 * opens, SelectStreams builds the decoders and outputs through the factory and hands them to the
 * library. The destructor stops, closes and deinitialises the library before it destroys those
 * objects.
 */
#include "media/stream_engine.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/trace/trace.h"

namespace cam::media {

using trace::tracef_line;

// The library reads its units through the AccessUnit layout and calls StreamDecoderOps as its own
// decoder table. The sizes and these two offsets must match, or the reinterpret_casts in
// SelectStreams would give the library wrongly placed fields.
static_assert(sizeof(EmRsAccessUnit) == sizeof(AccessUnit) &&
              offsetof(EmRsAccessUnit, bytes) == offsetof(AccessUnit, bytes) &&
              offsetof(EmRsAccessUnit, reference_time) == offsetof(AccessUnit, reference_time));
static_assert(sizeof(EmRsDecoderOps) == sizeof(StreamDecoderOps));

namespace {

constexpr const char* kAppName = "Streaming Sdk 1.0";
// The RESIZE send waits for the dialog's thread; a dialog that tears the engine down meanwhile
// would otherwise wait for the library's callback thread while it waits for the dialog.
constexpr std::chrono::milliseconds kResizeSendLimit{5000};

}  // namespace

StreamEngine::StreamEngine(MediaFactory factory) : factory_(factory) {}

// Steps run in order: stop a playing or paused stream, close the session, deinitialise, then
// destroy the objects the library calls. Destroying a decoder or output before EmRsDeInit could
// let a library thread call freed objects. Decoders go before outputs because they keep pointers
// to them.
StreamEngine::~StreamEngine() {
  const uint32_t handle = handle_.load();
  if (handle) {
    const uint32_t s = state_.load();
    if (s == kEnginePlaying || s == kEnginePaused) {
      tracef_line("EmRsStop Calling");
      EmRsStop(handle, kTagStop);
      tracef_line("EmRsStop Called");
      int count = 0;
      // Each WaitFor returns on the state or after 500 ms, and the count allows five, so this
      // waits about 2.5 s at most. After that the close step runs whether or not Ready was
      // reached.
      while (state_.load() != kEngineReady && count < 5) {
        WaitFor(kEngineReady, 500);
        ++count;
      }
      tracef_line("Eng Stop Cnt: %d\n", count);
    }
    // Every opened state, including Ready and Interrupted, needs the close. Only an engine still
    // in Initialised has no session.
    if (state_.load() != kEngineInitialised) {
      tracef_line("EmRsCloseSession Calling");
      EmRsCloseSession(handle, kTagClose);
      tracef_line("EmRsCloseSession Calling");
      int count = 0;
      while (state_.load() != kEngineInitialised && count < 5) {
        WaitFor(kEngineInitialised, 500);
        ++count;
      }
    }
    tracef_line("EmRsDeInit Calling");
    EmRsDeInit(handle);  // joins the library's threads: nothing calls the media objects after this
    tracef_line("EmRsDeInit Calling");
    handle_.store(0);
  }
  if (StreamDecoder* d = audio_decoder_.exchange(nullptr)) {
    tracef_line("AudCdi Delete Calling");
    d->ops.destroy(d);
    tracef_line("AudCdi Deleted");
  }
  if (StreamDecoder* d = video_decoder_.exchange(nullptr)) d->ops.destroy(d);
  if (AudioOutput* o = audio_output_.exchange(nullptr)) {
    tracef_line("Delete AudFrmOut");
    o->ops.destroy(o);
    tracef_line("Deleteted AudFrmOut");
  }
  if (VideoOutput* o = video_output_.exchange(nullptr)) o->ops.destroy(o);
  params_ = EmRsOpenParams{};
  url_[0] = 0;
  stream_rate_ = 0;
  has_video_ = has_audio_ = 0;
  state_ = kEngineNone;
  recording_ = 0;
}

// Returns 1 on success and 0 on failure, after Fail records the library's result. The callbacks
// get this pointer, so the engine must outlive the handle; the destructor's EmRsDeInit ends that
// use.
uint32_t StreamEngine::Init(win::Handle notification_window) {
  notify_window_.store(notification_window);
  EmRsInitBlock block{};
  block.app_name = kAppName;
  block.event_callback = &StreamEngine::OnEvent;
  block.trans_callback = &StreamEngine::OnTransaction;
  block.state_callback = &StreamEngine::OnState;
  block.event_user = block.trans_user = block.state_user = this;
  block.stall_ms = 3000;
  uint32_t handle = 0;
  const int32_t r = EmRsInit(&handle, &block);
  if (r != 0) {
    Fail(r);
    return 0;
  }
  handle_.store(handle);
  SetState(kEngineInitialised);
  return 1;
}

// The store happens under the mutex, so a WaitFor between its predicate check and its sleep cannot
// miss the change. The notify happens after the lock is released.
void StreamEngine::SetState(uint32_t state) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.store(state);
  }
  state_changed_.notify_all();
}

// The predicate handles spurious wakeups. Returning on the timeout is normal, and callers re-check
// state_ themselves.
void StreamEngine::WaitFor(uint32_t state, int interval_ms) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  state_changed_.wait_for(lock, std::chrono::milliseconds(interval_ms), [&] { return state_.load() == state; });
}

// Tries at most polls times, each bounded by interval_ms. trace_each is a format that gets the
// 1-based attempt number. For example, OpenUrl's 20 × 100 waits up to about 2 s. The result is the
// final state check, not the last wait's outcome.
bool StreamEngine::WaitState(uint32_t state, int polls, int interval_ms, const char* trace_each) {
  for (int i = 0; i < polls && state_.load() != state; ++i) {
    WaitFor(state, interval_ms);
    if (trace_each) tracef_line(trace_each, i + 1);
  }
  return state_.load() == state;
}

// Returns 1 when the library accepts the open request. The session itself opens later, in
// OnTransaction. An open session is closed first, and the new open proceeds only once the close
// result has brought the engine back to Initialised.
uint32_t StreamEngine::OpenUrl(const char* url, uint32_t mode, win::Handle video_window) {
  const uint32_t handle = handle_.load();
  if (!handle || !url || !video_window || state_.load() == kEngineNone) return 0;
  if (state_.load() != kEngineInitialised) {
    if (!Close()) return 0;
    if (!WaitState(kEngineInitialised, 20, 100, nullptr)) return 0;
  }
  // params_.url points into url_, which the engine owns, so the string outlives this call. Longer
  // URLs are cut and always end in a terminator.
  std::strncpy(url_, url, sizeof url_ - 1);
  url_[sizeof url_ - 1] = 0;
  params_.word0 = 0;
  params_.url = url_;
  params_.word8 = 0;
  params_.word12 = 3;
  // An empty user name drops the password as well and clears has_credentials.
  const bool with_user = user_[0] != 0;
  params_.user = with_user ? user_ : nullptr;
  params_.password = with_user ? password_ : nullptr;
  params_.has_credentials = with_user ? 1 : 0;
  params_.word28 = 0;
  params_.word32 = 1;
  params_.word36 = 0;
  params_.connection_mode = mode;
  params_.word172 = 0;
  // Stored for SelectStreams, which runs later on the callback thread.
  video_window_.store(video_window);
  const int32_t r = EmRsOpenSession(handle, &params_, kTagOpen);
  if (r != 0) {
    Fail(r);
    return 0;
  }
  return 1;
}

// Allowed only from Ready or Paused. state_ becomes Playing only when the PLAY result arrives.
uint32_t StreamEngine::Play() {
  const uint32_t handle = handle_.load(), s = state_.load();
  if (!handle || (s != kEngineReady && s != kEnginePaused)) return 0;
  const int32_t r = EmRsPlay(handle, kTagPlay);
  if (r != 0) Fail(r);
  return r == 0;
}

uint32_t StreamEngine::Pause() {
  const uint32_t handle = handle_.load();
  if (!handle || state_.load() != kEnginePlaying) return 0;
  const int32_t r = EmRsPause(handle, kTagPause);
  if (r != 0) Fail(r);
  return r == 0;
}

// Returns 1 when there is nothing to stop. A running recording (recording_ 1 or 3) is stopped
// first. state_ is read again afterwards because the callback thread may have changed it
// meanwhile. Reaching Ready within 5 × 500 ms is not required for a 1.
uint32_t StreamEngine::Stop() {
  tracef_line("Call Stop()\n");
  const uint32_t handle = handle_.load();
  if (!handle) return 0;
  uint32_t s = state_.load();
  if (s == kEngineNone || s == kEngineInitialised) return 1;
  const uint32_t rec = recording_.load();
  if (rec == 1 || rec == 3) StopRecording();
  s = state_.load();
  if (s != kEnginePlaying && s != kEnginePaused) return 1;
  const int32_t r = EmRsStop(handle, kTagStop);
  if (r != 0) {
    Fail(r);
    tracef_line("Stop()/EmrRsStop Failure\n");
    return 0;
  }
  WaitState(kEngineReady, 5, 500, nullptr);
  return 1;
}

uint32_t StreamEngine::Seek(uint32_t position) {
  const uint32_t handle = handle_.load(), s = state_.load();
  if (!handle || (s != kEngineReady && s != kEnginePlaying && s != kEnginePaused)) return 0;
  const int32_t r = EmRsSeek(handle, position, kTagSeek);
  if (r != 0) Fail(r);
  return r == 0;
}

// An Interrupted engine is moved to Ready by a compare-exchange, so a state change made meanwhile
// by OnState wins. A playing or paused engine must reach Ready within five 500 ms waits, because
// this call sends no stop itself; otherwise it returns 0 without closing.
uint32_t StreamEngine::Close() {
  uint32_t s = state_.load();
  if (s == kEngineNone || s == kEngineInitialised) return 1;
  if (s == kEngineInterrupted) state_.compare_exchange_strong(s, kEngineReady);
  s = state_.load();
  if (s == kEnginePlaying || s == kEnginePaused) {
    if (!WaitState(kEngineReady, 5, 500, "Close()/Waiting Eng Stopped %d\n")) {
      tracef_line("!! Close()/Eng Stop Failed\n");
      return 0;
    }
  }
  const int32_t r = EmRsCloseSession(handle_.load(), kTagClose);
  if (r != 0) Fail(r);
  return r == 0;
}

// Returns 0 with no handle, on failure and at position 0 alike.
uint32_t StreamEngine::GetPlaybackPos() {
  const uint32_t handle = handle_.load();
  if (!handle) return 0;
  uint32_t pos = 0;
  const int32_t r = EmRsGetPlaybackPos(handle, &pos);
  if (r != 0) {
    Fail(r);
    return 0;
  }
  return pos;
}

// The library's result is not checked. pos starts at 0, so a call that writes nothing gives 0.
uint32_t StreamEngine::GetBufferPos() {
  const uint32_t handle = handle_.load();
  if (!handle) return 0;
  uint32_t pos = 0;
  EmRsGetBufferPos(handle, &pos);
  return pos;
}

// Returns 1 without recording when there is no handle or the engine is not playing. Only a failing
// library call gives 0.
uint32_t StreamEngine::StartRecording(const char* path) {
  const uint32_t handle = handle_.load();
  if (!handle || state_.load() != kEnginePlaying) return 1;
  const int32_t r = EmRsStartStreamRecording(handle, path);
  if (r != 0) {
    Fail(r);
    return 0;
  }
  recording_.store(1);
  Post(EMP_WM_API_SUCCESS, 0);
  return 1;
}

uint32_t StreamEngine::StopRecording() {
  const uint32_t handle = handle_.load(), rec = recording_.load();
  if (!handle || (rec != 1 && rec != 3)) return 1;
  const int32_t r = EmRsStopStreamRecording(handle);
  if (r != 0) {
    Fail(r);
    return 0;
  }
  recording_.store(2);
  Post(EMP_WM_API_SUCCESS, 0);
  return 1;
}

// The second argument is ignored. muted_ changes only when an audio output exists to take the
// flag.
void StreamEngine::SetMute(uint32_t flag, uint32_t) {
  AudioOutput* out = audio_output_.load();
  if (!handle_.load() || !out) return;
  out->ops.set_param(out, kAudioMute, flag ? 1 : 0);
  muted_ = flag;
}

// Converts decibels to a linear factor, 10^(dB/20): 0 gives 1.0 and −6 gives about 0.501. The
// address of a local double is passed, so the output must read it during set_param.
void StreamEngine::SetVolume(int level_db) {
  AudioOutput* out = audio_output_.load();
  if (!handle_.load() || !out) return;
  double gain = std::pow(10.0, level_db * 0.05);
  tracef_line("Pos: %d/ Vol: %lf", level_db, gain);
  out->ops.set_param(out, kAudioGain, reinterpret_cast<intptr_t>(&gain));
}

// Scales the low 16 bits to 0..100 with integer division: 0xFFFF gives 100 and 0x8000 gives 50.
// The product stays below 2^23, so it cannot overflow.
uint32_t StreamEngine::GetVolume() {
  AudioOutput* out = audio_output_.load();
  if (!out) return 0;
  uint32_t word = 0;
  out->ops.get_param(out, kAudioVolume, &word);
  return (word & 0xFFFF) * 100 / 65535;
}

uint32_t StreamEngine::AudioPlayedMs() {
  AudioOutput* out = audio_output_.load();
  if (!out) return 0;
  uint32_t ms = 0;
  out->ops.get_param(out, kAudioPlayedMs, &ms);
  return ms;
}

int32_t StreamEngine::DisplayCurrentFrame() {
  const uint32_t handle = handle_.load();
  return handle ? EmRsDisplayCurVidFrame(handle) : 0;
}

uint32_t StreamEngine::GetRenderedFrames() {
  VideoOutput* out = video_output_.load();
  if (!out) return 0;
  uint32_t frames = 0;
  out->ops.get_param(out, kRenderFrames, &frames);
  return frames;
}

// Asks the library for the text of the last error code stored on this engine.
int32_t StreamEngine::GetErrorMessage(char* text, uint32_t size) {
  return EmRsGetErrorMessage(handle_.load(), static_cast<int32_t>(last_error_.load()), text, size);
}

void StreamEngine::ZoomIn(int step) {
  if (VideoOutput* out = video_output_.load()) out->ops.set_param(out, kRenderZoomIn, step);
}

void StreamEngine::ZoomOut(int step) {
  if (VideoOutput* out = video_output_.load()) out->ops.set_param(out, kRenderZoomOut, step);
}

void StreamEngine::ShowZoomText(int flag) {
  if (VideoOutput* out = video_output_.load()) out->ops.set_param(out, kRenderZoomText, flag);
}

// The renderer fills two int32 values, x then y. Either output pointer may be null.
uint32_t StreamEngine::GetZoomCenter(int* x, int* y) {
  VideoOutput* out = video_output_.load();
  if (!out) return 0;
  int32_t centre[2] = {0, 0};
  out->ops.get_param(out, kRenderCentre, centre);
  if (x) *x = centre[0];
  if (y) *y = centre[1];
  return 1;
}

uint32_t StreamEngine::GetZoom(int* value) {
  VideoOutput* out = video_output_.load();
  if (!out) return 0;
  uint32_t zoom = 0;
  out->ops.get_param(out, kRenderZoom, &zoom);
  if (value) *value = static_cast<int>(zoom);
  return 1;
}

void StreamEngine::SetZoomCenter(int x, int y) {
  VideoOutput* out = video_output_.load();
  if (!out) return;
  int32_t centre[2] = {x, y};
  out->ops.set_param(out, kRenderCentre, reinterpret_cast<intptr_t>(centre));
}

// The renderer fills width then height. Either output pointer may be null.
uint32_t StreamEngine::GetVideoSize(int* width, int* height) {
  VideoOutput* out = video_output_.load();
  if (!out) return 0;
  uint32_t size[2] = {0, 0};
  out->ops.get_param(out, kRenderSize, size);
  if (width) *width = static_cast<int>(size[0]);
  if (height) *height = static_cast<int>(size[1]);
  return 1;
}

// A null argument leaves that field as it was. Values are cut to fit and always terminated, and
// they take effect at the next OpenUrl.
void StreamEngine::SetCredentials(const char* user, const char* password) {
  if (user) {
    std::strncpy(user_, user, sizeof user_ - 1);
    user_[sizeof user_ - 1] = 0;
  }
  if (password) {
    std::strncpy(password_, password, sizeof password_ - 1);
    password_[sizeof password_ - 1] = 0;
  }
}

// The first two bytes are the address family. Only 2 and 23 (the Windows AF_INET and AF_INET6
// values) are accepted. The block is copied up to the size of params_.proxy and the rest zeroed,
// and it is used by every later OpenUrl.
void StreamEngine::SetProxyAddress(const void* block, size_t length) {
  if (!block || length < 2) return;
  uint16_t family;
  std::memcpy(&family, block, 2);
  if (family != 2 && family != 23) return;
  std::memset(params_.proxy, 0, sizeof params_.proxy);
  std::memcpy(params_.proxy, block, std::min(length, sizeof params_.proxy));
}

// Messages are dropped when no notification window is set.
void StreamEngine::Post(uint32_t msg, uintptr_t wparam) {
  if (win::Handle w = notify_window_.load()) win::post_message(w, msg, wparam, 0);
}

// ---- callbacks (the library's callback thread) ----------------------------------------------

void StreamEngine::OnEvent(void* engine, uint32_t, uint32_t b) {
  // Runs on the library's callback thread. The middle argument is ignored, and the last becomes
  // the wparam of the network-error message.
  auto* self = static_cast<StreamEngine*>(engine);
  if (!self) return;
  self->Post(EMP_WM_NET_ERROR, b);
}

// Library state 2 sets Ready and 0 sets Interrupted. State 1 sets Playing only from Interrupted,
// so a resume after an interruption does not override Paused or Ready. Any other value changes
// nothing and posts wparam −1 as an unsigned value.
void StreamEngine::OnState(void* engine, uint32_t state) {
  auto* self = static_cast<StreamEngine*>(engine);
  if (!self) return;
  intptr_t wparam = -1;
  if (state == 2) {
    self->SetState(kEngineReady);
    wparam = 2;
  } else if (state == 0) {
    self->SetState(kEngineInterrupted);
    wparam = 0;
  } else if (state == 1) {
    uint32_t expected = kEngineInterrupted;
    self->state_.compare_exchange_strong(expected, kEnginePlaying);
    wparam = 1;
  }
  self->Post(EMP_WM_STREAM_STATE, static_cast<uintptr_t>(wparam));
}

// Each path with a non-null result deletes it exactly once. A failed transaction closes the
// session and posts API_ERROR: 1 for a failed select, the transaction code otherwise. A successful
// OPEN only selects streams; Ready comes with the later SELECT result.
void StreamEngine::OnTransaction(void* engine, uint32_t code, uint32_t status, EmRsTransResult* result) {
  auto* self = static_cast<StreamEngine*>(engine);
  if (!self || !result) {
    tracef_line("Trans CB :%d ", static_cast<int>(code));
    return;
  }
  const uint32_t kind = result->kind;
  tracef_line("Trans CB Func :%d ", static_cast<int>(kind));
  if (status != 0) {
    tracef_line("transCB Failure %d\n", static_cast<int>(kind));
    EmRsCloseSession(self->handle_.load(), kTagClose);
    if (kind == EMRS_RESULT_SELECT) {
      tracef_line("!!!! Open Error(3)\n");
      self->Post(EMP_WM_API_ERROR, 1);
    } else {
      self->Post(EMP_WM_API_ERROR, code);
    }
    EmRsDelTransResult(result);
    return;
  }
  uintptr_t wparam = 0;
  switch (kind) {
    case EMRS_RESULT_OPEN: {
      tracef_line("OpenTransRes %x\n", static_cast<unsigned>(kind));
      const int r = self->SelectStreams(result->streams);
      if (r != 0) {
        self->Fail(r);
        self->Post(EMP_WM_API_ERROR, 1);
        tracef_line("!!!! Open Error(1)\n");
      }
      EmRsDelTransResult(result);
      return;
    }
    case EMRS_RESULT_CLOSE:
      tracef_line("trans Close Res\n");
      self->SetState(kEngineInitialised);
      self->recording_.store(0);
      self->stream_rate_.store(0);
      self->has_video_.store(0);
      self->has_audio_.store(0);
      wparam = 6;
      break;
    case EMRS_RESULT_SELECT:
      self->SetState(kEngineReady);
      wparam = 1;
      break;
    case EMRS_RESULT_PLAY:
      self->SetState(kEnginePlaying);
      self->recording_.store(2);
      wparam = 3;
      break;
    case EMRS_RESULT_PAUSE:
      self->SetState(kEnginePaused);
      wparam = 4;
      break;
    case EMRS_RESULT_STOP:
      tracef_line("kEmStopTransRes\n");
      self->SetState(kEngineReady);
      wparam = 5;
      break;
    case EMRS_RESULT_SEEK:
      wparam = 7;
      break;
    default:
      wparam = code;
      break;
  }
  // wparam 0 occurs only for an unknown result whose code is 0, and it is not posted.
  if (self->notify_window_.load() && wparam != 0) self->Post(EMP_WM_API_SUCCESS, wparam);
  EmRsDelTransResult(result);
}

// Returns 0 once the selection request is sent, or the first failing result. Objects already made
// stay in the atomics and are destroyed by the next call or the destructor. width and height stay
// 320 × 240 without video and are sent in the resize message.
int StreamEngine::SelectStreams(const EmRsStreamDesc* desc) {
  if (!desc) return EMRS_ERR_ARGUMENT;
  EmRsSelectBlock block{};
  int width = 320, height = 240;
  RenderParams render{};
  const win::Handle window = video_window_.load();

  if (desc->video_count && desc->video) {
    const EmRsVideoInfo& v = *desc->video;
    has_video_.store(1);
    stream_rate_.store(static_cast<uint32_t>(v.rate));
    if (StreamDecoder* old = video_decoder_.exchange(nullptr)) old->ops.destroy(old);
    VideoCodecParams params;
    params.codec = v.codec;
    params.width = v.width;
    params.height = v.height;
    params.config_a = v.config_a;
    params.config_b = v.config_b;
    DecoderRequest request{kKindVideo, &params};
    StreamDecoder* decoder = nullptr;
    int r = factory_.create_decoder(&decoder, &request);
    if (r != 0) return r;
    video_decoder_.store(decoder);
    render = MakeRenderParams(v.width, v.height, window);
    if (VideoOutput* old = video_output_.exchange(nullptr)) old->ops.destroy(old);
    VideoOutput* renderer = nullptr;
    r = factory_.create_renderer(&render, window, v.width, v.height, &renderer);
    if (r != 0) return r;
    video_output_.store(renderer);
    OutputLink link;
    link.video = renderer;
    r = decoder->ops.set_output(decoder, &link);
    if (r != 0) return r;
    // Valid because of the layout checks at the top: the decoder's table is the library's decoder
    // table.
    block.video = {reinterpret_cast<EmRsDecoder*>(decoder), &render, 0, desc->video_count};
    width = v.width;
    height = v.height;
  } else {
    tracef_line("Video Cnt=NULL");
  }

  if (desc->audio_count && desc->audio) {
    const EmRsAudioInfo& a = *desc->audio;
    has_audio_.store(1);
    // stream_rate_ ends up as the larger of the video and audio rates.
    if (static_cast<float>(stream_rate_.load()) < a.rate) stream_rate_.store(static_cast<uint32_t>(a.rate));
    if (stream_rate_.load() == 0) stream_rate_.store(static_cast<uint32_t>(a.rate));
    if (StreamDecoder* old = audio_decoder_.exchange(nullptr)) old->ops.destroy(old);
    AudioCodecParams params;
    params.codec = a.codec;
    params.word8 = a.channels;
    params.word10 = a.bits;
    params.word16 = a.sample_rate;
    params.word20 = a.bit_rate;
    params.byte24 = a.packing;
    DecoderRequest request{kKindAudio, &params};
    StreamDecoder* decoder = nullptr;
    int r = factory_.create_decoder(&decoder, &request);
    if (r != 0) return r;
    audio_decoder_.store(decoder);
    AudioFormat format;  // G.726: mono 16-bit 32000/s, four blocks of one 4000-sample frame
    if (AudioOutput* old = audio_output_.exchange(nullptr)) old->ops.destroy(old);
    AudioOutput* output = nullptr;
    r = factory_.create_audio_output(&format, &output);
    // Without an audio device, the window gets a permission message and selection goes on with a
    // null output. The audio decoder accepts it and then rejects each unit with kErrBadArgument.
    if (r == kErrNoDevice) {
      Post(EMP_WM_PERMISSION, 2);
    } else if (r != 0) {
      return r;
    }
    audio_output_.store(output);
    OutputLink link;
    link.audio = output;
    // With the format noted above, 4 blocks × 1 frame = 4 frames, so playback starts after 1 s of
    // stream time at 250 ms per frame.
    link.frames_to_queue = uint32_t(format.blocks) * format.frames_per_block;
    r = decoder->ops.set_output(decoder, &link);
    if (r != 0) return r;
    block.audio = {reinterpret_cast<EmRsDecoder*>(decoder), nullptr, 0, desc->audio_count};
  } else {
    tracef_line("Audio Cnt=NULL");
  }

  const int32_t r = EmRsSelectStream(handle_.load(), &block, kTagSelect);
  if (r != 0) return r;
  // A permission message with 0 tells the window that no audio stream was selected. The resize is
  // sent and waits for the window, at most kResizeSendLimit.
  if (const win::Handle w = notify_window_.load()) {
    if (!block.audio.decoder) win::post_message(w, EMP_WM_PERMISSION, 0, 0);
    win::LResult ignored = 0;
    win::send_message_timeout(w, EMP_WM_RESIZE, static_cast<win::WParam>(width), height, kResizeSendLimit, &ignored);
  }
  return 0;
}

}  // namespace cam::media
