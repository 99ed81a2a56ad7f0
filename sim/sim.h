// The camera simulator: an HTTP(S) server on loopback that behaves like the network camera the
// controls talk to. Its pages:
//   "/"                               index page; sets the "SESSIONID=..." cookie
//   "/Get?Func=SensorCheck&Kind=1"    the sensor-check reply (sensor, alarm inputs, "Return" or 404)
//   "/nphMotionJpeg?Resolution=WxH"   Motion-JPEG server push of generated pictures
//   "/nphPtzf?Func=Set&ZoomMag=..."   zoom command: "Return:0", or "Return:-2" while busy
//   "/<pan/tilt page>?Direction=..."  click-and-center (page name from Options::pan_tilt_page)
//   "/ImageViewer?Resolution=WxH"     live page embedding Viewlink and Earlink with their PARAMs
//   "/nphAudio" (also "?Mode=Mixed")  two-way audio: G.726 parts paced in real time down, bare
//                                     G.726 codes up on the same connection, recorded
//   "/CgiAudioLost?Language=N"        the page Earlink redirects to when its connection is lost
//   "/CgiMultiCameraBody?Resolution=WxH&Count=N&Display=WxH"
//                                     N live views (up to 16) on one page, each stream shown at
//                                     the Display size (default: the stream's own)
//   "/Mpeg4Viewer?Mode=Auto|Static"   the MPEG-4 player's page, configured by script
//   "/ImageViewerAllInOne?Resolution=WxH"
//                                     Viewlink, the MPEG-4 player and Earlink on one page
//   "/CgiMultiPlayer?Count=N"         N MPEG-4 players (up to 16) on one page
//   "/sim/..."                        control pages for tests (no authentication, never faulted)
// Every request is logged byte for byte. Faults are injected on request.
//
// Threads: one accept thread, one thread per connection (capped; an audio connection's thread
// both paces the parts it sends and reads what the client uploads), one encoder thread per stream
// resolution being watched (its pictures are shared by every stream of that size), and one script
// thread when a script is set. All public members may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cam::sim {

// What goes wrong, and where. Faults apply before authentication.
enum class FaultKind {
  None,
  Cut,           // close the connection after `after` response bytes
  Stall,         // send `after` response bytes, then nothing more; hold the connection open
  Garbage,       // insert `size` random bytes (default 4,096) after `after` response bytes
  Oversize,      // the stream's part number `after` (from 0) is one JPEG of `size` bytes
                 // (default 700,000) padded with application segments
  Unauthorized,  // answer 401 whatever the credentials
  NotFound,      // answer 404
  Unavailable,   // answer 503
  Drip,          // send the response `size` bytes (default 1) at a time, `interval_ms` (default 20)
                 // apart
  Handshake,     // TLS port: once `after` handshakes went through, refuse the next ones with a
                 // fatal alert (`count` of them; `path` does not apply: no request is read yet)
};

struct Fault {
  FaultKind kind = FaultKind::None;
  std::string path;      // requests whose path begins with this; empty: every camera page
  std::size_t after = 0;
  std::size_t size = 0;  // 0: the kind's default
  int interval_ms = 0;   // 0: the kind's default
  int count = -1;        // requests it still applies to; -1: all
};

// Parses "kind=cut,after=1000,path=/nphMotionJpeg,count=1" (items separated by ',' or '&').
// Kinds: none cut stall garbage oversize 401 404 503 drip handshake. Keys: kind after size interval path
// count. Returns nullopt and sets *error on a bad item.
std::optional<Fault> parse_fault(std::string_view text, std::string* error = nullptr);
std::string_view fault_kind_name(FaultKind kind);

// The camera's state carried in every picture's JPEG comment: segment byte 4 holds the status
// bits (0x80 sensor or alarm input 1 active, 0x40 alarm input 2 active), bytes 16 and 17 the two
// levels (first: motion threshold, second: motion level; motion is detected while the first is
// below the second).
struct FrameStatus {
  bool sensor = false;
  bool alarm1 = false;
  bool alarm2 = false;
  std::uint8_t threshold = 10;  // segment byte 16
  std::uint8_t motion = 0;      // segment byte 17
  std::uint8_t status_byte() const;
};

