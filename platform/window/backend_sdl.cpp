// The SDL2 backend: one SDL window per top-level window, its surface shown through a streaming
// texture; SDL's mouse, wheel, key and window events become injected input and messages.
#include <SDL.h>

#include <unordered_map>
#include <utility>

#include "platform/window/backend.h"

namespace cam::win::detail {
namespace {

// One per shown top-level window. open() allocates it and hands it back as the opaque record,
// windows_ maps its SDL window ID to it, and close() or the backend's destructor frees it together
// with its SDL objects.
struct SdlWindow {
    Handle handle = 0;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    // The size last requested through open() or resize(). present() copies a surface only when the
    // surface has exactly this size.
    gfx::Size size;
};

// Maps an SDL keycode to the virtual-key code injected into the core, or 0 for keys that have
// none. SDL letter keycodes are lowercase characters, so SDLK_c gives 'C'. Left and right Shift,
// Ctrl and Alt each collapse to one code, and keypad Enter reads as Return.
int vk_from_sdl(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return 'A' + int(k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9) return '0' + int(k - SDLK_0);
    if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + int(k - SDLK_F1);
    switch (k) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    default: return 0;
    }
}

// Decodes UTF-8 text input into code points.
template <typename F>
void for_each_code_point(const char* s, F f) {
    // Read as unsigned so that lead bytes of 0x80 and above compare as such.
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        char32_t c = *p;
        int extra = 0;
        // The lead byte fixes how many continuation bytes follow and keeps its own payload bits:
        // "ä" arrives as C3 A4, which gives 0x03 with one byte to follow. A stray continuation
        // byte (0x80 to 0xBF) is skipped on its own.
        if (c >= 0xF0) { c &= 0x07; extra = 3; }
        else if (c >= 0xE0) { c &= 0x0F; extra = 2; }
        else if (c >= 0xC0) { c &= 0x1F; extra = 1; }
        else if (c >= 0x80) { ++p; continue; }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            // A byte that is not a continuation, including the terminating zero, ends decoding of
            // the whole string, so a truncated sequence never reads past the end.
            if ((*p & 0xC0) != 0x80) return;
            // Each continuation byte adds six bits: (0x03 << 6) | 0x24 gives U+00E4.
            c = (c << 6) | (*p & 0x3F);
        }
        f(c);
    }
}

