// Invalidation, coalesced painting in parent-before-child order, clipping, drawing from another
// thread, snapshots and PNG files.
#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/gfx/png.h"
#include "window_test_util.h"

namespace cam::win::test {
namespace {

// Four fill colours, each distinct, so every pixel check shows which window painted it.
constexpr gfx::Color RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, GREY = 0x808080;

// A handler that paints its whole update area in one colour and logs every paint.
Handler painter_of(gfx::Color color, std::vector<std::pair<Handle, gfx::Rect>>& log) {
    // log is captured by reference and must outlive every window that uses this handler.
    return [color, &log](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m != WM_PAINT) return default_proc(h, m, wp, lp);
        PaintScope ps(h);
        // The update rect logged here is what the tests compare.
        log.emplace_back(h, ps.update_rect());
        ps.target().painter().fill_rect({-1000, -1000, 1000, 1000}, color);  // clipped to the window
        return 0;
    };
}

using WindowPaint = WindowTest;

TEST_F(WindowPaint, ManyInvalidatesGiveOnePaintOfTheirUnion) {
    std::vector<std::pair<Handle, gfx::Rect>> log;
    const Handle top = make_window(0, {0, 0, 100, 100}, painter_of(GREY, log));
    const Handle child = make_window(top, {10, 10, 90, 90}, painter_of(RED, log));
    // The first paints are pumped and cleared, so only the invalidations below are counted.
    pump_pending();
    log.clear();

    // Fifty 5x5 rects at x = 0..49 and y = 2 together cover x 0..54 and y 2..7.
    for (int i = 0; i < 50; ++i) invalidate(child, gfx::Rect::from_xywh(i, 2, 5, 5));
    // The child is 80x80, so this rect becomes {70,70,80,80}. Its union with the strip above is
    // {0,2,80,80}.
    invalidate(child, gfx::Rect{70, 70, 200, 200});  // clipped to the window
    pump_pending();
    // All 51 invalidations give a single paint.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, child);
    EXPECT_EQ(log[0].second, (gfx::Rect{0, 2, 80, 80}));
}

TEST_F(WindowPaint, ParentsPaintBeforeChildrenAndChildrenStayOnTop) {
    std::vector<std::pair<Handle, gfx::Rect>> log;
    const Handle top = make_window(0, {0, 0, 100, 100}, painter_of(BLUE, log));
    const Handle child = make_window(top, {10, 10, 60, 60}, painter_of(RED, log));
    const Handle grandchild = make_window(child, {10, 10, 30, 30}, painter_of(GREEN, log));
    // A child reaching beyond its parent is cut at the parent's edge.
    const Handle overhang = make_window(child, {40, 40, 90, 90}, painter_of(GREY, log));
    pump_pending();
    log.clear();

    invalidate(top);
    pump_pending();
    std::vector<Handle> order;
    for (auto& [h, r] : log) order.push_back(h);
    // The parent paints first, and then the children in the order they were created.
    EXPECT_EQ(order, (std::vector<Handle>{top, child, grandchild, overhang}));

    const gfx::Surface s = snapshot(top);
    // In top coordinates, child spans 10..60, grandchild spans 20..40 and overhang spans 50..60
    // after the cut. Right and bottom edges are exclusive, so (39,39) is green while (40,40) is
    // the child's red, and (59,59) is grey while (60,60) is blue.
    struct Case {
        int x, y;
        gfx::Color c;
    } cases[] = {{5, 5, BLUE}, {15, 15, RED}, {25, 25, GREEN}, {39, 39, GREEN}, {40, 40, RED},
                 {55, 55, GREY}, {59, 59, GREY}, {60, 60, BLUE}, {95, 95, BLUE}};
    for (const Case& c : cases) EXPECT_EQ(s.pixel(c.x, c.y), c.c) << c.x << "," << c.y;
    // A child's snapshot uses its own coordinates, so (0,0) is the grandchild's corner.
    EXPECT_EQ(snapshot(grandchild).pixel(0, 0), GREEN);
}

TEST_F(WindowPaint, RepaintingALowerSiblingRepaintsTheOneAboveWhereTheyOverlap) {
    std::vector<std::pair<Handle, gfx::Rect>> log;
    const Handle top = make_window(0, {0, 0, 100, 100}, painter_of(BLUE, log));
    const Handle lower = make_window(top, {0, 0, 60, 60}, painter_of(RED, log));
    const Handle upper = make_window(top, {40, 40, 100, 100}, painter_of(GREEN, log));
    pump_pending();
    log.clear();

    invalidate(lower);
    pump_pending();
    ASSERT_EQ(log.size(), 2u);
    // lower and upper overlap from 40 to 60 in top coordinates. After lower repaints, upper
    // repaints that overlap, which is {0,0,20,20} in its own coordinates.
    EXPECT_EQ(log[1], (std::pair<Handle, gfx::Rect>{upper, {0, 0, 20, 20}}));
    EXPECT_EQ(snapshot(top).pixel(50, 50), GREEN);
    EXPECT_EQ(snapshot(top).pixel(30, 30), RED);
}

TEST_F(WindowPaint, HiddenWindowsAreNotPaintedAndHidingUncoversTheParent) {
    std::vector<std::pair<Handle, gfx::Rect>> log;
    const Handle top = make_window(0, {0, 0, 50, 50}, painter_of(BLUE, log));
    WindowSpec hidden;
    hidden.visible = false;
    const Handle child = make_window(top, {10, 10, 20, 20}, painter_of(RED, log), hidden);
    pump_pending();
    // The hidden child gets no WM_PAINT at all.
    for (auto& [h, r] : log) EXPECT_NE(h, child);
    EXPECT_EQ(snapshot(top).pixel(15, 15), BLUE);

    show_window(child, true);
    pump_pending();
    EXPECT_EQ(snapshot(top).pixel(15, 15), RED);
    show_window(child, false);
    pump_pending();
    // Hiding the child repaints the parent beneath it.
    EXPECT_EQ(snapshot(top).pixel(15, 15), BLUE);
    EXPECT_FALSE(is_window_visible(child));
}

TEST_F(WindowPaint, HandlerThatDoesNotPaintIsNotAskedAgainAndAgain) {
    int paints = 0;
    const Handle top = make_window(0, {0, 0, 50, 50}, [&](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m == WM_PAINT) {
            // The handler returns without a PaintScope.
            ++paints;
            return 0;
        }
        return default_proc(h, m, wp, lp);
    });
    pump_pending();
    // One paint at creation and one after the invalidate, and no repeat requests even though the
    // handler painted nothing.
    EXPECT_EQ(paints, 1);
    invalidate(top);
    pump_pending();
    EXPECT_EQ(paints, 2);
}

