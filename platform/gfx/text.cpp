// Text on the painter: single lines at a point, and text laid into a rectangle with alignment,
// word breaking and end or path ellipsis.
#include <algorithm>
#include <vector>

#include "painter.h"
#include "pixel.h"

namespace cam::gfx {

namespace {

// Measured with the font like any other text, so its width counts against the line.
constexpr std::string_view kEllipsis = "...";

// One code point of a text: the byte offset of its first byte, its value, and its width in the
// font.
struct CodePoint {
    size_t at = 0;  // byte offset
    char32_t cp = 0;
    int advance = 0;
};

// Code points of a text with their advances (the fonts apply no kerning, so widths add up).
std::vector<CodePoint> code_points(const Font& font, std::string_view text) {
    std::vector<CodePoint> out;
    for (size_t pos = 0; pos < text.size();) {
        size_t at = pos;
        char32_t cp = next_code_point(text, pos);
        // Each advance is measured from the code point's own bytes alone.
        out.push_back({at, cp, font.measure(text.substr(at, pos - at)).width});
    }
    return out;
}

// Scripts written without spaces may break between any two characters.
bool breaks_anywhere(char32_t cp) {
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFF00 && cp <= 0xFFEF);
}

// The ideographic space (U+3000) counts as a space, so it is trimmed at line ends like an ASCII
// one.
bool is_space(char32_t cp) { return cp == ' ' || cp == '\t' || cp == 0x3000; }

// Lines of one paragraph broken to max_width: between words, around characters of scripts
// without spaces, and inside a word that is wider than a line on its own.
void wrap_paragraph(const Font& font, std::string_view para, int max_width, std::vector<std::string>& lines) {
    auto cps = code_points(font, para);
    size_t n = cps.size(), i = 0;
    auto byte_at = [&](size_t k) { return k < n ? cps[k].at : para.size(); };
    // A break is allowed only strictly inside the paragraph: after a space, or on either side of a
    // character that breaks anywhere.
    auto may_break_before = [&](size_t p) {
        return p > 0 && p < n &&
               (is_space(cps[p - 1].cp) || breaks_anywhere(cps[p - 1].cp) || breaks_anywhere(cps[p].cp));
    };
    // An empty paragraph still gives one empty line, so a blank line in the text keeps its height.
    if (n == 0) lines.emplace_back();
    while (i < n) {
        size_t start = i, j = i;
        int width = 0;
        while (j < n && (j == start || width + cps[j].advance <= max_width)) width += cps[j++].advance;
        size_t end = j;
        if (j < n) {
            size_t p = j;
            while (p > start && !may_break_before(p)) --p;
            if (p > start) end = p;
        }
        size_t trimmed = end;
        while (trimmed > start && is_space(cps[trimmed - 1].cp)) --trimmed;
        lines.emplace_back(para.substr(byte_at(start), byte_at(trimmed) - byte_at(start)));
        i = end;
        while (i < n && is_space(cps[i].cp)) ++i;  // a broken line's next line starts at a word
    }
}

// Without word_break the whole text is one line, shortened by fit_text. Otherwise each '\n' ends a
// paragraph and a '\r' before it is dropped.
std::vector<std::string> layout_lines(const Font& font, std::string_view text, int width, const TextFormat& format) {
    std::vector<std::string> lines;
    if (!format.word_break) {
        lines.push_back(fit_text(font, text, width, format.ellipsis));
        return lines;
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view para = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
        if (nl == std::string_view::npos) {
            // A newline at the very end adds no empty line: "a\n" gives just ["a"]. Empty text
            // still gives one empty line.
            if (!para.empty() || lines.empty()) wrap_paragraph(font, para, width, lines);
            break;
        }
        wrap_paragraph(font, para, width, lines);
        start = nl + 1;
    }
    return lines;
}

// The longest prefix of the code points whose width, plus extra, fits max_width.
size_t fitting_prefix(const std::vector<CodePoint>& cps, size_t count, int extra, int max_width) {
    int width = extra;
    size_t k = 0;
    while (k < count && width + cps[k].advance <= max_width) width += cps[k++].advance;
    return k;
}

// Fills a surface rectangle, cut to the clip (both in surface coordinates).
void fill_clipped(Surface& surface, const Rect& r, const Rect& clip, Color c) {
    const Rect v = r.intersect(clip);
    for (int y = v.top; y < v.bottom; ++y) std::fill(surface.row(y) + v.left, surface.row(y) + v.right, c);
}

}  // namespace

std::string fit_text(const Font& font, std::string_view text, int max_width, Ellipsis ellipsis) {
    // When nothing fits, the result is the ellipsis alone.
    if (ellipsis == Ellipsis::None || font.measure(text).width <= max_width) return std::string(text);
    auto cps = code_points(font, text);
    int dots = font.measure(kEllipsis).width;
    // Path ellipsis applies only when the text has a '\' or '/'. The tail keeps the last
    // separator.
    size_t separator = ellipsis == Ellipsis::Path ? text.find_last_of("\\/") : std::string_view::npos;
    if (separator == std::string_view::npos) {
        size_t k = fitting_prefix(cps, cps.size(), dots, max_width);
        return std::string(text.substr(0, k < cps.size() ? cps[k].at : text.size())) + std::string(kEllipsis);
    }
    // Keep the last component whole and as much of the start as fits: "C:\...\file.wav".
    std::string_view tail = text.substr(separator);
    size_t head_count = 0;
    while (head_count < cps.size() && cps[head_count].at < separator) ++head_count;
    size_t k = fitting_prefix(cps, head_count, dots + font.measure(tail).width, max_width);
    return std::string(text.substr(0, cps.empty() || k >= cps.size() ? 0 : cps[k].at)) + std::string(kEllipsis) +
           std::string(tail);
}

