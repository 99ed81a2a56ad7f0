// The video decoder library: pictures decoded from streams coded at test time, checked by their
// pixels against what was coded.
#include "sdk/video/vdec.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/video/tests/encoded_stream.h"

namespace cam::vdec {
namespace {

// A picture buffer of its own: the three planes in one block, filled with `fill`.
struct Buffer {
    // Y takes w*h bytes and Cb and Cr take (w/2)*(h/2) each, so 320x240 gives 76800 + 2*19200 =
    // 115200 = 320*240*3/2 bytes in one vector.
    Buffer(int w, int h, uint8_t fill = 0) : bytes(size_t(w) * h * 3 / 2, fill) {
        pic.y = bytes.data();
        // The plane pointers point into `bytes`, so the vector must not be resized after
        // construction.
        pic.cb = pic.y + size_t(w) * h;
        pic.cr = pic.cb + size_t(w / 2) * (h / 2);
        pic.width = uint16_t(w);
        pic.height = uint16_t(h);
    }
    std::vector<uint8_t> bytes;
    Picture pic;
};

// Each call passes 0 as the last argument, which both creators require.
Decoder* make(AVCodecID codec, int w, int h) {
    Decoder* d = nullptr;
    // The MPEG-4 creator takes the size packed as (w << 16) | h. For example, 320x240 becomes
    // 0x014000F0. The H.263 creator takes width and height separately.
    const int r = codec == AV_CODEC_ID_MPEG4 ? gCreateMP4SPDecoder(&d, uint32_t(w) << 16 | uint32_t(h), nullptr, 0)
                                             : gCreateH263Decoder(&d, uint16_t(w), uint16_t(h), 0);
    // This is EXPECT rather than ASSERT because gtest's ASSERT cannot return from a function that
    // returns a value. Callers assert the pointer is non-null instead.
    EXPECT_EQ(r, kOk);
    return d;
}

// Every plane of the buffer (its top-left w x h) against the coded picture.
void expect_picture(const Picture& pic, const test::Planes& want, int w, int h, const std::string& what) {
    // The chroma strides are the buffer's width / 2, matching the header's packed layout. Only the
    // top-left w x h of each plane is compared.
    const test::Difference dy = test::compare_plane(pic.y, pic.width, want.y, w, h);
    const test::Difference db = test::compare_plane(pic.cb, pic.width / 2, want.cb, w / 2, h / 2);
    const test::Difference dr = test::compare_plane(pic.cr, pic.width / 2, want.cr, w / 2, h / 2);
    // The mean bound applies to luma only, while the worst_block bound applies to all three
    // planes.
    EXPECT_LT(dy.mean, 1.5) << what;
    EXPECT_LT(dy.worst_block, 6) << what;
    EXPECT_LT(db.worst_block, 6) << what;
    EXPECT_LT(dr.worst_block, 6) << what;
}

struct StreamCase {
    AVCodecID codec;
    int width, height;
};
const StreamCase kStreams[] = {{AV_CODEC_ID_MPEG4, 320, 240}, {AV_CODEC_ID_H263, 176, 144}};

TEST(VideoDecoderLibrary, DecodesEachUnitIntoThePlanesAndRepeatsTheLastPicture) {
    for (const StreamCase& c : kStreams) {
        // The units and pictures are parallel: unit k is expected to decode to pictures[k].
        const test::Stream s = test::encode(c.codec, c.width, c.height, 14, 6);
        Decoder* d = make(c.codec, c.width, c.height);
        ASSERT_NE(d, nullptr);
        Buffer buf(c.width, c.height);
        for (size_t k = 0; k < s.units.size(); ++k) {
            uint32_t length = uint32_t(s.units[k].size());
            // length goes in as the unit's size and comes back as the bytes consumed. Each unit
            // must be consumed whole.
            ASSERT_EQ(d->ops.decode(d, s.units[k].data(), &length, &buf.pic), kOk) << k;
            EXPECT_EQ(length, s.units[k].size()) << "one unit is one picture";
            expect_picture(buf.pic, s.pictures[k], c.width, c.height, "picture " + std::to_string(k));
        }
        Buffer again(c.width, c.height);
        // A fresh buffer shows the picture comes from the decoder's kept frame, not from what
        // `buf` still holds.
        ASSERT_EQ(d->ops.last_picture(d, 1, &again.pic), kOk);
        expect_picture(again.pic, s.pictures.back(), c.width, c.height, "last picture");
        EXPECT_EQ(d->ops.destroy(d), kOk);
    }
}

TEST(VideoDecoderLibrary, ConsumesOnePictureOfSeveralAndFitsThePictureToTheBuffer) {
    for (const StreamCase& c : kStreams) {
        // Two pictures are concatenated into one block to check that decode stops at the start of
        // the second.
        const test::Stream s = test::encode(c.codec, c.width, c.height, 2);
        std::vector<uint8_t> both = s.units[0];
        both.insert(both.end(), s.units[1].begin(), s.units[1].end());
        Decoder* d = make(c.codec, c.width, c.height);
        ASSERT_NE(d, nullptr);
        // A smaller buffer takes the top-left part of the picture.
        Buffer small(c.width / 2, c.height / 2);
        uint32_t length = uint32_t(both.size());
        ASSERT_EQ(d->ops.decode(d, both.data(), &length, &small.pic), kOk);
        // Only the first unit is consumed. The caller advances by `length` to reach the next
        // picture.
        EXPECT_EQ(length, s.units[0].size());
        test::Planes crop = test::pattern(c.width / 2, c.height / 2, 0);
        expect_picture(small.pic, crop, c.width / 2, c.height / 2, "cut");
        // A larger one gets the picture at its top-left and keeps the rest.
        Buffer large(c.width + 64, c.height + 32, 0x11);
        // rest is what follows the consumed first picture, and it is fed back in as a second call.
        uint32_t rest = uint32_t(both.size() - length);
        ASSERT_EQ(d->ops.decode(d, both.data() + length, &rest, &large.pic), kOk);
        EXPECT_EQ(rest, s.units[1].size());
        expect_picture(large.pic, s.pictures[1], c.width, c.height, "inside");
        // These probe one luma byte below the picture (row h+10, column 5) and one to its right
        // (row 10, column w+5). For 320x240 in a 384-wide buffer, the first is index 250*384+5 =
        // 96005. Both must still hold the 0x11 fill.
        EXPECT_EQ(large.pic.y[size_t(c.height + 10) * large.pic.width + 5], 0x11);
        EXPECT_EQ(large.pic.y[size_t(10) * large.pic.width + c.width + 5], 0x11);
        // destroy's result is not checked here.
        d->ops.destroy(d);
    }
}

TEST(VideoDecoderLibrary, DamagedAndEmptyInput) {
    for (const StreamCase& c : kStreams) {
        Decoder* d = make(c.codec, c.width, c.height);
        ASSERT_NE(d, nullptr);
        Buffer buf(c.width, c.height);
        // last_picture reports kErrNoPicture until some decode has produced a picture.
        EXPECT_EQ(d->ops.last_picture(d, 1, &buf.pic), kErrNoPicture) << "nothing decoded yet";
        std::vector<uint8_t> junk(300);
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 + 11);
        uint32_t length = uint32_t(junk.size());
        EXPECT_EQ(d->ops.decode(d, junk.data(), &length, &buf.pic), kErrNoPicture);
        // Bytes that yield no picture are still reported as consumed, so a caller's loop keeps
        // moving forward.
        EXPECT_EQ(length, junk.size()) << "damaged bytes are consumed";
        length = 0;
        // A zero length is an argument error, and length stays 0.
        EXPECT_EQ(d->ops.decode(d, junk.data(), &length, &buf.pic), kErrArgument);
        EXPECT_EQ(length, 0u);
        // A stream that starts mid-way (no headers, no intra picture) still decodes later ones.
        const test::Stream s = test::encode(c.codec, c.width, c.height, 6, 3);
        // Unit 0 is skipped so the decoder starts without its stream headers. Results before the
        // intra unit are not checked, only that every unit is consumed whole.
        for (size_t k = 1; k < s.units.size(); ++k) {
            length = uint32_t(s.units[k].size());
            const int r = d->ops.decode(d, s.units[k].data(), &length, &buf.pic);
            EXPECT_EQ(length, s.units[k].size());
            if (k == 3) {
                EXPECT_EQ(r, kOk) << "the intra picture with its headers";
            }
        }
        // buf was last written by the final unit, so it must match the last coded picture.
        expect_picture(buf.pic, s.pictures.back(), c.width, c.height, "after the intra picture");
        d->ops.destroy(d);
    }
    Decoder* d = nullptr;
    // A nonzero reserved argument is rejected even with a null config_b.
    EXPECT_EQ(gCreateMP4SPDecoder(&d, 0, nullptr, 1), kErrArgument);
    // A null out pointer is rejected as an argument error.
    EXPECT_EQ(gCreateH263Decoder(nullptr, 176, 144, 0), kErrArgument);
}

}  // namespace
}  // namespace cam::vdec
