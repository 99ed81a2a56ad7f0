#pragma once
// Shared fixture of the widget tests: a fresh headless backend and a 300 × 200 parent window that
// records the notifications its controls send.
#include <gtest/gtest.h>

#include <vector>

#include "platform/widgets/widgets.h"

namespace cam::widgets::test {

using namespace cam::win;

struct Note {
    uint32_t msg = 0;
    int id = 0;    // WM_COMMAND: control id; WM_HSCROLL: 0
    int code = 0;  // notification or scroll code
    int pos = 0;   // WM_HSCROLL: the position in the high word
    Handle from = 0;
};

class WidgetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(init(BackendKind::Headless));
        WindowSpec spec;
        spec.rect = {0, 0, 300, 200};
        spec.background = gfx::rgb(10, 20, 30);
        spec.handler = [this](Handle h, uint32_t msg, WParam wp, LParam lp) -> LResult {
            if (msg == WM_COMMAND) notes.push_back({msg, loword(wp), hiword(wp), 0, Handle(lp)});
            if (msg == WM_HSCROLL) notes.push_back({msg, 0, loword(wp), int16_t(hiword(wp)), Handle(lp)});
            if (on_message)
                if (auto r = on_message(h, msg, wp, lp)) return *r;
            return default_proc(h, msg, wp, lp);
        };
        top = create_window(spec);
        ASSERT_NE(top, 0u);
    }
    void TearDown() override {
        set_clock(nullptr);
        shutdown();
    }

    Handle make(std::string_view cls, gfx::Rect rect, int id, uint32_t style, std::string text = {}) {
        return create_control(cls, top, rect, id, WS_CHILD | WS_VISIBLE | style, std::move(text));
    }

    // Mouse input at a point of a window, handled before returning.
    void press(Handle w, int x, int y) {
        inject_mouse_button(w, MouseButton::Left, true, x, y);
        pump_pending();
    }
    void release(Handle w, int x, int y) {
        inject_mouse_button(w, MouseButton::Left, false, x, y);
        pump_pending();
    }
    void move(Handle w, int x, int y) {
        inject_mouse_move(w, x, y);
        pump_pending();
    }
    void click(Handle w, int x, int y) {
        press(w, x, y);
        release(w, x, y);
    }
    void key(Handle w, int vk) {
        inject_key(w, vk, true);
        inject_key(w, vk, false);
        pump_pending();
    }

    std::vector<Note> of(uint32_t msg) const {
        std::vector<Note> out;
        for (const Note& n : notes)
            if (n.msg == msg) out.push_back(n);
        return out;
    }
    std::vector<int> codes(uint32_t msg) const {
        std::vector<int> out;
        for (const Note& n : of(msg)) out.push_back(n.code);
        return out;
    }

    Handle top = 0;
    std::vector<Note> notes;
    // Extra handling by the parent: a value takes the message.
    std::function<std::optional<LResult>(Handle, uint32_t, WParam, LParam)> on_message;
};

}  // namespace cam::widgets::test
