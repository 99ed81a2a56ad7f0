// The simulator's pages, authentication, TLS, request log and faults, over real loopback sockets.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <atomic>
#include <thread>

#include <unistd.h>

#include "http.h"
#include "sim/sim.h"
#include "sim_client.h"

namespace cam::sim {
namespace {

using test::Client;
using test::fetch;

// Builds and starts a simulator with the given options. A failed start is reported through
// EXPECT_TRUE, which does not end the test, so the caller still gets the simulator and the error
// text appears in the failure message.
std::unique_ptr<Simulator> started(Options options = {}) {
  auto sim = std::make_unique<Simulator>(std::move(options));
  std::string error;
  EXPECT_TRUE(sim->start(&error)) << error;
  return sim;
}

// Builds a raw request with no body. `extra` is pasted in as is, so every header it holds must end
// in its own CRLF, because the last "\r\n" only closes the header block. For example, get("/") is
// "GET / HTTP/1.0\r\n\r\n", which is 18 bytes, the count the log file test expects.
std::string get(const char* path, const char* version = "HTTP/1.0", std::string extra = {}) {
  return std::string("GET ") + path + " " + version + "\r\n" + extra + "\r\n";
}

// Returns everything after the first blank line. A reply with no header terminator gives an empty
// body, so a truncated reply compares as empty.
std::string body_of(const std::string& response) {
  std::size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

TEST(sim_server, IndexSetsSessionCookieAndLogIsByteExact) {
  auto sim = started();
  // Two pipelined keep-alive requests on one connection, the second with a body: each logged
  // exactly as sent, neither more nor less.
  const std::string first = "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n";
  // Uses bare LF line endings and a 5-byte body, so the log entry must run through the body's last
  // byte and no further.
  const std::string second =
      "GET /nosuchpage HTTP/1.1\nContent-Length: 5\nConnection: close\n\nabcde";
  Client c(sim->port());
  // Both requests go out in one write, so the server has to find the boundary between the
  // pipelined requests itself.
  ASSERT_TRUE(c.send(first + second));
  std::string answer = c.read_all();

  // rfind(x, 0) == 0 is a prefix check, used that way throughout these tests.
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Set-Cookie: " + sim->session_cookie() + "; path=/\r\n"),
            std::string::npos);
  EXPECT_EQ(sim->session_cookie().rfind("SESSIONID=", 0), 0u);
  EXPECT_LE(sim->session_cookie().size(), 74u);  // what the client keeps
  EXPECT_NE(answer.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos);

  // The log may lag behind the reply, so the test waits until both entries exist before reading
  // it.
  ASSERT_TRUE(sim->wait_for_requests(2, std::chrono::seconds(10)));
  auto log = sim->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].bytes, first);
  EXPECT_EQ(log[1].bytes, second);
  // The same connection number shows that the HTTP/1.1 connection was reused after the first
  // reply.
  EXPECT_EQ(log[0].connection, log[1].connection);
  EXPECT_TRUE(log[1].complete);
}

TEST(sim_server, RequestLogFileAndIncompleteRequests) {
  // The process id in the name keeps test runs in parallel from sharing one file.
  std::string path = testing::TempDir() + "sim_request_log_" + std::to_string(getpid()) + ".txt";
  Options options;
  options.log_path = path;
  auto sim = started(options);
  fetch(sim->port(), get("/"));
  {
    Client c(sim->port());
    // The client goes out of scope right after this, closing the socket while the request is
    // unfinished.
    ASSERT_TRUE(c.send("GET /ImageVie"));  // the peer leaves mid-request
  }
  ASSERT_TRUE(sim->wait_for_requests(2, std::chrono::seconds(10)));
  // The log and the file are read only after stop() returns.
  sim->stop();
  auto log = sim->requests();
  EXPECT_FALSE(log[1].complete);
  EXPECT_EQ(log[1].bytes, "GET /ImageVie");

  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  // Each entry is a header line with its request number, connection number, byte count and an
  // "incomplete" mark where needed, then the raw bytes and a newline. The 18 is the size of
  // get("/") and the 13 the size of the cut request.
  EXPECT_EQ(text.str(),
            "### request 1 connection 1 bytes 18\n" + get("/") + "\n" +
                "### request 2 connection 2 bytes 13 incomplete\nGET /ImageVie\n");
  std::remove(path.c_str());
}

