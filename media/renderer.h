#pragma once
// The renderer: the MPEG-4 player's video frame output. The video decoder decodes into its 4:2:0
// picture buffer and tells it to draw; each draw converts the picture to a 24-bit bitmap (the
// integer BT.601 formula below), picks the source rectangle (the whole picture, or a digitally
// zoomed part that glides toward the target centre, kept inside the picture) and stretches it
// over the whole client area of the video window, with the magnification as red text when asked.
//
// Threads: CreateRenderer and destroy run on the streaming engine's thread; get_picture_buffer and
// draw on the streaming library's decoding thread (serialised by the video decoder's mutex);
// set_param / get_param for zoom, centre and text come from the control's thread (plain atomic
// words). Drawing goes through the window layer's DrawScope, so it works from any thread and
// headless.
#include <cstddef>
#include <cstdint>

#include "media/frame_output.h"
#include "platform/window/window.h"

namespace cam::media {

// The render parameter block the streaming engine builds for a video stream. The drawing uses
// only the source rectangle; the rest is carried as it is.
struct RenderParams {
    uint32_t one = 1;
    uint32_t zero = 0;
    uint16_t width = 0, height = 0;
    uint16_t src_x = 0, src_y = 0, src_width = 0, src_height = 0;
    uint16_t dst_x = 0, dst_y = 0, dst_width = 0, dst_height = 0;
    uint32_t window = 0;  // win::Handle
};

// The block for a picture of width x height drawn into `window`.
RenderParams MakeRenderParams(uint16_t width, uint16_t height, win::Handle window);

// set_param / get_param ids.
inline constexpr uint32_t kRenderSetParams = 3;     // set: value -> RenderParamsChange
inline constexpr uint32_t kRenderPause = 5;         // set: sent by the decoder's pause/play (ignored)
inline constexpr uint32_t kRenderParams = 0xFF01;   // get: out -> const RenderParams* (address)
inline constexpr uint32_t kRenderHeight = 0xFF02;   // get: uint32_t picture height
inline constexpr uint32_t kRenderWidth = 0xFF03;    // get: uint32_t picture width
inline constexpr uint32_t kRenderFrames = 0xFF04;   // get: uint32_t frames drawn
inline constexpr uint32_t kRenderZoomIn = 0xFF05;   // set: zoom += value, at most 1000
inline constexpr uint32_t kRenderZoomOut = 0xFF06;  // set: zoom += value, below 101 becomes 100
inline constexpr uint32_t kRenderCentre = 0xFF08;   // set: value -> int32_t[2]; get: int32_t[2] target x, y (%)
inline constexpr uint32_t kRenderZoom = 0xFF09;     // get: uint32_t zoom in percent (100..1000)
inline constexpr uint32_t kRenderSize = 0xFF10;     // get: uint32_t[2] picture width, height
inline constexpr uint32_t kRenderZoomText = 0xFF11; // set: show the zoom text when value != 0

// set_param(kRenderSetParams) takes the address of this record.
struct RenderParamsChange {
    const RenderParams* block = nullptr;
    uint16_t width = 0, height = 0;
};

// 0 and *out set, or kErrNoMemory (nothing left allocated). The picture size is rounded down to
// even sides (the 4:2:0 planes); sides of 2 to 4096, kErrBadArgument otherwise.
int CreateRenderer(const RenderParams* block, win::Handle window, int width, int height, VideoOutput** out);

// "x1.5": the zoom text of a magnification in percent.
void ZoomText(uint32_t zoom, char out[8]);

// 4:2:0 planes to 24-bit blue-green-red rows (row 0 of the picture at `bgr`, rows `stride` bytes
// apart; a negative stride for bottom-up bitmaps), for each 2x2 block with d = Cb - 128,
// e = Cr - 128: B = Y + ((d*30397 + 8192) >> 14), G = Y - ((e*7671 + d*3072 + 8192) >> 14),
// R = Y + ((e*25802 + 8192) >> 14), each clamped to 0..255. Width and height even.
void ConvertPicture(const PictureBuffer& picture, uint8_t* bgr, ptrdiff_t stride);
// The same with the plain per-pixel loop (what the fast path is checked against).
void ConvertPictureScalar(const PictureBuffer& picture, uint8_t* bgr, ptrdiff_t stride);
// The same formula for a part of the picture (inside it) into 0x00RRGGBB pixels: the part's top
// row at `out`, rows `stride` bytes apart. A draw at the picture's own scale writes the window
// surface this way, without the bitmap in between.
void ConvertToXrgb(const PictureBuffer& picture, const gfx::Rect& part, uint32_t* out, ptrdiff_t stride);
// A part of the picture into blue-green-red rows (a zoomed draw converts only what it shows).
void ConvertToBgr(const PictureBuffer& picture, const gfx::Rect& part, uint8_t* out, ptrdiff_t stride);

}  // namespace cam::media
