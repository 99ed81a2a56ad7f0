// Buttons through injected mouse and keyboard input: owner drawing with the pushed state, clicks,
// disabled buttons, radio groups and check boxes.
#include "widgets_test_util.h"

namespace cam::widgets::test {
namespace {

using WidgetsButtons = WidgetsTest;

// The owner-draw handler paints the whole button in one of these two colours, chosen by
// ODS_SELECTED. Sampling one pixel therefore tells which state the last paint used.
constexpr gfx::Color kPushedColor = gfx::rgb(200, 0, 0);
constexpr gfx::Color kReleasedColor = gfx::rgb(0, 160, 0);

// Puts one owner-drawn button on the test window. Every WM_DRAWITEM the parent gets is recorded,
// and the handler paints it, so tests can check both the reported item states and the pixels.
class WidgetsOwnerDrawn : public WidgetsTest {
protected:
    void SetUp() override {
        WidgetsTest::SetUp();
        // Every other message gets nullopt, so it falls through to the default handling. Returning
        // 1 marks the draw request as handled.
        on_message = [this](Handle, uint32_t msg, WParam wp, LParam lp) -> std::optional<LResult> {
            if (msg != WM_DRAWITEM) return std::nullopt;
            const auto* di = reinterpret_cast<const DrawItem*>(lp);
            // The WPARAM of WM_DRAWITEM carries the control id, and it must agree with the id
            // inside the DrawItem record.
            EXPECT_EQ(int(wp), di->ctl_id);
            states.push_back(di->item_state);
            di->painter->fill_rect(di->rect, (di->item_state & ODS_SELECTED) ? kPushedColor : kReleasedColor);
            return 1;
        };
        // The button is 25×20 pixels and has id 1025. The pump lets its first paint arrive before
        // a test reads states or pixels.
        button = make(kButtonClass, gfx::Rect::from_xywh(32, 2, 25, 20), 1025, BS_OWNERDRAW | WS_TABSTOP);
        ASSERT_NE(button, 0u);
        pump_pending();
    }
    // (12, 10) lies near the middle of the 25×20 button, clear of any frame.
    gfx::Color pixel() { return snapshot(button).pixel(12, 10); }
    // With no WM_DRAWITEM yet, this returns all bits set, so a check that expects ODS_SELECTED
    // clear fails instead of passing by default.
    uint32_t last_state() { return states.empty() ? 0xFFFFFFFF : states.back(); }

