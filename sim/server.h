// The simulator's inside: listening, connections, the request log and the shared camera state
// (server.cpp), and the camera's pages (pages.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "http.h"
#include "hub.h"
#include "sim.h"
#include "transport.h"

namespace cam::sim {

struct Simulator::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  // --- server.cpp ---
  bool start(std::string* error);
  void stop();
  bool listen(std::string* error);
  void accept_loop();
  void run_script();
  struct Connection {
    std::uint64_t id = 0;
    std::mutex mu;
    int fd = -1;  // guarded by mu; closed by the connection's own thread
    std::thread thread;
    std::atomic<bool> done{false};
    // While a request's header is awaited: when it must be complete (steady clock, ns); 0 when
    // nothing is awaited, -1 once the accept thread found it past and ended the wait.
    std::atomic<std::int64_t> header_deadline{0};
  };
  void serve(Connection& connection);
  void reap(bool all);
  void expire_headers();
  void log_request(std::uint64_t connection, std::string bytes, bool complete);
  Fault take_fault(const Request& request);
  // Counts a TLS handshake; true when a handshake fault refuses it.
  bool refuse_handshake();

  // --- pages.cpp ---
  // Answers one request; false when the connection must end.
  // `pending` holds what the client sent after the request; a page that takes it clears it.
  bool dispatch(Transport& transport, const Request& request, std::uint64_t connection,
                std::string& pending);
  bool control_page(ResponseWriter& out, const Request& request);
  bool index_page(ResponseWriter& out, const Request& request);
  bool sensor_check(ResponseWriter& out, const Request& request);
  bool motion_jpeg(ResponseWriter& out, const Request& request, const Fault& fault);
  bool zoom_command(ResponseWriter& out, const Request& request);
  bool pan_tilt(ResponseWriter& out, const Request& request);
  bool image_viewer(ResponseWriter& out, const Request& request);
  bool multi_camera(ResponseWriter& out, const Request& request);
  bool audio_lost(ResponseWriter& out, const Request& request);
  // The MPEG-4 player's pages (player_pages.cpp).
  bool player_page(ResponseWriter& out, const Request& request);
  bool all_in_one(ResponseWriter& out, const Request& request);
  bool multi_player(ResponseWriter& out, const Request& request);
  // The live page's controls (Viewlink, Earlink under it) and its title, for the live page and
  // the all-in-one page.
  std::string live_objects(const Request& request, std::string* title);
  bool audio_switches(const Request& request, std::string* error);

  // --- audio.cpp ---
  bool audio_page(Transport& transport, ResponseWriter& out, const Request& request,
                  std::uint64_t connection, std::string& pending);
  bool authorized(const Request& request) const;
  bool reply(ResponseWriter& out, const Request& request, int status, std::string_view type,
             std::string_view body, std::vector<std::string> lines = {}, bool keep = true);

  const Options options;
  StopSignal stop_signal;
  std::shared_ptr<TlsContext> tls;
  std::unique_ptr<FrameHub> hub;
  std::string cookie;
  std::uint16_t port = 0;
  std::vector<int> listeners;  // IPv4 first when both
  std::vector<int> families;
  int wake[2] = {-1, -1};
  std::thread accept_thread;
  std::thread script_thread;
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};

  mutable std::mutex state_mu;  // guards the camera state below
  std::vector<Fault> faults;
  std::size_t handshakes = 0;  // TLS handshakes begun
  std::vector<ScriptEvent> script;  // sorted by time; written before the script thread starts
  FrameStatus status;
  SensorCheckReply sensor;
  int ptz_busy = 0;
  AudioOptions audio;                 // tone, raw, permission and control change at run time
  std::string audio_once;             // a control word for the next part of each open stream
  std::uint64_t audio_once_generation = 0;

  std::shared_ptr<const std::vector<std::int16_t>> audio_wav;  // written before serving
  UploadRecord uploads{options.audio.record_limit};
  std::atomic<std::size_t> audio_streams{0};
  std::atomic<std::uint64_t> audio_parts{0};

  mutable std::mutex log_mu;
  mutable std::condition_variable log_cv;
  std::deque<LoggedRequest> log;  // the latest kLoggedRequests
  std::FILE* log_file = nullptr;
  std::uint64_t logged_total = 0;
  std::uint64_t logged_since_clear = 0;

  mutable std::mutex connections_mu;
  std::list<std::unique_ptr<Connection>> connections;
  std::uint64_t next_connection = 1;  // accept thread only
};

}  // namespace cam::sim
