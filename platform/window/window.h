#pragma once
// Windows, messages, timers, painting and input for the controls and the host.
//
// The model is the desktop's classic one:
// - A window is an integer handle with a parent, a rectangle relative to its parent, a visible and
//   an enabled flag, a control id, a text, user data and a message handler. Every window belongs to
//   the thread that created it; a child belongs to its parent's thread.
// - Messages carry an id and two pointer-sized integers. post_message() queues from any thread;
//   send_message() calls the handler directly on the owner thread and, from another thread, waits
//   until the owner pumps (GetMessage-style calls, nested modal loops, or its own pending send).
//   A window destroyed while a send to it waits makes that send return 0.
// - Each thread's loop returns, in order: sent messages (handled inline), posted messages, WM_QUIT,
//   input, one WM_PAINT (parents before children, coalesced), then the earliest due WM_TIMER.
// - A top-level window owns a gfx::Surface (0x00RRGGBB). Children paint into their top-level's
//   surface through PaintScope (in WM_PAINT) or DrawScope (at any time, from any thread).
// - Backends: headless (input injected, pixels read back, PNG snapshots) and SDL2 (one OS window
//   per top-level window). CAM_HEADLESS=1 forces headless; failing SDL video falls back to it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/geometry.h"
#include "platform/gfx/painter.h"
#include "platform/gfx/surface.h"

namespace cam::win {

using Handle = uint32_t;  // 0 is no window
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

// ---- Message ids (the desktop's numeric values) -------------------------------------------------
inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_CREATE = 0x0001;          // lparam: const WindowSpec*; return -1 to refuse
inline constexpr uint32_t WM_DESTROY = 0x0002;         // children still exist
inline constexpr uint32_t WM_MOVE = 0x0003;            // lparam: make_lparam(x, y) in the parent
inline constexpr uint32_t WM_SIZE = 0x0005;            // lparam: make_lparam(width, height)
inline constexpr uint32_t WM_SETFOCUS = 0x0007;        // wparam: window that lost the focus
inline constexpr uint32_t WM_KILLFOCUS = 0x0008;       // wparam: window that gets the focus
inline constexpr uint32_t WM_ENABLE = 0x000A;          // wparam: 1 enabled, 0 disabled
inline constexpr uint32_t WM_SETTEXT = 0x000C;         // sent after the text changed
inline constexpr uint32_t WM_PAINT = 0x000F;           // use PaintScope; default: erase and validate
inline constexpr uint32_t WM_CLOSE = 0x0010;           // default: destroy_window
inline constexpr uint32_t WM_QUIT = 0x0012;            // wparam: exit code; never dispatched
inline constexpr uint32_t WM_ERASEBKGND = 0x0014;      // lparam: PaintTarget*; default fills background
inline constexpr uint32_t WM_SHOWWINDOW = 0x0018;      // wparam: 1 shown, 0 hidden
inline constexpr uint32_t WM_SETCURSOR = 0x0020;       // wparam: window under the pointer; lparam: make_lparam(1, mouse msg)
inline constexpr uint32_t WM_DRAWITEM = 0x002B;        // for owner-drawn widgets (defined by the widget layer)
inline constexpr uint32_t WM_NOTIFY = 0x004E;
inline constexpr uint32_t WM_NCDESTROY = 0x0082;       // last message a window gets
inline constexpr uint32_t WM_KEYDOWN = 0x0100;         // wparam: virtual key
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;            // wparam: Unicode code point
inline constexpr uint32_t WM_INITDIALOG = 0x0110;
inline constexpr uint32_t WM_COMMAND = 0x0111;         // wparam: make_wparam(id, code); lparam: child handle
inline constexpr uint32_t WM_TIMER = 0x0113;           // wparam: timer id
inline constexpr uint32_t WM_HSCROLL = 0x0114;         // lparam: child handle
inline constexpr uint32_t WM_VSCROLL = 0x0115;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;       // wparam: MK_ flags; lparam: make_lparam(x, y) in the window
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;   // only to windows created with double_clicks
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;      // wparam: make_wparam(MK_ flags, delta); lparam: point in the top-level
inline constexpr uint32_t WM_CAPTURECHANGED = 0x0215;  // lparam: window that gets the capture
inline constexpr uint32_t WM_MOUSELEAVE = 0x02A3;      // the pointer left the window (or a child took it)
inline constexpr uint32_t WM_USER = 0x0400;            // first id for a window's own messages

inline constexpr int WHEEL_DELTA = 120;  // wheel delta per notch

// MK_ flags in mouse messages' wparam: the buttons and modifier keys held after the event.
inline constexpr WParam MK_LBUTTON = 0x0001;
inline constexpr WParam MK_RBUTTON = 0x0002;
inline constexpr WParam MK_SHIFT = 0x0004;
inline constexpr WParam MK_CONTROL = 0x0008;
inline constexpr WParam MK_MBUTTON = 0x0010;

// Virtual keys (the desktop's values; letters and digits are their ASCII capitals).
inline constexpr int VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04;
inline constexpr int VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
                     VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
                     VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
                     VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F1 = 0x70;
inline constexpr int VK_COUNT = 256;

// Parameter packing as on the desktop: two signed 16-bit halves.
constexpr LParam make_lparam(int lo, int hi) { return LParam(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)); }
constexpr WParam make_wparam(int lo, int hi) { return WParam(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)); }
constexpr int get_x_lparam(LParam l) { return int16_t(uint16_t(uint32_t(l) & 0xFFFF)); }
constexpr int get_y_lparam(LParam l) { return int16_t(uint16_t(uint32_t(l) >> 16)); }
constexpr int loword(uintptr_t v) { return int(uint16_t(v & 0xFFFF)); }
constexpr int hiword(uintptr_t v) { return int(uint16_t((v >> 16) & 0xFFFF)); }
constexpr int get_wheel_delta_wparam(WParam w) { return int16_t(uint16_t((w >> 16) & 0xFFFF)); }

