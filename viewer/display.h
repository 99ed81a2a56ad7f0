#pragma once
// Painting the live picture: the latest frame decoded and stretched to the display size the page
// set, through the digital zoom's visible window; the "x%2.1f" zoom caption; the two-level meter
// of the motion-detect setting mode; and, before the first picture, the status text
// ("Connecting..." or the session's error code) on white.
//
// One drawing path on our painter: the visible window is stretched nearest-pixel while the stream
// runs, and the whole picture with the halftone filter once the stream has ended.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/gfx.h"
#include "viewer/camera_control.h"
#include "viewer/digital_zoom.h"
#include "viewer/stream_buffer.h"

namespace cam::viewer {

inline constexpr const char* kConnectingText = "Connecting...";

// "x%2.1f": the caption of a zoom value.
std::string zoom_caption(double zoom);
// " Error Code(%lx / %d)\n": the status text of a failed session.
std::string error_text(uint32_t bits, int32_t code);

// The meter's colours (0x00RRGGBB).
inline constexpr gfx::Color kMeterBase = gfx::rgb(0x00, 0xA0, 0x7E);
inline constexpr gfx::Color kMeterAbove = gfx::rgb(0x2D, 0xFF, 0x3C);
inline constexpr gfx::Color kMeterOver = gfx::rgb(0xFF, 0x00, 0x00);
inline constexpr gfx::Color kMeterRest = gfx::rgb(0xED, 0xA7, 0x9F);
inline constexpr gfx::Color kCaptionColor = gfx::rgb(0xFF, 0x00, 0x00);

// Draws the meter for levels h (first) and l (second), 0..20, at left + 40 .. left + 280,
// top + 200 .. top + 220 of `bounds`, 12 pixels per level unit.
void draw_meter(gfx::Painter& painter, const gfx::Rect& bounds, int h, int l);

class Display {
public:
    Display();

    // The page's ImageWidth x ImageHeight.
    void set_size(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }

    // Decodes the waiting frame (frame-ready) into the current picture and tells the resolution
    // switch. False when the frame was unusable; the previous picture stays. At zoom 1.0 a
    // picture at least twice the display size each way is decoded smaller (by 1/2, 1/4 or 1/8,
    // still covering the display); once the zoom moves, the next frame is decoded whole.
    bool decode_waiting(StreamBuffer& buffer, ResolutionSwitch& resolution);

    // A paint's decode and draw in one: decode_waiting, then draw_picture. When the decoder makes
    // the picture at the display size, unzoomed, and this paint may touch all of it, it writes it
    // onto the window itself (same pixels, written once) and the frame is kept to draw it again
    // from. A frame that fails half way has the previous picture drawn back over its rows, and
    // gives false.
    bool decode_and_draw(StreamBuffer& buffer, ResolutionSwitch& resolution, gfx::Painter& painter,
                         const gfx::Rect& bounds, bool ended);

    // Draws the current picture at the top left of `bounds`: the visible window of the zoom
    // stretched to the display size (the whole picture, smoothed, once `ended`), the caption while
    // its countdown runs and the meter when both levels are below 128. False without a picture.
    bool draw_picture(gfx::Painter& painter, const gfx::Rect& bounds, bool ended);

    // Fills `bounds` white and writes the status text into it, word-wrapped: the error code when
    // `error_bits` is non-zero (remembered as the last error bits drawn), else "Connecting...".
    void draw_status(gfx::Painter& painter, const gfx::Rect& bounds, uint32_t error_bits, int32_t error_code);

    // The decoded picture, which may be a 1/scale of the picture itself; everything that counts
    // in picture pixels (clicks, zoom, resolution switch) uses image_width() and image_height(),
    // the picture's own size. A picture that went only onto the window is decoded again from its
    // frame when asked for.
    bool has_picture() const { return image_ || on_window_only_; }
    const gfx::Bitmap* image();
    int image_width() const { return has_picture() ? picture_.width : 0; }
    int image_height() const { return has_picture() ? picture_.height : 0; }
    int image_scale() const { return has_picture() ? scale_ : 0; }
    uint32_t last_error_bits() const { return last_error_bits_; }
    int frames() const { return frames_; }

    DigitalZoom zoom;
    // The meter levels and status flags of the latest frame's comment (255: no meter).
    FrameComment comment;
    bool shown_once = false;

private:
    const gfx::Font* font();
    bool decode(StreamBuffer& buffer, ResolutionSwitch& resolution, gfx::Painter* painter, const gfx::Rect& bounds,
                bool ended, bool& drawn_through);
    bool draw(gfx::Painter& painter, const gfx::Rect& bounds, bool ended, bool picture_drawn);

    int width_ = 320;
    int height_ = 240;
    std::unique_ptr<gfx::Bitmap> image_;
    std::unique_ptr<gfx::Bitmap> spare_;  // the picture before, decoded over by the next frame
    // The current picture went straight onto the window: image_ is empty and the picture's frame
    // is kept here, to be decoded again should a repaint, the zoom or a click need its pixels.
    bool on_window_only_ = false;
    std::vector<uint8_t> kept_frame_;
    gfx::Size kept_fit_;                  // the size it was decoded for
    gfx::Size picture_;                   // image_'s picture at its own size
    int scale_ = 1;                       // image_ is 1/scale_ of it each way
    uint32_t last_error_bits_ = 0;
    int caption_top_ = -1;
    int frames_ = 0;  // decoded frames, modulo 10,000
    std::shared_ptr<const gfx::Font> font_;
};

}  // namespace cam::viewer