TEST(sim_server, RequestLogKeepsTheStartOfEachBodyAndTheLatestRequests) {
  auto sim = started();
  // Large uploads: each entry keeps its head and the first kLoggedBodyBytes of its body.
  std::string body(kMaxBodyBytes, '\0');
  // A repeating a to z pattern makes any wrong cut-off point show up as a mismatch.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string head =
      "POST /nosuchpage HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // Three separate HTTP/1.0 connections, each uploading the full body.
  for (int i = 0; i < 3; ++i) fetch(sim->port(), head + body);
  ASSERT_TRUE(sim->wait_for_requests(3, std::chrono::seconds(10)));
  for (const LoggedRequest& r : sim->requests()) {
    EXPECT_EQ(r.bytes, head + body.substr(0, kLoggedBodyBytes));
    // body_dropped counts the body bytes not kept: kMaxBodyBytes minus kLoggedBodyBytes for each
    // of these uploads.
    EXPECT_EQ(r.body_dropped, body.size() - kLoggedBodyBytes);
    EXPECT_TRUE(r.complete);
  }
  // Many requests: the latest kLoggedRequests stay, the count goes on.
  sim->clear_requests();
  // Five more than the log holds, so the entries for /n0 to /n4 must be dropped.
  const std::size_t sent = kLoggedRequests + 5;
  std::string pipelined;
  for (std::size_t i = 0; i < sent; ++i)
    pipelined += "GET /n" + std::to_string(i) + (i + 1 < sent ? " HTTP/1.1\r\n\r\n" : " HTTP/1.0\r\n\r\n");
  Client c(sim->port());
  // Replies are drained while the batch is still being sent, so neither side stalls on full socket
  // buffers.
  std::thread reader([&] { c.read_all(); });
  ASSERT_TRUE(c.send(pipelined));
  reader.join();
  ASSERT_TRUE(sim->wait_for_requests(sent, std::chrono::seconds(10)));
  auto log = sim->requests();
  ASSERT_EQ(log.size(), kLoggedRequests);
  // The oldest entry left is /n5 because the first five were pushed out.
  EXPECT_EQ(log.front().bytes, "GET /n5 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(log.back().bytes, "GET /n" + std::to_string(sent - 1) + " HTTP/1.0\r\n\r\n");
}

// Clients that trickle a header which never ends are answered 408 once its time is up, so that
// they cannot hold every connection slot: a new client is served while they go on trickling.
TEST(sim_server, TricklingClientsDoNotLockNewOnesOut) {
  Options options;
  // Eight slots, and every one of them is taken by a slow client below.
  options.max_connections = 8;
  options.header_timeout_ms = 500;
  auto sim = started(options);
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < options.max_connections; ++i) {
    slow.push_back(std::make_unique<Client>(sim->port()));
    // The header never reaches its blank line, so it can only end through the timeout.
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.0\r\nX-Slow: "));
  }
  std::atomic<bool> done{false};
  // One byte every 100 ms keeps each connection active. The slots can only free up through a
  // deadline on the whole header, not through an idle timer that resets on each byte.
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : slow) c->send("a");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::string answer;
  // Up to 100 tries, 100 ms apart (about 10 s), until a timed-out slot frees up and the new client
  // is served.
  for (int attempt = 0; attempt < 100 && answer.rfind("HTTP/1.0 200", 0) != 0; ++attempt) {
    answer = fetch(sim->port(), get("/"));
    if (answer.rfind("HTTP/1.0 200", 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done = true;
  trickle.join();
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
  // read_all reads until the server closes, and each slow client must get a 408.
  for (auto& c : slow) EXPECT_EQ(c->read_all().rfind("HTTP/1.0 408 Request Timeout\r\n", 0), 0u);
  std::size_t cut_short = 0;
  for (const LoggedRequest& r : sim->requests())
    cut_short += !r.complete && r.bytes.rfind("GET / HTTP/1.0\r\nX-Slow: a", 0) == 0;
  EXPECT_EQ(cut_short, slow.size());
}

TEST(sim_server, SensorCheckAnswersAsConfigured) {
  struct Case {
    const char* list;
    const char* status_line;
    const char* body;
  };
  // Each sensor list goes through parse_sensor_check and must give exactly this status line and
  // body. "none" gives 200 with an empty body.
  const Case cases[] = {
      {"none", "HTTP/1.1 200 OK\r\n", ""},
      {"sensor,alarm1,alarm2", "HTTP/1.1 200 OK\r\n", "Sensor=1\r\nAlarm1=1\r\nAlarm2=1\r\n"},
      {"return", "HTTP/1.1 200 OK\r\n", "Return:-1\r\n"},
      {"404", "HTTP/1.1 404 Not Found\r\n", "<HTML><BODY>404 Not Found</BODY></HTML>\r\n"},
  };
  auto sim = started();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Set again before each fetch, so each case sees only its own configuration.
    sim->set_sensor_check(*parse_sensor_check(c.list));
    // The request exactly as Viewlink writes it; the camera closes after the reply even on 1.1,
    // since the client reads reply lines until the connection ends.
    std::string answer = fetch(sim->port(),
                               "GET http://127.0.0.1/Get?Func=SensorCheck&Kind=1 HTTP/1.1\r\n"
                               "Host: 127.0.0.1:80\r\n\r\n");
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer;
    // Every case, the 404 included, must announce Connection: close.
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(body_of(answer), c.body);
  }
}

TEST(sim_server, BasicAuthenticationOnEveryCameraPage) {
  Options options;
  options.user = "admin";
  // The password holds a colon, so the decoded user:password must be split at the first colon
  // only.
  options.password = "se:cret";
  auto sim = started(options);
  const std::string good = "Authorization: Basic " + base64_encode("admin:se:cret") + "\r\n";
  const std::string bad = "Authorization: Basic " + base64_encode("admin:guess") + "\r\n";
  for (const char* path : {"/", "/ImageViewer?Resolution=320x240", "/nphPtzf?Func=Set&ZoomMag=1"}) {
    SCOPED_TRACE(path);
    std::string denied = fetch(sim->port(), get(path));
    EXPECT_EQ(denied.rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u);
    EXPECT_NE(denied.find("WWW-Authenticate: Basic realm=\"Network Camera\"\r\n"),
              std::string::npos);
    // A wrong password is refused just like a missing one.
    EXPECT_EQ(fetch(sim->port(), get(path, "HTTP/1.0", bad)).rfind("HTTP/1.0 401", 0), 0u);
    EXPECT_EQ(fetch(sim->port(), get(path, "HTTP/1.0", good)).rfind("HTTP/1.0 200 OK", 0), 0u);
  }
  // Control pages stay open to tests.
  EXPECT_EQ(fetch(sim->port(), get("/sim/ptz?busy=0")).rfind("HTTP/1.0 200 OK", 0), 0u);
}

TEST(sim_server, TlsWithGeneratedCertificateAndPlainOnSamePort) {
  Options options;
  options.tls = true;
  auto sim = started(options);
  // With TLS on, url() must report an https address.
  ASSERT_EQ(sim->url("/").rfind("https://127.0.0.1:", 0), 0u);
  ASSERT_NE(sim->certificate_pem().find("BEGIN CERTIFICATE"), std::string::npos);

  Client secure(sim->port());
  // The generated certificate PEM is what start_tls checks the server against.
  ASSERT_TRUE(secure.start_tls(sim->certificate_pem()));  // verifies for host 127.0.0.1
  ASSERT_TRUE(secure.send("GET http://127.0.0.1/nphMotionJpeg?Resolution=160x120 HTTP/1.1\r\n"
                          "Host: 127.0.0.1:443\r\n\r\n"));
  // Reading until the second boundary guarantees that at least one whole part lies between them.
  std::string stream = secure.read_until("--myboundary", 2);
  ASSERT_EQ(stream.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  auto parts = test::split_parts(stream);
  ASSERT_GE(parts.size(), 1u);
  std::string_view part = parts[0];
  // Strips the default part header and the trailing newline, leaving only the JPEG bytes.
  part.remove_prefix(std::string_view("--myboundary\nContent-type: image/jpeg\n\n").size());
  part.remove_suffix(1);
  auto picture = test::decode_jpeg(part);
  EXPECT_TRUE(picture.ok);
  EXPECT_EQ(picture.width, 160);

  // A plain request on the TLS port is still served, so each connection is told apart as TLS or
  // plain.
  EXPECT_EQ(fetch(sim->port(), get("/")).rfind("HTTP/1.0 200 OK", 0), 0u);
}

TEST(sim_server, StatusFaultsFollowPathAndCount) {
  auto sim = started();
  // The 503 is limited to /nphPtzf and to two uses. The 404 on "/" has no count.
  sim->set_faults({*parse_fault("kind=503,path=/nphPtzf,count=2"), *parse_fault("kind=404,path=/")});
  auto status = [&](const char* path) {
    std::string answer = fetch(sim->port(), get(path));
    // Keeps only the status line.
    return answer.substr(0, answer.find("\r\n"));
  };
  EXPECT_EQ(status("/nphPtzf?Func=Set&ZoomMag=3"), "HTTP/1.0 503 Service Unavailable");
  EXPECT_EQ(status("/nphPtzf?Func=Set&ZoomMag=3"), "HTTP/1.0 503 Service Unavailable");
  // With the 503 used up, the fault on "/" answers a /nphPtzf request, so "/" matches this path as
  // a prefix.
  EXPECT_EQ(status("/nphPtzf?Func=Set&ZoomMag=3"), "HTTP/1.0 404 Not Found");  // next in line
  // kind=none clears the faults, and the control page itself answers 200.
  EXPECT_EQ(status("/sim/fault?kind=none"), "HTTP/1.0 200 OK");
  EXPECT_EQ(status("/nphPtzf?Func=Set&ZoomMag=3"), "HTTP/1.0 200 OK");

  // 401 forever, whatever the credentials; and a fault named in the request's own query.
  ASSERT_EQ(status("/sim/fault?kind=401&path=/ImageViewer"), "HTTP/1.0 200 OK");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(status("/ImageViewer?Resolution=320x240"), "HTTP/1.0 401 Unauthorized");
  // A SimFault in the query applies to that request only, and the next "/" is served normally.
  EXPECT_EQ(status("/?SimFault=503"), "HTTP/1.0 503 Service Unavailable");
  EXPECT_EQ(status("/"), "HTTP/1.0 200 OK");
  // An unknown fault kind is refused with 400.
  EXPECT_EQ(status("/sim/fault?kind=blast"), "HTTP/1.0 400 Bad Request");
}

TEST(sim_server, ByteFaultsCutGarbageDripAndStall) {
  auto sim = started();
  const std::string request = get("/ImageViewer?Resolution=320x240");
  const std::string clean = fetch(sim->port(), request);
  // The reply must be longer than the offsets used below (100, and 40 plus 64).
  ASSERT_GT(clean.size(), 300u);

  sim->set_faults({*parse_fault("kind=cut,after=100,count=1")});
  // The connection ends after exactly the first 100 bytes of the normal reply.
  EXPECT_EQ(fetch(sim->port(), request), clean.substr(0, 100));

  sim->set_faults({*parse_fault("kind=garbage,after=40,size=64,count=1")});
  std::string garbled = fetch(sim->port(), request);
  // Garbage is inserted at offset 40 rather than written over it: the size grows by 64 and the
  // reply resumes at byte 104 with the clean byte 40.
  ASSERT_EQ(garbled.size(), clean.size() + 64);
  EXPECT_EQ(garbled.substr(0, 40), clean.substr(0, 40));
  EXPECT_NE(garbled.substr(40, 64), clean.substr(40, 64));
  EXPECT_EQ(garbled.substr(104), clean.substr(40));

  sim->set_faults({*parse_fault("kind=drip,size=50,interval=1,count=1")});
  // Dripping changes only the pacing (50-byte pieces here), never the content.
  EXPECT_EQ(fetch(sim->port(), request), clean);

  // Stall: the first bytes come, then nothing, and the connection stays until the server stops.
  sim->set_faults({*parse_fault("kind=stall,after=30,count=1")});
  Client c(sim->port());
  ASSERT_TRUE(c.send(request));
  EXPECT_EQ(c.read_exactly(30), clean.substr(0, 30));
  // The stalled connection still counts as open while nothing is sent.
  EXPECT_EQ(sim->open_connections(), 1u);
  sim->stop();
  // stop() closes the stalled connection, and the client has received only the 30 bytes.
  EXPECT_TRUE(c.closed());
  EXPECT_EQ(c.buffer, clean.substr(0, 30));
}

TEST(sim_server, ZoomCommandsAndClickAndCenter) {
  Options options;
  // ptz_busy=2 makes the first two zoom commands answer Return:-2 and the third Return:0.
  options.ptz_busy = 2;
  auto sim = started(options);
  auto answer = [&](const std::string& path) { return body_of(fetch(sim->port(), get(path.c_str()))); };
  const std::string zoom = "/nphPtzf?Func=Set&ZoomMag=32768&ZoomSpeed=0&Sync=0";
  EXPECT_EQ(answer(zoom), "Return:-2\r\n");
  EXPECT_EQ(answer(zoom), "Return:-2\r\n");
  EXPECT_EQ(answer(zoom), "Return:0\r\n");
  // Func=Get is refused with Return:-1.
  EXPECT_EQ(answer("/nphPtzf?Func=Get"), "Return:-1\r\n");

  const char* ok = "<HTML><BODY>Return:0</BODY></HTML>\r\n";
  const char* refused = "<HTML><BODY>Return:-1</BODY></HTML>\r\n";
  const std::string page = "/CgiPanTilt?Direction=";
  // Points inside the 640x480 frame are accepted, and so is y=480 on the edge. x=641 is past the
  // width and is refused, as is a request with no position at all.
  EXPECT_EQ(answer(page + "Direct&Width=640&Height=480&NewPosition.x=480&NewPosition.y=120&Language=0"), ok);
  EXPECT_EQ(answer(page + "DirectEnd&Width=640&Height=480&NewPosition.x=0&NewPosition.y=480&Language=0"), ok);
  EXPECT_EQ(answer(page + "Direct&Width=640&Height=480&NewPosition.x=641&NewPosition.y=0&Language=0"), refused);
  EXPECT_EQ(answer(page + "Direct&Width=640&Height=480"), refused);
}

TEST(sim_server, ImageViewerEmbedsViewlinkAndEarlinkWithParams) {
  auto sim = started();
  // The query mixes known parameters, an unknown one and Sim* fault parameters. Only Resolution
  // and the Sim* ones reach ImagePath, and Unknown appears nowhere. ImageHeader is percent-decoded
  // and then HTML-escaped: %22x%3Cy%22 becomes "x<y", then &quot;x&lt;y&quot;.
  std::string page = body_of(fetch(
      sim->port(),
      get("/ImageViewer?Resolution=640x480&DigitalZoom=Enable&ClickAndCenter=Real&Language=5"
          "&ImageHeader=%22x%3Cy%22&Unknown=1&SimFault=cut&SimAfter=900")));
  EXPECT_EQ(page,
            "<HTML>\r\n<HEAD><TITLE>Live view 640x480</TITLE></HEAD>\r\n<BODY>\r\n"
            "<OBJECT id=\"ImageCtrl\" classid=\"viewlink.ImageCtrl.1\" width=640 height=480>\r\n"
            "<PARAM name=\"ImagePath\" value=\"?Resolution=640x480&amp;SimFault=cut&amp;SimAfter=900\">\r\n"
            "<PARAM name=\"ImageWidth\" value=\"640\">\r\n"
            "<PARAM name=\"ImageHeight\" value=\"480\">\r\n"
            "<PARAM name=\"Language\" value=\"5\">\r\n"
            "<PARAM name=\"ImageHeader\" value=\"&quot;x&lt;y&quot;\">\r\n"
            "<PARAM name=\"DigitalZoom\" value=\"Enable\">\r\n"
            "<PARAM name=\"ClickAndCenter\" value=\"Real\">\r\n"
            "<PARAM name=\"ControlTarget\" value=\"CgiPanTilt\">\r\n"
            "</OBJECT>\r\n<BR>\r\n"
            "<OBJECT id=\"EarlinkCtrl\" classid=\"earlink.EarlinkUICtrl.1\" width=150 height=24>\r\n"
            "<PARAM name=\"AudioPath\" value=\"/nphAudio\">\r\n"
            "<PARAM name=\"Mic\" value=\"Enable\">\r\n"
            "<PARAM name=\"RedirectPath\" value=\"/CgiAudioLost?Language=5&amp;Interval=0\">\r\n"
            "</OBJECT>\r\n<BR>\r\n<IFRAME name=\"Message\" width=640 height=40></IFRAME>\r\n"
            "</BODY>\r\n</HTML>\r\n");
  // Without a language the redirect page is asked for in English; that page answers.
  page = body_of(fetch(sim->port(), get("/ImageViewer")));
  // With no Language given, the redirect path uses Language=0.
  EXPECT_NE(page.find("value=\"/CgiAudioLost?Language=0&amp;Interval=0\""), std::string::npos);
  EXPECT_EQ(fetch(sim->port(), get("/CgiAudioLost?Language=0&Interval=0")).rfind("HTTP/1.0 200 OK", 0),
            0u);
}

TEST(sim_server, MultiCameraPageEmbedsOneViewlinkPerCamera) {
  auto sim = started();
  // No Count gives 16 views, Count=4 gives 4, Count=99 is held to 16 and Count=0 is raised to 1.
  for (auto [query, count] : {std::pair{"Resolution=320x240", 16}, {"Resolution=160x120&Count=4", 4},
                              {"Count=99", 16}, {"Count=0", 1}}) {
    std::string page = body_of(fetch(sim->port(), get((std::string("/CgiMultiCameraBody?") + query).c_str())));
    int objects = 0;
    for (size_t at = page.find("classid=\"viewlink.ImageCtrl.1\""); at != std::string::npos;
         at = page.find("classid=\"viewlink.ImageCtrl.1\"", at + 1))
      ++objects;
    EXPECT_EQ(objects, count) << query;
    // View ids must reach ImageCtrl<count>.
    EXPECT_NE(page.find("id=\"ImageCtrl" + std::to_string(count) + "\""), std::string::npos) << query;
  }
  // The views' size apart from the streams': big streams in small views; an unusable Display
  // leaves each view at its stream's size.
  struct Sized { const char* query; const char* object; const char* path; const char* width; };
  // Display sets the size of the view, not the stream. 8x8 is unusable, so that view stays at its
  // stream's 640x480. ImageWidth follows the view size.
  for (const Sized& c : {Sized{"Resolution=1280x960&Count=1&Display=320x240", "width=320 height=240>",
                               "?Resolution=1280x960", "320"},
                         Sized{"Resolution=640x480&Count=1&Display=8x8", "width=640 height=480>",
                               "?Resolution=640x480", "640"}}) {
    std::string page = body_of(fetch(sim->port(), get((std::string("/CgiMultiCameraBody?") + c.query).c_str())));
    EXPECT_NE(page.find(c.object), std::string::npos) << c.query;
    EXPECT_NE(page.find(std::string("name=\"ImagePath\" value=\"") + c.path + "\""), std::string::npos) << c.query;
    EXPECT_NE(page.find(std::string("name=\"ImageWidth\" value=\"") + c.width + "\""), std::string::npos) << c.query;
  }
}

TEST(sim_server, ListensOnLoopbackOnly) {
  for (const char* bind : {"::1", "localhost"}) {
    SCOPED_TRACE(bind);
    Options options;
    options.bind = bind;
    Simulator sim(options);
    std::string error;
    // The case is skipped where no IPv6 loopback can be bound.
    if (!sim.start(&error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
    // "localhost" must listen on IPv4 as well, while "::1" must not, so the IPv4 fetch fails for
    // that case.
    const bool ipv4_too = std::string(bind) == "localhost";
    EXPECT_EQ(fetch(sim.port(), get("/")).rfind("HTTP/1.0 200", 0) == 0, ipv4_too);
    // Whichever bind is used, the client built with true must be served.
    Client v6(sim.port(), true);
    ASSERT_TRUE(v6.ok());
    ASSERT_TRUE(v6.send(get("/")));
    EXPECT_EQ(v6.read_all().rfind("HTTP/1.0 200 OK", 0), 0u);
  }
  // Wildcard and non-loopback addresses and a non-loopback name are all refused, with an error
  // mentioning loopback.
  for (const char* bind : {"0.0.0.0", "192.168.1.2", "example"}) {
    Options options;
    options.bind = bind;
    Simulator sim(options);
    std::string error;
    EXPECT_FALSE(sim.start(&error)) << bind;
    EXPECT_NE(error.find("loopback"), std::string::npos);
  }
}

}  // namespace
}  // namespace cam::sim
