// The trackbar through injected input: dragging the thumb, paging by the channel, keys, and
// custom drawing by the parent.
#include "widgets_test_util.h"

namespace cam::widgets::test {
namespace {

using namespace std::chrono_literals;

// Fixture with a 110 × 30 trackbar that draws no ticks. The default thumb is then 21 high and 11
// wide, and its centre travels over x = 7 to 102.
class WidgetsTrackbar : public WidgetsTest {
protected:
    void SetUp() override {
        WidgetsTest::SetUp();
        tb = Trackbar::create(top, {10, 10, 120, 40}, 201, WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_BOTH | TBS_NOTICKS);
        ASSERT_NE(tb.handle(), 0u);
        pump_pending();
    }
    // With an odd thumb width, the rect's midpoint is exactly the x that the position maps to.
    int thumb_centre() const {
        const gfx::Rect r = tb.thumb_rect();
        return (r.left + r.right) / 2;
    }
    Trackbar tb;
};

TEST_F(WidgetsTrackbar, DraggingTheThumbReportsEachPositionThenTheEnd) {
    tb.set_range(-18, 8);
    tb.set_thumb_length(20);
    tb.set_pos(-5);
    pump_pending();
    // The range, thumb length and position setters all move the thumb silently.
    EXPECT_TRUE(notes.empty()) << "setting the position does not notify";
    // A thumb length of 20 fits within the 30-pixel client height, so it is not clipped.
    EXPECT_EQ(tb.thumb_rect().height(), 20);

    const int y = (tb.thumb_rect().top + tb.thumb_rect().bottom) / 2;
    const int x0 = thumb_centre();
    press(tb.handle(), x0, y);
    // The press only records the pointer's offset from the thumb centre.
    EXPECT_TRUE(notes.empty()) << "a press on the thumb does not move it";
    for (int dx : {12, 30, 30, -25}) {
        // The control holds the capture, so moves off the bar still reach it.
        move(tb.handle(), x0 + dx, y + 15);  // off the bar vertically: the drag goes on
        // The thumb follows the pointer to within half a step.
        EXPECT_LE(std::abs(thumb_centre() - (x0 + dx)), 3) << dx;
    }
    const std::vector<Note> track = of(WM_HSCROLL);
    // The repeated +30 lands on the same position and sends nothing, so the four moves give three
    // notifications.
    ASSERT_GE(track.size(), 3u);
    for (const Note& n : track) {
        EXPECT_EQ(n.code, TB_THUMBTRACK);
        EXPECT_EQ(n.from, tb.handle());
    }
    // The signed position travels in the high word of wparam and is read back through int16_t in
    // the fixture.
    EXPECT_EQ(track.back().pos, tb.pos());

    // The pointer is clamped into the travel, so any x beyond its end gives the range maximum.
    move(tb.handle(), 500, y);  // far right: the maximum
    EXPECT_EQ(tb.pos(), 8);
    EXPECT_EQ(of(WM_HSCROLL).back().pos, 8);
    move(tb.handle(), -500, y);
    EXPECT_EQ(tb.pos(), -18);
    EXPECT_EQ(of(WM_HSCROLL).back().pos, -18);

    const size_t before = notes.size();
    release(tb.handle(), -500, y);
    // Release sends exactly TB_THUMBPOSITION and then TB_ENDTRACK.
    ASSERT_EQ(notes.size(), before + 2);
    EXPECT_EQ(notes[before].code, TB_THUMBPOSITION);
    EXPECT_EQ(notes[before].pos, -18);
    EXPECT_EQ(notes[before + 1].code, TB_ENDTRACK);
    EXPECT_EQ(get_capture(), 0u);
}

TEST_F(WidgetsTrackbar, HoldingTheChannelPagesTowardsThePointerUntilTheThumbIsThere) {
    ManualClock clock;
    set_clock(&clock);
    tb.set_pos(50);
    // The default range is 0..100, so the default page is 100 / 5 = 20.
    EXPECT_EQ(tb.page_size(), 20) << "a fifth of the range by default";
    const int y = (tb.thumb_rect().top + tb.thumb_rect().bottom) / 2;
    // The thumb at 50 spans x = 50 to 60, so x = 107 lies right of it. The press pages once at
    // once, to 70.
    press(tb.handle(), 107, y);
    EXPECT_EQ(tb.pos(), 70);
    run_for(2000ms);  // repeats while held
    // The timer pages to 90 (thumb right edge 99) and then to 100 (right edge 108). There it
    // stops, since 107 is no longer at or past the thumb's right edge.
    EXPECT_EQ(tb.pos(), 100);
    release(tb.handle(), 107, y);
    EXPECT_EQ(codes(WM_HSCROLL), (std::vector<int>{TB_PAGEDOWN, TB_PAGEDOWN, TB_PAGEDOWN, TB_ENDTRACK}));

    notes.clear();
    tb.set_page_size(30);
    // A click releases before any timer fires, so one page from 100 down to 70 is all that
    // happens.
    click(tb.handle(), 2, y);
    EXPECT_EQ(tb.pos(), 70);
    EXPECT_EQ(codes(WM_HSCROLL), (std::vector<int>{TB_PAGEUP, TB_ENDTRACK}));
}

TEST_F(WidgetsTrackbar, KeysStepByLinePageAndToTheEnds) {
    tb.set_range(-18, 8);
    tb.set_pos(-5);
    tb.set_page_size(4);
    set_focus(tb.handle());
    struct Case {
        int vk, code, pos;
    } cases[] = {{VK_RIGHT, TB_LINEDOWN, -4}, {VK_LEFT, TB_LINEUP, -5}, {VK_UP, TB_LINEUP, -6},
                 {VK_NEXT, TB_PAGEDOWN, -2},  {VK_PRIOR, TB_PAGEUP, -6}, {VK_END, TB_BOTTOM, 8},
                 {VK_DOWN, TB_LINEDOWN, 8},   {VK_HOME, TB_TOP, -18},    {VK_LEFT, TB_LINEUP, -18}};
    for (const Case& k : cases) {
        notes.clear();
        key(tb.handle(), k.vk);
        EXPECT_EQ(tb.pos(), k.pos) << k.vk;
        EXPECT_EQ(codes(WM_HSCROLL), (std::vector<int>{k.code, TB_ENDTRACK})) << k.vk;
    }
}

TEST_F(WidgetsTrackbar, CustomDrawLetsTheParentDrawTheThumbAndKeepsTheRest) {
    constexpr gfx::Color kThumb = gfx::rgb(255, 0, 255);
    constexpr gfx::Color kBack = gfx::rgb(154, 170, 202);
    std::vector<std::pair<uint32_t, uintptr_t>> stages;
    // The parent gives the background through WM_CTLCOLORSTATIC. It asks for per-part
    // notifications and paints only the thumb itself.
    on_message = [&](Handle, uint32_t msg, WParam wp, LParam lp) -> std::optional<LResult> {
        if (msg == WM_CTLCOLORSTATIC && Handle(lp) == tb.handle()) {
            reinterpret_cast<ControlColors*>(wp)->background = kBack;
            return 1;
        }
        if (msg != WM_NOTIFY) return std::nullopt;
        auto* cd = reinterpret_cast<CustomDraw*>(lp);
        if (cd->hdr.code != NM_CUSTOMDRAW || cd->hdr.from != tb.handle()) return std::nullopt;
        stages.emplace_back(cd->draw_stage, cd->item_spec);
        if (cd->draw_stage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
        if (cd->draw_stage == CDDS_ITEMPREPAINT && cd->item_spec == TBCD_THUMB) {
            cd->painter->fill_rect(cd->rect, kThumb);
            return CDRF_SKIPDEFAULT;
        }
        return CDRF_DODEFAULT;
    };
    invalidate(tb.handle());
    pump_pending();
    EXPECT_EQ(stages, (std::vector<std::pair<uint32_t, uintptr_t>>{
                          {CDDS_PREPAINT, 0}, {CDDS_ITEMPREPAINT, TBCD_CHANNEL}, {CDDS_ITEMPREPAINT, TBCD_THUMB}}));
    const gfx::Surface shot = snapshot(tb.handle());
    const gfx::Rect thumb = tb.thumb_rect();
    const gfx::Rect channel = tb.channel_rect();
    EXPECT_EQ(shot.pixel(thumb.left, thumb.top), kThumb);
    EXPECT_EQ(shot.pixel(thumb.right - 1, thumb.bottom - 1), kThumb);
    // A point inside the channel's sunken edge shows the default channel fill.
    EXPECT_EQ(shot.pixel(channel.right - 3, channel.top + 2), kWindowColor) << "the channel is drawn by default";
    // Row 1 lies above both the channel and the thumb, so it shows the background filled before
    // any part is drawn.
    EXPECT_EQ(shot.pixel(channel.right - 3, 1), kBack) << "the background comes from the parent";
}

}  // namespace
}  // namespace cam::widgets::test
