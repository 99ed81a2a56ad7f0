#pragma once
// PNG files of a Surface: headless snapshots are written with write_png, tests read them back.
#include <optional>
#include <string>

#include "surface.h"

namespace cam::gfx {

// Writes the surface as an 8-bit RGB PNG. False when the surface is empty or the file cannot be
// written (a half-written file is removed).
bool write_png(const Surface& surface, const std::string& path);

// Reads a PNG of any colour type and depth into a Surface (alpha is dropped). Empty when the
// file is missing, not a PNG, damaged, or larger than 16384 pixels on a side.
std::optional<Surface> read_png(const std::string& path);

}  // namespace cam::gfx
