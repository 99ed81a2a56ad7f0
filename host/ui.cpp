#include "host/ui.h"

#include <map>
#include <mutex>
#include <utility>

namespace cam::host {

std::shared_ptr<const gfx::Font> ui_font(int pixel_height, bool bold) {
    static std::mutex mutex;
    // Fonts share the font library's state, so this cache may go at exit in any order.
    static std::map<std::pair<int, bool>, std::shared_ptr<const gfx::Font>> fonts;
    std::lock_guard lock(mutex);
    auto& font = fonts[{pixel_height, bold}];
    if (!font) {
        gfx::FontSpec spec;
        spec.family = "DejaVu Sans";
        spec.pixel_height = pixel_height;
        spec.weight = bold ? 700 : 400;
        font = gfx::Font::open(spec);
    }
    return font;
}

}  // namespace cam::host