// One timed change of the frame status: "t=5s motion=15 sensor=1". Keys: t (ms, s or bare
// seconds; decimals allowed), motion|level2, threshold|level1, sensor, alarm1, alarm2.
struct ScriptEvent {
  std::chrono::milliseconds at{0};
  std::optional<bool> sensor, alarm1, alarm2;
  std::optional<int> threshold, motion;
};
// Events separated by new lines or ';'; '#' starts a comment. Returns nullopt on a bad token.
std::optional<std::vector<ScriptEvent>> parse_script(std::string_view text,
                                                     std::string* error = nullptr);
void apply_event(const ScriptEvent& event, FrameStatus& status);

// The answer to "/Get?Func=SensorCheck&Kind=1". Status 200 writes one body line per set flag:
// "Sensor=1", "Alarm1=1", "Alarm2=1", "Return:-1"; status 404 answers "404 Not Found".
struct SensorCheckReply {
  int status = 200;
  bool sensor = false;
  bool alarm1 = false;
  bool alarm2 = false;
  bool return_line = false;
};
// Parses a comma-separated list of: sensor alarm1 alarm2 return 404 none.
std::optional<SensorCheckReply> parse_sensor_check(std::string_view text,
                                                   std::string* error = nullptr);

// How each part of the server push is written. The default is exactly "--myboundary", LF,
// "Content-type: image/jpeg", LF, LF, JPEG, LF.
struct PartFormat {
  bool crlf = false;                       // CR LF line ends instead of LF
  bool content_length = false;             // add "Content-length: N" after the type line
  std::vector<std::string> extra_headers;  // further header lines, written as given
};

// The audio page "/nphAudio". Each part is, with CR LF line ends:
//   "--myboundary", "Content-Type: audio/g726-32", "Content-Length: N",
//   ["x-Permission=<permission>"], ["x-Control=<control>"], "", N code bytes, ""
// The codes are G.726 at 32 kbit/s, two per byte, the earlier sample in the low nibble, encoded
// afresh for each connection from a tone or a WAV (looped). Raw mode sends one part header with
// "Content-Type: audio/g726" and then bare codes. Everything the client sends after its request
// is taken as uploaded codes and recorded.
struct AudioOptions {
  int tone_hz = 1000;          // 0: silence; ignored when a WAV is set
  int tone_level = 8000;       // peak of the tone's 16-bit samples
  std::string wav_path;        // 8 kHz 16-bit mono PCM WAV; read at start
  bool raw = false;
  std::string permission;      // "Output:enable;Input:enable"; empty: no x-Permission line
  std::string control;         // x-Control value on every part; empty: no x-Control line
  int part_bytes = 512;        // code bytes per part (64 to 16384); paced at 4 bytes per ms
  std::string record_path;     // every connection's upload appended here, as it comes
  std::size_t record_limit = 4u << 20;  // per connection in memory: the latest bytes kept
};

// What one audio connection received from its client after the request.
struct AudioUpload {
  std::uint64_t connection = 0;  // as in LoggedRequest
  std::string codes;             // the latest AudioOptions::record_limit bytes
  std::uint64_t total = 0;       // every byte received, also those the limit let go
  bool open = true;              // false once the connection ended
};

