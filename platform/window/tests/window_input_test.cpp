// Injected input: hit-testing, capture, double clicks, wheel, keys, focus, cursors, leaving.
#include <thread>

#include "window_test_util.h"

namespace cam::win::test {
namespace {

class WindowInput : public WindowTest {
protected:
    // top 100x100: a (10,10)-(60,60); b inside a, disabled; c (50,50)-(90,90) above a; d hidden.
    void SetUp() override {
        WindowTest::SetUp();
        // Windows are created in this order, so later siblings stack above earlier ones: c lies
        // above a, and d would cover everything if it were visible.
        top = make_window(0, {0, 0, 100, 100}, logging(log));
        a = make_window(top, {10, 10, 60, 60}, logging(log));
        WindowSpec disabled;
        disabled.enabled = false;
        b = make_window(a, {10, 10, 30, 30}, logging(log), disabled);
        c = make_window(top, {50, 50, 90, 90}, logging(log));
        WindowSpec hidden;
        hidden.visible = false;
        d = make_window(top, {0, 0, 100, 100}, logging(log), hidden);
        // Dispatches the messages that creation queued, so each test starts with them already
        // handled.
        pump_pending();
    }
    // Returns the latest logged message with this id, or an empty Message when none was logged.
    Message last(uint32_t id) {
        auto v = log.of(id);
        return v.empty() ? Message{} : v.back();
    }
    Log log;
    Handle top = 0, a = 0, b = 0, c = 0, d = 0;
};

TEST_F(WindowInput, ClicksGoToTheTopmostVisibleEnabledWindowInItsCoordinates) {
    struct Case {
        int x, y;
        Handle* target;
        int lx, ly;
    } cases[] = {
        {5, 5, &top, 5, 5},       // outside every child; the hidden full-size child is skipped
        {15, 15, &a, 5, 5},       // in a
        {25, 25, &a, 15, 15},     // in b, which is disabled: a gets it
        {55, 55, &c, 5, 5},       // a and c overlap: c is above
        {89, 89, &c, 39, 39},     // c's last pixel
        {90, 90, &top, 90, 90},   // one past it
    };
    // Each case presses and releases at a point on the top-level. b covers (20,20)-(40,40) in top
    // coordinates, so (25,25) lands on a at 15,15. (90,90) misses c because right and bottom edges
    // are exclusive.
    for (const Case& k : cases) {
        inject_mouse_button(top, MouseButton::Left, true, k.x, k.y);
        inject_mouse_button(top, MouseButton::Left, false, k.x, k.y);
        pump_pending();
        const Message m = last(WM_LBUTTONDOWN);
        EXPECT_EQ(m.window, *k.target) << k.x << "," << k.y;
        EXPECT_EQ(get_x_lparam(m.lparam), k.lx);
        EXPECT_EQ(get_y_lparam(m.lparam), k.ly);
        EXPECT_EQ(m.wparam & MK_LBUTTON, MK_LBUTTON);
        EXPECT_EQ(last(WM_LBUTTONUP).window, *k.target);
    }
    // Injected at a child's coordinates: the same point of the top-level.
    inject_mouse_button(c, MouseButton::Right, true, 1, 2);
    pump_pending();
    EXPECT_EQ(last(WM_RBUTTONDOWN).window, c);
    // c sits at (50,50) in top, so its point (1,2) is (51,52) in top coordinates.
    EXPECT_EQ(get_cursor_pos(c), (gfx::Point{1, 2}));
    EXPECT_EQ(get_cursor_pos(top), (gfx::Point{51, 52}));
}

TEST_F(WindowInput, CaptureTakesAllMouseInputUntilReleased) {
    // set_capture() returns the previous holder, which is 0 at first.
    EXPECT_EQ(set_capture(a), 0u);
    inject_mouse_move(top, 95, 5);
    pump_pending();
    EXPECT_EQ(last(WM_MOUSEMOVE).window, a);
    // Captured input keeps a's own coordinates even outside it: (95,5) minus a's origin (10,10)
    // gives (85,-5).
    EXPECT_EQ(get_x_lparam(last(WM_MOUSEMOVE).lparam), 85);
    EXPECT_EQ(get_y_lparam(last(WM_MOUSEMOVE).lparam), -5);

    EXPECT_EQ(set_capture(c), a);
    // The window losing capture gets WM_CAPTURECHANGED, with the new holder in lparam.
    ASSERT_EQ(log.count(WM_CAPTURECHANGED), 1u);
    EXPECT_EQ(last(WM_CAPTURECHANGED).window, a);
    EXPECT_EQ(Handle(last(WM_CAPTURECHANGED).lparam), c);

    EXPECT_TRUE(release_capture());
    EXPECT_EQ(get_capture(), 0u);
    EXPECT_EQ(last(WM_CAPTURECHANGED).window, c);
    inject_mouse_move(top, 95, 5);
    pump_pending();
    EXPECT_EQ(last(WM_MOUSEMOVE).window, top);

    set_capture(a);
    // Destroying the holder clears capture without any release_capture() call.
    destroy_window(a);
    EXPECT_EQ(get_capture(), 0u);
}

TEST_F(WindowInput, DoubleClicksOnlyForWindowsThatAskWithinTheTimeAndDistance) {
    // A ManualClock replaces real time, so the gap between clicks can be set exactly.
    ManualClock clock;
    set_clock(&clock);
    WindowSpec spec;
    spec.double_clicks = true;
    const Handle dbl = make_window(top, {0, 60, 40, 100}, logging(log), spec);
    auto click = [&](Handle on, int x, int y) {
        inject_mouse_button(on, MouseButton::Left, true, x, y);
        inject_mouse_button(on, MouseButton::Left, false, x, y);
        pump_pending();
    };
    click(dbl, 5, 5);
    // Clicks exactly one double-click time apart still pair.
    clock.advance(std::chrono::milliseconds(get_double_click_time()));
    click(dbl, 6, 6);
    EXPECT_EQ(log.count(WM_LBUTTONDBLCLK), 1u);
    EXPECT_EQ(last(WM_LBUTTONDBLCLK).window, dbl);
    click(dbl, 6, 6);  // the third click starts a new pair
    EXPECT_EQ(log.count(WM_LBUTTONDBLCLK), 1u);

    clock.advance(std::chrono::milliseconds(get_double_click_time() + 1));
    click(dbl, 6, 6);  // too late
    // This click comes at the same clock time as the one before, so it fails on distance alone:
    // (20,20) is too far from (6,6).
    click(dbl, 20, 20);  // too far
    EXPECT_EQ(log.count(WM_LBUTTONDBLCLK), 1u);

    set_double_click_time(200);
    // c's two clicks share a time and place, so only the missing double_clicks flag keeps
    // WM_LBUTTONDBLCLK away.
    click(c, 5, 5);
    click(c, 5, 5);  // c did not ask for double clicks
    EXPECT_EQ(log.count(WM_LBUTTONDBLCLK), 1u);
    EXPECT_EQ(get_double_click_time(), 200u);
    set_double_click_time(500);
}

TEST_F(WindowInput, WheelGoesToTheFocusAndOnToItsParentUnlessHandled) {
    // A disabled window can still take the focus. set_focus() returns the previous focus, which is
    // 0 here.
    EXPECT_EQ(set_focus(b), 0u);
    EXPECT_EQ(last(WM_SETFOCUS).window, b);
    inject_mouse_wheel(top, -240, 80, 80);  // the pointer is over c, but b has the focus
    pump_pending();
    const auto wheel = log.of(WM_MOUSEWHEEL);
    // Default handling passes an unhandled wheel to each parent in turn, so it climbs from b
    // through a to top.
    ASSERT_EQ(wheel.size(), 3u);  // b, then a, then top by default handling
    EXPECT_EQ(wheel[0].window, b);
    EXPECT_EQ(wheel[1].window, a);
    EXPECT_EQ(wheel[2].window, top);
    EXPECT_EQ(get_wheel_delta_wparam(wheel[0].wparam), -240);

    EXPECT_EQ(set_focus(c), b);
    EXPECT_EQ(last(WM_KILLFOCUS).window, b);
    // WM_KILLFOCUS carries the window gaining focus in wparam; WM_SETFOCUS carries the window
    // losing it.
    EXPECT_EQ(Handle(last(WM_KILLFOCUS).wparam), c);
    EXPECT_EQ(Handle(last(WM_SETFOCUS).wparam), b);
    set_focus(0);
    inject_mouse_wheel(top, 120, 15, 15);  // no focus: the window under the pointer
    pump_pending();
    // (15,15) is inside a but outside b, which starts at (20,20). Index 3 comes after the three
    // wheel messages above.
    EXPECT_EQ(log.of(WM_MOUSEWHEEL)[3].window, a);
}

TEST_F(WindowInput, KeysGoToTheFocusAndKeyStateFollows) {
    // With no focus set, keys go to the top-level they were injected into.
    inject_key(top, VK_RETURN, true);
    pump_pending();
    EXPECT_EQ(last(WM_KEYDOWN).window, top);
    set_focus(c);
    inject_key(top, 'A', true);
    // The async state changes at injection, while the plain key state changes only once the key
    // message is dispatched.
    EXPECT_TRUE(get_async_key_state('A'));
    EXPECT_FALSE(get_key_state('A'));  // not handled yet
    pump_pending();
    EXPECT_TRUE(get_key_state('A'));
    EXPECT_EQ(last(WM_KEYDOWN).window, c);
    EXPECT_EQ(last(WM_KEYDOWN).wparam, WParam('A'));
    inject_key(top, 'A', false);
    // A character is delivered with its code point in wparam.
    inject_char(top, U'ä');
    pump_pending();
    EXPECT_FALSE(get_async_key_state('A'));
    EXPECT_EQ(last(WM_KEYUP).window, c);
    EXPECT_EQ(last(WM_CHAR).wparam, WParam(U'ä'));

    inject_mouse_button(top, MouseButton::Right, true, 1, 1);
    // Mouse buttons are part of the key state too.
    EXPECT_TRUE(get_async_key_state(VK_RBUTTON));
    pump_pending();
    inject_mouse_move(top, 2, 2);
    pump_pending();
    // A move while the right button is held carries MK_RBUTTON.
    EXPECT_EQ(last(WM_MOUSEMOVE).wparam & MK_RBUTTON, MK_RBUTTON);
    inject_mouse_button(top, MouseButton::Right, false, 2, 2);
    pump_pending();
    EXPECT_FALSE(get_async_key_state(VK_RBUTTON));
    EXPECT_FALSE(get_key_state(VK_RBUTTON));
}

TEST_F(WindowInput, CursorComesFromTheWindowUnlessAParentDecides) {
    const Cursor hand = Cursor::standard(Cursor::Shape::Hand);
    std::vector<uint32_t> pixels(32 * 32, 0xFF00FF00);
    const Cursor custom = Cursor::from_argb(32, 32, {16, 16}, pixels);
    ASSERT_TRUE(custom);
    // a and c get cursors of their own. top has none, so at (5,5) the arrow shows.
    set_window_cursor(a, hand);
    set_window_cursor(c, custom);
    struct Case {
        int x, y;
        Cursor expected;
    } cases[] = {{15, 15, hand}, {70, 70, custom}, {5, 5, Cursor::standard(Cursor::Shape::Arrow)}};
    for (const Case& k : cases) {
        inject_mouse_move(top, k.x, k.y);
        pump_pending();
        EXPECT_TRUE(get_cursor() == k.expected) << k.x;
    }
    // The parent answers WM_SETCURSOR itself: its choice wins over the child's own cursor.
    const Cursor wait = Cursor::standard(Cursor::Shape::Wait);
    set_handler(top, [wait](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == WM_SETCURSOR) {
            set_cursor(wait);
            return 1;
        }
        return default_proc(h, m, wp, lp);
    });
    // (70,71) is inside c, whose own cursor is the custom one, yet the parent's answer decides.
    inject_mouse_move(top, 70, 71);
    pump_pending();
    EXPECT_TRUE(get_cursor() == wait);
}

TEST_F(WindowInput, CursorFromMasksFollowsTheAndXorRules) {
    // 32 pixels per row pack into 4 bytes, so each 32-row mask takes 128 bytes.
    uint8_t and_mask[4 * 32] = {};
    uint8_t xor_mask[4 * 32] = {};
    and_mask[0] = 0x80;  // (0,0): and 1 xor 0 transparent
    xor_mask[0] = 0x40;  // (1,0): and 0 xor 1 white; (2,0): 0/0 black
    const Cursor cur = Cursor::from_masks(32, 32, {3, 4}, and_mask, xor_mask);
    ASSERT_TRUE(cur);
    const CursorImage* img = cur.image();
    EXPECT_EQ(img->argb[0], 0x00000000u);
    EXPECT_EQ(img->argb[1], 0xFFFFFFFFu);
    EXPECT_EQ(img->argb[2], 0xFF000000u);
    EXPECT_EQ(img->hotspot, (gfx::Point{3, 4}));
    // 10 pixels do not match 32x32, so no cursor results.
    EXPECT_FALSE(Cursor::from_argb(32, 32, {0, 0}, std::vector<uint32_t>(10)));
}

TEST_F(WindowInput, LeavingAWindowTellsIt) {
    // (15,15) is in a and (55,55) is in c, so only the second move leaves a; the third stays
    // inside c.
    inject_mouse_move(top, 15, 15);
    inject_mouse_move(top, 55, 55);
    inject_mouse_move(top, 56, 56);
    pump_pending();
    ASSERT_EQ(log.count(WM_MOUSELEAVE), 1u);
    EXPECT_EQ(last(WM_MOUSELEAVE).window, a);
}

TEST_F(WindowInput, InputInjectedFromAnotherThreadIsHandledOnTheOwner) {
    // Input injected from another thread is queued, and nothing reaches the handlers until this
    // thread pumps.
    std::thread([this] {
        inject_mouse_move(top, 70, 70);
        inject_mouse_button(top, MouseButton::Left, true, 70, 70);
    }).join();
    pump_pending();
    EXPECT_EQ(last(WM_LBUTTONDOWN).window, c);
    // A disabled top-level window drops mouse input.
    enable_window(top, false);
    inject_mouse_button(top, MouseButton::Left, false, 70, 70);
    pump_pending();
    EXPECT_EQ(log.count(WM_LBUTTONUP), 0u);
    // An unknown handle is refused with false.
    EXPECT_FALSE(inject_mouse_move(Handle(0xFFFFFF), 0, 0));
}

}  // namespace
}  // namespace cam::win::test
