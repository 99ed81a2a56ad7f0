#pragma once
// What the host's page draws with (placeholders of controls, frame panels): one sans-serif face
// in a few sizes, and its colours. Dialogs come from the widgets layer.
#include <memory>

#include "platform/gfx/font.h"
#include "platform/gfx/geometry.h"

namespace cam::host {

// The host's font at a pixel height, opened once; null when no font can be opened (text is then
// left out).
std::shared_ptr<const gfx::Font> ui_font(int pixel_height, bool bold = false);

inline constexpr gfx::Color kPageBackground = gfx::rgb(255, 255, 255);
inline constexpr gfx::Color kText = gfx::rgb(0, 0, 0);
inline constexpr gfx::Color kBorder = gfx::rgb(160, 160, 160);
inline constexpr gfx::Color kPanelHeader = gfx::rgb(64, 96, 160);
inline constexpr gfx::Color kPanelHeaderText = gfx::rgb(255, 255, 255);
inline constexpr gfx::Color kPlaceholder = gfx::rgb(224, 224, 224);
inline constexpr gfx::Color kPlaceholderText = gfx::rgb(160, 0, 0);

}  // namespace cam::host
