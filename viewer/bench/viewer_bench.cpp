// The live view's cost per frame: the camera's bytes received from a socket, cut at the markers,
// the frame's comment read, the JPEG decoded and the picture drawn at the display size; next to
// a bare libjpeg-turbo decode of the same frames with the same decoder settings (fast integer
// DCT, no fancy upsampling, blue-green-red output), in the same run. live_view_small shows a
// big stream in a quarter-size view (a grid of cameras), where the decoder makes the picture
// small in its inverse DCT; it is compared with the bare decode at the stream's full size.
//
// The frames are recorded once from the camera simulator's stream. The benchmark then plays the
// camera itself on a local socket pair: it writes the next part, reads what arrived and repeats
// until the splitter hands over a frame, as the control's receive pump would.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim.h"
#include "viewer/display.h"
#include "viewer/stream_buffer.h"

namespace {

using namespace cam;

constexpr int kParts = 24;

struct Recording {
    std::vector<std::string> parts;   // each "--myboundary" LF header LF LF JPEG LF, as sent
    std::vector<std::string> frames;  // the JPEG of each part
};

// Reads kParts whole parts of the simulator's stream at width x height.
Recording record(int width, int height) {
    sim::Options options;
    options.fps = 60;
    sim::Simulator camera(options);
    std::string error;
    if (!camera.start(&error)) throw std::runtime_error("simulator: " + error);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(camera.port());
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) throw std::runtime_error("connect");
    const std::string request = "GET /nphMotionJpeg?Resolution=" + std::to_string(width) + "x" +
                                std::to_string(height) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);

    const std::string marker = "--myboundary";
    std::string body;
    char chunk[65536];
    auto markers = [&] {
        int n = 0;
        for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) ++n;
        return n;
    };
    while (markers() < kParts + 2) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) throw std::runtime_error("stream ended early");
        body.append(chunk, size_t(n));
    }
    ::close(fd);

    Recording r;
    size_t at = body.find(marker);
    for (int i = 0; i < kParts; ++i) {
        const size_t next = body.find(marker, at + 1);
        r.parts.push_back(body.substr(at, next - at));
        const size_t header_end = body.find("\n\n", at) + 2;
        r.frames.push_back(body.substr(header_end, next - 1 - header_end));
        at = next;
    }
    return r;
}

const Recording& recording(int width, int height) {
    static std::map<std::pair<int, int>, Recording> made;
    auto it = made.find({width, height});
    if (it == made.end()) it = made.emplace(std::make_pair(width, height), record(width, height)).first;
    return it->second;
}

enum class Draw { None, WhileDecoding, AfterDecoding };

// receive + split + comment + decode (+ draw), one frame per iteration.
void live_view_at(benchmark::State& state, int width, int height, int display_width, int display_height, Draw draw,
                  int column = 0) {
    const Recording& rec = recording(width, height);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
    const int camera = pair[0], viewer = pair[1];

    viewer::StreamBuffer buffer;
    viewer::ResolutionSwitch resolution;
    viewer::Display display;
    display.set_size(display_width, display_height);
    // The picture at `column` of a window 8 pixels wider than it.
    gfx::Surface window(display_width + (column ? 8 : 0), display_height);
    const gfx::Rect bounds = gfx::Rect::from_xywh(column, 0, display_width, display_height);
    size_t part = 0, sent = 0;
    int frames = 0;
    for (auto _ : state) {
        bool taken = false;
        while (!taken) {
            // The camera writes what the socket takes of its current part.
            const std::string& p = rec.parts[part % rec.parts.size()];
            const ssize_t w = ::send(camera, p.data() + sent, p.size() - sent, MSG_NOSIGNAL);
            if (w > 0 && (sent += size_t(w)) == p.size()) {
                ++part;
                sent = 0;
            }
            // The control's pump: one receive, one split.
            const ssize_t n = ::recv(viewer, buffer.receive_area(), buffer.receive_room(), 0);
            if (n > 0 && buffer.take_received(size_t(n)) == viewer::StreamBuffer::Take::Frame) {
                viewer::read_frame_comment(buffer.frame(), size_t(buffer.frame_length()), display.comment);
                taken = true;
            }
        }
        // The painter.
        gfx::Painter painter(window);
        bool drawn = false;
        if (draw == Draw::WhileDecoding)
            drawn = display.decode_and_draw(buffer, resolution, painter, bounds, false);
        else
            drawn = display.decode_waiting(buffer, resolution) &&
                    (draw == Draw::None || display.draw_picture(painter, bounds, false));
        if (drawn) ++frames;
        benchmark::DoNotOptimize(window.data());
    }
    ::close(camera);
    ::close(viewer);
    if (frames != int(state.iterations())) state.SkipWithError("a frame was not drawn");
    state.SetItemsProcessed(state.iterations());
}