struct Message {
    Handle window = 0;
    uint32_t id = WM_NULL;
    WParam wparam = 0;
    LParam lparam = 0;
};

// A window's message handler. Call default_proc() for what the handler does not take.
using Handler = std::function<LResult(Handle, uint32_t, WParam, LParam)>;

// The default handling: WM_CLOSE destroys, WM_PAINT erases and validates, WM_ERASEBKGND fills the
// window's background colour, WM_MOUSEWHEEL goes on to the parent, WM_SETCURSOR asks the parent and
// then shows the window's own cursor (or the arrow). Everything else returns 0.
LResult default_proc(Handle window, uint32_t msg, WParam wparam, LParam lparam);

// ---- Cursors ------------------------------------------------------------------------------------
struct CursorImage {
    int width = 0;
    int height = 0;
    gfx::Point hotspot;
    std::vector<uint32_t> argb;  // width * height, 0xAARRGGBB, top-down; alpha 0 is transparent
};

// A cursor: one of the system shapes, or an image of the caller's. Copies share the image; two
// cursors are equal when they are the same shape or share the same image. A null cursor is none.
class Cursor {
public:
    enum class Shape { None, Arrow, Hand, Wait, Cross, IBeam, SizeAll, No, Custom };
    Cursor() = default;
    static Cursor standard(Shape shape);
    // width x height 32-bit ARGB pixels; null cursor when the sizes do not fit (1..256) or the
    // pixel count is wrong.
    static Cursor from_argb(int width, int height, gfx::Point hotspot, std::vector<uint32_t> argb);
    // 1-bit AND and XOR masks as the desktop stores them (rows of width/8 bytes, most significant
    // bit first): and 1 xor 0 transparent, 0/0 black, 0/1 white, 1/1 inverted (drawn black).
    static Cursor from_masks(int width, int height, gfx::Point hotspot, const uint8_t* and_mask,
                             const uint8_t* xor_mask);

    Shape shape() const { return shape_; }
    const CursorImage* image() const { return image_.get(); }
    explicit operator bool() const { return shape_ != Shape::None; }
    friend bool operator==(const Cursor& a, const Cursor& b) { return a.shape_ == b.shape_ && a.image_ == b.image_; }

private:
    Shape shape_ = Shape::None;
    std::shared_ptr<const CursorImage> image_;
};

