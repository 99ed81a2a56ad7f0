#pragma once
// Test streams made at test time with libavcodec's own mpeg4 and h263 encoders: a pattern of flat
// 32 x 32 tiles whose levels move by one tile per picture, coded at a fine quantiser so that the
// decoded pictures stay within a few levels of what was coded. Each packet is one access unit
// (the first carries the stream headers in band).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace cam::vdec::test {

struct Planes {
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;  // chroma (width / 2) x (height / 2)
};

// The pattern of picture k: tile (tx, ty) takes levels from (tx + 2 ty + k).
inline Planes pattern(int width, int height, int k) {
    Planes p;
    p.width = width;
    p.height = height;
    p.y.resize(size_t(width) * height);
    p.cb.resize(size_t(width / 2) * (height / 2));
    p.cr.resize(p.cb.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.y[size_t(y) * width + x] = uint8_t(30 + ((x / 32 + 2 * (y / 32) + k) % 8) * 27);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            const int t = x / 16 + 2 * (y / 16) + k;
            p.cb[size_t(y) * (width / 2) + x] = uint8_t(128 + ((t % 5) - 2) * 40);
            p.cr[size_t(y) * (width / 2) + x] = uint8_t(128 + (((t + 3) % 5) - 2) * 40);
        }
    return p;
}

// A camera-like picture k for benchmarks: waves drifting a few pixels per picture with fine grain
// on top, so that every macroblock carries texture and motion.
inline Planes textured(int width, int height, int k) {
    Planes p;
    p.width = width;
    p.height = height;
    p.y.resize(size_t(width) * height);
    p.cb.resize(size_t(width / 2) * (height / 2));
    p.cr.resize(p.cb.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double wave = 60 * std::sin((x + 3 * k) / 23.0) * std::cos((y - 2 * k) / 31.0);
            const uint32_t h = uint32_t(x * 73856093u) ^ uint32_t(y * 19349663u) ^ uint32_t(k * 83492791u);
            p.y[size_t(y) * width + x] = uint8_t(std::clamp(128 + int(wave) + int(h % 13) - 6, 0, 255));
        }
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            p.cb[size_t(y) * (width / 2) + x] = uint8_t(128 + 40 * std::sin((x + k) / 19.0));
            p.cr[size_t(y) * (width / 2) + x] = uint8_t(128 + 40 * std::cos((y + k) / 17.0));
        }
    return p;
}

struct Stream {
    std::vector<std::vector<uint8_t>> units;  // one coded picture each
    std::vector<Planes> pictures;             // what was coded
};

// `pictures` pictures of width x height, every `gop`-th an intra picture.
inline Stream encode(AVCodecID codec, int width, int height, int pictures, int gop = 12, int qscale = 2,
                     Planes (*make)(int, int, int) = pattern) {
    const AVCodec* c = avcodec_find_encoder(codec);
    if (!c) throw std::runtime_error("no encoder");
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = {1, 25};
    ctx->framerate = {25, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = gop;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * qscale;
    if (avcodec_open2(ctx, c, nullptr) < 0) throw std::runtime_error("encoder open");
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    Stream s;
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            s.units.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int k = 0; k < pictures; ++k) {
        av_frame_make_writable(f);
        Planes p = make(width, height, k);
        for (int y = 0; y < height; ++y) std::copy_n(&p.y[size_t(y) * width], width, f->data[0] + y * f->linesize[0]);
        for (int y = 0; y < height / 2; ++y) {
            std::copy_n(&p.cb[size_t(y) * (width / 2)], width / 2, f->data[1] + y * f->linesize[1]);
            std::copy_n(&p.cr[size_t(y) * (width / 2)], width / 2, f->data[2] + y * f->linesize[2]);
        }
        f->pts = k;
        f->pict_type = AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(ctx, f) < 0) throw std::runtime_error("encode");
        drain();
        s.pictures.push_back(std::move(p));
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    if (s.units.size() != s.pictures.size()) throw std::runtime_error("one packet per picture expected");
    return s;
}

// Mean absolute difference of a decoded plane (rows `stride` apart) against the coded one, and
// the largest mean over any 8 x 8 block (a tile in the wrong place shows up there).
struct Difference {
    double mean = 0;
    double worst_block = 0;
};
inline Difference compare_plane(const uint8_t* got, int stride, const std::vector<uint8_t>& want, int width, int height) {
    Difference d;
    double total = 0;
    for (int by = 0; by + 8 <= height; by += 8)
        for (int bx = 0; bx + 8 <= width; bx += 8) {
            int block = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) block += std::abs(int(got[size_t(y) * stride + x]) - int(want[size_t(y) * width + x]));
            total += block;
            d.worst_block = std::max(d.worst_block, block / 64.0);
        }
    d.mean = total / (double(width / 8 * 8) * (height / 8 * 8));
    return d;
}

}  // namespace cam::vdec::test