// Shapes without a case of their own here show SDL's arrow.
SDL_SystemCursor system_cursor(Cursor::Shape shape) {
    switch (shape) {
    case Cursor::Shape::Hand: return SDL_SYSTEM_CURSOR_HAND;
    case Cursor::Shape::Wait: return SDL_SYSTEM_CURSOR_WAIT;
    case Cursor::Shape::Cross: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case Cursor::Shape::IBeam: return SDL_SYSTEM_CURSOR_IBEAM;
    case Cursor::Shape::SizeAll: return SDL_SYSTEM_CURSOR_SIZEALL;
    case Cursor::Shape::No: return SDL_SYSTEM_CURSOR_NO;
    default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

class SdlBackend final : public Backend {
public:
    // Frees every window still open, then the cursor. Only after that does it stop the video
    // subsystem that make_sdl_backend() started.
    ~SdlBackend() override {
        for (auto& [id, w] : windows_) destroy(w);
        if (cursor_) SDL_FreeCursor(cursor_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    BackendKind kind() const override { return BackendKind::Sdl; }

    void* open(Handle top, const std::string& title, gfx::Size size, bool visible) override {
        auto* w = new SdlWindow;
        w->handle = top;
        w->size = size;
        // The SDL window starts hidden or shown as the core asks; later changes come through
        // show().
        const Uint32 flags = visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        // SDL is given at least 1x1 even for an empty window, while w->size keeps the size as it
        // was asked.
        w->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     std::max(1, size.width), std::max(1, size.height), flags);
        if (!w->window) {
            delete w;
            return nullptr;
        }
        // Takes the first renderer SDL offers and falls back to a software one. Without either,
        // the window is destroyed and nullptr keeps it off-screen.
        w->renderer = SDL_CreateRenderer(w->window, -1, 0);
        if (!w->renderer) w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
        if (!w->renderer) {
            SDL_DestroyWindow(w->window);
            delete w;
            return nullptr;
        }
        make_texture(*w);
        // Registered under SDL's window ID because SDL events name windows by that ID; handle_of()
        // looks it up there.
        windows_[SDL_GetWindowID(w->window)] = w;
        return w;
    }

    void close(void* p) override {
        auto* w = static_cast<SdlWindow*>(p);
        // Removed from the map before it is freed, so no later event can find the freed record.
        windows_.erase(SDL_GetWindowID(w->window));
        destroy(w);
    }

    void resize(void* p, gfx::Size size) override {
        auto* w = static_cast<SdlWindow*>(p);
        w->size = size;
        SDL_SetWindowSize(w->window, std::max(1, size.width), std::max(1, size.height));
        // The streaming texture has a fixed size, so a new one is made for the new size.
        make_texture(*w);
    }

    void set_title(void* p, const std::string& title) override {
        SDL_SetWindowTitle(static_cast<SdlWindow*>(p)->window, title.c_str());
    }

    void show(void* p, bool visible) override {
        auto* w = static_cast<SdlWindow*>(p);
        if (visible) SDL_ShowWindow(w->window);
        else SDL_HideWindow(w->window);
    }

    // Copies the surface into the texture and shows it stretched over the whole window. A surface
    // whose size differs from the last size the backend was given is skipped until the two sizes
    // agree.
    void present(void* p, const gfx::Surface& surface) override {
        auto* w = static_cast<SdlWindow*>(p);
        if (!w->texture || surface.width() != w->size.width || surface.height() != w->size.height) return;
        SDL_UpdateTexture(w->texture, nullptr, surface.data(), surface.stride());
        SDL_RenderClear(w->renderer);
        SDL_RenderCopy(w->renderer, w->texture, nullptr, nullptr);
        SDL_RenderPresent(w->renderer);
    }

    // Builds the new SDL cursor from the caller's ARGB image or from a standard shape, switches to
    // it, and then frees the one made by the previous call. The cursor is shown only when c tests
    // true.
    void set_cursor(const Cursor& c) override {
        SDL_Cursor* next = nullptr;
        if (const CursorImage* img = c.image()) {
            // The surface only borrows the cursor's pixels and is freed right after the colour
            // cursor is made from it.
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(img->argb.data()), img->width,
                                                                img->height, 32, img->width * 4,
                                                                SDL_PIXELFORMAT_ARGB8888);
            if (s) {
                next = SDL_CreateColorCursor(s, img->hotspot.x, img->hotspot.y);
                SDL_FreeSurface(s);
            }
        } else if (c.shape() != Cursor::Shape::None) {
            next = SDL_CreateSystemCursor(system_cursor(c.shape()));
        }
        if (next) SDL_SetCursor(next);
        SDL_ShowCursor(c ? SDL_ENABLE : SDL_DISABLE);
        if (cursor_) SDL_FreeCursor(cursor_);
        cursor_ = next;
    }

    // Drains every pending SDL event before returning.
    bool pump_events() override {
        bool any = false;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            any = true;
            handle_event(e);
        }
        return any;
    }

    // SDL events are only polled, so the core must call pump_events() at least every 10 ms.
    int wait_slice_ms() const override { return 10; }

private:
    static void make_texture(SdlWindow& w) {
        if (w.texture) SDL_DestroyTexture(w.texture);
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                      std::max(1, w.size.width), std::max(1, w.size.height));
    }

    static void destroy(SdlWindow* w) {
        if (w->texture) SDL_DestroyTexture(w->texture);
        if (w->renderer) SDL_DestroyRenderer(w->renderer);
        if (w->window) SDL_DestroyWindow(w->window);
        delete w;
    }

    // Returns 0 for an ID not in windows_, so handle_event() drops events for windows this backend
    // did not open.
    Handle handle_of(Uint32 window_id) const {
        auto it = windows_.find(window_id);
        return it == windows_.end() ? 0 : it->second->handle;
    }

    // Every button other than right and middle, side buttons included, reports as left.
    static MouseButton button_of(Uint8 b) {
        if (b == SDL_BUTTON_RIGHT) return MouseButton::Right;
        if (b == SDL_BUTTON_MIDDLE) return MouseButton::Middle;
        return MouseButton::Left;
    }

    // A modifier we hold as down whose key the desktop no longer reports (released in another
    // window, e.g. after Alt+Tab) goes up first, or Alt would stay down and every letter typed
    // afterwards would read as a mnemonic.
    static void release_modifiers(Handle h, Uint16 held, int pressed_vk) {
        // Each virtual key paired with the SDL modifier bits that report it as held.
        static constexpr std::pair<int, Uint16> kModifiers[] = {
            {VK_SHIFT, KMOD_SHIFT}, {VK_CONTROL, KMOD_CTRL}, {VK_MENU, KMOD_ALT}};
        // The key that this event itself reports is skipped. Releasing Shift therefore yields one
        // key-up from handle_event(), not a second one from here.
        for (auto [vk, mask] : kModifiers)
            if (vk != pressed_vk && !(held & mask) && get_key_state(vk)) inject_key(h, vk, false);
    }

    // Turns one SDL event into injected input or posted messages, addressed to the core's handle
    // for that SDL window.
    void handle_event(const SDL_Event& e) {
        switch (e.type) {
        case SDL_MOUSEMOTION:
            if (Handle h = handle_of(e.motion.windowID)) inject_mouse_move(h, e.motion.x, e.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (Handle h = handle_of(e.button.windowID))
                inject_mouse_button(h, button_of(e.button.button), e.type == SDL_MOUSEBUTTONDOWN, e.button.x, e.button.y);
            break;
        case SDL_MOUSEWHEEL:
            if (Handle h = handle_of(e.wheel.windowID)) {
                int x = 0, y = 0;
                // The wheel is injected at the pointer's present position, read from SDL's mouse
                // state.
                SDL_GetMouseState(&x, &y);
                // Flipped devices report y inverted, so it is negated. Each notch becomes one
                // WHEEL_DELTA: y = -2 on a normal device injects -2 * WHEEL_DELTA. A purely
                // horizontal scroll has y = 0 and injects nothing.
                const int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                if (notches) inject_mouse_wheel(h, notches * WHEEL_DELTA, x, y);
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (Handle h = handle_of(e.key.windowID)) {
                const int vk = vk_from_sdl(e.key.keysym.sym);
                // Runs before the key itself, even for keys vk_from_sdl() cannot map, because
                // every key event carries the current modifier state.
                release_modifiers(h, e.key.keysym.mod, vk);
                if (vk) inject_key(h, vk, e.type == SDL_KEYDOWN);
            }
            break;
        case SDL_TEXTINPUT:
            if (Handle h = handle_of(e.text.windowID))
                for_each_code_point(e.text.text, [h](char32_t c) { inject_char(h, c); });
            break;
        case SDL_QUIT:  // a signal asked the program to end: close every window as a user would
            for (auto& [id, w] : windows_) post_message(w->handle, WM_CLOSE);
            break;
        case SDL_WINDOWEVENT:
            if (Handle h = handle_of(e.window.windowID)) {
                switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE: post_message(h, WM_CLOSE); break;
                // Keys released while another window had the keyboard are never reported.
                case SDL_WINDOWEVENT_FOCUS_LOST: release_modifiers(h, KMOD_NONE, 0); break;
                // Exposure invalidates the whole window (std::nullopt), so the core paints it
                // again.
                case SDL_WINDOWEVENT_EXPOSED: invalidate(h, std::nullopt, false); break;
                // The SDL window was resized: the core window keeps its position and takes the new
                // size from data1 and data2.
                case SDL_WINDOWEVENT_SIZE_CHANGED: {
                    const gfx::Rect r = get_window_rect(h);
                    move_window(h, gfx::Rect::from_xywh(r.left, r.top, e.window.data1, e.window.data2));
                    break;
                }
                default: break;
                }
            }
            break;
        default:
            break;
        }
    }

    // Keyed by SDL window ID; the SdlWindow records are owned here.
    std::unordered_map<Uint32, SdlWindow*> windows_;
    // The cursor made by the last set_cursor(); it is freed when replaced or on destruction.
    SDL_Cursor* cursor_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> make_sdl_backend() {
    // Closing the last window is a WM_CLOSE like any other, not a request to quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Returns nullptr when video cannot start, so a backend never exists without a running video
    // subsystem.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    return std::make_unique<SdlBackend>();
}

}  // namespace cam::win::detail