// ---- Creating and shaping windows ---------------------------------------------------------------
// The calls that change a window (move, show, enable, text, focus, capture) may come from any
// thread. They tell the window with WM_MOVE, WM_SIZE, WM_SHOWWINDOW, ...: called directly on its own
// thread, posted from any other, so that a worker never waits for the window thread.
struct WindowSpec {
    Handle parent = 0;      // 0: a top-level window with its own surface (and OS window on SDL)
    gfx::Rect rect;         // relative to the parent's top-left corner
    std::string text;       // title of a top-level window, caption of a child
    int id = 0;             // control id, e.g. for WM_COMMAND and find_child()
    bool visible = true;
    bool enabled = true;
    bool double_clicks = false;                 // turn a second click into WM_xBUTTONDBLCLK
    std::optional<gfx::Color> background;       // filled by the default WM_ERASEBKGND
    Cursor cursor;                              // shown over the window by default WM_SETCURSOR
    Handler handler;                            // none: default_proc
    intptr_t user_data = 0;
};

// Creates the window on the calling thread. Sends WM_CREATE then WM_SIZE. Returns 0 when the
// parent is not a window of this thread or WM_CREATE returned -1.
Handle create_window(const WindowSpec& spec);
// Sends WM_DESTROY, destroys the children, then sends WM_NCDESTROY. Pending sends to the window
// return 0; its timers and queued messages are dropped; focus, capture and hover are released.
// Only on the owner thread (returns false elsewhere or for a handle that is gone).
bool destroy_window(Handle window);
bool is_window(Handle window);
// Replaces the handler and returns the previous one (for subclassing: the new one may call it).
Handler set_handler(Handle window, Handler handler);

Handle get_parent(Handle window);
Handle get_top_level(Handle window);
bool is_within(Handle ancestor, Handle window);     // the window is the ancestor or lies inside it
Handle child_holding(Handle parent, Handle window); // parent's direct child that is or holds the window; 0 if none
std::vector<Handle> get_children(Handle window);  // bottom to top
Handle find_child(Handle parent, int id);         // direct child with that control id
int get_window_id(Handle window);
bool is_owner_thread(Handle window);              // the calling thread owns the window

bool move_window(Handle window, const gfx::Rect& rect);  // sends WM_MOVE / WM_SIZE, repaints
gfx::Rect get_window_rect(Handle window);                // relative to the parent
gfx::Rect get_client_rect(Handle window);                // {0, 0, width, height}
// "Screen" coordinates are those of the top-level window's surface.
gfx::Point client_to_screen(Handle window, gfx::Point p);
gfx::Point screen_to_client(Handle window, gfx::Point p);

bool show_window(Handle window, bool show);  // sends WM_SHOWWINDOW when it changes
bool is_window_visible(Handle window);       // the window and all its ancestors
bool enable_window(Handle window, bool enable);  // sends WM_ENABLE when it changes
bool is_window_enabled(Handle window);

bool set_window_text(Handle window, const std::string& text);
std::string get_window_text(Handle window);
bool set_user_data(Handle window, intptr_t data);
intptr_t get_user_data(Handle window);
bool set_background(Handle window, std::optional<gfx::Color> color);

// ---- Messages -----------------------------------------------------------------------------------
// Queues the message for the owner thread. False when the window does not exist.
bool post_message(Handle window, uint32_t msg, WParam wparam = 0, LParam lparam = 0);
// Owner thread: calls the handler now. Other thread: waits until the owner handles it, handling
// messages sent to the calling thread meanwhile. 0 when the window is gone (or goes while waiting).
LResult send_message(Handle window, uint32_t msg, WParam wparam = 0, LParam lparam = 0);
// As send_message, but gives up after the timeout (the message may still be handled later).
// True with *result set when it was handled.
bool send_message_timeout(Handle window, uint32_t msg, WParam wparam, LParam lparam,
                          std::chrono::milliseconds timeout, LResult* result);