// An '&' marks the next code point as the prefix. The '&' is removed, and mark and mark_length
// give its byte offset and length in the output: "&File" gives "File", mark 0, length 1. "&&"
// gives a literal '&'. A later mark replaces an earlier one.
PrefixedText strip_prefix(std::string_view text) {
    PrefixedText out;
    out.text.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        if (text[pos] == '&' && pos + 1 < text.size()) {
            ++pos;
            if (text[pos] != '&') {
                size_t end = pos;
                next_code_point(text, end);
                out.mark = out.text.size();
                out.mark_length = end - pos;
            }
        } else if (text[pos] == '&') {
            break;  // a trailing mark
        }
        size_t end = pos;
        next_code_point(text, end);
        out.text.append(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// Strips the prefix marks first so the '&' characters add no width. The height is the line count
// times line_height.
Size measure_text(const Font& font, std::string_view text, int width, const TextFormat& format) {
    if (format.prefix) {
        TextFormat plain = format;
        plain.prefix = false;
        return measure_text(font, strip_prefix(text).text, width, plain);
    }
    auto lines = layout_lines(font, text, width, format);
    int widest = 0;
    for (const auto& line : lines) widest = std::max(widest, font.measure(line).width);
    return {widest, int(lines.size()) * font.line_height()};
}

// Draws one line with no layout. The glyphs are placed from the baseline (top plus ascent), and
// each glyph box is cut to clip, which is in surface coordinates.
void Painter::draw_text_line(Point top_left, std::string_view text, const Font& font, Color c,
                             std::optional<Color> background, const Rect& clip) {
    if (background) {
        // The background fills the whole line box, so its width is the measured text width.
        fill_clipped(surface_, to_surface(Rect::from_xywh(top_left.x, top_left.y, font.measure(text).width, font.line_height())),
                     clip, *background);
    }
    // origin_ moves top_left into surface coordinates, matching clip.
    int base_x = origin_.x + top_left.x, baseline = origin_.y + top_left.y + font.ascent();
    font.for_each_glyph(text, [&](const GlyphImage& g, int pen) {
        Rect box = Rect::from_xywh(base_x + pen + g.left, baseline - g.top, g.width, g.height);
        Rect v = box.intersect(clip);
        for (int y = v.top; y < v.bottom; ++y) {
            const uint8_t* cov = g.coverage + size_t(y - box.top) * size_t(g.width);
            uint32_t* out = surface_.row(y);
            for (int x = v.left; x < v.right; ++x) {
                uint32_t a = cov[x - box.left];
                // Full coverage writes the colour as is; zero leaves the pixel unchanged; anything
                // else blends by coverage.
                if (a == 255) out[x] = c;
                else if (a != 0) out[x] = blend(out[x], c, a);
            }
        }
    });
}

void Painter::draw_text(Point top_left, std::string_view text, const Font& font, Color c,
                        std::optional<Color> background) {
    draw_text_line(top_left, text, font, c, background, clip_);
}

void Painter::draw_text(const Rect& r, std::string_view text, const Font& font, Color c, const TextFormat& format,
                        std::optional<Color> background) {
    // Lines that run outside r are cut at its edges.
    Rect clip = to_surface(r).intersect(clip_);
    if (clip.empty()) return;
    PrefixedText prefixed;
    if (format.prefix) {
        prefixed = strip_prefix(text);
        text = prefixed.text;
    }
    auto lines = layout_lines(font, text, r.width(), format);
    int lh = font.line_height();
    int total = int(lines.size()) * lh;
    size_t line_start = 0;
    // When the text is taller than r, centring starts above r.top: with a height of 20 and a total
    // of 30, y = top − 5.
    int y = format.valign == VAlign::Top      ? r.top
            : format.valign == VAlign::Center ? r.top + (r.height() - total) / 2
                                              : r.bottom - total;
    for (const auto& line : lines) {
        int w = font.measure(line).width;
        int x = format.align == HAlign::Left ? r.left : format.align == HAlign::Center ? r.left + (r.width() - w) / 2 : r.right - w;
        draw_text_line({x, y}, line, font, c, background, clip);
        if (prefixed.mark != std::string::npos) {
            // The lines are pieces of the text in order (an ellipsis changes them: no underline).
            const size_t at = text.find(line, line_start);
            if (at != std::string_view::npos) {
                line_start = at + line.size();
                if (prefixed.mark >= at && prefixed.mark < line_start) {
                    const size_t in_line = prefixed.mark - at;
                    const int x0 = x + font.measure(line.substr(0, in_line)).width;
                    const int x1 = x + font.measure(line.substr(0, in_line + prefixed.mark_length)).width;
                    // A one-pixel underline, one pixel below the baseline, spanning the marked
                    // code point's width.
                    fill_clipped(surface_, to_surface(Rect{x0, y + font.ascent() + 1, x1, y + font.ascent() + 2}), clip, c);
                    // Clearing the mark makes the underline drawn only once.
                    prefixed.mark = std::string::npos;
                }
            }
        }
        y += lh;
    }
}

}  // namespace cam::gfx
