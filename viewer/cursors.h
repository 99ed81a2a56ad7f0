#pragma once
// The live picture's zoom cursors, drawn for this control: a magnifying glass, plain (steady,
// resource 201), with a plus (zooming in, 202) or with a minus (zooming out, 203).
#include "platform/window/window.h"

namespace cam::viewer {

enum class ZoomCursor { Steady = 201, In = 202, Out = 203 };

// The 32 x 32 cursor image for the resource id; its hot spot is the glass's centre.
win::Cursor make_zoom_cursor(ZoomCursor which);

// The three cursors, made once per control.
struct ZoomCursors {
    win::Cursor steady = make_zoom_cursor(ZoomCursor::Steady);
    win::Cursor in = make_zoom_cursor(ZoomCursor::In);
    win::Cursor out = make_zoom_cursor(ZoomCursor::Out);

    // The cursor for a zoom speed: in while positive, out while negative, steady at 0.
    const win::Cursor& for_speed(double speed) const { return speed > 0 ? in : speed < 0 ? out : steady; }
};

}  // namespace cam::viewer
