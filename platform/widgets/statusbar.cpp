// The status bar: a strip along the bottom of its parent, divided into parts by their right
// edges (-1 runs to the right end). Each part has a text and may have an icon at its left; a text
// that begins with a tab is centred, the text after a second tab is right-aligned. Parts have a
// thin sunken border unless their text was set with SBT_NOBORDERS (SBT_POPOUT: raised).
//
// The bar places itself at the bottom of the parent's client area, as wide as it, when created,
// when its font changes and whenever it gets WM_SIZE (the parent passes its own on). Its height
// is the font's line height + 4, at least the minimum height.
#include <algorithm>

#include "platform/widgets/control.h"

namespace cam::widgets::detail {
namespace {

constexpr size_t kMaxParts = 256;
constexpr size_t kMaxText = 0xFFFF;  // SB_GETTEXTLENGTH reports the length in a 16-bit word
constexpr int kTopBorder = 2;
constexpr int kPad = 2;

class StatusBarControl : public Control {
    struct Part {
        int right = -1;
        std::string text;
        int flags = 0;
        Icon icon;
    };

    int bar_height() const {
        const gfx::Font* f = font();
        return std::max(min_height_, (f ? f->line_height() : 13) + 4);
    }

    void place() {
        const Handle parent = win::get_parent(handle_);
        if (!parent) return;
        const gfx::Rect pc = win::get_client_rect(parent);
        const int h = bar_height();
        win::move_window(handle_, {0, pc.bottom - h, pc.right, pc.bottom});
    }

    gfx::Rect part_rect(size_t i) const {
        const gfx::Rect c = client();
        const int left = i == 0 ? 0 : std::min(c.right, parts_[i - 1].right < 0 ? c.right : parts_[i - 1].right);
        const int right = parts_[i].right < 0 ? c.right : std::min(c.right, parts_[i].right);
        return {left, kTopBorder, std::max(left, right), c.bottom};
    }

    LResult on_message(uint32_t msg, WParam wp, LParam lp) override {
        switch (msg) {
        case win::WM_CREATE:
            place();
            return 0;
        case win::WM_SIZE:
            place();
            return 0;
        case WM_SETFONT:
            place();
            return 0;
        case SB_SETMINHEIGHT:
            min_height_ = std::clamp(int(wp), 0, 1000);
            place();
            return 0;
        case SB_SETPARTS: {
            const size_t n = size_t(wp);
            const int* edges = reinterpret_cast<const int*>(lp);
            if (n == 0 || n > kMaxParts || !edges) return 0;
            parts_.resize(n);
            for (size_t i = 0; i < n; ++i) parts_[i].right = edges[i];
            redraw();
            return 1;
        }
        case SB_GETPARTS: {
            int* out = reinterpret_cast<int*>(lp);
            if (out)
                for (size_t i = 0; i < std::min(size_t(wp), parts_.size()); ++i) out[i] = parts_[i].right;
            return LResult(parts_.size());
        }
        case SB_SETTEXT: {
            const size_t i = size_t(wp & 0xFF);
            if (i >= parts_.size()) return 0;
            const char* s = reinterpret_cast<const char*>(lp);
            std::string text = s ? s : "";
            parts_[i].text = cam::text::cut_to_bytes(text, kMaxText);
            parts_[i].flags = int(wp & ~WParam(0xFF));
            win::invalidate(handle_, part_rect(i), false);
            return 1;
        }
        case SB_GETTEXTLENGTH:
        case SB_GETTEXT: {
            const size_t i = size_t(wp & 0xFF);
            if (i >= parts_.size()) return 0;
            const Part& part = parts_[i];
            if (msg == SB_GETTEXT && lp) {
                char* out = reinterpret_cast<char*>(lp);
                std::copy(part.text.begin(), part.text.end(), out);
                out[part.text.size()] = '\0';
            }
            return LResult(win::make_wparam(int(part.text.size()), part.flags));
        }
        case kGetItemText:
            if (size_t(wp) >= parts_.size()) return 0;
            *reinterpret_cast<std::string*>(lp) = parts_[size_t(wp)].text;
            return 1;
        case SB_SETICON: {
            const size_t i = size_t(wp);
            if (i >= parts_.size()) return 0;
            const Icon* icon = reinterpret_cast<const Icon*>(lp);
            parts_[i].icon = icon && !icon->empty() ? *icon : Icon{};
            win::invalidate(handle_, part_rect(i), false);
            return 1;
        }
        case SB_GETRECT:
            if (size_t(wp) >= parts_.size()) return 0;
            if (lp) *reinterpret_cast<gfx::Rect*>(lp) = part_rect(size_t(wp));
            return 1;
        case SB_SETBKCOLOR: {
            const LResult old = background_ ? LResult(*background_) : LResult(0xFF000000);  // CLR_DEFAULT
            background_ = gfx::Color(lp) & 0xFFFFFF;
            redraw();
            return old;
        }
        default:
            return Control::on_message(msg, wp, lp);
        }
    }

    void paint(gfx::Painter& p) override {
        p.fill_rect(client(), background_.value_or(kFaceColor));
        const gfx::Font* f = font();
        for (size_t i = 0; i < parts_.size(); ++i) {
            const Part& part = parts_[i];
            gfx::Rect r = part_rect(i);
            if (r.empty()) continue;
            if (!(part.flags & SBT_NOBORDERS)) r = draw_edge(p, r, part.flags & SBT_POPOUT ? Edge::ThinRaised : Edge::ThinSunken);
            gfx::Painter clip = p;
            clip.add_clip_rect(r);
            int left = r.left + kPad;
            if (!part.icon.empty()) {
                const int y = r.top + (r.height() - part.icon.height) / 2;
                clip.draw_argb({left, y}, {part.icon.width, part.icon.height}, part.icon.argb);
                left += part.icon.width + kPad;
            }
            if (!f || part.text.empty()) continue;
            // Up to three pieces: left, centred (after a tab), right-aligned (after a second tab).
            const gfx::Rect text_rect{left, r.top, r.right - kPad, r.bottom};
            static constexpr gfx::HAlign kAligns[] = {gfx::HAlign::Left, gfx::HAlign::Center, gfx::HAlign::Right};
            size_t start = 0;
            for (int piece = 0; piece < 3 && start <= part.text.size(); ++piece) {
                size_t tab = piece < 2 ? part.text.find('\t', start) : std::string::npos;
                const std::string_view s = std::string_view(part.text).substr(start, tab == std::string::npos ? std::string::npos : tab - start);
                if (!s.empty())
                    clip.draw_text(text_rect, s, *f, kTextColor, {kAligns[piece], gfx::VAlign::Center});
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
        }
    }

    std::vector<Part> parts_ = std::vector<Part>(1);
    int min_height_ = 0;
    std::optional<gfx::Color> background_;
};

}  // namespace

std::shared_ptr<Control> make_statusbar() { return std::make_shared<StatusBarControl>(); }

}  // namespace cam::widgets::detail
