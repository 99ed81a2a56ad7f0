// The drop-down list through injected input: opening the list, choosing by mouse and keys,
// closing unchanged, where the list opens and how it scrolls.
#include "widgets_test_util.h"

namespace cam::widgets::test {
namespace {

class WidgetsCombo : public WidgetsTest {
protected:
    // A drop-down list at (20, 20), 100 wide, with room for its list below.
    ComboBox make_combo(gfx::Rect rect, int items) {
        ComboBox cb = ComboBox::create(top, rect, 215);
        for (int i = 0; i < items; ++i) cb.add_string(std::to_string(i + 1) + " s");
        pump_pending();
        return cb;
    }
    // The open list's popup: the topmost child of the top-level window.
    Handle popup() const {
        const auto kids = get_children(top);
        return kids.empty() ? 0 : kids.back();
    }
    // A point in the middle of row `row` of the open list (the popup has a 1-pixel frame).
    gfx::Point row_point(const ComboBox& cb, int row) const { return {10, 1 + row * cb.item_height() + cb.item_height() / 2}; }
};

TEST_F(WidgetsCombo, ClickingAnItemOfTheOpenListSelectsItAndAClickOutsideClosesItUnchanged) {
    ComboBox cb = make_combo({20, 20, 120, 120}, 5);
    cb.set_cur_sel(0);
    EXPECT_LT(get_window_rect(cb.handle()).height(), 100) << "the field is one row high";

    click(cb.handle(), 10, 5);
    ASSERT_TRUE(cb.dropped());
    const Handle list = popup();
    ASSERT_NE(list, cb.handle());
    EXPECT_EQ(get_window_rect(list).top, get_window_rect(cb.handle()).bottom) << "below the field";
    EXPECT_EQ(get_capture(), list);

    const gfx::Point p = row_point(cb, 3);
    click(list, p.x, p.y);
    EXPECT_FALSE(cb.dropped());
    EXPECT_FALSE(is_window(list));
    EXPECT_EQ(cb.cur_sel(), 3);
    EXPECT_EQ(codes(WM_COMMAND), (std::vector<int>{CBN_SETFOCUS, CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));

    notes.clear();
    click(cb.handle(), 10, 5);
    ASSERT_TRUE(cb.dropped());
    click(top, 250, 180);  // outside the list
    EXPECT_FALSE(cb.dropped());
    EXPECT_EQ(cb.cur_sel(), 3);
    EXPECT_EQ(codes(WM_COMMAND), (std::vector<int>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));
}

TEST_F(WidgetsCombo, PressOnTheFieldDragIntoTheListAndReleaseSelects) {
    ComboBox cb = make_combo({20, 20, 120, 120}, 5);
    press(cb.handle(), 10, 5);
    ASSERT_TRUE(cb.dropped());
    release(cb.handle(), 10, 6);  // the release of the opening press on the field keeps it open
    ASSERT_TRUE(cb.dropped());
    notes.clear();

    press(cb.handle(), 10, 5);  // a second press on the field closes it
    release(cb.handle(), 10, 5);
    EXPECT_FALSE(cb.dropped());
    EXPECT_EQ(codes(WM_COMMAND), (std::vector<int>{CBN_SELENDCANCEL, CBN_CLOSEUP}));

    press(cb.handle(), 10, 5);
    const Handle list = popup();
    const gfx::Point p = row_point(cb, 1);
    move(list, p.x, p.y);
    release(list, p.x, p.y);
    EXPECT_FALSE(cb.dropped());
    EXPECT_EQ(cb.cur_sel(), 1);
    EXPECT_EQ(of(WM_COMMAND).back().code, CBN_SELCHANGE);
}

TEST_F(WidgetsCombo, KeysChangeTheSelectionAtOnceWhenClosedAndOnEnterWhenOpen) {
    ComboBox cb = make_combo({20, 20, 120, 120}, 10);
    cb.set_cur_sel(4);
    set_focus(cb.handle());
    notes.clear();
    struct Case {
        int vk;
        int sel;
        bool notified;
    } closed[] = {{VK_DOWN, 5, true}, {VK_UP, 4, true}, {VK_END, 9, true}, {VK_DOWN, 9, false}, {VK_HOME, 0, true}};
    for (const Case& k : closed) {
        notes.clear();
        key(cb.handle(), k.vk);
        EXPECT_EQ(cb.cur_sel(), k.sel) << k.vk;
        EXPECT_EQ(codes(WM_COMMAND), k.notified ? std::vector<int>{CBN_SELCHANGE} : std::vector<int>{}) << k.vk;
    }
    inject_char(cb.handle(), U'7');
    pump_pending();
    EXPECT_EQ(cb.cur_sel(), 6) << "initial letter";

    key(cb.handle(), VK_F1 + 3);  // F4 opens
    ASSERT_TRUE(cb.dropped());
    notes.clear();
    key(cb.handle(), VK_DOWN);
    key(cb.handle(), VK_DOWN);
    EXPECT_EQ(cb.cur_sel(), 6) << "moving in the open list changes nothing yet";
    EXPECT_TRUE(notes.empty());
    key(cb.handle(), VK_ESCAPE);
    EXPECT_FALSE(cb.dropped());
    EXPECT_EQ(cb.cur_sel(), 6);

    key(cb.handle(), VK_F1 + 3);
    key(cb.handle(), VK_UP);
    key(cb.handle(), VK_RETURN);
    EXPECT_FALSE(cb.dropped());
    EXPECT_EQ(cb.cur_sel(), 5);
    EXPECT_EQ(of(WM_COMMAND).back().code, CBN_SELCHANGE);
}

TEST_F(WidgetsCombo, TheListOpensAboveWhenThereIsNoRoomBelowAndScrollsToTheSelection) {
    // Near the bottom of the 200-pixel window; room for fewer rows than items.
    ComboBox cb = make_combo({20, 150, 120, 250}, 10);
    cb.set_dropped_width(160);
    cb.set_cur_sel(9);
    click(cb.handle(), 10, 5);
    ASSERT_TRUE(cb.dropped());
    const Handle list = popup();
    const gfx::Rect r = get_window_rect(list);
    EXPECT_EQ(r.bottom, 150) << "above the field";
    EXPECT_EQ(r.width(), 160) << "the dropped width";
    const int rows = (r.height() - 2) / cb.item_height();
    ASSERT_LT(rows, 10);
    // The selection is scrolled into view: it is the last visible row.
    const gfx::Point last = row_point(cb, rows - 1);
    click(list, last.x, last.y);
    EXPECT_EQ(cb.cur_sel(), 9);

    // The wheel over the closed field steps the selection.
    inject_mouse_wheel(cb.handle(), WHEEL_DELTA, 10, 5);
    pump_pending();
    EXPECT_EQ(cb.cur_sel(), 8);
}

}  // namespace
}  // namespace cam::widgets::test
