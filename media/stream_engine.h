#pragma once
// The streaming engine: the MPEG-4 player's one owner of a streaming library session
// (sdk/stream/em_rs.h). The session manager creates it, Init()s it with the control dialog,
// gives credentials and a proxy address, and opens a camera URL with a connection mode and the
// video window. When the open succeeds the engine builds the stream decoders, the renderer and the
// audio output (stream_decoder.h, renderer.h, audio_output.h) and selects the streams; from then
// on the library drives them on its own threads. Every result the page must see becomes a window
// message to the notification window (EMP_WM_* below).
//
// Threads: the operations run on the control's thread; OpenUrl, Stop, Close and the destructor
// poll the engine state with sleeps. The library's callback thread runs the three callbacks, the
// stream selection (which creates the media objects there) and the one synchronous message,
// EMP_WM_RESIZE; the state words they share are atomics. The decoders and outputs then run on
// the library's decoding threads.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "media/audio_output.h"
#include "media/renderer.h"
#include "media/stream_decoder.h"
#include "platform/window/window.h"
#include "sdk/stream/em_rs.h"

namespace cam::media {

// Window messages to the notification window (lParam 0 unless said otherwise).
inline constexpr uint32_t EMP_WM_RESIZE = win::WM_USER + 10;         // sent: video width, height (lParam)
inline constexpr uint32_t EMP_WM_API_ERROR = win::WM_USER + 101;     // 1 open/select failed, else the failing code
inline constexpr uint32_t EMP_WM_API_SUCCESS = win::WM_USER + 102;   // 6 closed 1 ready 3 playing 4 paused 5 stopped 7 seek, 0 recording
inline constexpr uint32_t EMP_WM_NET_ERROR = win::WM_USER + 103;     // the library's event code
inline constexpr uint32_t EMP_WM_STREAM_STATE = win::WM_USER + 104;  // 2 stopped 0 interrupted 1 resumed, -1 other
inline constexpr uint32_t EMP_WM_PERMISSION = win::WM_USER + 105;    // 0 no audio, 2 no sound device

// Engine states.
inline constexpr uint32_t kEngineNone = 0;
inline constexpr uint32_t kEngineInitialised = 1;
inline constexpr uint32_t kEngineReady = 2;
inline constexpr uint32_t kEnginePlaying = 3;
inline constexpr uint32_t kEnginePaused = 4;
inline constexpr uint32_t kEngineInterrupted = 5;

// Transaction tags of the library calls.
inline constexpr uint32_t kTagOpen = 1, kTagSelect = 2, kTagPlay = 3, kTagPause = 4, kTagStop = 5,
                          kTagClose = 6, kTagSeek = 7;

// The operations in the order of the engine's table. Results described as true or false are 1 or 0.
class IStreamEngine {
 public:
  virtual ~IStreamEngine() = default;                                          // 1
  virtual uint32_t Init(win::Handle notification_window) = 0;                  // 2
  virtual uint32_t OpenUrl(const char* url, uint32_t mode, win::Handle video_window) = 0;  // 3
  virtual uint32_t Play() = 0;                                                 // 4
  virtual uint32_t Pause() = 0;                                                // 5
  virtual uint32_t Stop() = 0;                                                 // 6
  virtual uint32_t Reserved7(int) = 0;                                         // 7
  virtual uint32_t Reserved8(int) = 0;                                         // 8
  virtual uint32_t Seek(uint32_t position) = 0;                                // 9
  virtual uint32_t Close() = 0;                                                // 10
  virtual uint32_t GetStreamRate() = 0;                                        // 11
  virtual uint32_t GetPlaybackPos() = 0;                                       // 12
  virtual uint32_t GetBufferPos() = 0;                                         // 13
  virtual uint32_t StartRecording(const char* path) = 0;                       // 14
  virtual uint32_t StopRecording() = 0;                                        // 15
  virtual uint32_t HasVideo() = 0;                                             // 16
  virtual uint32_t HasAudio() = 0;                                             // 17
  virtual uint32_t IsMuted() = 0;                                              // 18
  virtual void SetMute(uint32_t flag, uint32_t ignored) = 0;                   // 19
  virtual void SetVolume(int level_db) = 0;                                    // 20
  virtual uint32_t GetVolume() = 0;                                            // 21
  virtual const char* GetUrl() = 0;                                            // 22
  virtual uint32_t GetState() = 0;                                             // 23
  virtual uint32_t GetRecordingState() = 0;                                    // 24
  virtual int32_t DisplayCurrentFrame() = 0;                                   // 25
  virtual uint32_t GetRenderedFrames() = 0;                                    // 26
  virtual int32_t GetErrorMessage(char* text, uint32_t size) = 0;              // 27
  virtual void ZoomIn(int step) = 0;                                           // 28
  virtual void ZoomOut(int step) = 0;                                          // 29
  virtual void ShowZoomText(int flag) = 0;                                     // 30
  virtual uint32_t GetZoomCenter(int* x, int* y) = 0;                          // 31
  virtual uint32_t GetZoom(int* value) = 0;                                    // 32
  virtual void SetZoomCenter(int x, int y) = 0;                                // 33
  virtual uint32_t GetVideoSize(int* width, int* height) = 0;                  // 34
};

// How the engine makes its media objects; tests stand fakes in.
struct MediaFactory {
  int (*create_decoder)(StreamDecoder** out, const DecoderRequest* request) = CreateStreamDecoder;
  int (*create_renderer)(const RenderParams* block, win::Handle window, int width, int height,
                         VideoOutput** out) = CreateRenderer;
  int (*create_audio_output)(const AudioFormat* format, AudioOutput** out) = CreateAudioOutput;
};

class StreamEngine final : public IStreamEngine {
 public:
  explicit StreamEngine(MediaFactory factory = {});
  ~StreamEngine() override;
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  uint32_t Init(win::Handle notification_window) override;
  uint32_t OpenUrl(const char* url, uint32_t mode, win::Handle video_window) override;
  uint32_t Play() override;
  uint32_t Pause() override;
  uint32_t Stop() override;
  uint32_t Reserved7(int) override { return 0; }
  uint32_t Reserved8(int) override { return 0; }
  uint32_t Seek(uint32_t position) override;
  uint32_t Close() override;
  uint32_t GetStreamRate() override { return stream_rate_.load(); }
  uint32_t GetPlaybackPos() override;
  uint32_t GetBufferPos() override;
  uint32_t StartRecording(const char* path) override;
  uint32_t StopRecording() override;
  uint32_t HasVideo() override { return has_video_.load(); }
  uint32_t HasAudio() override { return has_audio_.load(); }
  uint32_t IsMuted() override { return muted_; }
  void SetMute(uint32_t flag, uint32_t ignored) override;
  void SetVolume(int level_db) override;
  uint32_t GetVolume() override;
  const char* GetUrl() override { return url_; }
  uint32_t GetState() override { return state_.load(); }
  uint32_t GetRecordingState() override { return recording_.load(); }
  int32_t DisplayCurrentFrame() override;
  uint32_t GetRenderedFrames() override;
  int32_t GetErrorMessage(char* text, uint32_t size) override;
  void ZoomIn(int step) override;
  void ZoomOut(int step) override;
  void ShowZoomText(int flag) override;
  uint32_t GetZoomCenter(int* x, int* y) override;
  uint32_t GetZoom(int* value) override;
  void SetZoomCenter(int x, int y) override;
  uint32_t GetVideoSize(int* width, int* height) override;

