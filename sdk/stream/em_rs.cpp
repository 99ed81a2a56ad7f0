// The streaming library over libavformat's RTSP client. See em_rs.h for the threads.
#include "em_rs.h"

#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
}

#include "g726_pack.h"
#include "open_url.h"

namespace cam::rs {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kAudioUnitBytes = 500;      // 1000 samples of G.726-32: one stream decoder frame
// At 8000 Hz, 250 ticks per 1000-sample unit makes one tick 4 samples, or 0.5 ms.
constexpr uint32_t kAudioUnitTicks = 250;      // its length in audio time stamp units
// BufferPos reports the fuller of the two queues as a percentage of this number.
constexpr size_t kQueueCapacity = 512;         // access units waiting per stream
// Used when the init block's stall_ms is 0.
constexpr int kDefaultStallMs = 3000;

// A result that one thread hands to another that waits for it (bounded).
struct Sync {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  int32_t result = 0;
  // The result is stored under the mutex before done is set. Both sides hold the Sync through a
  // shared_ptr, so a Set that comes after Wait has given up still writes to a live object.
  void Set(int32_t r) {
    std::lock_guard lock(mutex);
    result = r;
    done = true;
    cv.notify_all();
  }
  // Waits at most 5 seconds. The predicate guards against spurious wakeups, and on_timeout comes
  // back if Set has not run by then.
  int32_t Wait(int32_t on_timeout) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; }) ? result : on_timeout;
  }
};

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// ---- the callback thread -------------------------------------------------------------------
class CallbackThread {
 public:
  // The thread starts in the member initializer. thread_ is declared last, so mutex_, cv_ and
  // jobs_ are built before Run touches them.
  CallbackThread() : thread_([this] { Run(); }) {}
  // Run only returns once the queue is empty, so destruction waits until every posted callback has
  // run. It must not be destroyed from its own thread, because join would then wait on itself.
  ~CallbackThread() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // All jobs run on the one thread in the order they were posted, so callbacks never overlap.
  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
  }
  bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // quit once everything queued was delivered
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs with the lock released, so it can Post further jobs without deadlocking.
      lock.unlock();
      job();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
  std::thread thread_;
};

// ---- one selected stream's decoding thread -------------------------------------------------
struct Unit {
  uint32_t time_stamp = 0;
  uint32_t reference_time = 0;
  std::vector<uint8_t> bytes;
};

class DecodeThread {
 public:
  explicit DecodeThread(EmRsDecoder* decoder) : decoder_(decoder), thread_([this] { Run(); }) {}
  // Unlike CallbackThread, this quits at once and drops any queued units and calls. The join
  // guarantees that no decoder call is still running once the object is gone.
  ~DecodeThread() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // False when the queue is full (the unit is dropped).
  bool Push(Unit unit) {
    std::lock_guard lock(mutex_);
    // When 512 units are waiting, the new unit is refused. The callers ignore the return value, so
    // the newest unit is the one lost.
    if (units_.size() >= kQueueCapacity) return false;
    units_.push_back(std::move(unit));
    cv_.notify_all();
    return true;
  }
  // drop_queued clears only the units; calls already queued still run.
  void SetPaused(bool paused, bool drop_queued) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    if (drop_queued) units_.clear();
    cv_.notify_all();
  }
  // Runs fn on the decoding thread between units, in order with them.
  void Call(std::function<void(EmRsDecoder*)> fn) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(fn));
    cv_.notify_all();
  }
  size_t Queued() {
    std::lock_guard lock(mutex_);
    return units_.size();
  }
  uint64_t Delivered() const { return delivered_.load(); }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Calls are served even while paused, but units only when not paused. Any waiting call is
      // taken before the next queued unit.
      cv_.wait(lock, [&] { return quit_ || !calls_.empty() || (!paused_ && !units_.empty()); });
      if (quit_) return;
      if (!calls_.empty()) {
        auto fn = std::move(calls_.front());
        calls_.pop_front();
        lock.unlock();
        fn(decoder_);
        lock.lock();
        continue;
      }
      Unit unit = std::move(units_.front());
      units_.pop_front();
      lock.unlock();
      // au points into unit.bytes, which is valid only for the duration of the decode call.
      EmRsAccessUnit au{unit.time_stamp, static_cast<uint32_t>(unit.bytes.size()), unit.bytes.data(),
                        unit.reference_time};
      // A unit still counts as delivered when the decoder has no decode operation.
      if (decoder_->ops.decode) decoder_->ops.decode(decoder_, &au);
      delivered_.fetch_add(1);
      lock.lock();
    }
  }
  EmRsDecoder* decoder_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Unit> units_;
  std::deque<std::function<void(EmRsDecoder*)>> calls_;
  // Starts paused, so units pile up in the queue until Play unpauses them through Pause(false,
  // false).
  bool paused_ = true;
  bool quit_ = false;
  std::atomic<uint64_t> delivered_{0};
  std::thread thread_;  // last: starts once the rest is set up
};

// ---- the instance --------------------------------------------------------------------------
enum class Phase { Idle, Opened, Playing, Paused, Stopped };

struct Command {
  // Job carries no data; its function waits in jobs_, and Run takes one entry from jobs_ for each
  // Job command.
  enum Kind { Open, Select, Play, Pause, Stop, Seek, Close, Job } kind;
  uint32_t tag = 0;
  uint32_t position = 0;
};

