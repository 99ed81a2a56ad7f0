#pragma once
// Dialogs laid out in pixels: what templates (after conversion from dialog units), message boxes
// and the built-in file dialog are made of.
#include <string>
#include <vector>

#include "platform/widgets/control.h"

namespace cam::widgets::detail {

struct PixelDialog {
    std::string title;
    gfx::Rect rect;  // in the parent for a child dialog; only the size counts otherwise
    uint32_t style = 0;
    uint32_t ex_style = 0;
    FontRef font;
    gfx::Size base_units{4, 8};
    std::vector<ControlSpec> items;  // parent and font are filled in
};

// Creates the window (hidden when modal), its controls, and sends WM_INITDIALOG.
Handle create_pixel_dialog(const PixelDialog& d, Handle parent, DialogProc proc, LParam init, bool modal);
// Runs the modal loop of a dialog made with modal = true, with the owner's top-level window
// disabled, then destroys the dialog. Returns end_dialog's result (0 on WM_QUIT).
intptr_t run_modal(Handle dialog, Handle owner);

// The first tab stop (the checked radio button of its group when it is one).
Handle first_tab_item(Handle dialog);

}  // namespace cam::widgets::detail
