// The live view against peers that are not our camera: a TLS reverse proxy (nginx with its
// default keep-alive and chunking) in front of the simulator, and a plain Motion-JPEG server
// sending ffmpeg's mpjpeg output. Each peer is started by the test on loopback with its own
// files and port; a peer that is not installed skips its test.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "camlink/tests/tls_peer.h"
#include "sim/sim.h"
#include "viewer/frame_image.h"
#include "viewer/stream_session.h"
#include "viewer/tests/picture_check.h"

extern char** environ;

namespace cam::viewer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using camlink::test::LoopbackListener;
using camlink::test::TempDir;

bool have_program(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

StreamSession::State settle(StreamSession& s) {
    for (int i = 0; i < 3000; ++i) {
        const auto st = s.state();
        if (st != StreamSession::kProbing && st != StreamSession::kConnecting) return st;
        std::this_thread::sleep_for(5ms);
    }
    return s.state();
}

// A free loopback port (the listener is closed again; the peer binds it right after).
int free_port() {
    LoopbackListener l;
    return l.port();
}

bool accepts(int port) {
    camlink::Socket s;
    camlink::LinkError error;
    return camlink::connectTo("127.0.0.1", port, camlink::StoredAddress(), s, error) == 0;
}

// nginx in the foreground, one process, everything under its own prefix.
class Nginx {
public:
    Nginx(const fs::path& prefix, int port, int upstream) {
        std::ofstream(prefix / "nginx.conf")
            << "worker_processes 1;\ndaemon off;\nmaster_process off;\n"
            << "pid " << (prefix / "nginx.pid").string() << ";\nerror_log " << (prefix / "error.log").string()
            << ";\nevents { worker_connections 64; }\nhttp {\n  access_log " << (prefix / "access.log").string()
            << ";\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            std::ofstream(prefix / "nginx.conf", std::ios::app)
                << "  " << temp << "_temp_path " << (prefix / temp).string() << ";\n";
        std::ofstream(prefix / "nginx.conf", std::ios::app)
            << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    ssl_certificate "
            << (prefix / "server.crt").string() << ";\n    ssl_certificate_key " << (prefix / "server.key").string()
            << ";\n    location / { proxy_pass http://127.0.0.1:" << upstream << "; }\n  }\n}\n";
        const std::vector<std::string> args = {"nginx", "-p", prefix.string(), "-c", (prefix / "nginx.conf").string(),
                                               "-e", (prefix / "error.log").string()};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const char* path = ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
        if (posix_spawnp(&pid_, path, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        for (int i = 0; i < 400 && pid_ > 0 && !accepts(port); ++i) std::this_thread::sleep_for(10ms);
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

TEST(ForeignPeers, BehindNginxWithTlsKeepAliveAndChunking) {
    if (!have_program("nginx") || !camlink::test::haveOpenssl()) GTEST_SKIP() << "nginx or openssl is not installed";
    StreamSession::set_step_pause_for_tests(5);
    TempDir dir;
    ASSERT_TRUE(camlink::test::makeCertificate(dir.path(), "server", "cam"));
    sim::Options options;
    options.sensor_check.sensor = true;
    sim::Simulator camera(options);
    ASSERT_TRUE(camera.start());
    const int port = free_port();
    Nginx nginx(dir.path(), port, camera.port());
    ASSERT_TRUE(nginx.running());
    ASSERT_TRUE(accepts(port)) << camlink::test::readFile(dir.path() / "error.log");

    // The proxy does chunk the stream (so the view below has to de-chunk it).
    {
        camlink::Socket socket;
        camlink::LinkError error;
        ASSERT_EQ(camlink::connectTo("127.0.0.1", port, camlink::StoredAddress(), socket, error), 0);
        camlink::TlsChannel tls;
        ASSERT_EQ(tls.open(), 0);
        ASSERT_EQ(tls.handshake(socket.fd(), "127.0.0.1", port), 0);
        camlink::RequestText request;
        request.append("GET /nphMotionJpeg?Resolution=160x120 HTTP/1.1\r\nHost: cam\r\n\r\n");
        ASSERT_EQ(camlink::sendRequest(tls, request), 0);
        camlink::AnswerReader reader(tls);
        camlink::AnswerHead head;
        ASSERT_EQ(reader.readHead(head), 200);
        EXPECT_TRUE(head.chunked());
        EXPECT_EQ(head.boundary(), "myboundary");
    }

    StreamBuffer buffer;
    buffer.set_string(0, "?Resolution=320x240");
    StreamSession session(buffer);
    session.set_page_url("https://127.0.0.1:" + std::to_string(port) + "/ImageViewer?Resolution=320x240");
    ASSERT_EQ(session.start(), 0);
    ASSERT_EQ(settle(session), StreamSession::kStreaming)
        << std::hex << session.error_bits() << std::dec << " / " << session.error_code();
    EXPECT_EQ(session.error_bits(), 0u);
    EXPECT_TRUE(session.capabilities().has_sensor);
    test::expect_sim_pictures_whole_and_moving(test::receive_pictures(session, buffer, 8), 320, 240);
    StreamSession::set_step_pause_for_tests(100);
}

// The JPEG pictures in an mpjpeg file, cut by their start and end markers.
std::vector<std::string> jpegs_in(const std::string& data) {
    std::vector<std::string> out;
    for (size_t at = data.find("\xFF\xD8\xFF"); at != std::string::npos; at = data.find("\xFF\xD8\xFF", at + 2)) {
        const size_t end = data.find("\xFF\xD9", at);
        if (end == std::string::npos) break;
        out.push_back(data.substr(at, end + 2 - at));
        at = end;
    }
    return out;
}

// A plain Motion-JPEG server: "/" answers 200, any other page 404 on a kept-alive connection, and
// the stream path the mpjpeg bytes under the boundary ffmpeg names.
class MjpegServer {
public:
    explicit MjpegServer(std::string stream) : stream_(std::move(stream)) {
        thread_ = std::thread([this] { run(); });
    }
    ~MjpegServer() {
        stop_ = true;
        thread_.join();
    }
    int port() const { return listener_.port(); }

private:
    void run() {
        while (!stop_) {
            camlink::Socket client = listener_.accept(50);
            if (!client.valid()) continue;
            const std::string request = camlink::test::readUntil(client.fd(), "\r\n\r\n");
            if (request.find("/cgi-bin/stream.mjpg ") != std::string::npos) {
                camlink::test::sendText(client.fd(),
                                        "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n"
                                        "Cache-Control: no-cache\r\n\r\n");
                // Part by part, as a live server sends them.
                for (size_t at = 0; at < stream_.size() && !stop_;) {
                    size_t next = stream_.find("--ffmpeg\r\n", at + 1);
                    if (next == std::string::npos) next = stream_.size();
                    camlink::test::sendText(client.fd(), stream_.substr(at, next - at));
                    at = next;
                    std::this_thread::sleep_for(40ms);
                }
            } else if (request.rfind("GET / ", 0) == 0) {
                camlink::test::sendText(client.fd(), "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
            } else {
                camlink::test::sendText(client.fd(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                camlink::test::readUntil(client.fd(), "\r\n\r\n");  // kept alive until the client leaves
            }
        }
    }

    std::string stream_;
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(ForeignPeers, AnyMotionJpegServerWithItsOwnBoundary) {
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    StreamSession::set_step_pause_for_tests(5);
    TempDir dir;
    const fs::path file = dir.path() / "testsrc.mjpeg";
    ASSERT_EQ(camlink::test::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                                  "-frames:v", "12", "-q:v", "5", "-f", "mpjpeg", file.string()}),
              0);
    const std::string data = camlink::test::readFile(file);
    const std::vector<std::string> sent = jpegs_in(data);
    ASSERT_EQ(sent.size(), 12u);
    ASSERT_EQ(data.rfind("--ffmpeg\r\n", 0), 0u);

    MjpegServer server(data);
    StreamBuffer buffer;
    buffer.set_string(0, "http://127.0.0.1:" + std::to_string(server.port()) + "/cgi-bin/stream.mjpg");
    StreamSession session(buffer);
    ASSERT_EQ(session.start(), 0);
    ASSERT_EQ(settle(session), StreamSession::kStreaming) << std::hex << session.error_bits();
    EXPECT_TRUE(session.capabilities().no_alarm_support);
    EXPECT_EQ(buffer.bare_marker(), "--ffmpeg");

    // The pictures arrive whole and in order (the view keeps only the latest when two come in
    // one receive, and the last one only the end of the stream closes): each one's bytes are
    // the sender's picture's, and so are its pixels.
    std::vector<test::ReceivedPicture> got = test::receive_pictures(session, buffer, int(sent.size()) - 1);
    ASSERT_GE(got.size(), sent.size() / 2);
    size_t next = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string frame(got[i].frame.begin(), got[i].frame.end());
        while (next < sent.size() && frame.compare(0, sent[next].size(), sent[next]) != 0) ++next;
        ASSERT_LT(next, sent.size()) << "a picture that was not sent, or out of order";
        ASSERT_TRUE(got[i].image);
        auto reference = decode_frame(reinterpret_cast<const uint8_t*>(sent[next].data()), sent[next].size()).image;
        ASSERT_TRUE(reference);
        EXPECT_EQ(test::picture_difference(*got[i].image, *reference), 0.0);
        ++next;
    }
    EXPECT_GT(test::picture_difference(*got.front().image, *got.back().image), 1.0) << "not moving";
    StreamSession::set_step_pause_for_tests(100);
}

}  // namespace
}  // namespace cam::viewer
