#pragma once
// The audio control's button pictures, drawn by us: a speaker (listen), a microphone (talk), each
// released and pressed, and a bell for the alarm-sound settings. All 25 x 20 pixels with a raised
// (released) or sunken (pressed) button face; a pressed picture shows its symbol lit in green.
//
// Plain functions; any thread.
#include "platform/gfx/surface.h"

namespace cam::audio {

inline constexpr int kBitmapWidth = 25;
inline constexpr int kBitmapHeight = 20;

// The pictures' resource ids.
enum : int {
    kBitmapListen = 202,
    kBitmapListenPressed = 203,
    kBitmapTalk = 204,
    kBitmapTalkPressed = 205,
    kBitmapSettings = 210,
};

// The picture with that id; an empty surface for an id that is none of the above.
gfx::Surface load_bitmap(int id);

// The same picture as a disabled button shows it: light greys only.
gfx::Surface greyed(const gfx::Surface& picture);

}  // namespace cam::audio
