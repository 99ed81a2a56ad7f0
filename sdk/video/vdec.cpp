// The video decoder library over libavcodec's mpeg4 and h263 decoders.
//
// decode cuts one picture off the front of the bytes (its headers and data up to the next picture
// start code), hands it to the codec as one packet and copies the picture that comes out into the
// caller's planes. The codec runs on one thread with low delay, so a picture comes out of the
// packet that holds it (Simple Profile and baseline H.263 have no B-pictures).
#include "sdk/video/vdec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace cam::vdec {

namespace {

// Largest picture the decoders take (a damaged header could ask for any size).
constexpr int64_t kMaxPixels = 4096 * 2304;

enum class Codec { Mpeg4, H263 };

struct AvDecoder : Decoder {
    Codec codec = Codec::Mpeg4;
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* last = nullptr;  // the last picture decoded (a reference)
    bool have_last = false;
    std::vector<uint8_t> padded;  // the packet's bytes with the codec's read-ahead padding
};

AvDecoder* impl(Decoder* d) { return static_cast<AvDecoder*>(d); }

// Where the picture that starts the bytes ends: the next start code that begins another picture
// (MPEG-4: a VOP, GOV, VOL, VO or VOS header after the first VOP; H.263: the next picture start
// code, which the standard keeps byte-aligned), or the end.
size_t picture_end(Codec codec, const uint8_t* p, size_t n) {
    if (n < 4) return n;
    // memchr finds the candidates (a 01 byte for MPEG-4, a zero for H.263) far faster than a byte
    // loop over the coded data.
    if (codec == Codec::Mpeg4) {
        bool seen_vop = false;
        for (size_t i = 2; i + 1 < n;) {
            const auto* one = static_cast<const uint8_t*>(std::memchr(p + i, 1, n - 1 - i));
            if (!one) break;
            const size_t j = size_t(one - p);
            if (p[j - 1] == 0 && p[j - 2] == 0) {
                const uint8_t code = p[j + 1];
                const bool picture_header = code <= 0x2F || code == 0xB0 || code == 0xB3 || code == 0xB5 || code == 0xB6;
                if (seen_vop && picture_header) return j - 2;
                if (code == 0xB6) seen_vop = true;
            }
            i = j + 1;
        }
        return n;
    }
    // H.263: 22 bits 0000 0000 0000 0000 1000 00; the first picture's own code is at the start.
    for (size_t i = 1; i + 2 < n;) {
        const auto* zero = static_cast<const uint8_t*>(std::memchr(p + i, 0, n - 2 - i));
        if (!zero) break;
        const size_t j = size_t(zero - p);
        if (p[j + 1] != 0) {
            i = j + 2;
        } else {
            if ((p[j + 2] & 0xFC) == 0x80) return j;
            i = j + 1;
        }
    }
    return n;
}

// The frame's planes into the caller's buffer, cut to the smaller of the two sizes.
bool copy_picture(const AVFrame* f, Picture* pic) {
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return false;
    const int w = std::min<int>(f->width, pic->width), h = std::min<int>(f->height, pic->height);
    if (w <= 0 || h <= 0) return false;
    for (int y = 0; y < h; ++y)
        std::memcpy(pic->y + size_t(y) * pic->width, f->data[0] + ptrdiff_t(y) * f->linesize[0], size_t(w));
    const int cw = std::min((f->width + 1) / 2, pic->width / 2), ch = std::min((f->height + 1) / 2, pic->height / 2);
    const size_t cstride = size_t(pic->width / 2);
    for (int y = 0; y < ch; ++y) {
        std::memcpy(pic->cb + size_t(y) * cstride, f->data[1] + ptrdiff_t(y) * f->linesize[1], size_t(cw));
        std::memcpy(pic->cr + size_t(y) * cstride, f->data[2] + ptrdiff_t(y) * f->linesize[2], size_t(cw));
    }
    return true;
}

bool picture_usable(const Picture* pic) {
    return pic && pic->y && pic->cb && pic->cr && pic->width >= 2 && pic->height >= 2;
}

int decode(Decoder* self, const uint8_t* bytes, uint32_t* length, Picture* picture) {
    if (!self || !length) return kErrArgument;
    AvDecoder* d = impl(self);
    const uint32_t available = *length;
    *length = 0;
    if (available == 0 || !bytes) return kErrArgument;
    const size_t used = picture_end(d->codec, bytes, available);
    *length = uint32_t(used);

    d->padded.resize(used + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(d->padded.data(), bytes, used);
    std::memset(d->padded.data() + used, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    d->packet->data = d->padded.data();
    d->packet->size = int(used);
    const int sent = avcodec_send_packet(d->ctx, d->packet);
    d->packet->data = nullptr;
    d->packet->size = 0;

    int result = kErrNoPicture;
    // Drain whatever the packet produced (one picture at most with these codecs).
    while (sent == 0 || sent == AVERROR(EAGAIN)) {
        if (avcodec_receive_frame(d->ctx, d->frame) != 0) break;
        if (picture_usable(picture) && copy_picture(d->frame, picture)) result = kOk;
        av_frame_unref(d->last);
        d->have_last = av_frame_ref(d->last, d->frame) == 0;
        av_frame_unref(d->frame);
        if (sent != 0) break;
    }
    return result;
}

int last_picture(Decoder* self, int which, Picture* picture) {
    if (!self || which != 1 || !picture_usable(picture)) return kErrArgument;
    AvDecoder* d = impl(self);
    if (!d->have_last) return kErrNoPicture;
    return copy_picture(d->last, picture) ? kOk : kErrNoPicture;
}

int reserved(Decoder*) { return kErrArgument; }

void free_decoder(AvDecoder* d) {
    av_frame_free(&d->last);
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->ctx);
    delete d;
}

int destroy(Decoder* self) {
    if (!self) return kErrArgument;
    free_decoder(impl(self));
    return kOk;
}

int create(Codec codec, int width, int height, Decoder** out) {
    if (!out) return kErrArgument;
    *out = nullptr;
    const AVCodec* c = avcodec_find_decoder(codec == Codec::Mpeg4 ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_H263);
    if (!c) return kErrCodec;
    auto* d = new (std::nothrow) AvDecoder;
    if (!d) return kErrMemory;
    d->ops = {decode, reserved, reserved, last_picture, reserved, destroy};
    d->codec = codec;
    d->ctx = avcodec_alloc_context3(c);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    d->last = av_frame_alloc();
    if (!d->ctx || !d->packet || !d->frame || !d->last) {
        free_decoder(d);
        return kErrMemory;
    }
    d->ctx->thread_count = 1;
    d->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    d->ctx->max_pixels = kMaxPixels;
    if (width > 0 && height > 0 && int64_t(width) * height <= kMaxPixels) {
        d->ctx->width = width;
        d->ctx->height = height;
    }
    if (avcodec_open2(d->ctx, c, nullptr) < 0) {
        free_decoder(d);
        return kErrCodec;
    }
    *out = d;
    return kOk;
}

}  // namespace

}  // namespace cam::vdec

extern "C" int gCreateMP4SPDecoder(cam::vdec::Decoder** out, uint32_t config_a, uint32_t* config_b, int reserved) {
    if (reserved != 0) return cam::vdec::kErrArgument;
    const int r = cam::vdec::create(cam::vdec::Codec::Mpeg4, int(config_a >> 16), int(config_a & 0xFFFF), out);
    if (r == cam::vdec::kOk && config_b) *config_b = 0;
    return r;
}

extern "C" int gCreateH263Decoder(cam::vdec::Decoder** out, uint16_t width, uint16_t height, int reserved) {
    if (reserved != 0) return cam::vdec::kErrArgument;
    return cam::vdec::create(cam::vdec::Codec::H263, width, height, out);
}
