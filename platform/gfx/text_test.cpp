/*
 * Tests the gfx text layer: opening fonts by family and charset, checking whether installed fonts
 * can show a language, drawing text at a point or aligned in a rectangle, fitting text with
 * ellipses, word wrapping, prefix marks, UTF-8 decoding and use from several threads. Most drawing
 * checks paint onto a white Surface and compare the bounding box of changed pixels, from ink(),
 * with an expected rectangle or with a second drawing at a computed point. Checks that need a font
 * to be installed test coverage first, through can_show_language or fontconfig directly, and skip
 * instead of failing when it is missing.
 */
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/gfx/gfx.h"

namespace cam::gfx {
namespace {

constexpr Color kBack = 0xFFFFFF;

// Bounding box of the pixels that differ from the background (empty when none).
Rect ink(const Surface& s) {
    // Each differing pixel is united in as a one-pixel rect, so pixels (3,4) and (5,4) give
    // {3,4,6,5}; with no differing pixel the default Rect comes back, which the tests check with
    // empty().
    Rect box;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (s.pixel(x, y) != kBack) box = box.unite({x, y, x + 1, y + 1});
    return box;
}

// ADD_FAILURE records the failure but still returns the null font, so callers must ASSERT_TRUE
// before dereferencing it.
std::shared_ptr<const Font> latin(int height = 15) {
    auto font = Font::open({"Arial", Charset::Ansi, height});
    if (!font) ADD_FAILURE() << "no font could be opened";
    return font;
}

// Whether any installed font has the character, asked of fontconfig directly.
bool installed_font_has(FcChar32 cp) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* set = FcCharSetCreate();
    FcCharSetAddChar(set, cp);
    FcPatternAddCharSet(pattern, FC_CHARSET, set);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    // Lists the fonts whose charset contains cp; only the count matters, so the object set asks
    // for the family alone. Everything is destroyed whatever the result.
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    bool found = fonts && fonts->nfont > 0;
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcCharSetDestroy(set);
    FcPatternDestroy(pattern);
    return found;
}

TEST(GfxText, EachDialogLanguageDrawsItsOwnGlyphs) {
    struct Case {
        const char* family;
        Charset charset;
        const char* a;  // two different characters of the language
        const char* b;
    };
    const Case cases[] = {
        {"MS UI Gothic", Charset::ShiftJis, "検", "知"},
        {"SimSun", Charset::Gb2312, "播", "放"},
        {"Gulim", Charset::Hangul, "감", "지"},
        {"Arial", Charset::Russian, "Ж", "Д"},
        {"Arial", Charset::Ansi, "A", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        std::string both = std::string(c.a) + c.b;
        // GTEST_SKIP returns from the whole test, so one uncovered language also skips the cases
        // after it.
        if (!can_show_language(c.charset, both)) {
            GTEST_SKIP() << "no installed font shows " << charset_language(c.charset) << " (setup installs them)";
        }
        auto font = Font::open({c.family, c.charset, 15});
        ASSERT_TRUE(font);
        Surface sa(40, 30, kBack), sb(40, 30, kBack);
        Painter(sa).draw_text(Point{5, 5}, c.a, *font, 0);
        Painter(sb).draw_text(Point{5, 5}, c.b, *font, 0);
        Rect box = ink(sa);
        EXPECT_FALSE(box.empty());
        // The ink must lie within one line height below the draw point.
        EXPECT_GE(box.top, 5);
        EXPECT_LE(box.bottom, 5 + font->line_height());
        // Different characters look different (not the same missing-glyph box).
        EXPECT_NE(std::vector<uint32_t>(sa.data(), sa.data() + 1200), std::vector<uint32_t>(sb.data(), sb.data() + 1200));
        EXPECT_GT(font->measure(both).width, 10);
    }
}

TEST(GfxText, LanguagesWithoutAnInstalledFontAreReportedHonestly) {
    const char* tibetan = "བོད་ཡིག";     // U+0F56 …
    const char* ethiopic = "ሰላም";     // U+1230 …
    // Either font being present would make the negative checks below untrue on this machine.
    if (installed_font_has(0x0F56) || installed_font_has(0x1230))
        GTEST_SKIP() << "a Tibetan or Ethiopic font is installed here";
    EXPECT_FALSE(can_show_language("bo", tibetan));
    EXPECT_FALSE(can_show_language("am", ethiopic));
    // A language that is covered, with a sample character no font has.
    EXPECT_FALSE(can_show_language(Charset::Russian, std::string("Обзор ") + tibetan));
    EXPECT_FALSE(can_show_language(Charset::Ansi, "Browse \xFF"));  // malformed UTF-8
    EXPECT_FALSE(can_show_language("", "abc"));
    // The CR LF line end must not count as a missing character.
    EXPECT_TRUE(can_show_language(Charset::Ansi, "Browse\r\n"));
    // The first character of the Japanese sample is U+691C; the Korean check rides on the same
    // guard.
    if (installed_font_has(0x691C)) {
        EXPECT_TRUE(can_show_language(Charset::ShiftJis, "検知音再生"));
        EXPECT_TRUE(can_show_language(Charset::Hangul, "감지음 재생"));
    }
}

TEST(GfxText, FamiliesAreFoundWithoutSubstitution) {
    // Assumes this machine has no Gulim. family_installed must not accept fontconfig's substitute
    // for a name.
    EXPECT_FALSE(family_installed("Gulim"));
    EXPECT_FALSE(family_installed("No Such Family 1234"));
    EXPECT_FALSE(family_installed(""));
    if (!family_installed("Liberation Sans")) GTEST_SKIP() << "fonts-liberation is not installed";
    // Arial is not installed under its own name, yet the font opened for Arial below comes back
    // with the Liberation Sans face.
    EXPECT_FALSE(family_installed("Arial"));  // only an alias of Liberation Sans
    auto font = latin();
    ASSERT_TRUE(font);
    EXPECT_EQ(font->face_family(), "Liberation Sans");
}

TEST(GfxText, AlignmentInARectangle) {
    auto font = latin();
    ASSERT_TRUE(font);
    Rect r{10, 10, 190, 50};
    int w = font->measure("Save").width;
    struct Case {
        TextFormat format;
        int left;  // where the text cell starts
        int top;
    };
    int lh = font->line_height();
    // r is 180 wide and 40 tall. With w = 30 and lh = 17, centring gives left 10 + 150/2 = 85 and
    // top 10 + 23/2 = 21, the integer division dropping the half pixel.
    const Case cases[] = {
        {{HAlign::Left, VAlign::Top}, 10, 10},
        {{HAlign::Right, VAlign::Top}, 190 - w, 10},
        {{HAlign::Center, VAlign::Center}, 10 + (180 - w) / 2, 10 + (40 - lh) / 2},
        {{HAlign::Right, VAlign::Bottom}, 190 - w, 50 - lh},
    };
    for (const Case& c : cases) {
        Surface s(200, 60, kBack);
        Painter(s).draw_text(r, "Save", *font, 0, c.format);
        Surface want(200, 60, kBack);
        Painter(want).draw_text(Point{c.left, c.top}, "Save", *font, 0);
        EXPECT_FALSE(ink(s).empty());
        // Drawing at the computed point must give the same ink box as drawing in the rectangle
        // with that format.
        EXPECT_EQ(ink(s), ink(want)) << int(c.format.align) << "/" << int(c.format.valign);
    }
}

TEST(GfxText, EllipsisKeepsWhatMatters) {
    auto font = latin();
    ASSERT_TRUE(font);
    for (std::string sep : {"\\", "/"}) {
        std::string path = "C:" + sep + "Program Files" + sep + "Camera" + sep + "alarm.wav";
        std::string shortest = "C:" + sep + "..." + sep + "alarm.wav";
        int width = font->measure(shortest).width;
        // At exactly the width of the shortest form, every middle folder collapses to "..." while
        // the drive and file name stay.
        EXPECT_EQ(fit_text(*font, path, width, Ellipsis::Path), shortest);
        // One more character's width keeps the first letter of the first middle folder.
        std::string one_more = fit_text(*font, path, font->measure("C:" + sep + "P..." + sep + "alarm.wav").width, Ellipsis::Path);
        EXPECT_EQ(one_more, "C:" + sep + "P..." + sep + "alarm.wav");
        EXPECT_EQ(fit_text(*font, path, 1000, Ellipsis::Path), path);
    }
    std::string cut = fit_text(*font, "Connecting to the camera", 60, Ellipsis::End);
    EXPECT_LE(font->measure(cut).width, 60);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    // The kept part is a prefix of the original text, byte for byte.
    EXPECT_EQ(std::string_view("Connecting to the camera").substr(0, cut.size() - 3), cut.substr(0, cut.size() - 3));
    // Japanese file names are cut between characters, never inside one.
    std::string jp = fit_text(*font, "/home/user/検知音再生ファイル.wav", 80, Ellipsis::End);
    size_t pos = 0;
    while (pos < jp.size()) EXPECT_NE(next_code_point(jp, pos), char32_t(0xFFFD));
}

TEST(GfxText, WordBreakWrapsWordsLinesAndUnspacedScripts) {
    auto font = latin();
    ASSERT_TRUE(font);
    int lh = font->line_height();
    TextFormat wrap{HAlign::Left, VAlign::Top, true};
    int narrow = font->measure("Error Code").width + 2;
    // The width fits " Error Code(1f" but not the rest, so " / 3)" goes to a second line and the
    // trailing newline adds no third.
    EXPECT_EQ(measure_text(*font, " Error Code(1f / 3)\n", font->measure(" Error Code(1f").width + 2, wrap).height, 2 * lh);
    EXPECT_EQ(measure_text(*font, "Connecting...", 300, wrap).height, lh);
    // The empty line between the two newlines counts, giving four lines.
    EXPECT_EQ(measure_text(*font, "a\nb\n\nc", 300, wrap).height, 4 * lh);
    // A word wider than the line is broken inside.
    EXPECT_GE(measure_text(*font, "Aaaaaaaaaaaaaaaaaaaaaaaa", 40, wrap).height, 2 * lh);
    EXPECT_LE(measure_text(*font, "Aaaaaaaaaaaaaaaaaaaaaaaa", 40, wrap).width, 40);
    if (can_show_language(Charset::ShiftJis, "データの保存に失敗しました。")) {
        auto jp = Font::open({"MS UI Gothic", Charset::ShiftJis, 15});
        ASSERT_TRUE(jp);
        // Japanese has no spaces, so the wrap must break between characters to give three or more
        // lines at 60 pixels.
        EXPECT_GE(measure_text(*jp, "データの保存に失敗しました。", 60, wrap).height, 3 * jp->line_height());
    }
    // Lines are drawn one under the other within the rectangle.
    Surface s(narrow + 10, 60, kBack);
    Painter(s).draw_text(Rect{0, 0, narrow, 60}, "Error Code Error Code", *font, 0, wrap);
    Rect box = ink(s);
    // The two words go onto separate lines, so ink reaches below the first line and never right of
    // the rectangle.
    EXPECT_GT(box.bottom, lh);
    EXPECT_LE(box.right, narrow);
}

TEST(GfxText, OpaqueBackgroundFillsTheCellAndClipHolds) {
    auto font = latin();
    ASSERT_TRUE(font);
    Size size = font->measure("x1.5");
    Surface s(100, 40, kBack);
    // The last argument is an opaque background, which must fill the text cell exactly from x = 20
    // to 20 + width - 1.
    Painter(s).draw_text(Point{20, 20}, "x1.5", *font, 0xFF0000, Color(0x0000FF));
    EXPECT_EQ(s.pixel(20, 20), 0x0000FFu);
    EXPECT_EQ(s.pixel(20 + size.width - 1, 20), 0x0000FFu);
    EXPECT_EQ(s.pixel(20 + size.width, 20), kBack);
    EXPECT_EQ(s.pixel(19, 20), kBack);

    Surface t(100, 40, kBack);
    // Only 6 pixels wide: the text is clipped to the rectangle instead of spilling past x = 26.
    Painter(t).draw_text(Rect{20, 20, 26, 40}, "Wide text", *font, 0);
    Rect box = ink(t);
    EXPECT_FALSE(box.empty());
    EXPECT_GE(box.left, 20);
    EXPECT_LE(box.right, 26);
}

TEST(GfxText, PrefixMarksAreTakenOutAndUnderlineTheirCharacter) {
    struct Case {
        const char* in;
        const char* text;
        size_t mark;
        size_t length;
    };
    // "&&" gives a literal "&", a trailing "&" is dropped, mark and length count bytes of the
    // stripped text, and the last mark wins.
    const Case cases[] = {
        {"&Image Path:", "Image Path:", 0, 1},
        {"Auto &Size", "Auto Size", 5, 1},
        {"Fish && Chips", "Fish & Chips", std::string::npos, 0},
        {"&&&x", "&x", 1, 1},
        {"tail&", "tail", std::string::npos, 0},
        {"&\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 0, 2},  // a two-byte character
        {"&a&b", "ab", 1, 1},                          // the last mark counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const PrefixedText p = strip_prefix(c.in);
        EXPECT_EQ(p.text, c.text);
        EXPECT_EQ(p.mark, c.mark);
        EXPECT_EQ(p.mark_length, c.length);
    }

    // Drawn: the same glyphs as the plain text, plus one underline below the marked letter only.
    auto font = latin(20);
    ASSERT_TRUE(font);
    Surface plain(200, 40, kBack), marked(200, 40, kBack);
    TextFormat format;
    Painter(plain).draw_text(Rect{0, 0, 200, 40}, "Auto Size", *font, 0, format);
    format.prefix = true;
    Painter(marked).draw_text(Rect{0, 0, 200, 40}, "Auto &Size", *font, 0, format);
    const int s_left = font->measure("Auto ").width, s_right = font->measure("Auto S").width;
    Rect differs;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            if (plain.pixel(x, y) != marked.pixel(x, y)) differs = differs.unite({x, y, x + 1, y + 1});
    // The only change is one underline row at ascent + 1, spanning the advance of "S" from the end
    // of "Auto " to the end of "Auto S".
    EXPECT_EQ(differs, (Rect{s_left, font->ascent() + 1, s_right, font->ascent() + 2}));
    // The marks take no space: both texts measure the same.
    EXPECT_EQ(measure_text(*font, "Auto &Size", 200, format), measure_text(*font, "Auto Size", 200, {}));
}

TEST(GfxText, Utf8DecodingRejectsMalformedSequences) {
    struct Case {
        std::string bytes;
        char32_t first;
        size_t advance;
    };
    // Each malformed sequence yields U+FFFD and moves on one byte, so decoding starts again at the
    // next byte.
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xD0\x96", 0x416, 2},
        {"\xE6\xA4\x9C", 0x691C, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC0\xAF", 0xFFFD, 1},          // overlong
        {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
        {"\xE6\xA4", 0xFFFD, 1},          // truncated
        {"\x80", 0xFFFD, 1},              // lone continuation
        {"\xF5\x80\x80\x80", 0xFFFD, 1},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        size_t pos = 0;
        EXPECT_EQ(next_code_point(c.bytes, pos), c.first) << testing::PrintToString(c.bytes);
        EXPECT_EQ(pos, c.advance);
    }
}

TEST(GfxText, FontsCanBeUsedFromSeveralThreads) {
    auto font = latin(20);
    ASSERT_TRUE(font);
    // Each thread paints its own Surface but shares font and opens fonts of sizes 10 to 16 at
    // once; the test passes when nothing crashes or hangs.
    auto work = [&] {
        Surface s(200, 40, kBack);
        for (int i = 0; i < 50; ++i) {
            auto other = Font::open({"Arial", Charset::Russian, 10 + i % 7});
            // Falls back to the shared font when the Russian font cannot be opened.
            Painter(s).draw_text(Point{0, 0}, "x1.5 Обзор " + std::to_string(i), other ? *other : *font, 0);
            Painter(s).draw_text(Point{0, 20}, "x10.0", *font, 0xFF0000);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
}

}  // namespace
}  // namespace cam::gfx
