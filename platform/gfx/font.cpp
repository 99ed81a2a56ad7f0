/*
 * Finds installed fonts for a Windows-style request through fontconfig and renders their glyphs
 * with FreeType. One process-wide FontSystem, shared by every Font, holds fontconfig's
 * initialisation, the FreeType library and a cache of opened faces keyed by file, face index,
 * pixel size and emboldening, all guarded by its single mutex. Font::open turns fontconfig's
 * sorted matches into a fallback chain and takes line metrics from the first face that opens;
 * measuring and drawing decode UTF-8, map each code point to a face and glyph index through the
 * chain, and render glyphs into per-face caches. The free queries list installed fonts without
 * substitution to test for a family or for a language's coverage.
 */
#include "font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace cam::gfx {

namespace {

// Caches are dropped whole when they reach these sizes; the controls draw few distinct texts.
constexpr size_t kMaxGlyphsPerFace = 2048;
// The code-point-to-face map of a font is emptied whole once it holds this many entries.
constexpr size_t kMaxMappedCodePoints = 4096;
// Requested pixel heights are clamped into 1 … this value.
constexpr int kMaxPixelHeight = 1024;

// The image's coverage pointer points into the vector beside it; it is set only once the glyph
// sits in its cache entry.
struct Glyph {
    GlyphImage image;
    std::vector<uint8_t> coverage;
};

// One FreeType face at one pixel size, with the glyphs rendered from it.
struct Face {
    // Null when the file could not be opened or sized; such entries stay cached so the file is not
    // retried.
    FT_Face face = nullptr;
    bool embolden = false;
    std::unordered_map<uint32_t, Glyph> glyphs;
};

// The process's fontconfig and FreeType state. Everything in it is used under `mutex`. Fonts
// share its ownership, so it is finished (FreeType closed, fontconfig's configuration freed) only
// after the last font has gone, whatever the order of static destruction.
class FontSystem {
public:
    // A function-local static, so it is built once even with concurrent first calls; each caller
    // takes a share of ownership.
    static std::shared_ptr<FontSystem> get() {
        static std::shared_ptr<FontSystem> system(new FontSystem);
        return system;
    }

    std::mutex mutex;

    // Callers test this under the lock before any fontconfig or FreeType work.
    bool ready() const { return fc_ready_ && library_ != nullptr; }

    // The face of a font file at a pixel size, opened once; null when FreeType cannot use it.
    Face* face(const std::string& file, int index, int pixel_height, bool embolden) {
        // Emboldening is part of the key, so the same file at the same size may be open twice,
        // once plain and once emboldened.
        auto key = std::make_tuple(file, index, pixel_height, embolden);
        auto it = faces_.find(key);
        if (it != faces_.end()) return it->second.get();
        auto entry = std::make_unique<Face>();
        entry->embolden = embolden;
        if (FT_New_Face(library_, file.c_str(), index, &entry->face) != 0) entry->face = nullptr;
        // A width of 0 makes FreeType take the width from the height.
        if (entry->face && FT_Set_Pixel_Sizes(entry->face, 0, FT_UInt(pixel_height)) != 0) {
            FT_Done_Face(entry->face);
            entry->face = nullptr;
        }
        Face* result = entry->face ? entry.get() : nullptr;
        // The failed entry is cached too, so later requests for the same key return null at once.
        faces_.emplace(key, std::move(entry));
        return result;
    }

private:
    // Private: only get() creates the system.
    FontSystem() {
        fc_ready_ = FcInit() == FcTrue;
        if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    }
public:
    // Faces are closed before the library that created them, and the library before fontconfig is
    // finished.
    ~FontSystem() {
        for (auto& [key, face] : faces_)
            if (face->face) FT_Done_Face(face->face);
        if (library_) FT_Done_FreeType(library_);
        if (fc_ready_) FcFini();
    }

private:

