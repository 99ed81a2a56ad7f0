// The SDL2 backend on SDL's dummy video driver: windows open, paint, and SDL's events become
// messages. Skipped when SDL video cannot start here.
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "window_test_util.h"

namespace cam::win::test {
namespace {

class WindowSdl : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps any video driver already set in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        // Shutdown comes first, so init starts with no backend running.
        shutdown();
        if (!init(BackendKind::Sdl)) GTEST_SKIP() << "SDL video does not start: " << SDL_GetError();
    }
    // Shutting down here removes the SDL windows before the next test starts.
    void TearDown() override { shutdown(); }
};

// The SDL window that shows our top-level window, found by its title.
SDL_Window* sdl_window_titled(const char* title) {
    // Only ids below 64 are checked. A window with a higher id is not found, and nullptr is
    // returned.
    for (Uint32 id = 0; id < 64; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id); w && std::strcmp(SDL_GetWindowTitle(w), title) == 0) return w;
    return nullptr;
}

TEST_F(WindowSdl, OpensAnOsWindowPerTopLevelAndTurnsItsEventsIntoMessages) {
    EXPECT_EQ(backend_kind(), BackendKind::Sdl);
    Log log;
    WindowSpec spec;
    spec.text = "window sdl test";
    spec.background = 0x336699;
    const Handle top = make_window(0, {0, 0, 64, 48}, logging(log), spec);
    ASSERT_NE(top, 0u);
    const Handle child = make_window(top, {10, 10, 30, 30}, logging(log));
    pump_pending();
    // (60,40) lies outside the child, so it shows the top window's background.
    EXPECT_EQ(snapshot(top).pixel(60, 40), 0x336699u);

    SDL_Window* sw = sdl_window_titled("window sdl test");
    ASSERT_NE(sw, nullptr);
    int w = 0, h = 0;
    SDL_GetWindowSize(sw, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);

    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = SDL_GetWindowID(sw);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    // (15,12) in the window falls in the child, which starts at (10,10). The child should
    // therefore see (5,2).
    e.button.x = 15;
    e.button.y = 12;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    SDL_Event k{};
    k.type = SDL_KEYDOWN;
    k.key.windowID = SDL_GetWindowID(sw);
    k.key.keysym.sym = SDLK_ESCAPE;
    ASSERT_EQ(SDL_PushEvent(&k), 1);
    // The pushed events become messages only through pumping.
    ASSERT_TRUE(run_until([&] { return log.count(WM_LBUTTONDOWN) == 1 && log.count(WM_KEYDOWN) == 1; }, 10s));
    const Message down = log.of(WM_LBUTTONDOWN)[0];
    EXPECT_EQ(down.window, child);
    EXPECT_EQ(get_x_lparam(down.lparam), 5);
    EXPECT_EQ(get_y_lparam(down.lparam), 2);
    // SDL's Escape keycode arrives as VK_ESCAPE.
    EXPECT_EQ(log.of(WM_KEYDOWN)[0].wparam, WParam(VK_ESCAPE));

    ASSERT_TRUE(move_window(top, {0, 0, 80, 60}));
    // Moving the top window resizes its SDL window as well.
    SDL_GetWindowSize(sw, &w, &h);
    EXPECT_EQ(w, 80);
    set_cursor(Cursor::from_argb(2, 2, {0, 0}, {0xFF000000, 0, 0, 0xFFFFFFFF}));
    pump_pending();

    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.windowID = SDL_GetWindowID(sw);
    // A close request on the SDL window must end with both our top window and its SDL window gone.
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&close), 1);
    ASSERT_TRUE(run_until([&] { return !is_window(top); }, 10s));
    EXPECT_EQ(sdl_window_titled("window sdl test"), nullptr);
}

TEST_F(WindowSdl, AModifierReleasedElsewhereGoesUpAtTheNextKeyOrWhenTheFocusLeaves) {
    Log log;
    WindowSpec spec;
    spec.text = "window sdl keys";
    const Handle top = make_window(0, {0, 0, 64, 48}, logging(log), spec);
    ASSERT_NE(top, 0u);
    set_focus(top);
    pump_pending();
    SDL_Window* sw = sdl_window_titled("window sdl keys");
    ASSERT_NE(sw, nullptr);
    // Pushes one key event with the given modifiers to the test window.
    auto key = [&](Uint32 type, SDL_Keycode sym, Uint16 mod) {
        SDL_Event k{};
        k.type = type;
        k.key.windowID = SDL_GetWindowID(sw);
        k.key.keysym.sym = sym;
        k.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&k), 1);
    };
    // The two ways the desktop can signal that Alt was released somewhere else.
    struct {
        const char* name;
        std::function<void()> release;  // what the desktop reports after Alt went down here
    } cases[] = {
        // Alt+Tab: the key-up went to another window; the next letter comes without Alt.
        {"next key without the modifier", [&] { key(SDL_KEYDOWN, SDLK_a, KMOD_NONE); }},
        {"focus lost", [&] {
             SDL_Event f{};
             f.type = SDL_WINDOWEVENT;
             f.window.windowID = SDL_GetWindowID(sw);
             f.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
             ASSERT_EQ(SDL_PushEvent(&f), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Key-ups are counted before each case, so only the synthetic one is detected.
        const size_t ups = log.count(WM_KEYUP);
        key(SDL_KEYDOWN, SDLK_LALT, KMOD_LALT);
        // Alt is registered as down before it is released by other means.
        ASSERT_TRUE(run_until([&] { return get_key_state(VK_MENU); }, 10s));
        c.release();
        // Either case must produce a WM_KEYUP for VK_MENU and clear the key state.
        ASSERT_TRUE(run_until([&] { return log.count(WM_KEYUP) > ups; }, 10s));
        EXPECT_FALSE(get_key_state(VK_MENU));
        EXPECT_EQ(log.of(WM_KEYUP).back().wparam, WParam(VK_MENU));
    }
    destroy_window(top);
}

}  // namespace
}  // namespace cam::win::test
