/*
 * Draws a moving test pattern into an RGB buffer and encodes it as an in-memory JPEG with libjpeg,
 * adding a status comment segment and, on request, zero padding. encode_picture runs the whole
 * path: render_pattern fills the pixels, frame_comment builds the comment bytes, and encode calls
 * compress. compress drives libjpeg and turns its errors into a false return through setjmp and
 * longjmp. A picture that must reach a minimum size is encoded twice, first to measure it and then
 * with padding segments for the difference. A libjpeg failure on either pass gives an empty
 * string.
 */
#include "picture.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace cam::sim {
namespace {

// 5 x 7 digits, one byte per row, bit 4 leftmost.
constexpr std::uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

constexpr std::uint8_t kBars[8][3] = {
    {235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
    {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16},
};

// The rectangle is clipped to the picture: the parts outside are skipped, and a rectangle wholly
// outside draws nothing.
void fill(std::vector<std::uint8_t>& rgb, int width, int height, int x0, int y0, int w, int h,
          const std::uint8_t* colour) {
  for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
      std::memcpy(&rgb[(static_cast<std::size_t>(y) * width + x) * 3], colour, 3);
}

// pub must stay the first member: libjpeg keeps only a pointer to it, and error_exit casts that
// pointer back to the whole struct to reach jump.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back into compress.
void error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Keeps libjpeg from printing its messages.
void no_output(j_common_ptr) {}

// Only plain data lives in this frame: longjmp leaves it from inside libjpeg.
bool compress(jpeg_compress_struct* cinfo, ErrorManager* err, const std::uint8_t* rgb, int width,
              int height, int quality, const std::uint8_t* comment, unsigned comment_len,
              std::size_t padding, unsigned char** out, unsigned long* out_len) {
  cinfo->err = jpeg_std_error(&err->pub);
  err->pub.error_exit = error_exit;
  err->pub.output_message = no_output;
  // setjmp returns nonzero when error_exit jumps back here. The compressor is then destroyed and
  // false returned.
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(cinfo);
    return false;
  }
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, out, out_len);
  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  jpeg_write_marker(cinfo, JPEG_COM, comment, comment_len);
  // Static, so the 64 KB of zeros is not placed on the stack.
  static const JOCTET zeros[65533] = {};
  while (padding > 0) {
    unsigned n = static_cast<unsigned>(std::min<std::size_t>(padding, sizeof zeros));
    jpeg_write_marker(cinfo, JPEG_APP0 + 15, zeros, n);
    // Each segment costs its n data bytes plus 4 for the marker and length. 65540 bytes of padding
    // therefore become one full segment of 65537 bytes, then one segment with 3 data bytes.
    padding -= std::min<std::size_t>(padding, n + 4);
  }
  while (cinfo->next_scanline < cinfo->image_height) {
    // const_cast is needed because libjpeg takes mutable rows. The rows are only read.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(cinfo->next_scanline) *
                                                  static_cast<std::size_t>(width) * 3);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

std::string encode(const std::vector<std::uint8_t>& rgb, int width, int height, int quality,
                   const std::array<std::uint8_t, kCommentBytes>& comment, std::size_t padding) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  unsigned char* out = nullptr;
  unsigned long out_len = 0;
  bool ok = compress(&cinfo, &err, rgb.data(), width, height, quality, comment.data(),
                     kCommentBytes, padding, &out, &out_len);
  std::string jpeg;
  if (ok && out) jpeg.assign(reinterpret_cast<const char*>(out), out_len);
  // libjpeg's memory destination allocates the output buffer. It is freed here whether or not
  // compression succeeded, and freeing a null pointer does nothing.
  std::free(out);
  return jpeg;
}

}  // namespace

std::array<std::uint8_t, kCommentBytes> frame_comment(const FrameStatus& status,
                                                      std::uint64_t number) {
  std::array<std::uint8_t, kCommentBytes> c{};
  c[0] = status.status_byte();
  // Stores the low 32 bits of number big-endian: 258 gives 00 00 01 02. Every other byte stays
  // zero.
  for (int i = 0; i < 4; ++i) c[4 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
  c[12] = status.threshold;
  c[13] = status.motion;
  return c;
}

void render_pattern(int width, int height, std::uint64_t number, std::vector<std::uint8_t>& rgb) {
  rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
  // Colour bars moving to the right.
  int step = std::max(1, width / 80);
  // The bars move step pixels per picture and wrap around. At width 320 the step is 4, so picture
  // 10 shifts them by 40 and x=40 gets bar 0.
  int shift = static_cast<int>((number * step) % static_cast<std::uint64_t>(width));
  for (int x = 0; x < width; ++x) {
    // Maps each x to a bar from 0 to 7: at width 320 and shift 40, x=0 gives 280*8/320 = 7.
    int bar = ((x - shift + width) % width) * 8 / width;
    fill(rgb, width, height, x, 0, 1, height, kBars[bar]);
  }
  // A grey square bouncing across the lower half.
  int side = std::max(2, height / 6);
  int span = std::max(1, width - side);
  // pos runs from 0 up to 2*span, and the second half is folded back so the square bounces. At
  // 320x240 the side is 40 and span is 280, and picture 130 gives 1040 mod 560 = 480, folded back
  // to 80.
  int pos = static_cast<int>((number * 2 * step) % (2 * static_cast<std::uint64_t>(span)));
  if (pos > span) pos = 2 * span - pos;
  static const std::uint8_t grey[3] = {128, 128, 128};
  fill(rgb, width, height, pos, height - side - height / 10, side, side, grey);
  // The picture number, white on black, top left.
  std::string digits = std::to_string(number);
  // At height 240 the scale is 5: each digit takes 30 pixels across (5 columns plus a one-column
  // gap) and 35 down, inside a 10-pixel black margin.
  int scale = std::max(1, height / 48);
  int margin = scale * 2;
  static const std::uint8_t black[3] = {0, 0, 0};
  static const std::uint8_t white[3] = {255, 255, 255};
  fill(rgb, width, height, 0, 0, margin * 2 + static_cast<int>(digits.size()) * 6 * scale,
       margin * 2 + 7 * scale, black);
  for (std::size_t d = 0; d < digits.size(); ++d) {
    // to_string of an unsigned number yields only '0'..'9', so the index stays within the table.
    const std::uint8_t* glyph = kDigits[digits[d] - '0'];
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (glyph[row] & (0x10 >> col))
          fill(rgb, width, height, margin + (static_cast<int>(d) * 6 + col) * scale,
               margin + row * scale, scale, scale, white);
  }
}

std::string encode_picture(int width, int height, std::uint64_t number, const FrameStatus& status,
                           int quality, std::size_t pad_to) {
  std::vector<std::uint8_t> rgb;
  render_pattern(width, height, number, rgb);
  auto comment = frame_comment(status, number);
  std::string jpeg = encode(rgb, width, height, quality, comment, 0);
  // The first pass measures the picture. A 20000-byte picture with pad_to 700000 is encoded again
  // with 680000 bytes of padding, and an empty first result is returned as is.
  if (jpeg.empty() || pad_to <= jpeg.size()) return jpeg;
  return encode(rgb, width, height, quality, comment, pad_to - jpeg.size());
}

}  // namespace cam::sim