void live_view(benchmark::State& state, int width, int height, Draw draw) {
    live_view_at(state, width, height, width, height, draw);
}

void live_view_undrawn(benchmark::State& state, int width, int height, Draw draw) {
    live_view_at(state, width, height, width, height, draw);
}

void live_view_draw_after(benchmark::State& state, int width, int height, Draw draw) {
    live_view_at(state, width, height, width, height, draw);
}

// The window's rows start on a 32-byte boundary at column 4 (16 bytes past one at column 0),
// where the decoder's rows go through a scratch row.
void live_view_column_4(benchmark::State& state, int width, int height) {
    live_view_at(state, width, height, width, height, Draw::WhileDecoding, 4);
}

void live_view_small(benchmark::State& state, int width, int height, int display_width, int display_height) {
    live_view_at(state, width, height, display_width, display_height, Draw::WhileDecoding);
}

// The bare decode: libjpeg from memory into a buffer of as many rows as it makes at once.
void bare_decode(benchmark::State& state, int width, int height) {
    const Recording& rec = recording(width, height);
    std::vector<uint8_t> rows;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& f = rec.frames[i++ % rec.frames.size()];
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(f.data()), static_cast<unsigned long>(f.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_BGR;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.do_block_smoothing = FALSE;
        cinfo.dct_method = JDCT_IFAST;
        jpeg_start_decompress(&cinfo);
        // Rows placed as the window's are (gfx::offset_past_boundary): libjpeg-turbo writes a row
        // that starts on a 32-byte boundary with streaming stores, and a few rows written that way
        // and over again would measure memory, not the decoder (where the allocator puts them
        // would decide it).
        const size_t row_length = (size_t(cinfo.output_width) * size_t(cinfo.output_components) + 63) / 64 * 64;
        const int at_once = std::clamp(cinfo.rec_outbuf_height, 1, 4);
        rows.resize(row_length * size_t(at_once) + 128);
        uint8_t* first_row = rows.data() + gfx::offset_past_boundary(rows.data());
        JSAMPROW r[4];
        for (int k = 0; k < at_once; ++k) r[k] = first_row + size_t(k) * row_length;
        while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, r, JDIMENSION(at_once));
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// live_view is the whole path (the decoder writing the picture onto the window surface);
// live_view_draw_after decodes into the kept 24-bit picture first and then draws it (stretched
// onto the 32-bit window surface, read back from memory); live_view_undrawn leaves out the draw.
BENCHMARK_CAPTURE(bare_decode, 640x480, 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(live_view, 640x480, 640, 480, Draw::WhileDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(live_view_draw_after, 640x480, 640, 480, Draw::AfterDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(live_view_undrawn, 640x480, 640, 480, Draw::None)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_decode, 1280x960, 1280, 960)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(live_view, 1280x960, 1280, 960, Draw::WhileDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(live_view_draw_after, 1280x960, 1280, 960, Draw::AfterDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(live_view_undrawn, 1280x960, 1280, 960, Draw::None)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(live_view_column_4, 640x480, 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(live_view_column_4, 1280x960, 1280, 960)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(live_view_small, 1280x960_at_320x240, 1280, 960, 320, 240)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(live_view_small, 640x480_at_320x240, 640, 480, 320, 240)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