  // Before OpenUrl. Each non-null text is kept up to 15 characters.
  void SetCredentials(const char* user, const char* password);
  // Kept only when the block's first 16-bit word is 2 (IPv4) or 23 (IPv6); at most 128 bytes.
  void SetProxyAddress(const void* block, size_t length);

  uint32_t last_error() const { return last_error_.load(); }
  // Until the state is `state` or `interval_ms` have passed: one poll of a wait for the library.
  void WaitFor(uint32_t state, int interval_ms);
  // Milliseconds of sound the audio output has played (whole frames); 0 without one.
  uint32_t AudioPlayedMs();
  const EmRsOpenParams& open_params() const { return params_; }

  // The library's callbacks (user word: the engine).
  static void OnEvent(void* engine, uint32_t a, uint32_t b);
  static void OnTransaction(void* engine, uint32_t code, uint32_t status, EmRsTransResult* result);
  static void OnState(void* engine, uint32_t state);

 private:
  int SelectStreams(const EmRsStreamDesc* desc);  // 0 or the failing result
  void Post(uint32_t msg, uintptr_t wparam);
  bool WaitState(uint32_t state, int polls, int interval_ms, const char* trace_each);
  // The state goes through SetState: a wait for a state (one poll of the loops that wait for
  // the library) ends as soon as the library's thread sets it, not a whole interval later
  // (closing a page of players would otherwise take a second for each).
  void SetState(uint32_t state);
  void Fail(int32_t result) { last_error_.store(static_cast<uint32_t>(result)); }

  MediaFactory factory_;
  std::atomic<StreamDecoder*> video_decoder_{nullptr};
  std::atomic<StreamDecoder*> audio_decoder_{nullptr};
  std::atomic<VideoOutput*> video_output_{nullptr};
  std::atomic<AudioOutput*> audio_output_{nullptr};
  EmRsOpenParams params_{};
  std::atomic<uint32_t> stream_rate_{0};
  std::atomic<uint32_t> has_video_{0}, has_audio_{0};
  std::atomic<uint32_t> state_{kEngineNone};
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::atomic<uint32_t> recording_{0};
  std::atomic<win::Handle> video_window_{0};
  std::atomic<win::Handle> notify_window_{0};
  std::atomic<uint32_t> handle_{0};
  std::atomic<uint32_t> last_error_{0};
  uint32_t muted_ = 0;
  char url_[260] = {};
  char user_[16] = {};
  char password_[16] = {};
};

}  // namespace cam::media