// Asks the calling thread's loop to end: get_message returns false with WM_QUIT.
void post_quit_message(int exit_code);

// ---- The loop -----------------------------------------------------------------------------------
// Waits for the next message of the calling thread. False for WM_QUIT (exit code in wparam).
// After handling messages sent from other threads it returns WM_NULL for no window, so that a loop
// can look at its end condition.
bool get_message(Message& out);
// The same without waiting: false when nothing is there. WM_QUIT is returned as a message.
bool peek_message(Message& out);
// Calls the window's handler (WM_PAINT: also validates a window its handler left invalid, and
// presents the top-level window once nothing of it is left to paint).
LResult dispatch_message(const Message& msg);
// get_message / dispatch_message until WM_QUIT; returns its exit code.
int run_message_loop();
// A nested loop for modal dialogs and message boxes: dispatches until done() is true (checked
// after every message) and returns true; on WM_QUIT it posts the quit again and returns false.
// A flag set from another thread must be followed by a post to wake the loop.
bool run_modal_loop(const std::function<bool()>& done);
// Handles everything ready now (sends, posts, input, paints, due timers); returns the count.
int pump_pending();
// Pumps until pred() is true (checked after every message and at least every 10 ms) or the
// timeout passes in real time. These pumps stop at WM_QUIT and leave it for the outer loop.
bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
// Pumps for the duration on the clock. On a ManualClock it steps the clock from one due timer to
// the next and handles each, so timed behaviour runs at once and in order.
void run_for(std::chrono::milliseconds duration);

// ---- Timers -------------------------------------------------------------------------------------
// Starts or restarts timer id of the window: WM_TIMER with wparam id every period (at least 1 ms).
// A late timer fires once, then again one period after it fired.
bool set_timer(Handle window, uintptr_t id, unsigned period_ms);
bool kill_timer(Handle window, uintptr_t id);

// ---- Clock --------------------------------------------------------------------------------------
class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
};

// A clock that moves only when told; timers fall due by it. Threads waiting for a timer wake
// when it moves.
class ManualClock : public Clock {
public:
    ManualClock();
    time_point now() const override;
    void advance(std::chrono::nanoseconds d);
    void advance_to(time_point t);  // never backwards

private:
    std::atomic<int64_t> ns_;
};

// Installs the clock for timers and run_for (nullptr: the steady clock). The caller keeps it alive
// until it is replaced.
void set_clock(Clock* clock);
Clock::time_point now();

// ---- Painting -----------------------------------------------------------------------------------
// Where a window draws: the top-level surface, the window's top-left corner in it, and the part of
// it that may be touched (surface coordinates; already clipped to the window and its ancestors).
struct PaintTarget {
    gfx::Surface* surface = nullptr;
    gfx::Point origin;
    gfx::Rect clip;
    // The clip in the window's own coordinates.
    gfx::Rect local_clip() const { return clip.offset(-origin.x, -origin.y); }
    // A painter in window coordinates, limited to the clip (needs a surface).
    gfx::Painter painter() const { return gfx::Painter(*surface, origin, clip); }
    // Fills a rectangle given in window coordinates, within the clip.
    void fill(const gfx::Rect& local, gfx::Color color) const;
};

// Marks the rectangle (window coordinates; all of it when none) for repainting. The covered parts
// of the window's children and of siblings above it are repainted too.
bool invalidate(Handle window, std::optional<gfx::Rect> rect = std::nullopt, bool erase = true);
bool validate(Handle window);
// Paints the window's invalid parts (and its children's) now, on the owner thread.
bool update_window(Handle window);

// In WM_PAINT: sends WM_ERASEBKGND when asked, locks the surface and validates the window.
// target().clip is the invalid part. The top-level window is presented when nothing is left.
// While one is open, send nothing to other threads (they may wait for the same surface).
class PaintScope {
public:
    explicit PaintScope(Handle window);
    ~PaintScope();
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    const PaintTarget& target() const { return target_; }
    gfx::Rect update_rect() const { return target_.local_clip(); }  // window coordinates
    bool valid() const { return target_.surface != nullptr; }

private:
    Handle window_;
    PaintTarget target_;
    std::shared_ptr<void> keep_;  // the top-level's pixels stay alive while locked
    std::unique_lock<std::recursive_mutex> lock_;
};

