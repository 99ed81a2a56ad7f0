// The video path's cost per picture: an access unit decoded by the stream decoder (the decoder
// library's picture cut, libavcodec, the copy into the renderer's planes), converted to 24 bits and
// drawn into the video window at the picture's own size; next to a bare libavcodec decode of the
// same units in the same run. And our 4:2:0 to blue-green-red conversion next to libswscale's on
// the same pictures.
//
// side_by_side runs both on each unit in turn and reports their CPU times and ratio.
//
// The streams are coded once with libavcodec's mpeg4 encoder from camera-like pictures (moving
// waves with fine grain), one intra picture every 30.
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/renderer.h"
#include "media/stream_decoder.h"
#include "platform/gfx/gfx.h"
#include "platform/window/window.h"
#include "sdk/video/tests/encoded_stream.h"

namespace {

using namespace cam;

constexpr int kPictures = 60;

const vdec::test::Stream& stream(int width, int height) {
    static std::map<std::pair<int, int>, vdec::test::Stream> made;
    auto it = made.find({width, height});
    if (it == made.end())
        it = made.emplace(std::make_pair(width, height),
                          vdec::test::encode(AV_CODEC_ID_MPEG4, width, height, kPictures, 30, 4, vdec::test::textured))
                 .first;
    return it->second;
}

// A bare libavcodec MPEG-4 decoder and the stream's units padded as a demuxer would hand them over.
struct BareDecoder {
    explicit BareDecoder(const vdec::test::Stream& s) {
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(ctx, ctx->codec, nullptr);
        for (const auto& u : s.units) {
            units.emplace_back(u);
            units.back().resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            sizes.push_back(int(u.size()));
        }
    }
    ~BareDecoder() {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    // Unit k in, a picture out (the picture is let go again): whether one came.
    bool decode(size_t k) {
        pkt->data = units[k].data();
        pkt->size = sizes[k];
        avcodec_send_packet(ctx, pkt);
        const bool got = avcodec_receive_frame(ctx, frame) == 0;
        benchmark::DoNotOptimize(frame->data[0]);
        av_frame_unref(frame);
        return got;
    }

    AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MPEG4));
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::vector<uint8_t>> units;
    std::vector<int> sizes;
};

// Our path: the stream decoder feeding the renderer of a headless video window of the
// picture's size.
struct OurPath {
    OurPath(int width, int height) {
        win::init(win::BackendKind::Headless);
        win::WindowSpec spec;
        spec.rect = gfx::Rect::from_xywh(0, 0, width, height);
        window = win::create_window(spec);
        const media::RenderParams block = media::MakeRenderParams(uint16_t(width), uint16_t(height), window);
        media::CreateRenderer(&block, window, width, height, &renderer);
        media::VideoCodecParams params;
        params.codec = media::kCodecMpeg4Sp;
        params.config_a = uint32_t(width) << 16 | uint32_t(height);
        const media::DecoderRequest request{media::kKindVideo, &params};
        media::CreateStreamDecoder(&decoder, &request);
        const media::OutputLink link{renderer, nullptr, 0};
        decoder->ops.set_output(decoder, &link);
    }
    ~OurPath() {
        decoder->ops.destroy(decoder);
        renderer->ops.destroy(renderer);
        win::destroy_window(window);
    }
    // Decodes and draws one unit: whether the decoder took it.
    bool decode(const std::vector<uint8_t>& u) {
        const media::AccessUnit unit{0, uint32_t(u.size()), u.data(), 0};
        return decoder->ops.decode(decoder, &unit) == 0;
    }
    uint32_t drawn() {
        uint32_t n = 0;
        renderer->ops.get_param(renderer, media::kRenderFrames, &n);
        return n;
    }

    win::Handle window = 0;
    media::VideoOutput* renderer = nullptr;
    media::StreamDecoder* decoder = nullptr;
};

void bare_decode(benchmark::State& state, int width, int height) {
    BareDecoder bare(stream(width, height));
    size_t i = 0, pictures = 0;
    for (auto _ : state) pictures += bare.decode(i++ % bare.units.size());
    if (int64_t(pictures) != state.iterations()) state.SkipWithError("a unit gave no picture");
    state.SetItemsProcessed(state.iterations());
}

