// The status bar's parts, texts and icons, checked on snapshots; the static text's path ellipsis.
#include "widgets_test_util.h"

namespace cam::widgets::test {
namespace {

using WidgetsStatic = WidgetsTest;

// The same colour as the background that SetUp gives the bar: 0xFFEBB7 read as a colour reference
// keeps red in its low byte, so it comes out as 0xB7, 0xEB, 0xFF. ink_columns compares pixels
// against it.
constexpr gfx::Color kBar = gfx::rgb(0xB7, 0xEB, 0xFF);

// The columns of a row range that hold a colour other than the background.
std::pair<int, int> ink_columns(const gfx::Surface& s, const gfx::Rect& r, gfx::Color background) {
    // Both stay -1 when no column of the range holds ink, which callers read as nothing drawn.
    int first = -1, last = -1;
    // The scan goes column by column from the left and stops looking in a column at its first
    // inked pixel. So first is the leftmost inked column and last is the rightmost, both
    // inclusive.
    for (int x = r.left; x < r.right; ++x)
        for (int y = r.top; y < r.bottom; ++y)
            if (s.pixel(x, y) != background) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// Fixture with a status bar on the 300 × 200 parent. Its background is set to kBar and pumped, so
// snapshots taken later see that colour.
class WidgetsStatusBar : public WidgetsTest {
protected:
    void SetUp() override {
        WidgetsTest::SetUp();
        sb = StatusBar::create(top);
        ASSERT_NE(sb.handle(), 0u);
        sb.set_bk_color(from_colorref(0xFFEBB7));
        pump_pending();
    }
    StatusBar sb;
};

TEST_F(WidgetsStatusBar, PartsRunToTheirRightEdgesAndTheBarFollowsItsParent) {
    const gfx::Rect bar = get_window_rect(sb.handle());
    EXPECT_EQ(bar.bottom, 200);
    EXPECT_EQ(bar.left, 0);
    EXPECT_EQ(bar.width(), 300);
    EXPECT_GE(bar.height(), 16);

    // Parts are given by their right edges, and -1 runs the last part to the bar's right edge.
    // Here 300 - 50 is 250.
    ASSERT_TRUE(sb.set_parts({20, 300 - 50, -1}));
    EXPECT_EQ(sb.parts(), (std::vector<int>{20, 250, -1}));
    struct Case {
        int part, left, right;
    } cases[] = {{0, 0, 20}, {1, 20, 250}, {2, 250, 300}};
    for (const Case& k : cases) {
        EXPECT_EQ(sb.rect(k.part).left, k.left) << k.part;
        EXPECT_EQ(sb.rect(k.part).right, k.right) << k.part;
    }

    EXPECT_TRUE(sb.set_text(1, "Connecting..."));
    EXPECT_TRUE(sb.set_text(2, "x", SBT_NOBORDERS));
    // Only parts 0 to 2 exist, so part 3 is refused.
    EXPECT_FALSE(sb.set_text(3, "no such part"));
    EXPECT_EQ(sb.text(1), "Connecting...");
    EXPECT_EQ(sb.text(2), "x");
    // The high word of the reply carries the style flags that were given with the part's text.
    EXPECT_EQ(win::hiword(uintptr_t(send_message(sb.handle(), SB_GETTEXTLENGTH, 2))), SBT_NOBORDERS);

    // The parent grows and passes its WM_SIZE on: the bar sits at the new bottom, full width, and
    // keeps its parts and texts.
    move_window(top, {0, 0, 400, 250});
    // Moving the parent alone does not move the bar. It lays itself out again when the parent's
    // WM_SIZE, passed on here by hand, reaches it.
    send_message(sb.handle(), WM_SIZE, 0, make_lparam(400, 250));
    const gfx::Rect moved = get_window_rect(sb.handle());
    EXPECT_EQ(moved.bottom, 250);
    EXPECT_EQ(moved.width(), 400);
    // The -1 part follows the new width, while the fixed edge at 250 stays where it was.
    EXPECT_EQ(sb.rect(2).right, 400);
    EXPECT_EQ(sb.rect(1).right, 250);
    EXPECT_EQ(sb.text(1), "Connecting...");
}

TEST_F(WidgetsStatusBar, ATextBeginningWithATabIsCentredInItsPart) {
    sb.set_parts({20, 250, -1});
    sb.set_text(1, "Buffering...(40%)", SBT_NOBORDERS);
    pump_pending();
    const gfx::Rect part = sb.rect(1);
    auto [l1, r1] = ink_columns(snapshot(sb.handle()), part, kBar);
    ASSERT_GE(l1, 0) << "text drawn";
    // Text without a tab starts within a few pixels of the part's left edge.
    EXPECT_LT(l1, part.left + 6) << "plain text starts at the left";

    sb.set_text(1, "\tBuffering...(40%)", SBT_NOBORDERS);
    pump_pending();
    auto [l2, r2] = ink_columns(snapshot(sb.handle()), part, kBar);
    // Equal ink widths show that the same text was drawn and the tab itself left no ink.
    EXPECT_EQ(r2 - l2, r1 - l1) << "the same text";
    // Rounded centre of the inclusive span: with l2 = 100 and r2 = 161 it is 131, against a part
    // centre of (20 + 250) / 2 = 135, inside the tolerance of 3.
    const int centre = (l2 + r2 + 1) / 2;
    EXPECT_NEAR(centre, (part.left + part.right) / 2, 3);

    sb.set_text(1, "", SBT_NOBORDERS);
    pump_pending();
    EXPECT_EQ(ink_columns(snapshot(sb.handle()), part, kBar).first, -1) << "emptied, no border";
}

TEST_F(WidgetsStatusBar, AnIconIsDrawnAtTheLeftOfItsPartWithItsTransparency) {
    sb.set_parts({20, 250, -1});
    // Empty, borderless texts leave the icon as the only ink in the bar.
    for (int i = 0; i < 3; ++i) sb.set_text(i, "", SBT_NOBORDERS);
    auto bmp = gfx::Bitmap::create(16, 16, 24);
    ASSERT_TRUE(bmp);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) bmp->set_pixel(x, y, x < 8 ? gfx::rgb(255, 255, 255) : gfx::rgb(0, 128, 0));
    // White is passed as the transparent colour, so the icon's left half should not show.
    const Icon icon = make_icon(*bmp, {0, 0, 16, 16}, gfx::rgb(255, 255, 255));
    ASSERT_TRUE(sb.set_icon(0, &icon));
    pump_pending();
    const gfx::Rect part = sb.rect(0);
    const gfx::Surface shot = snapshot(sb.handle());
    auto [left, right] = ink_columns(shot, part, kBar);
    // The icon sits at the part's left edge. Its first 8 columns are white and therefore
    // transparent, so the first ink lies at least 8 columns in.
    EXPECT_GE(left, part.left + 8) << "the white half is transparent";
    EXPECT_LT(right, part.right);
    const int mid_y = (part.top + part.bottom) / 2;
    // Two columns into the ink falls inside the icon's green half.
    EXPECT_EQ(shot.pixel(left + 2, mid_y), gfx::rgb(0, 128, 0));

    ASSERT_TRUE(sb.set_icon(0, nullptr));
    pump_pending();
    EXPECT_EQ(ink_columns(snapshot(sb.handle()), part, kBar).first, -1);
}

TEST_F(WidgetsStatic, StaticWithPathEllipsisKeepsTheFileNameInsideItsBorder) {
    const std::string path = "/home/user/sounds/alarms/very/deep/folder/alarm.wav";
    const Handle s = make(kStaticClass, {10, 10, 160, 30}, 207, SS_PATHELLIPSIS | WS_BORDER, path);
    // The parent handler answers WM_CTLCOLORSTATIC by writing white into the ControlColors that
    // wparam points to. Returning a value takes the message instead of passing it to default_proc.
    on_message = [](Handle, uint32_t msg, WParam wp, LParam) -> std::optional<LResult> {
        if (msg != WM_CTLCOLORSTATIC) return std::nullopt;
        reinterpret_cast<ControlColors*>(wp)->background = gfx::rgb(255, 255, 255);
        return 1;
    };
    pump_pending();
    const gfx::Surface shot = snapshot(s);

    // The same text laid out by the drawing layer inside the 1-pixel border.
    const FontRef font = default_gui_font();
    ASSERT_TRUE(font);
    // The control is 150 × 20, so its 1-pixel border leaves 148 pixels for the text.
    const std::string shown = gfx::fit_text(*font, path, 148, gfx::Ellipsis::Path);
    EXPECT_NE(shown.find("alarm.wav"), std::string::npos);
    EXPECT_NE(shown, path);
    gfx::Surface expected(150, 20, gfx::rgb(255, 255, 255));
    gfx::Painter p(expected);
    p.frame_rect({0, 0, 150, 20}, 0);
    p.draw_text(gfx::Rect{1, 1, 149, 19}, shown, *font, 0);
    int differing = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 150; ++x) differing += shot.pixel(x, y) != expected.pixel(x, y);
    // The snapshot must equal the hand-drawn frame and text in every pixel.
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace cam::widgets::test