// Draws into a window's visible area outside WM_PAINT, from any thread (a video renderer's, say).
// The top-level window is presented by its owner thread afterwards. Do not send messages to other
// threads while holding one.
class DrawScope {
public:
    explicit DrawScope(Handle window);
    ~DrawScope();
    DrawScope(const DrawScope&) = delete;
    DrawScope& operator=(const DrawScope&) = delete;
    const PaintTarget& target() const { return target_; }
    bool valid() const { return target_.surface != nullptr; }

private:
    Handle window_;
    PaintTarget target_;
    std::shared_ptr<void> keep_;
    std::unique_lock<std::recursive_mutex> lock_;
};

// A copy of the window's pixels as they are in its top-level surface (empty when none).
gfx::Surface snapshot(Handle window);
// Writes snapshot(window) as an 8-bit RGB PNG. False when there are no pixels or writing fails.
bool write_png(Handle window, const std::string& path);

// ---- Mouse, keyboard, focus, capture, cursor ----------------------------------------------------
Handle set_focus(Handle window);  // returns the previous focus; sends WM_KILLFOCUS / WM_SETFOCUS
Handle get_focus();
Handle set_capture(Handle window);  // all mouse input goes to it until released; returns previous
bool release_capture();
Handle get_capture();

Cursor set_window_cursor(Handle window, Cursor cursor);  // returns the previous one
Cursor get_window_cursor(Handle window);
Cursor set_cursor(Cursor cursor);  // the cursor shown now; returns the previous one
Cursor get_cursor();
// The pointer's last position over the window's top-level, in the window's coordinates.
gfx::Point get_cursor_pos(Handle window);

// Whether the key or mouse button (VK_) is down now, as the input device reports it.
bool get_async_key_state(int vk);
// Whether it was down as of the input message handled last.
bool get_key_state(int vk);

unsigned get_double_click_time();  // ms, 500 by default
void set_double_click_time(unsigned ms);

enum class MouseButton { Left, Right, Middle };

// Input as the device would give it, at a point in the given window's coordinates (any window of a
// tree; the event goes to its top-level). Queued for the owner thread, which hit-tests it when it
// gets there: the capture window, else the topmost visible enabled window under the point. Wheel
// input goes to the focus window when it lies in the same top-level, else under the point. Keys go
// to the focus window, else to the top-level window. Callable from any thread.
bool inject_mouse_move(Handle window, int x, int y);
bool inject_mouse_button(Handle window, MouseButton button, bool down, int x, int y);
bool inject_mouse_wheel(Handle window, int delta, int x, int y);
bool inject_key(Handle window, int vk, bool down);
bool inject_char(Handle window, char32_t ch);

// ---- Backends -----------------------------------------------------------------------------------
enum class BackendKind { Auto, Headless, Sdl };
// Chooses the backend (once; later calls return whether the current one matches the request).
// Auto: headless when CAM_HEADLESS=1 or SDL video does not start. Creating the first window
// without init() runs init(Auto). The SDL backend's events are pumped by the thread that called
// init(); top-level windows of other threads stay off-screen.
bool init(BackendKind kind = BackendKind::Auto);
BackendKind backend_kind();
// Destroys every window silently (no messages) and closes the backend; init() may follow.
void shutdown();

// ---- A window object that routes messages to a virtual function ---------------------------------
class Window {
public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // spec.handler is replaced by on_message(). False when creation fails.
    bool create(WindowSpec spec);
    void destroy();
    Handle handle() const { return handle_.load(std::memory_order_acquire); }

protected:
    // Default: default_proc(). Called on the owner thread only.
    virtual LResult on_message(uint32_t msg, WParam wparam, LParam lparam);

private:
    std::atomic<Handle> handle_{0};
};

}  // namespace cam::win