struct Options {
  std::string bind = "127.0.0.1";  // "127.0.0.1", "::1" or "localhost" (both); loopback only
  std::uint16_t port = 0;          // 0: any free port
  bool tls = false;                // HTTPS with a certificate made at start (plain HTTP still
                                   // answered on the same port)
  std::string user, password;      // Basic authentication on every camera page when user is set
  int fps = 15;                    // pictures per second of every stream (1 to 60)
  int jpeg_quality = 75;
  std::string log_path;            // request log file; empty: in memory only
  std::vector<ScriptEvent> script;
  FrameStatus status;              // the frame status at start
  std::vector<Fault> faults;
  SensorCheckReply sensor_check;
  PartFormat part_format;
  std::string pan_tilt_page = "CgiPanTilt";
  int ptz_busy = 0;                // the next N zoom commands answer "Return:-2"
  // Resolutions the camera sends instead of the one asked for ("160x120" -> "192x144").
  std::vector<std::pair<std::string, std::string>> resolution_map;
  int max_connections = 256;
  // A request's header block must be complete this long after the connection opened (for its
  // first request) or after its first byte came (for later ones), or it is answered 408 and the
  // connection closed: a client trickling bytes must not hold a connection slot for ever.
  int header_timeout_ms = 10000;
  AudioOptions audio;
  // As an ordinary HTTP/1.1 server or proxy answers: keep_alive keeps the connection open after
  // the sensor check's answer (framed by Content-Length); chunked sends the sensor check and
  // the Motion-JPEG stream with "Transfer-Encoding: chunked" to HTTP/1.1 requests (the stream in
  // chunks of at most 1,000 bytes, so that chunk lines fall inside part headers and pictures).
  bool keep_alive = false;
  bool chunked = false;
  // The camera's RTSP side, "rtsp://127.0.0.1:PORT", for the pages that embed the MPEG-4 player;
  // asked each time such a page is served or the web port hands an RTSP-over-HTTP tunnel over to
  // it (camsim starts its helper on the first ask). Unset or empty: those pages carry no RTSP
  // entries, and a tunnel is answered as any request (unset) or 503 (empty). Called from
  // connection threads.
  std::function<std::string()> rtsp_base;
};

struct LoggedRequest {
  std::uint64_t connection = 0;  // numbered from 1 in accept order
  std::string bytes;             // exactly as received: header block and body (its first
                                 // kLoggedBodyBytes in memory; the log file holds all of it)
  bool complete = true;          // false: the peer closed, or the request was refused as too long
  std::size_t body_dropped = 0;  // body bytes past kLoggedBodyBytes, not kept in memory
};
// The in-memory log keeps this much of each body and the latest kLoggedRequests requests, so that
// large or many uploads cannot grow it without bound.
inline constexpr std::size_t kLoggedBodyBytes = 4096;
inline constexpr std::size_t kLoggedRequests = 4096;

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();  // stops
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds and starts serving; false with *error when it cannot.
  bool start(std::string* error = nullptr);
  // Closes every connection, joins every thread. Idempotent.
  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" + path ("https" with TLS; "[::1]" when bound to IPv6 only).
  std::string url(std::string_view path = "/") const;
  // Every address it listens on, as "http://127.0.0.1:PORT/".
  std::vector<std::string> listen_urls() const;
  // The self-signed certificate in PEM form (empty without TLS).
  std::string certificate_pem() const;
  // The cookie value that "/" sets: "SESSIONID=...".
  std::string session_cookie() const;

  std::vector<LoggedRequest> requests() const;
  void clear_requests();
  // Waits until at least n requests were logged (since the last clear) or the timeout passed;
  // returns whether they were.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

  void set_faults(std::vector<Fault> faults);
  void add_fault(Fault fault);

  FrameStatus frame_status() const;
  void set_frame_status(const FrameStatus& status);
  void set_sensor_check(const SensorCheckReply& reply);
  void set_ptz_busy(int count);

  // The audio page. Changes reach open streams with their next part; raw mode applies to the
  // next request.
  void set_audio_permission(std::string value);  // empty: no x-Permission line
  void set_audio_control(std::string value);     // on every part; empty: no x-Control line
  // The next part of every open audio stream carries "x-Control=<word>" once ("Stop").
  void send_audio_control(std::string word);
  void set_audio_raw(bool raw);
  void set_audio_tone(int hz);
  // Every audio connection's upload so far, in connection order (also those that ended).
  std::vector<AudioUpload> audio_uploads() const;
  void clear_audio_uploads();
  // Waits until the uploads together hold at least `bytes` or the timeout passed.
  bool wait_for_upload(std::size_t bytes, std::chrono::milliseconds timeout) const;
  std::size_t active_audio_streams() const;
  std::uint64_t audio_parts_sent() const;  // parts (or raw pieces) of every audio stream

  std::size_t open_connections() const;
  std::size_t active_streams() const;
  std::uint64_t pictures_encoded() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace cam::sim