void decode_and_draw(benchmark::State& state, int width, int height) {
    const vdec::test::Stream& s = stream(width, height);
    OurPath ours(width, height);
    size_t i = 0, failed = 0;
    for (auto _ : state) failed += !ours.decode(s.units[i++ % s.units.size()]);
    if (failed || ours.drawn() != state.iterations()) state.SkipWithError("a picture was not decoded or drawn");
    state.SetItemsProcessed(state.iterations());
}

// Both of the above on the same unit in turn, each timed by the thread's CPU clock: on a busy
// machine the ratio of the two is steadier than two separate runs.
int64_t thread_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void side_by_side(benchmark::State& state, int width, int height) {
    const vdec::test::Stream& s = stream(width, height);
    BareDecoder bare(s);
    OurPath path(width, height);
    int64_t bare_ns = 0, ours_ns = 0;
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ % s.units.size();
        const int64_t t0 = thread_ns();
        bare.decode(k);
        const int64_t t1 = thread_ns();
        path.decode(s.units[k]);
        const int64_t t2 = thread_ns();
        bare_ns += t1 - t0;
        ours_ns += t2 - t1;
    }
    const double n = double(state.iterations());
    state.counters["bare_us"] = double(bare_ns) / n / 1000;
    state.counters["ours_us"] = double(ours_ns) / n / 1000;
    state.counters["ratio"] = double(ours_ns) / double(bare_ns);
}

// The coded pictures as planes in the renderer's layout.
std::vector<media::PictureBuffer> planes(int width, int height, std::vector<std::vector<uint8_t>>& keep) {
    std::vector<media::PictureBuffer> out;
    for (int k = 0; k < 4; ++k) {
        const vdec::test::Planes p = vdec::test::textured(width, height, k);
        std::vector<uint8_t> b(p.y);
        b.insert(b.end(), p.cb.begin(), p.cb.end());
        b.insert(b.end(), p.cr.begin(), p.cr.end());
        keep.push_back(std::move(b));
        uint8_t* y = keep.back().data();
        out.push_back({y, y + size_t(width) * height, y + size_t(width) * height * 5 / 4, uint16_t(width), uint16_t(height)});
    }
    return out;
}

void convert_ours(benchmark::State& state, int width, int height) {
    std::vector<std::vector<uint8_t>> keep;
    const auto pictures = planes(width, height, keep);
    auto dib = gfx::Bitmap::create(width, height, 24);
    size_t i = 0;
    for (auto _ : state) {
        media::ConvertPicture(pictures[i++ % pictures.size()], dib->scanline(0).data(), -ptrdiff_t(dib->stride()));
        benchmark::DoNotOptimize(dib->bits().data());
    }
    state.SetItemsProcessed(state.iterations());
}

void convert_swscale(benchmark::State& state, int width, int height) {
    std::vector<std::vector<uint8_t>> keep;
    const auto pictures = planes(width, height, keep);
    auto dib = gfx::Bitmap::create(width, height, 24);
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    // Into the same bottom-up bitmap: the last row first, rows a negative stride apart.
    uint8_t* dst[1] = {dib->scanline(0).data()};
    const int dst_stride[1] = {-int(dib->stride())};
    size_t i = 0;
    for (auto _ : state) {
        const media::PictureBuffer& p = pictures[i++ % pictures.size()];
        const uint8_t* src[3] = {p.y, p.cb, p.cr};
        const int src_stride[3] = {width, width / 2, width / 2};
        sws_scale(sws, src, src_stride, 0, height, dst, dst_stride);
        benchmark::DoNotOptimize(dib->bits().data());
    }
    state.SetItemsProcessed(state.iterations());
    sws_freeContext(sws);
}

}  // namespace

BENCHMARK_CAPTURE(bare_decode, 640x480, 640, 480)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decode_and_draw, 640x480, 640, 480)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bare_decode, 1280x960, 1280, 960)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decode_and_draw, 1280x960, 1280, 960)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(side_by_side, 640x480, 640, 480)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(side_by_side, 1280x960, 1280, 960)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert_ours, 640x480, 640, 480)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert_swscale, 640x480, 640, 480)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert_ours, 1280x960, 1280, 960)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert_swscale, 1280x960, 1280, 960)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