class Instance {
 public:
  // stall_ms_ is set before the session thread starts, because that thread's interrupt checks read
  // it.
  explicit Instance(const EmRsInitBlock& block) : block_(block) {
    stall_ms_ = block.stall_ms ? static_cast<int>(block.stall_ms) : kDefaultStallMs;
    session_ = std::thread([this] { SessionLoop(); });
  }
  // Order matters. quit_ stops the loop, and abort_ makes a blocking libavformat call return
  // through the interrupt callback. The session thread is joined, closing the input, before the
  // decoders. Callbacks go last, so results posted during shutdown are still delivered.
  ~Instance() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    abort_.store(true);
    cv_.notify_all();
    session_.join();
    video_.reset();
    audio_.reset();
    callbacks_.reset();  // delivers what is still queued, then ends
  }

  int32_t Submit(Command command) {
    std::lock_guard lock(mutex_);
    // Once shutdown has begun, no further commands are accepted.
    if (quit_) return EMRS_ERR_STATE;
    commands_.push_back(command);
    // commands_waiting_ lets the interrupt callback see a pending command without taking mutex_.
    commands_waiting_.store(true);
    // Close sets abort_ so an open or read in progress is cut short; Run clears it again after
    // closing the input.
    if (command.kind == Command::Close) abort_.store(true);
    cv_.notify_all();
    return 0;
  }

  int32_t Open(const EmRsOpenParams& p, uint32_t tag) {
    // Rejects a null URL, a URL longer than 2048 characters, or a connection mode above multicast.
    if (!p.url || std::strlen(p.url) > 2048 || p.connection_mode > EMRS_MODE_MULTICAST) return EMRS_ERR_ARGUMENT;
    // User and password are used only when has_credentials is set. A null user or password becomes
    // an empty string.
    const std::string user = p.has_credentials && p.user ? p.user : "";
    const std::string password = p.has_credentials && p.password ? p.password : "";
    std::string url = RtspOpenUrl(p.url, p.connection_mode == EMRS_MODE_HTTP, user, password);
    if (url.empty()) return EMRS_ERR_ARGUMENT;
    // The URL and mode are stored under mutex_ for DoOpen, which reads them on the session thread.
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
    mode_ = p.connection_mode;
    std::memcpy(proxy_, p.proxy, sizeof proxy_);
    commands_.push_back({Command::Open, tag, 0});
    cv_.notify_all();
    return 0;
  }

  int32_t Select(const EmRsSelectBlock& block, uint32_t tag) {
    std::lock_guard lock(mutex_);
    // Only one pending selection is kept. A second Select before the first runs overwrites it, so
    // both commands act on the latest block.
    pending_select_ = block;
    commands_.push_back({Command::Select, tag, 0});
    cv_.notify_all();
    return 0;
  }

  uint32_t PlaybackPos() const { return position_ms_.load(); }
  bool OnCallbackThread() const { return callbacks_->OnThread(); }
  uint32_t BufferPos() {
    std::lock_guard lock(streams_mutex_);
    size_t queued = 0;
    if (video_) queued = std::max(queued, video_->Queued());
    if (audio_) queued = std::max(queued, audio_->Queued());
    // Example: 256 video units and 10 audio units queued gives 256 * 100 / 512 = 50.
    return static_cast<uint32_t>(queued * 100 / kQueueCapacity);
  }

  // On the video decoding thread, in order with the units (the decoder draws there).
  int32_t Redraw() {
    auto sync = std::make_shared<Sync>();
    {
      std::lock_guard lock(streams_mutex_);
      if (!video_) return EMRS_ERR_STATE;
      // Returns -1 when the decoder has no redraw operation. The lambda holds the Sync, so it
      // stays valid even if the wait gives up.
      video_->Call([sync](EmRsDecoder* d) { sync->Set(d->ops.redraw ? d->ops.redraw(d) : -1); });
    }
    // Gives EMRS_ERR_TIMEOUT after 5 seconds if the video thread has not run the call.
    return sync->Wait(EMRS_ERR_TIMEOUT);
  }

  // Runs fn on the session thread, which owns the input, and waits for its result.
  int32_t OnSession(std::function<int32_t()> fn) {
    auto sync = std::make_shared<Sync>();
    {
      std::lock_guard lock(mutex_);
      if (quit_) return EMRS_ERR_STATE;
      // The job is queued before its Job command under the same lock, so every Job command finds
      // its job at the front of jobs_.
      jobs_.push_back([sync, fn = std::move(fn)] { sync->Set(fn()); });
      commands_.push_back({Command::Job, 0, 0});
      commands_waiting_.store(true);
      cv_.notify_all();
    }
    return sync->Wait(EMRS_ERR_TIMEOUT);
  }

  int32_t StartRecording(const std::string& path) {
    // path is copied into the lambda, so the job does not depend on the caller's string.
    return OnSession([this, path] { return StartRecordingHere(path.c_str()); });
  }
  int32_t StopRecording() {
    return OnSession([this] {
      // The rec_ check and the stop happen under record_mutex_, which StopRecordingHere expects to
      // be held.
      std::lock_guard lock(record_mutex_);
      if (!rec_) return int32_t(EMRS_ERR_STATE);
      return StopRecordingHere();
    });
  }

 private:
  // ---- callbacks
  void Transaction(uint32_t tag, uint32_t kind, uint32_t status, EmRsStreamDesc* desc = nullptr,
                   std::shared_ptr<void> keep = nullptr) {
    // The result is on the heap. The receiver of the callback frees it with EmRsDelTransResult, or
    // the job frees it at once when no callback is set.
    auto* r = new EmRsTransResult{tag, kind, status, desc};
    if (keep) {
      std::lock_guard lock(results_mutex_);
      // keep owns the memory that desc points into and is held in kept_ until Release, so the
      // description outlives the posted callback.
      kept_[r] = std::move(keep);
    }
    EmRsTransCallback cb = block_.trans_callback;
    void* user = block_.trans_user;
    callbacks_->Post([cb, user, tag, status, r] {
      if (cb) cb(user, tag, status, r);
      else EmRsDelTransResult(r);
    });
  }
  void State(uint32_t state) {
    EmRsStateCallback cb = block_.state_callback;
    void* user = block_.state_user;
    callbacks_->Post([cb, user, state] { if (cb) cb(user, state); });
  }
  void Event(uint32_t code) {
    EmRsEventCallback cb = block_.event_callback;
    void* user = block_.event_user;
    // The event callback always receives 0 as its second argument.
    callbacks_->Post([cb, user, code] { if (cb) cb(user, 0, code); });
  }

 public:
  // The open result's description lives until the result is handed back.
  void Release(EmRsTransResult* r) {
    std::lock_guard lock(results_mutex_);
    kept_.erase(r);
  }

 private:
  // ---- the session thread
  static int Interrupt(void* opaque) { return static_cast<Instance*>(opaque)->OnInterrupt(); }
  // Runs on the session thread inside blocking libavformat calls. A nonzero return makes the call
  // give up, and av_read_frame then reports AVERROR_EXIT.
  int OnInterrupt() {
    if (abort_.load()) return 1;
    // A read waiting for packets gives way to a command once the stream has gone quiet; while
    // packets flow, reads return quickly on their own and are not cut in the middle.
    const bool quiet = MsSince(last_packet_) > 300;
    if (quiet && commands_waiting_.load() && phase_ == Phase::Playing) return 1;
    // A stall is reported once: stalled_ stays set until ReadOne receives a packet and reports
    // RESUMED. With stall_ms 3000, a gap of more than 3 s after the last packet triggers it.
    if (phase_ == Phase::Playing && got_packet_ && !stalled_ && MsSince(last_packet_) > stall_ms_) {
      stalled_ = true;
      State(EMRS_STATE_INTERRUPTED);
    }
    // If nothing has arrived more than stall_ms after Play, NO_BUFFER is sent once; DoSelect
    // resets the flag.
    if (phase_ == Phase::Playing && !got_packet_ && !no_buffer_reported_ && MsSince(play_started_) > stall_ms_) {
      no_buffer_reported_ = true;
      Event(EMRS_EVENT_NO_BUFFER);
    }
    return 0;
  }

  void SessionLoop() {
    AVPacket* pkt = av_packet_alloc();
    for (;;) {
      Command command{};
      bool have = false;
      {
        std::unique_lock lock(mutex_);
        const bool reading = ctx_ && phase_ == Phase::Playing;
        // While playing with an open input the loop does not wait. It reads one packet per turn
        // and checks for commands between reads, and commands take priority.
        if (!reading) cv_.wait(lock, [&] { return quit_ || !commands_.empty(); });
        if (quit_) break;
        if (!commands_.empty()) {
          command = commands_.front();
          commands_.pop_front();
          have = true;
        }
        // Recomputed on every turn, so the flag falls back to false once the queue drains.
        commands_waiting_.store(!commands_.empty());
      }
      if (have) {
        Run(command);
        continue;
      }
      ReadOne(pkt);
    }
    // ctx_ belongs to this thread, so the input is closed here after the loop ends.
    CloseInput();
    av_packet_free(&pkt);
  }

  void ReadOne(AVPacket* pkt) {
    {
      std::lock_guard lock(mutex_);
      // Refreshed just before the read, so the interrupt callback only gives way to commands that
      // are actually waiting.
      commands_waiting_.store(!commands_.empty());
    }
    int r = av_read_frame(ctx_, pkt);
    // The loop comes around again and picks up the waiting command first.
    if (r == AVERROR_EXIT) return;  // a command or close is waiting
    if (r == AVERROR(EAGAIN)) return;
    if (r < 0) {
      // End of stream ends in STOPPED. Any other error sends NETWORK, or NO_BUFFER if no packet
      // ever arrived. Both cases drop the queued units.
      if (r == AVERROR_EOF) {
        phase_ = Phase::Stopped;
        Pause(true, true);
        State(EMRS_STATE_STOPPED);
      } else {
        phase_ = Phase::Stopped;
        Pause(true, true);
        Event(got_packet_ ? EMRS_EVENT_NETWORK : EMRS_EVENT_NO_BUFFER);
      }
      return;
    }
    last_packet_ = Clock::now();
    got_packet_ = true;
    if (stalled_) {
      stalled_ = false;
      State(EMRS_STATE_RESUMED);
    }
    // Recording sees the packet before it is handed to a decoder.
    Record(pkt);
    if (pkt->stream_index == video_index_) DeliverVideo(pkt);
    else if (pkt->stream_index == audio_index_) DeliverAudio(pkt);
    av_packet_unref(pkt);
  }

  void DeliverVideo(AVPacket* pkt) {
    std::lock_guard lock(streams_mutex_);
    if (!video_) return;
    AVStream* st = ctx_->streams[video_index_];
    Unit u;
    int64_t ms = -1;
    // Some packings carry no usable picture times (the same stamp on every picture): the
    // library's own clock stands in then.
    if (pkt->pts != AV_NOPTS_VALUE && pkt->pts != video_last_pts_) {
      if (video_first_pts_ == AV_NOPTS_VALUE) video_first_pts_ = pkt->pts;
      // Milliseconds from the first picture. Example: a 1/90000 time base and pts 90000 past the
      // first gives 1000.
      ms = av_rescale_q(pkt->pts - video_first_pts_, st->time_base, AVRational{1, 1000});
    }
    if (pkt->pts != AV_NOPTS_VALUE) video_last_pts_ = pkt->pts;
    // Without a usable stamp, the milliseconds since Select are used instead.
    if (ms < 0) ms = MsSince(stream_start_);
    u.time_stamp = static_cast<uint32_t>(ms);
    u.reference_time = u.time_stamp;
    // The first unit carries the stream's configuration in band, so the decoder needs nothing else.
    if (!video_config_sent_ && st->codecpar->extradata_size > 0) {
      u.bytes.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    }
    // Set even when there is no extradata, so the configuration is never prepended to a later
    // unit.
    video_config_sent_ = true;
    u.bytes.insert(u.bytes.end(), pkt->data, pkt->data + pkt->size);
    // When there is video, the playback position follows the video stamps.
    position_ms_.store(u.time_stamp);
    video_->Push(std::move(u));
  }

  // G.726 arrives in packets of any length; the decoder takes 500-byte units (one output frame
  // each), so the bytes are gathered into whole units. A jump in the RTP time drops the partial
  // unit: the decoder fills the gap with silence.
  void DeliverAudio(AVPacket* pkt) {
    std::lock_guard lock(streams_mutex_);
    if (!audio_) return;
    AVStream* st = ctx_->streams[audio_index_];
    // A stream with no stated sample rate is taken as 8000 Hz.
    const int rate = st->codecpar->sample_rate > 0 ? st->codecpar->sample_rate : 8000;
    std::vector<uint8_t> bytes(pkt->data, pkt->data + pkt->size);
    // The LE variant is repacked in place into the other bit order, 4 bits per sample, so the
    // decoder always gets one packing.
    if (audio_lsb_first_) RepackG726(bytes.data(), bytes.size(), 4, true, bytes.data());
    int64_t sample = -1;  // stream position of the packet's first sample, at `rate`
    if (pkt->pts != AV_NOPTS_VALUE) sample = av_rescale_q(pkt->pts, st->time_base, AVRational{1, rate});
    const int64_t expected = audio_next_sample_;
    if (sample < 0 || audio_rebase_) {
      // First packet, or the first after a pause: carry on where the last unit ended.
      audio_offset_ = sample < 0 ? 0 : expected - sample;
      audio_rebase_ = false;
    }
    int64_t at = sample < 0 ? expected : sample + audio_offset_;
    // A forward jump drops the partial unit and starts a new one at the jumped position. A
    // backward position is moved up to expected by growing the offset.
    if (at != expected) {
      audio_pending_.clear();
      if (at < expected) {  // behind what was delivered: rebase rather than go back in time
        audio_offset_ += expected - at;
        at = expected;
      }
      audio_unit_start_ = at;
    } else if (audio_pending_.empty()) {
      audio_unit_start_ = at;
    }
    // At 4 bits per sample each byte holds 2 samples, so a 160-byte packet advances the position
    // by 320 samples.
    audio_next_sample_ = at + static_cast<int64_t>(bytes.size()) * 2;
    audio_pending_.insert(audio_pending_.end(), bytes.begin(), bytes.end());
    while (audio_pending_.size() >= kAudioUnitBytes) {
      Unit u;
      u.bytes.assign(audio_pending_.begin(), audio_pending_.begin() + kAudioUnitBytes);
      audio_pending_.erase(audio_pending_.begin(), audio_pending_.begin() + kAudioUnitBytes);
      // 1000 samples per unit, 250 ticks per unit.
      u.time_stamp = static_cast<uint32_t>(audio_unit_start_ * kAudioUnitTicks / 1000 * 8000 / rate);
      u.reference_time = static_cast<uint32_t>(audio_unit_start_ * 1000 / rate);
      // One unit is 500 bytes, which is 1000 samples.
      audio_unit_start_ += kAudioUnitBytes * 2;
      // Audio drives the playback position only when there is no video stream.
      if (video_index_ < 0) position_ms_.store(u.reference_time);
      audio_->Push(std::move(u));
    }
  }

  // Units already queued at a pause are kept for the resume; a stop drops them.
  void Pause(bool paused, bool drop) {
    std::lock_guard lock(streams_mutex_);
    // Each decoder is told to pause or play through a queued call, so the control arrives after
    // any units delivered before it.
    if (video_) {
      video_->SetPaused(paused, drop);
      video_->Call([paused](EmRsDecoder* d) {
        if (d->ops.control) d->ops.control(d, paused ? EMRS_CONTROL_PAUSE : EMRS_CONTROL_PLAY, 0);
      });
    }
    if (audio_) {
      audio_->SetPaused(paused, drop);
      audio_->Call([paused](EmRsDecoder* d) {
        if (d->ops.control) d->ops.control(d, paused ? EMRS_CONTROL_PAUSE : EMRS_CONTROL_PLAY, 0);
      });
    }
    if (paused) {  // the partial unit goes; the next packet continues where the last unit ended
      // The position is rewound to the start of the dropped partial unit, so resumed audio follows
      // straight on from the last whole unit.
      if (!audio_pending_.empty()) audio_next_sample_ = audio_unit_start_;
      audio_pending_.clear();
      audio_rebase_ = true;
    }
  }

  void Run(const Command& c) {
    switch (c.kind) {
      case Command::Open: return DoOpen(c.tag);
      case Command::Select: return DoSelect(c.tag);
      case Command::Play: {
        // Play needs an open input and a selection, and is allowed from Opened, Paused or Stopped.
        if (!ctx_ || !selected_ || (phase_ != Phase::Opened && phase_ != Phase::Paused && phase_ != Phase::Stopped)) {
          return Transaction(c.tag, EMRS_RESULT_PLAY, EMRS_ERR_STATE);
        }
        // A multicast group is shared: it is not paused for one receiver, only not read.
        int r = multicast_ ? 0 : av_read_play(ctx_);
        // AVERROR(ENOSYS), where the demuxer has no play operation, is not treated as a failure.
        if (r < 0 && r != AVERROR(ENOSYS)) return Transaction(c.tag, EMRS_RESULT_PLAY, static_cast<uint32_t>(r));
        if (phase_ == Phase::Stopped) {
          std::lock_guard lock(streams_mutex_);
          if (audio_) {
            // After a stop, the audio decoder is told where audio resumes in ticks. Example: 16000
            // samples gives 16000 * 250 / 1000 = 4000.
            const uint32_t t = static_cast<uint32_t>(audio_next_sample_ * kAudioUnitTicks / 1000);
            audio_->Call([t](EmRsDecoder* d) {
              if (d->ops.control) d->ops.control(d, EMRS_CONTROL_RESTART, static_cast<int>(t));
            });
          }
        }
        phase_ = Phase::Playing;
        play_started_ = Clock::now();
        // The quiet and stall timers count from Play rather than from the last packet before a
        // pause.
        last_packet_ = play_started_;
        stalled_ = false;
        Pause(false, false);
        return Transaction(c.tag, EMRS_RESULT_PLAY, 0);
      }
      case Command::Pause:
      case Command::Stop: {
        const uint32_t kind = c.kind == Command::Pause ? EMRS_RESULT_PAUSE : EMRS_RESULT_STOP;
        // Pause is allowed only while playing; Stop is allowed while playing or paused.
        const bool ok = c.kind == Command::Pause ? phase_ == Phase::Playing
                                                 : (phase_ == Phase::Playing || phase_ == Phase::Paused);
        if (!ctx_ || !ok) return Transaction(c.tag, kind, EMRS_ERR_STATE);
        Pause(true, c.kind == Command::Stop);
        // Checked before phase_ is updated, so the network read is paused only when the session
        // was actually playing.
        if (phase_ == Phase::Playing && !multicast_) av_read_pause(ctx_);
        phase_ = c.kind == Command::Pause ? Phase::Paused : Phase::Stopped;
        return Transaction(c.tag, kind, 0);
      }
      case Command::Seek: {
        if (!ctx_ || phase_ == Phase::Idle) return Transaction(c.tag, EMRS_RESULT_SEEK, EMRS_ERR_STATE);
        // Milliseconds become AV_TIME_BASE units, so 5000 ms becomes 5,000,000.
        // AVSEEK_FLAG_BACKWARD asks for a point at or before the target.
        int r = av_seek_frame(ctx_, -1, int64_t(c.position) * (AV_TIME_BASE / 1000), AVSEEK_FLAG_BACKWARD);
        return Transaction(c.tag, EMRS_RESULT_SEEK, r < 0 ? static_cast<uint32_t>(r) : 0);
      }
      case Command::Close:
        CloseInput();
        // Cleared so the next open is not cut short by this close.
        abort_.store(false);
        return Transaction(c.tag, EMRS_RESULT_CLOSE, 0);
      case Command::Job: {
        std::function<void()> job;
        {
          std::lock_guard lock(mutex_);
          // If no job is queued, the command is ignored.
          if (jobs_.empty()) return;
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        return job();
      }
    }
  }

  void DoOpen(uint32_t tag) {
    // A second open while an input is open fails with EMRS_ERR_STATE.
    if (ctx_) return Transaction(tag, EMRS_RESULT_OPEN, EMRS_ERR_STATE);
    std::string url;  // credentials already in it
    uint32_t mode;
    {
      std::lock_guard lock(mutex_);
      url = url_;
      mode = mode_;
    }
    AVDictionary* options = nullptr;
    // HTTP mode tunnels RTSP over HTTP, multicast uses udp_multicast, and every other mode uses
    // UDP.
    av_dict_set(&options, "rtsp_transport", mode == EMRS_MODE_HTTP ? "http" : mode == EMRS_MODE_MULTICAST ? "udp_multicast" : "udp", 0);
    av_dict_set(&options, "timeout", "10000000", 0);  // socket I/O, microseconds
    av_dict_set(&options, "allowed_media_types", "video+audio", 0);
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->interrupt_callback = AVIOInterruptCB{&Instance::Interrupt, this};
    // Stream analysis is limited to 2 seconds of media.
    ctx->max_analyze_duration = 2 * AV_TIME_BASE;
    last_packet_ = Clock::now();
    int r = avformat_open_input(&ctx, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) return Transaction(tag, EMRS_RESULT_OPEN, static_cast<uint32_t>(r));
    r = avformat_find_stream_info(ctx, nullptr);
    multicast_ = mode == EMRS_MODE_MULTICAST;
    // Paused right after probing, so nothing is read until Play. A multicast group is only not
    // read.
    if (r >= 0 && !multicast_) av_read_pause(ctx);  // until play
    // A Close that arrives during the open has set abort_, and the open then reports
    // EMRS_ERR_STATE.
    if (r < 0 || abort_.load()) {
      avformat_close_input(&ctx);
      return Transaction(tag, EMRS_RESULT_OPEN, r < 0 ? static_cast<uint32_t>(r) : uint32_t(EMRS_ERR_STATE));
    }
    ctx_ = ctx;
    video_index_ = audio_index_ = -1;
    struct Desc {
      EmRsStreamDesc desc{};
      EmRsVideoInfo video{};
      EmRsAudioInfo audio{};
    };
    auto d = std::make_shared<Desc>();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      AVCodecParameters* cp = ctx->streams[i]->codecpar;
      // Only the first video stream that is MPEG-4 or H.263 is taken; streams of other codecs are
      // skipped.
      if (cp->codec_type == AVMEDIA_TYPE_VIDEO && video_index_ < 0) {
        uint32_t codec = cp->codec_id == AV_CODEC_ID_MPEG4 ? EMRS_CODEC_MPEG4_SP
                         : (cp->codec_id == AV_CODEC_ID_H263 || cp->codec_id == AV_CODEC_ID_H263P) ? EMRS_CODEC_H263 : 0;
        if (!codec) continue;
        video_index_ = static_cast<int>(i);
        // The picture rate when the camera states one; the RTP clock's guesses are not taken.
        float fps = 0.0f;
        for (AVRational fr : {ctx->streams[i]->avg_frame_rate, ctx->streams[i]->r_frame_rate}) {
          // avg_frame_rate is tried before r_frame_rate, and rates above 120 are ignored. Example:
          // 25/1 gives 25.0, and if neither qualifies the rate is 0.
          if (fps == 0.0f && fr.num > 0 && fr.den > 0 && av_q2d(fr) <= 120.0) fps = static_cast<float>(av_q2d(fr));
        }
        d->video.codec = codec;
        d->video.rate = fps;
        d->video.width = static_cast<uint16_t>(cp->width);
        d->video.height = static_cast<uint16_t>(cp->height);
        // Width goes in the high half and height in the low half. Example: 640x480 gives
        // 0x028001E0.
        d->video.config_a = (uint32_t(d->video.width) << 16) | d->video.height;
        d->desc.video_count = 1;
        d->desc.video = &d->video;
      } else if (cp->codec_type == AVMEDIA_TYPE_AUDIO && audio_index_ < 0) {
        const bool le = cp->codec_id == AV_CODEC_ID_ADPCM_G726LE;
        if (!le && cp->codec_id != AV_CODEC_ID_ADPCM_G726) continue;
        const int bits = cp->bits_per_coded_sample ? cp->bits_per_coded_sample : 4;
        if (bits != 4) continue;  // the decoder takes 32 kbit/s only
        audio_index_ = static_cast<int>(i);
        audio_lsb_first_ = le;
        d->audio.codec = EMRS_CODEC_G726;
        d->audio.sample_rate = cp->sample_rate ? static_cast<uint32_t>(cp->sample_rate) : 8000;
        // Example: 8000 Hz gives 32000 bit/s, and rate 32.0.
        d->audio.bit_rate = d->audio.sample_rate * 4;
        d->audio.rate = static_cast<float>(d->audio.bit_rate) / 1000.0f;
        d->audio.channels = 1;
        d->audio.bits = 4;
        d->audio.packing = le ? 1 : 0;
        d->desc.audio_count = 1;
        d->desc.audio = &d->audio;
      }
    }
    // With neither stream usable, the input is closed and the open reports EMRS_ERR_CODEC.
    if (video_index_ < 0 && audio_index_ < 0) {
      CloseInput();
      return Transaction(tag, EMRS_RESULT_OPEN, EMRS_ERR_CODEC);
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      // Streams the library cannot take are discarded, so av_read_frame never returns them.
      if (static_cast<int>(i) != video_index_ && static_cast<int>(i) != audio_index_) ctx->streams[i]->discard = AVDISCARD_ALL;
    }
    phase_ = Phase::Opened;
    selected_ = false;
    // d is passed as keep, so the desc, video and audio pointers stay valid until the result is
    // released.
    Transaction(tag, EMRS_RESULT_OPEN, 0, &d->desc, d);
  }

  void DoSelect(uint32_t tag) {
    EmRsSelectBlock b;
    {
      std::lock_guard lock(mutex_);
      b = pending_select_;
    }
    // Select works only in the Opened state; after Play it reports EMRS_ERR_STATE.
    if (!ctx_ || phase_ != Phase::Opened) return Transaction(tag, EMRS_RESULT_SELECT, EMRS_ERR_STATE);
    // Asking for a stream the camera lacks, or giving no decoder at all, reports EMRS_ERR_SELECT.
    if ((b.video.decoder && video_index_ < 0) || (b.audio.decoder && audio_index_ < 0) ||
        (!b.video.decoder && !b.audio.decoder)) {
      return Transaction(tag, EMRS_RESULT_SELECT, EMRS_ERR_SELECT);
    }
    {
      std::lock_guard lock(streams_mutex_);
      // The old decoding threads are joined before new ones start, so no two threads ever feed one
      // decoder.
      video_.reset();
      audio_.reset();
      if (b.video.decoder) video_ = std::make_unique<DecodeThread>(b.video.decoder);
      if (b.audio.decoder) audio_ = std::make_unique<DecodeThread>(b.audio.decoder);
      video_first_pts_ = AV_NOPTS_VALUE;
      video_config_sent_ = false;
      audio_next_sample_ = 0;
      audio_rebase_ = true;
      audio_pending_.clear();
      stream_start_ = Clock::now();
    }
    for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
      const bool taken = (static_cast<int>(i) == video_index_ && b.video.decoder) ||
                         (static_cast<int>(i) == audio_index_ && b.audio.decoder);
      // A stream left without a decoder is discarded, so it is no longer read.
      if (!taken) ctx_->streams[i]->discard = AVDISCARD_ALL;
    }
    selected_ = true;
    got_packet_ = false;
    no_buffer_reported_ = false;
    Transaction(tag, EMRS_RESULT_SELECT, 0);
  }

  void CloseInput() {
    {
      std::lock_guard lock(streams_mutex_);
      // Runs on the session thread, so no packet is being delivered at the same time.
      video_.reset();  // joins: no decoder call after this
      audio_.reset();
    }
    {
      std::lock_guard lock(record_mutex_);
      if (rec_) StopRecordingHere();
    }
    // The recording is finished first, since Record uses ctx_'s streams.
    if (ctx_) avformat_close_input(&ctx_);
    phase_ = Phase::Idle;
    selected_ = false;
    video_index_ = audio_index_ = -1;
  }

  // ---- recording
  void Record(AVPacket* pkt) {
    std::lock_guard lock(record_mutex_);
    // Packets of streams that are not in the recording are skipped.
    if (!rec_ || pkt->stream_index < 0 || pkt->stream_index >= static_cast<int>(rec_map_.size())) return;
    const int out_index = rec_map_[static_cast<size_t>(pkt->stream_index)];
    if (out_index < 0) return;
    AVPacket* copy = av_packet_clone(pkt);
    if (!copy) return;
    AVStream* in = ctx_->streams[pkt->stream_index];
    AVStream* out = rec_->streams[out_index];
    // Each stream's times start at 0 in the file and never go back.
    int64_t& first = rec_first_[static_cast<size_t>(out_index)];
    if (copy->pts == AV_NOPTS_VALUE) copy->pts = rec_last_[static_cast<size_t>(out_index)];
    if (first == AV_NOPTS_VALUE) first = copy->pts;
    // Example: first pts 9000, then 12000 gives 3000. A later pts of 2000 would become 0 - 7000
    // and be raised to the last value written.
    copy->pts = std::max<int64_t>(copy->pts - first, rec_last_[static_cast<size_t>(out_index)]);
    rec_last_[static_cast<size_t>(out_index)] = copy->pts;
    // dts is set equal to pts.
    copy->dts = copy->pts;
    av_packet_rescale_ts(copy, in->time_base, out->time_base);
    copy->stream_index = out_index;
    copy->pos = -1;
    av_interleaved_write_frame(rec_, copy);
    av_packet_free(&copy);
  }

  // Session thread, under record_mutex_.
  int32_t StopRecordingHere() {
    // The trailer is written before the file is closed. A failure here returns EMRS_ERR_FILE, but
    // the context is freed either way.
    int r = av_write_trailer(rec_);
    avio_closep(&rec_->pb);
    avformat_free_context(rec_);
    rec_ = nullptr;
    return r < 0 ? EMRS_ERR_FILE : 0;
  }
  int32_t StartRecordingHere(const char* path);

  EmRsInitBlock block_;
  int stall_ms_;
  std::unique_ptr<CallbackThread> callbacks_ = std::make_unique<CallbackThread>();

  std::mutex mutex_;  // commands and the open parameters
  std::condition_variable cv_;
  std::deque<Command> commands_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
  std::atomic<bool> abort_{false};
  std::atomic<bool> commands_waiting_{false};
  std::string url_;
  uint32_t mode_ = 0;
  uint8_t proxy_[128] = {};
  EmRsSelectBlock pending_select_{};

  // Session thread only (the interrupt callback runs on it too).
  AVFormatContext* ctx_ = nullptr;
  Phase phase_ = Phase::Idle;
  bool selected_ = false;
  int video_index_ = -1, audio_index_ = -1;
  bool audio_lsb_first_ = false;
  bool multicast_ = false;
  Clock::time_point last_packet_ = Clock::now(), play_started_ = Clock::now(), stream_start_ = Clock::now();
  bool got_packet_ = false, stalled_ = false, no_buffer_reported_ = false;
  int64_t video_first_pts_ = AV_NOPTS_VALUE, video_last_pts_ = AV_NOPTS_VALUE;
  bool video_config_sent_ = false;
  int64_t audio_next_sample_ = 0, audio_offset_ = 0, audio_unit_start_ = 0;
  bool audio_rebase_ = true;
  std::vector<uint8_t> audio_pending_;
  std::atomic<uint32_t> position_ms_{0};

  std::mutex streams_mutex_;  // the decoding threads
  std::unique_ptr<DecodeThread> video_, audio_;

  std::mutex results_mutex_;
  std::map<EmRsTransResult*, std::shared_ptr<void>> kept_;

  std::mutex record_mutex_;  // the session thread writes, StopRecording may come from elsewhere
  AVFormatContext* rec_ = nullptr;
  std::vector<int> rec_map_;
  std::vector<int64_t> rec_first_, rec_last_;

  std::thread session_;  // last: starts once the rest is set up
};

