// Pixel checks for pictures that came over a live stream: "undamaged" means equal (within JPEG
// loss) to what the sender drew, "moving" means that later pictures differ from earlier ones.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/gfx/bitmap.h"
#include "sim/picture.h"
#include "viewer/frame_image.h"
#include "viewer/stream_buffer.h"
#include "viewer/stream_session.h"

namespace cam::viewer::test {

struct ReceivedPicture {
    std::vector<uint8_t> frame;
    std::unique_ptr<gfx::Bitmap> image;
};

// Pumps the session as the control's timer would until n frames were cut (decoded or not).
inline std::vector<ReceivedPicture> receive_pictures(StreamSession& session, StreamBuffer& buffer, int n) {
    std::vector<ReceivedPicture> pictures;
    for (int i = 0; i < 5000 && int(pictures.size()) < n; ++i) {
        const int got = session.receive();
        if (got > 0 && buffer.take_received(size_t(got)) == StreamBuffer::Take::Frame) {
            ReceivedPicture p;
            p.frame.assign(buffer.frame(), buffer.frame() + buffer.frame_length());
            p.image = decode_frame(buffer.frame(), size_t(buffer.frame_length())).image;
            buffer.set_frame_ready(false);
            pictures.push_back(std::move(p));
        } else if (got == 0) {
            break;
        } else if (got < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return pictures;
}

// The picture number the simulator writes into its JPEG comment, or -1.
inline int64_t sim_picture_number(const std::vector<uint8_t>& frame) {
    for (size_t i = 0; i + 12 < frame.size(); ++i)
        if (frame[i] == 0xFF && frame[i + 1] == 0xFE)
            return int64_t(frame[i + 8]) << 24 | frame[i + 9] << 16 | frame[i + 10] << 8 | frame[i + 11];
    return -1;
}

// Mean absolute difference per colour sample of two pictures of one size (255 when they differ
// in size or format).
inline double picture_difference(const gfx::Bitmap& a, const gfx::Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.format() != b.format()) return 255;
    double sum = 0;
    size_t count = 0;
    for (int y = 0; y < a.height(); ++y) {
        auto ra = a.scanline(y), rb = b.scanline(y);
        for (size_t i = 0; i < ra.size(); ++i) sum += std::abs(int(ra[i]) - int(rb[i]));
        count += ra.size();
    }
    return count ? sum / double(count) : 255;
}

// The simulator's pattern for a picture number, as a BGR bitmap like the decoder's.
inline std::unique_ptr<gfx::Bitmap> sim_pattern(int width, int height, uint64_t number) {
    std::vector<uint8_t> rgb;
    sim::render_pattern(width, height, number, rgb);
    auto bitmap = gfx::Bitmap::create(width, height, gfx::PixelFormat::Bgr24);
    for (int y = 0; y < height; ++y) {
        auto row = bitmap->scanline(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + size_t(c)] = rgb[(size_t(y) * width + x) * 3 + 2 - c];
    }
    return bitmap;
}

// Every picture decodes, matches the simulator's pattern for its number (JPEG loss only), and
// the numbers rise: the stream moves and nothing in it was damaged.
inline void expect_sim_pictures_whole_and_moving(const std::vector<ReceivedPicture>& pictures, int width,
                                                 int height) {
    int64_t last = -1;
    for (const ReceivedPicture& p : pictures) {
        ASSERT_TRUE(p.image) << "a picture did not decode";
        const int64_t number = sim_picture_number(p.frame);
        ASSERT_GT(number, last) << "pictures out of order or repeated";
        last = number;
        EXPECT_LT(picture_difference(*p.image, *sim_pattern(width, height, uint64_t(number))), 8.0)
            << "picture " << number << " damaged";
    }
    if (pictures.size() >= 2) {
        EXPECT_GT(picture_difference(*pictures.front().image, *pictures.back().image), 1.0) << "not moving";
    }
}

}  // namespace cam::viewer::test