TEST_F(WindowPaint, DefaultPaintErasesWithTheBackgroundColour) {
    WindowSpec spec;
    spec.background = GREEN;
    // With no handler, default painting fills with spec.background.
    const Handle top = make_window(0, {0, 0, 20, 20}, nullptr, spec);
    pump_pending();
    EXPECT_EQ(snapshot(top).pixel(19, 19), GREEN);
    set_background(top, RED);
    invalidate(top, gfx::Rect{0, 0, 10, 10});
    pump_pending();
    // Only the invalidated 10x10 corner takes the new colour; (15,15) keeps the old green.
    EXPECT_EQ(snapshot(top).pixel(5, 5), RED);
    EXPECT_EQ(snapshot(top).pixel(15, 15), GREEN);
}

TEST_F(WindowPaint, DrawScopeFromAnotherThreadDrawsIntoTheWindowOnly) {
    std::vector<std::pair<Handle, gfx::Rect>> log;
    const Handle top = make_window(0, {0, 0, 80, 60}, painter_of(BLUE, log));
    const Handle video = make_window(top, {20, 10, 60, 50}, painter_of(GREY, log));
    pump_pending();
    std::thread renderer([video] {
        for (int frame = 0; frame < 20; ++frame) {
            DrawScope ds(video);
            ASSERT_TRUE(ds.valid());
            // The fill overreaches on every side and is cut to video's rect, {20,10,60,50} in top
            // coordinates. Frame 19, the last, is odd and so green.
            ds.target().painter().fill_rect({-5, -5, 100, 100}, frame % 2 ? GREEN : RED);
        }
    });
    // The window thread keeps painting meanwhile.
    for (int i = 0; i < 20; ++i) {
        // The parent's repaints stay in the corner {0,0,10,10}, away from video.
        invalidate(top, gfx::Rect{0, 0, 10, 10});
        pump_pending();
    }
    renderer.join();
    pump_pending();
    const gfx::Surface s = snapshot(top);
    // video's corner pixels hold the last frame's green, and the pixels just outside them hold the
    // parent's blue.
    EXPECT_EQ(s.pixel(20, 10), GREEN);
    EXPECT_EQ(s.pixel(59, 49), GREEN);
    EXPECT_EQ(s.pixel(19, 10), BLUE);
    EXPECT_EQ(s.pixel(60, 49), BLUE);
    // The test expects a DrawScope on this unknown handle to be invalid.
    EXPECT_FALSE(DrawScope(Handle(0xFFFFFF)).valid());
}

