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

void bare_decode(benchmark::State& state, int width, int height) {
    const vdec::test::Stream& s = stream(width, height);
    AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MPEG4));
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx, ctx->codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Padded copies, as a demuxer would hand them over.
    std::vector<std::vector<uint8_t>> units;
    for (const auto& u : s.units) {
        units.emplace_back(u);
        units.back().resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    size_t i = 0, pictures = 0;
    for (auto _ : state) {
        const size_t k = i++ % units.size();
        pkt->data = units[k].data();
        pkt->size = int(s.units[k].size());
        avcodec_send_packet(ctx, pkt);
        if (avcodec_receive_frame(ctx, frame) == 0) ++pictures;
        benchmark::DoNotOptimize(frame->data[0]);
        av_frame_unref(frame);
    }
    if (int64_t(pictures) != state.iterations()) state.SkipWithError("a unit gave no picture");
    state.SetItemsProcessed(state.iterations());
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

void decode_and_draw(benchmark::State& state, int width, int height) {
    const vdec::test::Stream& s = stream(width, height);
    win::init(win::BackendKind::Headless);
    win::WindowSpec spec;
    spec.rect = gfx::Rect::from_xywh(0, 0, width, height);
    const win::Handle window = win::create_window(spec);
    const media::RenderParams block = media::MakeRenderParams(uint16_t(width), uint16_t(height), window);
    media::VideoOutput* renderer = nullptr;
    media::CreateRenderer(&block, window, width, height, &renderer);
    media::VideoCodecParams params;
    params.codec = media::kCodecMpeg4Sp;
    params.config_a = uint32_t(width) << 16 | uint32_t(height);
    const media::DecoderRequest request{media::kKindVideo, &params};
    media::StreamDecoder* d = nullptr;
    media::CreateStreamDecoder(&d, &request);
    const media::OutputLink link{renderer, nullptr, 0};
    d->ops.set_output(d, &link);
    size_t i = 0, failed = 0;
    for (auto _ : state) {
        const auto& u = s.units[i++ % s.units.size()];
        const media::AccessUnit unit{0, uint32_t(u.size()), u.data(), 0};
        failed += d->ops.decode(d, &unit) != 0;
    }
    uint32_t drawn = 0;
    renderer->ops.get_param(renderer, media::kRenderFrames, &drawn);
    if (failed || drawn != state.iterations()) state.SkipWithError("a picture was not decoded or drawn");
    state.SetItemsProcessed(state.iterations());
    d->ops.destroy(d);
    renderer->ops.destroy(renderer);
    win::destroy_window(window);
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
    AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MPEG4));
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx, ctx->codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::vector<uint8_t>> padded;
    for (const auto& u : s.units) {
        padded.emplace_back(u);
        padded.back().resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    win::init(win::BackendKind::Headless);
    win::WindowSpec spec;
    spec.rect = gfx::Rect::from_xywh(0, 0, width, height);
    const win::Handle window = win::create_window(spec);
    const media::RenderParams block = media::MakeRenderParams(uint16_t(width), uint16_t(height), window);
    media::VideoOutput* renderer = nullptr;
    media::CreateRenderer(&block, window, width, height, &renderer);
    media::VideoCodecParams params;
    params.codec = media::kCodecMpeg4Sp;
    const media::DecoderRequest request{media::kKindVideo, &params};
    media::StreamDecoder* d = nullptr;
    media::CreateStreamDecoder(&d, &request);
    const media::OutputLink link{renderer, nullptr, 0};
    d->ops.set_output(d, &link);

    int64_t bare = 0, ours = 0;
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ % s.units.size();
        const int64_t t0 = thread_ns();
        pkt->data = padded[k].data();
        pkt->size = int(s.units[k].size());
        avcodec_send_packet(ctx, pkt);
        avcodec_receive_frame(ctx, frame);
        benchmark::DoNotOptimize(frame->data[0]);
        av_frame_unref(frame);
        const int64_t t1 = thread_ns();
        const media::AccessUnit unit{0, uint32_t(s.units[k].size()), s.units[k].data(), 0};
        d->ops.decode(d, &unit);
        const int64_t t2 = thread_ns();
        bare += t1 - t0;
        ours += t2 - t1;
    }
    const double n = double(state.iterations());
    state.counters["bare_us"] = double(bare) / n / 1000;
    state.counters["ours_us"] = double(ours) / n / 1000;
    state.counters["ratio"] = double(ours) / double(bare);
    d->ops.destroy(d);
    renderer->ops.destroy(renderer);
    win::destroy_window(window);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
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
