// The pictures the simulated camera sends: a moving test pattern with the picture number drawn in,
// JPEG-encoded with libjpeg, carrying the camera's status comment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim.h"

namespace cam::sim {

// The comment segment's data (after FF FE and the two length bytes): byte 0 is segment byte 4
// (status bits), bytes 4..7 the picture number (big-endian), bytes 12 and 13 are segment bytes 16
// and 17 (threshold and motion level).
constexpr std::size_t kCommentBytes = 14;
std::array<std::uint8_t, kCommentBytes> frame_comment(const FrameStatus& status,
                                                      std::uint64_t number);

// RGB rows, top first, width * height * 3 bytes.
void render_pattern(int width, int height, std::uint64_t number, std::vector<std::uint8_t>& rgb);

// A baseline JPEG: SOI, JFIF, the comment segment, then (when pad_to is larger than the picture)
// application segments of zeros until the JPEG is at least pad_to bytes, then the picture.
// Empty when libjpeg fails.
std::string encode_picture(int width, int height, std::uint64_t number, const FrameStatus& status,
                           int quality, std::size_t pad_to = 0);

}  // namespace cam::sim