TEST_F(WindowPaint, DrawScopeInsideAPaintOnTheSameThreadDoesNotBlock) {
    const Handle top = make_window(0, {0, 0, 20, 20}, [](Handle h, uint32_t m, WParam wp, LParam lp) -> LResult {
        if (m != WM_PAINT) return default_proc(h, m, wp, lp);
        PaintScope ps(h);
        // A DrawScope opened inside PaintScope on the same thread; the test reaching its pixel
        // check shows this does not block.
        DrawScope ds(h);  // e.g. a renderer asked to redraw its last picture
        ds.target().fill({0, 0, 20, 20}, RED);
        return 0;
    });
    pump_pending();
    EXPECT_EQ(snapshot(top).pixel(10, 10), RED);
}

TEST_F(WindowPaint, ResizingATopLevelWindowResizesItsPixelsAndRepaints) {
    std::vector<std::pair<Handle, gfx::Rect>> log;
    Log msgs;
    const Handle top = make_window(0, {0, 0, 40, 30}, logging(msgs, painter_of(RED, log)));
    pump_pending();
    ASSERT_TRUE(move_window(top, {0, 0, 64, 48}));
    // WM_SIZE is logged before any pumping, so move_window has already delivered it.
    EXPECT_EQ(get_x_lparam(msgs.of(WM_SIZE).back().lparam), 64);
    EXPECT_EQ(get_y_lparam(msgs.of(WM_SIZE).back().lparam), 48);
    pump_pending();
    const gfx::Surface s = snapshot(top);
    EXPECT_EQ(s.width(), 64);
    EXPECT_EQ(s.height(), 48);
    // The bottom-right pixel of the larger surface is red, so the new area was repainted.
    EXPECT_EQ(s.pixel(63, 47), RED);
}

TEST_F(WindowPaint, PngOfAWindowHoldsItsPixels) {
    std::vector<std::pair<Handle, gfx::Rect>> log;
    const Handle top = make_window(0, {0, 0, 30, 20}, painter_of(BLUE, log));
    const Handle child = make_window(top, {5, 5, 15, 15}, painter_of(RED, log));
    pump_pending();
    // The file goes in gtest's temporary directory.
    const std::string path = ::testing::TempDir() + "window_png_test.png";
    ASSERT_TRUE(write_png(top, path));
    auto back = gfx::read_png(path);
    // The file is removed before the assertions, so a failed check does not leave it behind.
    std::remove(path.c_str());
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->width(), 30);
    ASSERT_EQ(back->height(), 20);
    EXPECT_EQ(back->pixel(0, 0), BLUE);
    // (6,6) lies inside the child, which starts at (5,5).
    EXPECT_EQ(back->pixel(6, 6), RED);
    EXPECT_FALSE(write_png(Handle(0xFFFFFF), path));
    // The child is 15-5 = 10 wide.
    EXPECT_EQ(snapshot(child).width(), 10);
}

}  // namespace
}  // namespace cam::win::test