    bool fc_ready_ = false;
    FT_Library library_ = nullptr;
    // Faces are held by unique_ptr, so their addresses stay fixed while fonts keep raw Face
    // pointers to them.
    std::map<std::tuple<std::string, int, int, bool>, std::unique_ptr<Face>> faces_;
};

// Renders one glyph of a face into its cache; null when FreeType fails on it.
const Glyph* render_glyph(Face& face, uint32_t glyph_index) {
    auto it = face.glyphs.find(glyph_index);
    if (it != face.glyphs.end()) return &it->second;
    // Clearing drops every cached glyph of the face, so a GlyphImage handed out earlier becomes
    // invalid.
    if (face.glyphs.size() >= kMaxGlyphsPerFace) face.glyphs.clear();

    FT_GlyphSlot slot = face.face->glyph;
    // Failures are not cached; a glyph that fails is tried again on each use.
    if (FT_Load_Glyph(face.face, glyph_index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) != 0) return nullptr;
    // Synthetic bold applies only to outlines and must happen before rendering turns them into
    // pixels.
    if (face.embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(slot);
    // Embedded bitmap glyphs are already pixels; only outlines are rendered.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return nullptr;

    const FT_Bitmap& bm = slot->bitmap;
    Glyph glyph;
    glyph.image.width = int(bm.width);
    glyph.image.height = int(bm.rows);
    glyph.image.left = slot->bitmap_left;
    glyph.image.top = slot->bitmap_top;
    // The advance is 26.6 fixed point; adding 32 before the shift rounds to the nearest pixel: 453
    // (about 7.08 px) gives 485 >> 6 = 7.
    glyph.image.advance = int((slot->advance.x + 32) >> 6);
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) {
        glyph.image.width = glyph.image.height = 0;  // colour or LCD images: keep the advance only
    }
    glyph.coverage.resize(size_t(glyph.image.width) * size_t(glyph.image.height));
    for (int y = 0; y < glyph.image.height; ++y) {
        // Rows are pitch bytes apart, padding included; the signed product keeps a negative pitch
        // working.
        const uint8_t* src = bm.buffer + ptrdiff_t(y) * bm.pitch;
        uint8_t* dst = glyph.coverage.data() + size_t(y) * size_t(glyph.image.width);
        for (int x = 0; x < glyph.image.width; ++x) {
            // Grey images with fewer levels are scaled to 0–255: with 16 levels, 15 × 255 / 15 =
            // 255. Mono images give full or no coverage per bit.
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                dst[x] = uint8_t(bm.num_grays == 256 ? src[x] : src[x] * 255 / (bm.num_grays - 1));
            else
                dst[x] = (src[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        }
    }
    auto [pos, inserted] = face.glyphs.emplace(glyph_index, std::move(glyph));
    // The pointer is set after the move into the map; map nodes stay put on rehash, so it holds
    // until the cache is cleared.
    pos->second.image.coverage = pos->second.coverage.data();
    return &pos->second;
}

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;
struct ObjectSetDeleter {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
using ObjectSet = std::unique_ptr<FcObjectSet, ObjectSetDeleter>;

// Lists the installed fonts that match the pattern `fill` builds (fontconfig's listing: no
// substitution) and lets `examine` judge them; false when fontconfig is not usable.
bool examine_installed(const std::function<void(FcPattern*)>& fill, const std::function<bool(const FcFontSet&)>& examine) {
    // The local share keeps the system alive until after the lock guard, declared later, has been
    // released.
    std::shared_ptr<FontSystem> system = FontSystem::get();
    std::lock_guard lock(system->mutex);
    if (!system->ready()) return false;
    Pattern pattern(FcPatternCreate());
    // Only family and character coverage are fetched for each listed font.
    ObjectSet objects(FcObjectSetBuild(FC_FAMILY, FC_CHARSET, nullptr));
    if (!pattern || !objects) return false;
    fill(pattern.get());
    FontSet fonts(FcFontList(nullptr, pattern.get(), objects.get()));
    return fonts && examine(*fonts);
}

}  // namespace

// ---- Font -----------------------------------------------------------------------------------------

struct Font::Impl {
    // Each font holds a share of the system, so FreeType and fontconfig outlive every font.
    std::shared_ptr<FontSystem> system = FontSystem::get();
    // One installed font in fontconfig's order of preference for the request.
    struct Fallback {
        std::string file;
        int index = 0;
        FcCharSet* charset = nullptr;  // owned reference
        bool embolden = false;
        // opened tells "not yet tried" apart from "tried and failed", which both leave face null.
        Face* face = nullptr;  // owned by the FontSystem; opened on first use
        bool opened = false;
    };
    std::vector<Fallback> chain;
    int pixel_height = 0;
    // Caches misses too: a code point no face can show maps to a null face.
    std::unordered_map<char32_t, std::pair<Face*, uint32_t>> mapped;

    ~Impl() {
        for (auto& f : chain)
            if (f.charset) FcCharSetDestroy(f.charset);
    }

    Face* open(Fallback& f) {
        if (!f.opened) {
            f.opened = true;
            f.face = system->face(f.file, f.index, pixel_height, f.embolden);
        }
        return f.face;
    }

    // The face and glyph index that show a code point: the first face in the chain that has
    // it, else the first usable face's missing-glyph box.
    std::pair<Face*, uint32_t> lookup(char32_t cp) {
        auto it = mapped.find(cp);
        if (it != mapped.end()) return it->second;
        if (mapped.size() >= kMaxMappedCodePoints) mapped.clear();
        std::pair<Face*, uint32_t> found{nullptr, 0};
        for (auto& f : chain) {
            // The charset says the font claims the character; FT_Get_Char_Index confirms it in the
            // face's own map, where 0 means missing.
            if (!f.charset || !FcCharSetHasChar(f.charset, FcChar32(cp))) continue;
            Face* face = open(f);
            if (!face) continue;
            if (uint32_t index = FT_Get_Char_Index(face->face, FT_ULong(cp))) {
                found = {face, index};
                break;
            }
        }
        // Glyph index 0 is the face's missing-glyph box; when no face opens at all, the null
        // result is cached and callers skip the character.
        if (!found.first)
            for (auto& f : chain)
                if (Face* face = open(f)) {
                    found = {face, 0};
                    break;
                }
        mapped.emplace(cp, found);
        return found;
    }
};

Font::Font(const FontSpec& spec) : spec_(spec), impl_(std::make_unique<Impl>()) {}
Font::~Font() {
    // Impl holds the system's other share, so this copy keeps the mutex alive while impl_ is reset
    // under it.
    std::shared_ptr<FontSystem> system = impl_->system;  // outlives the lock
    std::lock_guard lock(system->mutex);
    impl_.reset();
}

std::shared_ptr<const Font> Font::open(const FontSpec& spec) {
    std::shared_ptr<Font> font;  // declared before the lock: a font given up is destroyed after it
    std::shared_ptr<FontSystem> system = FontSystem::get();
    std::lock_guard lock(system->mutex);
    if (!system->ready()) return nullptr;

    // A height of 0 or below becomes 1 and 5000 becomes 1024; the clamped value is also stored in
    // the font's spec.
    int pixel_height = std::clamp(spec.pixel_height, 1, kMaxPixelHeight);
    Pattern pattern(FcPatternCreate());
    if (!pattern) return nullptr;
    // An empty family asks for fontconfig's generic sans-serif alias.
    std::string family = spec.family.empty() ? std::string("sans-serif") : spec.family;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // The language steers fontconfig toward fonts that cover the character set's script.
    std::string lang(charset_language(spec.charset));
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
    FcPatternAddDouble(pattern.get(), FC_PIXEL_SIZE, pixel_height);
    // The weight is clamped to the OpenType range and converted to fontconfig's scale, e.g. 400
    // becomes FC_WEIGHT_REGULAR and 700 FC_WEIGHT_BOLD.
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(std::clamp(spec.weight, 1, 1000)));
    FcPatternAddInteger(pattern.get(), FC_SLANT, spec.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Configuration rules (aliases such as Arial) go first, then the defaults that sorting relies
    // on.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());

    FcResult result = FcResultNoMatch;
    // Trimming drops fonts that add no characters beyond those sorted before them.
    FontSet sorted(FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
    if (!sorted || sorted->nfont == 0) return nullptr;

    // The constructor is private, so the font is built with new rather than make_shared.
    font.reset(new Font(spec));
    font->spec_.pixel_height = pixel_height;
    Impl& impl = *font->impl_;
    impl.pixel_height = pixel_height;
    for (int i = 0; i < sorted->nfont; ++i) {
        // Merging the request with the match yields render properties such as whether to embolden
        // synthetically.
        Pattern prepared(FcFontRenderPrepare(nullptr, pattern.get(), sorted->fonts[i]));
        if (!prepared) continue;
        FcChar8* file = nullptr;
        FcCharSet* charset = nullptr;
        int index = 0;
        FcBool embolden = FcFalse;
        if (FcPatternGetString(prepared.get(), FC_FILE, 0, &file) != FcResultMatch) continue;
        if (FcPatternGetCharSet(prepared.get(), FC_CHARSET, 0, &charset) != FcResultMatch) continue;
        // Face index and emboldening are optional and default to 0 and false.
        FcPatternGetInteger(prepared.get(), FC_INDEX, 0, &index);
        FcPatternGetBool(prepared.get(), FC_EMBOLDEN, 0, &embolden);
        Impl::Fallback f;
        f.file = reinterpret_cast<const char*>(file);
        f.index = index;
        // The copy adds a reference that outlives the prepared pattern; ~Impl releases it.
        f.charset = FcCharSetCopy(charset);
        f.embolden = embolden == FcTrue;
        impl.chain.push_back(std::move(f));
        // The family name comes from the first font in the chain, even if that face later fails to
        // open.
        if (font->face_family_.empty()) {
            FcChar8* name = nullptr;
            if (FcPatternGetString(prepared.get(), FC_FAMILY, 0, &name) == FcResultMatch)
                font->face_family_ = reinterpret_cast<const char*>(name);
        }
    }
    // Line metrics come from the first face that opens.
    for (auto& f : impl.chain) {
        if (Face* face = impl.open(f)) {
            const FT_Size_Metrics& m = face->face->size->metrics;
            // 26.6 values rounded up to whole pixels: 787 (about 12.3 px) gives (787 + 63) >> 6 =
            // 13; the descender is negative and is negated.
            font->ascent_ = int((m.ascender + 63) >> 6);
            font->descent_ = int((-m.descender + 63) >> 6);
            return font;
        }
    }
    // When no face opens, the half-built font is destroyed after the lock is released, as font is
    // declared before the guard.
    return nullptr;
}

void Font::for_each_glyph(std::string_view utf8, const std::function<void(const GlyphImage&, int)>& draw) const {
    // The lock is held across the draw callbacks, so a callback calling into a font would block on
    // this mutex.
    std::lock_guard lock(impl_->system->mutex);
    int pen = 0;
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = next_code_point(utf8, pos);
        // next_code_point has already advanced pos, so skipping is safe.
        if (cp < 0x20 || cp == 0x7F) continue;  // control characters take no room
        auto [face, index] = impl_->lookup(cp);
        if (!face) continue;
        const Glyph* glyph = render_glyph(*face, index);
        if (!glyph) continue;
        // Empty images, such as spaces or colour glyphs, move the pen without a draw call.
        if (glyph->image.width > 0 && glyph->image.height > 0) draw(glyph->image, pen);
        pen += glyph->image.advance;
    }
}

Size Font::measure(std::string_view utf8) const {
    std::lock_guard lock(impl_->system->mutex);
    int width = 0;
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = next_code_point(utf8, pos);
        if (cp < 0x20 || cp == 0x7F) continue;
        auto [face, index] = impl_->lookup(cp);
        if (!face) continue;
        // Advances come from rendering, so measuring fills the same glyph cache that drawing uses.
        if (const Glyph* glyph = render_glyph(*face, index)) width += glyph->image.advance;
    }
    // The height is the line height whatever the text; an empty string gives width 0.
    return {width, line_height()};
}

// ---- Queries --------------------------------------------------------------------------------------

std::string_view charset_language(Charset charset) {
    switch (charset) {
        case Charset::ShiftJis: return "ja";
        case Charset::Hangul: return "ko";
        case Charset::Gb2312: return "zh-cn";
        case Charset::ChineseBig5: return "zh-tw";
        case Charset::Russian: return "ru";
        case Charset::Ansi:
        case Charset::Default: break;
    }
    return "en";
}

bool family_installed(std::string_view family) {
    // An empty name is refused without querying fontconfig.
    if (family.empty()) return false;
    std::string name(family);
    return examine_installed(
        [&](FcPattern* p) { FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str())); },
        [](const FcFontSet& fonts) { return fonts.nfont > 0; });
}