// ---- the instance table --------------------------------------------------------------------
std::mutex g_mutex;
std::map<uint32_t, std::shared_ptr<Instance>> g_instances;
std::map<EmRsTransResult*, std::weak_ptr<Instance>> g_results;
// Handles start at 1, and 0 is never handed out.
uint32_t g_next = 1;

std::shared_ptr<Instance> Find(uint32_t handle) {
  std::lock_guard lock(g_mutex);
  auto it = g_instances.find(handle);
  return it == g_instances.end() ? nullptr : it->second;
}

}  // namespace
}  // namespace cam::rs

using cam::rs::Command;
using cam::rs::Find;

extern "C" {

int32_t EmRsInit(uint32_t* handle, const EmRsInitBlock* block) {
  if (!handle || !block) return EMRS_ERR_ARGUMENT;
  // Built outside the lock because constructing the instance starts its threads.
  auto instance = std::make_shared<cam::rs::Instance>(*block);
  std::lock_guard lock(cam::rs::g_mutex);
  uint32_t id = cam::rs::g_next++;
  // On wraparound the counter skips 0 and continues at 1.
  if (cam::rs::g_next == 0) cam::rs::g_next = 1;
  cam::rs::g_instances[id] = std::move(instance);
  *handle = id;
  return 0;
}

int32_t EmRsDeInit(uint32_t handle) {
  std::shared_ptr<cam::rs::Instance> instance;
  {
    std::lock_guard lock(cam::rs::g_mutex);
    auto it = cam::rs::g_instances.find(handle);
    if (it == cam::rs::g_instances.end()) return EMRS_ERR_HANDLE;
    if (it->second->OnCallbackThread()) return EMRS_ERR_STATE;  // it would wait for itself
    instance = std::move(it->second);
    cam::rs::g_instances.erase(it);
  }
  instance.reset();  // joins every thread of the instance (a call still running holds its own reference)
  return 0;
}

int32_t EmRsOpenSession(uint32_t handle, const EmRsOpenParams* params, uint32_t tag) {
  auto i = Find(handle);
  if (!i) return EMRS_ERR_HANDLE;
  if (!params) return EMRS_ERR_ARGUMENT;
  // Only validation happens here. The open itself runs on the session thread, and its outcome
  // arrives through the transaction callback.
  return i->Open(*params, tag);
}

int32_t EmRsSelectStream(uint32_t handle, const EmRsSelectBlock* block, uint32_t tag) {
  auto i = Find(handle);
  if (!i) return EMRS_ERR_HANDLE;
  if (!block) return EMRS_ERR_ARGUMENT;
  return i->Select(*block, tag);
}

// Each function expands to a handle lookup plus one queued command; the result arrives later
// through the transaction callback.
#define EMRS_SIMPLE(name, kind)                          \
  int32_t name(uint32_t handle, uint32_t tag) {          \
    auto i = Find(handle);                               \
    if (!i) return EMRS_ERR_HANDLE;                      \
    return i->Submit(Command{Command::kind, tag, 0});    \
  }
EMRS_SIMPLE(EmRsPlay, Play)
EMRS_SIMPLE(EmRsPause, Pause)
EMRS_SIMPLE(EmRsStop, Stop)
EMRS_SIMPLE(EmRsCloseSession, Close)
#undef EMRS_SIMPLE

int32_t EmRsSeek(uint32_t handle, uint32_t position_ms, uint32_t tag) {
  auto i = Find(handle);
  if (!i) return EMRS_ERR_HANDLE;
  // The position is in milliseconds.
  return i->Submit(Command{Command::Seek, tag, position_ms});
}

void EmRsDelTransResult(EmRsTransResult* result) {
  if (!result) return;
  std::lock_guard lock(cam::rs::g_mutex);
  // Every instance drops any description it keeps for this result, while g_mutex holds the table
  // steady, before the result is freed.
  for (auto& [id, instance] : cam::rs::g_instances) instance->Release(result);
  delete result;
}

int32_t EmRsGetPlaybackPos(uint32_t handle, uint32_t* position) {
  auto i = Find(handle);
  if (!i) return EMRS_ERR_HANDLE;
  if (!position) return EMRS_ERR_ARGUMENT;
  *position = i->PlaybackPos();
  return 0;
}

int32_t EmRsGetBufferPos(uint32_t handle, uint32_t* position) {
  auto i = Find(handle);
  if (!i) return EMRS_ERR_HANDLE;
  if (!position) return EMRS_ERR_ARGUMENT;
  *position = i->BufferPos();
  return 0;
}

int32_t EmRsStartStreamRecording(uint32_t handle, const char* path) {
  auto i = Find(handle);
  if (!i) return EMRS_ERR_HANDLE;
  if (!path || !*path) return EMRS_ERR_ARGUMENT;
  return i->StartRecording(path);
}

int32_t EmRsStopStreamRecording(uint32_t handle) {
  auto i = Find(handle);
  if (!i) return EMRS_ERR_HANDLE;
  return i->StopRecording();
}

int32_t EmRsDisplayCurVidFrame(uint32_t handle) {
  auto i = Find(handle);
  if (!i) return EMRS_ERR_HANDLE;
  return i->Redraw();
}

// The handle is not used. The library's own codes come first, then av_strerror, then "error N".
// snprintf truncates the text to size.
int32_t EmRsGetErrorMessage(uint32_t handle, int32_t error, char* text, uint32_t size) {
  if (!text || size == 0) return EMRS_ERR_ARGUMENT;
  const char* own = nullptr;
  switch (error) {
    case 0: own = "no error"; break;
    case EMRS_ERR_HANDLE: own = "no such streaming instance"; break;
    case EMRS_ERR_ARGUMENT: own = "bad argument"; break;
    case EMRS_ERR_STATE: own = "not possible in the session's state"; break;
    case EMRS_ERR_CODEC: own = "the camera offers no stream this library can take"; break;
    case EMRS_ERR_SELECT: own = "the selection does not match the streams"; break;
    case EMRS_ERR_FILE: own = "the recording file could not be written"; break;
    case EMRS_ERR_TIMEOUT: own = "timed out"; break;
  }
  if (own) {
    std::snprintf(text, size, "%s", own);
  } else if (av_strerror(error, text, size) < 0) {
    std::snprintf(text, size, "error %d", error);
  }
  return 0;
}

}  // extern "C"

