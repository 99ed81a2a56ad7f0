#pragma once
// The video decoder library: MPEG-4 Simple Profile and H.263 pictures decoded into a caller's
// 4:2:0 picture buffer (three planes, Y then Cb then Cr, each row as wide as the picture).
//
// A decoder is a table of plain functions at the start of its object, each taking the object
// first. decode takes the bytes of one access unit (or what is left of it) and consumes one
// picture: the picture's headers and data up to the next picture start code, or everything when
// none follows. Stream headers (the MPEG-4 configuration, an H.263 picture's own header) may come
// in band before any picture. The decoded picture is written into the buffer's planes, cut to the
// buffer's size where it is larger; a picture smaller than the buffer fills its top-left part.
//
// One thread at a time per decoder; decoders share nothing.
#include <cstdint>

namespace cam::vdec {

// The caller's picture buffer: Y is width x height bytes, Cb and Cr (width / 2) x (height / 2),
// rows without padding.
struct Picture {
    uint8_t* y = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* cr = nullptr;
    uint16_t width = 0;
    uint16_t height = 0;
};

// Results.
inline constexpr int kOk = 0;
inline constexpr int kErrArgument = -1;   // a null pointer or a size the decoder cannot take
inline constexpr int kErrMemory = -2;     // allocation failed
inline constexpr int kErrNoPicture = -3;  // the bytes held no picture, or it could not be decoded
inline constexpr int kErrCodec = -4;      // the codec could not be opened

struct Decoder;

struct DecoderOps {
    // Entry 0. *length: the bytes available on entry, the bytes consumed on return (0 only when
    // nothing was given). 0 when a picture was placed in the buffer; kErrNoPicture when the bytes
    // held only headers or damaged data (they are consumed all the same).
    int (*decode)(Decoder* self, const uint8_t* bytes, uint32_t* length, Picture* picture);
    int (*reserved1)(Decoder* self);
    int (*reserved2)(Decoder* self);
    // Entry 3. which = 1: the last decoded picture placed in the buffer again; 0 when there was
    // one, kErrNoPicture before the first picture.
    int (*last_picture)(Decoder* self, int which, Picture* picture);
    int (*reserved4)(Decoder* self);
    // Entry 5. Frees the decoder; the pointer is gone afterwards.
    int (*destroy)(Decoder* self);
};

struct Decoder {
    DecoderOps ops;
};

}  // namespace cam::vdec

extern "C" {

// MPEG-4 Simple Profile. config_a: the expected picture size as (width << 16) | height, 0 when the
// stream's own headers are to be taken. *config_b (may be null) is written back with 0: the
// decoder holds no pictures back. `reserved` must be 0. 0 and *out set, or a negative result.
__attribute__((visibility("default"))) int gCreateMP4SPDecoder(cam::vdec::Decoder** out, uint32_t config_a,
                                                               uint32_t* config_b, int reserved);

// H.263 (baseline, the picture sizes of the standard's source formats and custom ones).
// width and height: the expected picture size (0 = from the stream). `reserved` must be 0.
__attribute__((visibility("default"))) int gCreateH263Decoder(cam::vdec::Decoder** out, uint16_t width,
                                                              uint16_t height, int reserved);

}  // extern "C"