    Handle button = 0;
    std::vector<uint32_t> states;
};

TEST_F(WidgetsOwnerDrawn, IsDrawnPushedWhileTheMouseHoldsItAndClicksOnReleaseInside) {
    EXPECT_EQ(last_state() & ODS_SELECTED, 0u);
    EXPECT_EQ(pixel(), kReleasedColor);

    press(button, 5, 5);
    EXPECT_EQ(last_state() & (ODS_SELECTED | ODS_FOCUS), ODS_SELECTED | ODS_FOCUS);
    EXPECT_EQ(pixel(), kPushedColor);
    EXPECT_EQ(get_capture(), button);
    EXPECT_TRUE(of(WM_COMMAND).empty()) << "nothing before the release";

    // (60, 60) is outside the 25×20 button, yet the capture keeps delivering mouse input to it.
    move(button, 60, 60);  // off the button: drawn released, still held
    EXPECT_EQ(pixel(), kReleasedColor);
    move(button, 6, 6);
    EXPECT_EQ(pixel(), kPushedColor);

    release(button, 6, 6);
    EXPECT_EQ(pixel(), kReleasedColor);
    EXPECT_EQ(get_capture(), 0u);
    ASSERT_EQ(of(WM_COMMAND).size(), 1u);
    const Note n = of(WM_COMMAND)[0];
    EXPECT_EQ(n.id, 1025);
    EXPECT_EQ(n.code, BN_CLICKED);
    EXPECT_EQ(n.from, button);

    // Released off the button: no click.
    press(button, 5, 5);
    // x = 40 is past the button's 25-pixel width, so the release happens off it.
    release(button, 40, 5);
    EXPECT_EQ(of(WM_COMMAND).size(), 1u);
    EXPECT_EQ(pixel(), kReleasedColor);
}

// Posted messages wait in the queue, so nothing is seen until pump_pending dispatches them.
TEST_F(WidgetsOwnerDrawn, PostedPressAndReleaseClickIt) {
    // What a control does to start an action as if the user had clicked.
    post_message(button, WM_LBUTTONDOWN, MK_LBUTTON, make_lparam(0, 0));
    post_message(button, WM_LBUTTONUP, 0, make_lparam(0, 0));
    pump_pending();
    ASSERT_EQ(of(WM_COMMAND).size(), 1u);
    EXPECT_EQ(of(WM_COMMAND)[0].code, BN_CLICKED);
}

TEST_F(WidgetsOwnerDrawn, DisabledButtonIgnoresClicksAndIsDrawnDisabled) {
    enable_window(button, false);
    pump_pending();
    EXPECT_EQ(last_state() & (ODS_DISABLED | ODS_GRAYED), ODS_DISABLED | ODS_GRAYED);
    click(button, 5, 5);
    // A click made from code is refused as well, not just injected mouse input.
    Button(button).click();
    EXPECT_TRUE(of(WM_COMMAND).empty());
    EXPECT_EQ(last_state() & ODS_SELECTED, 0u);

    // Disabled while held: the press ends without a click.
    enable_window(button, true);
    // Re-enabled and held, then disabled before the release. The press must be dropped and the
    // button repainted released.
    press(button, 5, 5);
    enable_window(button, false);
    release(button, 5, 5);
    pump_pending();
    EXPECT_TRUE(of(WM_COMMAND).empty());
    EXPECT_EQ(pixel(), kReleasedColor);
}

TEST_F(WidgetsButtons, AutoRadioButtonsKeepOneCheckedPerGroup) {
    Handle a = make(kButtonClass, {10, 10, 100, 25}, 202, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "On");
    Handle b = make(kButtonClass, {10, 30, 100, 45}, 203, BS_AUTORADIOBUTTON, "Off");
    Handle c = make(kButtonClass, {10, 50, 100, 65}, 204, BS_AUTORADIOBUTTON, "Maybe");
    // WS_GROUP on this button closes the group a, b, c and starts a new one. Its check must
    // survive the clicks below.
    const Handle other = make(kButtonClass, {10, 70, 100, 85}, 205, BS_AUTORADIOBUTTON | WS_GROUP, "Other group");
    Button(other).set_check(BST_CHECKED);
    Button(a).set_check(BST_CHECKED);
    pump_pending();

    struct Step {
        Handle* clicked;
        int a, b, c;
    } steps[] = {{&b, 0, 1, 0}, {&c, 0, 0, 1}, {&c, 0, 0, 1}, {&a, 1, 0, 0}};
    for (const Step& s : steps) {
        // (3, 7) lies inside each 90×15 radio button.
        click(*s.clicked, 3, 7);
        EXPECT_EQ(Button(a).check(), s.a);
        EXPECT_EQ(Button(b).check(), s.b);
        EXPECT_EQ(Button(c).check(), s.c);
        EXPECT_EQ(Button(other).check(), BST_CHECKED) << "another group is left alone";
        EXPECT_EQ(notes.back().id, get_window_id(*s.clicked));
        EXPECT_EQ(notes.back().code, BN_CLICKED);
    }
}

TEST_F(WidgetsButtons, CheckBoxTogglesByMouseAndSpaceAndPushButtonClicksBySpace) {
    const Handle box = make(kButtonClass, {10, 10, 120, 26}, 300, BS_AUTOCHECKBOX | WS_TABSTOP, "Motion");
    const Handle push = make(kButtonClass, {10, 40, 90, 63}, 301, BS_PUSHBUTTON | WS_TABSTOP, "Browse");
    pump_pending();
    click(box, 5, 8);
    EXPECT_EQ(Button(box).check(), BST_CHECKED);
    set_focus(box);
    key(box, VK_SPACE);
    EXPECT_EQ(Button(box).check(), BST_UNCHECKED);

    set_focus(push);
    // Only the key-down is sent here. The push button shows BST_PUSHED while Space is held, and
    // its click comes with the key-up.
    inject_key(push, VK_SPACE, true);
    pump_pending();
    EXPECT_TRUE(Button(push).state() & BST_PUSHED);
    inject_key(push, VK_SPACE, false);
    pump_pending();
    EXPECT_FALSE(Button(push).state() & BST_PUSHED);
    // There are three clicks: the mouse click on the check box, Space on the check box, and Space
    // on the push button.
    EXPECT_EQ(codes(WM_COMMAND), (std::vector<int>{BN_CLICKED, BN_CLICKED, BN_CLICKED}));
    EXPECT_EQ(of(WM_COMMAND).back().id, 301);
}

}  // namespace
}  // namespace cam::widgets::test