namespace cam::rs {

// Runs on the session thread through OnSession. The format is guessed from the path, with Matroska
// as the fallback.
int32_t Instance::StartRecordingHere(const char* path) {
  std::lock_guard lock(record_mutex_);
  if (rec_) return EMRS_ERR_STATE;
  AVFormatContext* in = ctx_;
  if (!in || phase_ == Phase::Idle) return EMRS_ERR_STATE;
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, nullptr, path) < 0 || !out) {
    if (avformat_alloc_output_context2(&out, nullptr, "matroska", path) < 0 || !out) return EMRS_ERR_FILE;
  }
  // Maps each input stream to its output index; -1 marks a stream that is not recorded.
  std::vector<int> map(in->nb_streams, -1);
  for (unsigned s = 0; s < in->nb_streams; ++s) {
    if (static_cast<int>(s) != video_index_ && static_cast<int>(s) != audio_index_) continue;
    AVStream* os = avformat_new_stream(out, nullptr);
    if (!os || avcodec_parameters_copy(os->codecpar, in->streams[s]->codecpar) < 0) {
      avformat_free_context(out);
      return EMRS_ERR_FILE;
    }
    // Clearing codec_tag lets the muxer choose its own tag for the codec.
    os->codecpar->codec_tag = 0;
    os->time_base = in->streams[s]->time_base;
    map[s] = os->index;
  }
  if (avio_open(&out->pb, path, AVIO_FLAG_WRITE) < 0) {
    avformat_free_context(out);
    return EMRS_ERR_FILE;
  }
  if (avformat_write_header(out, nullptr) < 0) {
    avio_closep(&out->pb);
    avformat_free_context(out);
    return EMRS_ERR_FILE;
  }
  rec_ = out;
  rec_map_ = std::move(map);
  // Every output stream starts with no first time and a last written time of 0, which Record uses
  // to rebase and clamp.
  rec_first_.assign(out->nb_streams, AV_NOPTS_VALUE);
  rec_last_.assign(out->nb_streams, 0);
  return 0;
}


}  // namespace cam::rs
