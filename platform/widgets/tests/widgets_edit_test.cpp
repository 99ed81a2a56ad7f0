// The edit field's text limit and its password style, through typed characters and snapshots.
#include <algorithm>

#include "widgets_test_util.h"

namespace cam::widgets::test {
namespace {

using WidgetsEdit = WidgetsTest;

bool same_pixels(const gfx::Surface& a, const gfx::Surface& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    return std::equal(a.data(), a.data() + size_t(a.width()) * size_t(a.height()), b.data());
}

TEST_F(WidgetsEdit, TypingStopsAtTheLimitWithoutSplittingACharacter) {
    struct Case {
        size_t limit;  // 0: the default
        std::u32string typed;
        std::string expected;
    };
    const Case cases[] = {
        {0, U"abc", "abc"},
        {3, U"abcd", "abc"},
        {4, U"ab\u00e9c", "ab\u00e9"},  // the two bytes of é fill the limit
        {3, U"ab\u00e9c", "abc"},       // é does not fit whole; the c after it does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const Handle edit = make(kEditClass, {10, 10, 200, 30}, 7, WS_TABSTOP);
        ASSERT_NE(edit, 0u);
        win::send_message(edit, EM_LIMITTEXT, c.limit);
        EXPECT_EQ(size_t(win::send_message(edit, EM_GETLIMITTEXT)), c.limit ? c.limit : 30000u);
        set_focus(edit);
        for (char32_t ch : c.typed) inject_char(edit, ch);
        pump_pending();
        EXPECT_EQ(get_window_text(edit), c.expected);
        destroy_window(edit);
    }
    // Text the program sets is not cut.
    const Handle edit = make(kEditClass, {10, 10, 200, 30}, 7, 0);
    win::send_message(edit, EM_LIMITTEXT, 2);
    set_window_text(edit, "longer");
    EXPECT_EQ(get_window_text(edit), "longer");
}

TEST_F(WidgetsEdit, APasswordFieldShowsAStarPerCharacterAndKeepsTheText) {
    const gfx::Rect a{10, 10, 150, 32}, b{10, 40, 150, 62}, c{10, 70, 150, 92};
    const Handle password = make(kEditClass, a, 1, WS_BORDER | ES_PASSWORD, "p\u00e4ss");
    const Handle stars = make(kEditClass, b, 2, WS_BORDER, "****");
    const Handle plain = make(kEditClass, c, 3, WS_BORDER, "p\u00e4ss");
    pump_pending();
    EXPECT_TRUE(same_pixels(snapshot(password), snapshot(stars)));
    EXPECT_FALSE(same_pixels(snapshot(password), snapshot(plain)));
    EXPECT_EQ(get_window_text(password), "p\u00e4ss");

    // Editing goes by characters: Backspace removes the ä whole, a click after the last star puts
    // the caret at the end.
    set_focus(password);
    click(password, 139, 10);
    key(password, VK_LEFT);
    key(password, VK_LEFT);
    key(password, VK_BACK);
    inject_char(password, U'a');
    pump_pending();
    EXPECT_EQ(get_window_text(password), "pass");
}

}  // namespace
}  // namespace cam::widgets::test
