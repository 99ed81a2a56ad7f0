#pragma once
// Fonts chosen as the Windows code asks for them (face name, character set, pixel height,
// weight) and found among the installed fonts through fontconfig; glyphs come from FreeType.
// A font carries a fallback chain, so a character its first face lacks is taken from the next
// installed face that has it. Every call is thread-safe (one lock over fontconfig, FreeType and
// the caches).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "geometry.h"

namespace cam::gfx {

// The Windows character sets the controls ask for (the LOGFONT lfCharSet values).
enum class Charset : uint8_t {
    Ansi = 0,
    Default = 1,
    ShiftJis = 128,
    Hangul = 129,
    Gb2312 = 134,
    ChineseBig5 = 136,
    Russian = 204,
};

// The language a character set stands for, as fontconfig names it ("en", "ja", "ko", "zh-cn",
// "zh-tw", "ru").
std::string_view charset_language(Charset charset);

struct FontSpec {
    std::string family = "Arial";
    Charset charset = Charset::Ansi;
    int pixel_height = 13;  // character height (em size) in pixels, as a negative lfHeight
    int weight = 400;       // 100 … 900, 400 normal, 700 bold
    bool italic = false;
};

// One rendered glyph: 8-bit coverage, width × height, rows top-down. left and top place the
// image relative to the pen position on the baseline (top counts upwards).
struct GlyphImage {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    int advance = 0;
    const uint8_t* coverage = nullptr;
};

class Font {
public:
    // Null when no installed font can be opened at all.
    static std::shared_ptr<const Font> open(const FontSpec& spec);

    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const FontSpec& spec() const { return spec_; }
    // Family name of the face used first (after fontconfig's substitution, e.g. "Liberation Sans"
    // for "Arial").
    const std::string& face_family() const { return face_family_; }
    int ascent() const { return ascent_; }
    int descent() const { return descent_; }
    int line_height() const { return ascent_ + descent_; }

    // Width of one line of UTF-8 text (line feeds are not interpreted) and the line height.
    Size measure(std::string_view utf8) const;
    // Calls draw for each glyph of one line, with the pen's x offset from the start of the line.
    // Invalid UTF-8 shows as U+FFFD. Glyph images are valid only during the call, and draw must
    // not call into any font (the font lock is held).
    void for_each_glyph(std::string_view utf8, const std::function<void(const GlyphImage&, int pen_x)>& draw) const;

    struct Impl;

private:
    explicit Font(const FontSpec& spec);
    FontSpec spec_;
    std::string face_family_;
    int ascent_ = 0;
    int descent_ = 0;
    std::unique_ptr<Impl> impl_;
};

// True when a font of exactly this family is installed (no substitution: "Arial" is an alias
// here and is not installed; "Liberation Sans" is).
bool family_installed(std::string_view family);

// True only when one installed font covers the language (fontconfig's orthography for it) and
// every character of the sample text. Control characters in the sample are ignored.
bool can_show_language(std::string_view language, std::string_view sample_utf8);
bool can_show_language(Charset charset, std::string_view sample_utf8);

// Decodes the UTF-8 code point at pos and advances pos; malformed or truncated sequences,
// overlong forms and surrogates give U+FFFD and advance by one byte.
char32_t next_code_point(std::string_view utf8, size_t& pos);

}  // namespace cam::gfx