bool can_show_language(std::string_view language, std::string_view sample_utf8) {
    if (language.empty()) return false;
    std::vector<char32_t> needed;
    for (size_t pos = 0; pos < sample_utf8.size();) {
        size_t start = pos;
        char32_t cp = next_code_point(sample_utf8, pos);
        // Malformed bytes cannot be shown by any font (a real U+FFFD is checked like the rest).
        if (cp == 0xFFFD && sample_utf8.substr(start, 3) != "\xEF\xBF\xBD") return false;
        // Control characters are left out of the coverage test.
        if (cp >= 0x20 && cp != 0x7F) needed.push_back(cp);
    }
    std::string lang(language);
    auto fill = [&](FcPattern* p) {
        if (FcLangSet* langs = FcLangSetCreate()) {
            FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>(lang.c_str()));
            FcPatternAddLangSet(p, FC_LANG, langs);
            FcLangSetDestroy(langs);
        }
    };
    // One font must have the language and every character of the sample.
    auto covers = [&](const FcFontSet& fonts) {
        for (int i = 0; i < fonts.nfont; ++i) {
            FcCharSet* charset = nullptr;
            if (FcPatternGetCharSet(fonts.fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) continue;
            // With an empty sample all_of is true, so any font listed for the language is enough.
            if (std::all_of(needed.begin(), needed.end(),
                            [&](char32_t cp) { return FcCharSetHasChar(charset, FcChar32(cp)); }))
                return true;
        }
        return false;
    };
    return examine_installed(fill, covers);
}

bool can_show_language(Charset charset, std::string_view sample_utf8) {
    return can_show_language(charset_language(charset), sample_utf8);
}

char32_t next_code_point(std::string_view s, size_t& pos) {
    constexpr char32_t kReplacement = 0xFFFD;
    // Precondition: pos < s.size().
    uint8_t b0 = uint8_t(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    // Lead bytes 0x80–0xBF are continuation bytes and start no sequence.
    int length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    // Lead bytes above 0xF4 would encode beyond U+10FFFF; a sequence running past the end is
    // truncated.
    if (length == 0 || b0 > 0xF4 || pos + size_t(length) > s.size()) {
        ++pos;
        return kReplacement;
    }
    // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For C3 A9: (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = b0 & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) {
        uint8_t b = uint8_t(s[pos + size_t(i)]);
        // Advancing by one byte only lets the offending byte start the next sequence.
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Minimum value per length rejects overlong forms: C0 80 decodes to 0, below 0x80, and gives
    // U+FFFD.
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += size_t(length);
    return cp;
}

}  // namespace cam::gfx
