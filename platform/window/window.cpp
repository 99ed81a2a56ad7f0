// The windowing core: window records, per-thread queues, sending and posting, the loop, timers,
// painting, input routing, focus, capture and cursors.
//
// One mutex (State::mu) guards every window record and every thread queue; each thread waits on its
// own condition variable under it. Handlers are never called with it held. A top-level window's
// pixels have their own mutex, which may be taken before State::mu but never after it.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <thread>
#include <unordered_map>

#include "platform/gfx/png.h"
#include "platform/window/backend.h"

namespace cam::win {
namespace detail {

// State shared by a top-level window and every descendant, since create_window copies the parent's
// top_level pointer into each child. present_pending is set when a paint or draw scope closes and
// is cleared by present_top. mouse holds the last pointer position that translate_input saw, in
// surface coordinates, and stays (-1,-1) until the first mouse event.
struct TopLevel {
    std::recursive_mutex surface_mu;  // a DrawScope inside a PaintScope on one thread is fine
    gfx::Surface surface;  // under surface_mu
    // Under State::mu:
    void* backend_window = nullptr;
    bool present_pending = false;
    gfx::Point mouse{-1, -1};
};

struct ThreadQueue;

// One cross-thread send. send_across queues it on the owner's sent deque, and the sender waits on
// its own cv until done is set under State::mu. done is also set, with result 0, when the target
// window is removed or its owning thread ends, so a waiting sender is not left blocked.
struct SentMessage {
    Handle window = 0;
    uint32_t msg = 0;
    WParam wparam = 0;
    LParam lparam = 0;
    LResult result = 0;
    bool done = false;
    std::shared_ptr<ThreadQueue> sender;
};

// A device event waiting in the owner thread's input deque; translate_input turns it into a
// message only when the owner reads its queue. Which fields matter depends on kind: button and
// down for Button, delta for Wheel, vk and down for Key, ch for Char.
struct InputEvent {
    enum class Kind { Move, Button, Wheel, Key, Char } kind = Kind::Move;
    Handle top = 0;
    gfx::Point p;  // in the top-level surface
    MouseButton button = MouseButton::Left;
    bool down = false;
    int delta = 0;
    int vk = 0;
    char32_t ch = 0;
};

// seq comes from State::timer_seq, which increases with every set_timer call. It orders timers
// that share the same due time, so they fire in the order they were last set.
struct Timer {
    Handle window = 0;
    uintptr_t id = 0;
    std::chrono::nanoseconds period{};
    Clock::time_point due{};
    uint64_t seq = 0;
};

// The per-thread queue, made by self_queue. next_message drains it in this order: sent, posted,
// quit, input, paint, then due timers.
struct ThreadQueue {
    std::thread::id tid;
    std::condition_variable cv;
    std::deque<Message> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<InputEvent> input;
    std::vector<Timer> timers;
    std::vector<Handle> tops;  // top-level windows of this thread, in creation order
    bool quit = false;
    int quit_code = 0;
};

// rect is in parent coordinates. For a top-level window its own left and top are never added into
// surface positions. dirty plus erase mean a WM_PAINT is owed, with WM_ERASEBKGND first when erase
// is set. destroying is set at the start of destroy_window; hit testing then skips the window and
// set_timer refuses it.
struct Win {
    Handle handle = 0;
    Handle parent = 0;
    Handle top = 0;  // its top-level window (itself for a top-level)
    std::vector<Handle> children;  // bottom to top
    gfx::Rect rect;
    bool visible = true;
    bool enabled = true;
    bool double_clicks = false;
    bool destroying = false;
    int id = 0;
    std::string text;
    intptr_t user_data = 0;
    std::optional<gfx::Color> background;
    Cursor cursor;
    std::shared_ptr<Handler> handler;
    std::shared_ptr<ThreadQueue> owner;
    std::shared_ptr<TopLevel> top_level;  // set on every window: the pixels it paints into
    gfx::Rect dirty;  // window coordinates
    bool erase = false;
};

// The last button-down that did not finish a double click. valid is cleared once a double click is
// produced, so a third quick click starts a new pair.
struct ClickMemory {
    Handle window = 0;
    MouseButton button = MouseButton::Left;
    Clock::time_point when{};
    gfx::Point p;
    bool valid = false;
};

// The process-wide state. focus, capture and hover can outlive their windows only until
// remove_silently_locked clears them; the getters still check find_locked. paint_seq goes up each
// time a PaintScope takes a dirty region, which lets dispatch_message tell whether a WM_PAINT
// handler painted.
struct State {
    std::mutex mu;
    std::unordered_map<Handle, std::unique_ptr<Win>> wins;
    std::unordered_map<std::thread::id, std::shared_ptr<ThreadQueue>> threads;
    // Handles are handed out in increasing order. create_window skips 0 and any handle still in
    // use.
    Handle next_handle = 0x100;
    Handle focus = 0;
    Handle capture = 0;
    Handle hover = 0;
    Cursor cursor;
    bool cursor_changed = false;
    uint64_t timer_seq = 0;
    uint64_t paint_seq = 0;
    ClickMemory last_click;
    // The backend: chosen once under init_mu; read under mu.
    std::mutex init_mu;
    Backend* backend = nullptr;
    std::unique_ptr<Backend> backend_owner;
    std::thread::id ui_thread;
};

State& S() {
    // Allocated and never freed, so thread_local destructors running late in process exit can
    // still lock it.
    static State* s = new State;  // never destroyed: threads may outlive static destruction
    return *s;
}

// A null g_clock means now() reads steady_clock. g_async_keys changes at injection time, while
// g_logical_keys changes when the owner thread translates the event. The two can differ while
// events wait in a queue.
std::atomic<Clock*> g_clock{nullptr};
std::atomic<unsigned> g_double_click_ms{500};
std::array<std::atomic<bool>, VK_COUNT> g_async_keys{};
std::array<std::atomic<bool>, VK_COUNT> g_logical_keys{};

// Forward declaration, so ThreadHolder's destructor can remove this thread's windows.
void remove_silently_locked(State& s, Handle h, std::vector<std::pair<void*, bool>>& closed);

// The calling thread's queue, made on first use; its windows go quietly when the thread ends.
struct ThreadHolder {
    std::shared_ptr<ThreadQueue> q;
    // Runs at thread exit. Under mu it removes the thread's top-level windows with their subtrees,
    // finishes pending sends with result 0 so their senders wake, and unregisters the queue.
    // Anyone still holding the shared_ptr keeps the queue object alive.
    ~ThreadHolder() {
        if (!q) return;
        State& s = S();
        std::vector<std::pair<void*, bool>> closed;
        {
            std::lock_guard lk(s.mu);
            // Copied, because remove_silently_locked erases from q->tops while this loop walks it.
            const auto tops = q->tops;
            for (Handle h : tops) remove_silently_locked(s, h, closed);
            for (auto& m : q->sent) {
                m->done = true;
                m->result = 0;
                m->sender->cv.notify_all();
            }
            q->sent.clear();
            s.threads.erase(q->tid);
        }
        // Backend windows of this thread are left to shutdown(): the backend may be gone already.
    }
};
thread_local ThreadHolder t_holder;

// Registers the calling thread's queue on first use. The shared_ptr is also held by every window
// the thread owns (Win::owner) and by any SentMessage it sends.
std::shared_ptr<ThreadQueue> self_queue() {
    if (!t_holder.q) {
        auto q = std::make_shared<ThreadQueue>();
        q->tid = std::this_thread::get_id();
        std::lock_guard lk(S().mu);
        S().threads[q->tid] = q;
        t_holder.q = q;
    }
    return t_holder.q;
}

Win* find_locked(State& s, Handle h) {
    // Handle 0 never names a window, so callers can pass "no window" straight through.
    if (h == 0) return nullptr;
    auto it = s.wins.find(h);
    return it == s.wins.end() ? nullptr : it->second.get();
}

// The window's top-left corner in its top-level surface.
gfx::Point origin_locked(State& s, const Win* w) {
    // Sums the rects of the window and its non-top-level ancestors. Example: a child at (10,20)
    // inside a child at (5,5) of a top-level gives (15,25). The top-level's own position is not
    // added, because the loop stops at the window with no parent.
    gfx::Point o;
    while (w && w->parent) {
        o.x += w->rect.left;
        o.y += w->rect.top;
        w = find_locked(s, w->parent);
    }
    return o;
}

// The part of the surface the window may touch: clipped by its ancestors; empty when hidden.
gfx::Rect area_locked(State& s, const Win* w, bool need_visible = true) {
    // Starts with the window's box in surface coordinates and intersects it with each ancestor's
    // box in turn. Example: a child rect (90,10,130,40) in a 100x50 top-level gives
    // (90,10,100,40). A missing ancestor gives an empty area. With need_visible false, hidden
    // windows on the way do not empty it.
    const gfx::Point o = origin_locked(s, w);
    gfx::Rect r = gfx::Rect::from_xywh(o.x, o.y, w->rect.width(), w->rect.height());
    const Win* cur = w;
    while (cur) {
        if (need_visible && !cur->visible) return {};
        if (!cur->parent) break;
        const Win* p = find_locked(s, cur->parent);
        if (!p) return {};
        const gfx::Point po = origin_locked(s, p);
        r = r.intersect(gfx::Rect::from_xywh(po.x, po.y, p->rect.width(), p->rect.height()));
        cur = p;
    }
    return r;
}

// Callers hold State::mu, and each thread waits on its cv under that same mutex, so a wake cannot
// fall between a waiter's check and its wait.
void wake_locked(ThreadQueue* q) {
    if (q) q->cv.notify_all();
}

// Used after the clock changes, so every waiting loop wakes and works out its timer wait again.
void wake_all() {
    State& s = S();
    std::lock_guard lk(s.mu);
    for (auto& [id, q] : s.threads) q->cv.notify_all();
}

// Marks R (surface coordinates) dirty in the window and all its descendants.
void mark_subtree_locked(State& s, Win* w, const gfx::Rect& r, bool erase) {
    // The window's share of r, clipped to where it may draw, is converted to window coordinates by
    // subtracting its origin before it is added to dirty. Children are visited even when this
    // window's share is empty.
    const gfx::Rect a = area_locked(s, w).intersect(r);
    if (!a.empty()) {
        const gfx::Point o = origin_locked(s, w);
        w->dirty = w->dirty.unite(a.offset(-o.x, -o.y));
        w->erase = w->erase || erase;
    }
    for (Handle c : w->children)
        if (Win* cw = find_locked(s, c)) mark_subtree_locked(s, cw, r, erase);
}

// Marks R dirty in w's subtree and in every window painted after w that overlaps it.
void invalidate_area_locked(State& s, Win* w, const gfx::Rect& r, bool erase) {
    // Siblings later in the children list are drawn over this window. Repainting this area would
    // overwrite them, so those later siblings, and the later siblings of every ancestor, are
    // marked too. Waking the owner lets next_message notice the new paint.
    if (r.empty()) return;
    mark_subtree_locked(s, w, r, erase);
    for (Win* n = w; n && n->parent;) {
        Win* p = find_locked(s, n->parent);
        if (!p) break;
        auto it = std::find(p->children.begin(), p->children.end(), n->handle);
        if (it != p->children.end())
            for (++it; it != p->children.end(); ++it)
                if (Win* sib = find_locked(s, *it)) mark_subtree_locked(s, sib, r, erase);
        n = p;
    }
    wake_locked(w->owner.get());
}

// Drops a window and its subtree without any message: thread exit and shutdown.
void remove_silently_locked(State& s, Handle h, std::vector<std::pair<void*, bool>>& closed) {
    // Runs under mu and sends no messages. It removes children first, fails pending sends to the
    // window with result 0, and drops its timers and posted messages. For a top-level it also
    // drops queued input and hands the backend window out in closed, paired with whether its owner
    // is the UI thread, so the caller can close it after unlocking.
    Win* w = find_locked(s, h);
    if (!w) return;
    const auto children = w->children;
    for (Handle c : children) remove_silently_locked(s, c, closed);
    w = find_locked(s, h);
    if (!w) return;
    ThreadQueue* q = w->owner.get();
    for (auto it = q->sent.begin(); it != q->sent.end();) {
        if ((*it)->window == h) {
            (*it)->done = true;
            (*it)->result = 0;
            (*it)->sender->cv.notify_all();
            it = q->sent.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(q->timers, [h](const Timer& t) { return t.window == h; });
    std::erase_if(q->posted, [h](const Message& m) { return m.window == h; });
    if (w->parent) {
        if (Win* p = find_locked(s, w->parent)) std::erase(p->children, h);
    } else {
        std::erase(q->tops, h);
        std::erase_if(q->input, [h](const InputEvent& e) { return e.top == h; });
        // The bool records whether the owner is the UI thread. Only those backend windows are
        // closed later, because only the UI thread opens them.
        if (w->top_level->backend_window) closed.emplace_back(w->top_level->backend_window, q->tid == s.ui_thread);
        w->top_level->backend_window = nullptr;
    }
    if (s.focus == h) s.focus = 0;
    if (s.capture == h) s.capture = 0;
    if (s.hover == h) s.hover = 0;
    if (s.last_click.window == h) s.last_click.valid = false;
    s.wins.erase(h);
}

LResult call_handler(Handle h, uint32_t msg, WParam wp, LParam lp) {
    // The handler is copied out under the lock and called without it. A handler may therefore call
    // back into this file, or replace itself with set_handler, without being destroyed mid-call. A
    // missing window yields 0, and a missing handler falls back to default_proc.
    std::shared_ptr<Handler> handler;
    {
        State& s = S();
        std::lock_guard lk(s.mu);
        Win* w = find_locked(s, h);
        if (!w) return 0;
        handler = w->handler;
    }
    if (handler && *handler) return (*handler)(h, msg, wp, lp);
    return default_proc(h, msg, wp, lp);
}

void handle_sent(const std::shared_ptr<SentMessage>& m) {
    // Runs on the owner thread. The result is stored and done is set under mu before the sender is
    // woken, so the sender never reads a half-written result.
    const LResult r = call_handler(m->window, m->msg, m->wparam, m->lparam);
    State& s = S();
    std::lock_guard lk(s.mu);
    m->result = r;
    m->done = true;
    m->sender->cv.notify_all();
}

void present_top(Handle top);

// ---- Input translation (owner thread, lock not held) ---------------------------------------------

Handle hit_test_locked(State& s, Win* w, gfx::Point p_local) {
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Win* c = find_locked(s, *it);
        if (!c || !c->visible || !c->enabled || c->destroying) continue;
        if (c->rect.contains(p_local))
            return hit_test_locked(s, c, {p_local.x - c->rect.left, p_local.y - c->rect.top});
    }
    return w->handle;
}

// Built from logical key state, so it reflects input translated so far, not input still queued.
WParam mouse_flags() {
    WParam f = 0;
    if (g_logical_keys[VK_LBUTTON]) f |= MK_LBUTTON;
    if (g_logical_keys[VK_RBUTTON]) f |= MK_RBUTTON;
    if (g_logical_keys[VK_MBUTTON]) f |= MK_MBUTTON;
    if (g_logical_keys[VK_SHIFT]) f |= MK_SHIFT;
    if (g_logical_keys[VK_CONTROL]) f |= MK_CONTROL;
    return f;
}

int button_vk(MouseButton b) {
    switch (b) {
    case MouseButton::Left: return VK_LBUTTON;
    case MouseButton::Right: return VK_RBUTTON;
    default: return VK_MBUTTON;
    }
}

uint32_t button_msg(MouseButton b, bool down, bool dbl) {
    switch (b) {
    case MouseButton::Left: return down ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
    case MouseButton::Right: return down ? (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
    // The middle button has no double-click message, and translate_input never asks for one for
    // it.
    default: return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    }
}

// Turns a device event into the message for the window it reaches; false when it reaches none.
bool translate_input(const InputEvent& ev, Message& out) {
    // Key and Char events go to the focused window when it lies in the same top-level, and
    // otherwise to the top-level. They are dropped when the top-level is disabled, although
    // logical key state is updated first. Mouse events go to the capture window when it is in this
    // top-level; otherwise they go to the deepest window under the pointer.
    State& s = S();
    Handle target = 0;
    Handle left = 0;  // window the pointer left
    bool set_cursor_needed = false;
    {
        std::lock_guard lk(s.mu);
        Win* top = find_locked(s, ev.top);
        if (!top || top->destroying) return false;
        using K = InputEvent::Kind;
        if (ev.kind == K::Key || ev.kind == K::Char) {
            if (ev.kind == K::Key && ev.vk > 0 && ev.vk < VK_COUNT) g_logical_keys[size_t(ev.vk)] = ev.down;
            Win* f = find_locked(s, s.focus);
            target = (f && f->top == ev.top) ? f->handle : ev.top;
            if (ev.kind == K::Key) {
                out = {target, ev.down ? WM_KEYDOWN : WM_KEYUP, WParam(ev.vk), LParam(ev.down ? 1 : 0xC0000001u)};
            } else {
                out = {target, WM_CHAR, WParam(ev.ch), 1};
            }
            // The message is still filled in, but returning false makes next_message discard it.
            return top->enabled;
        }
        top->top_level->mouse = ev.p;
        if (ev.kind == K::Button) g_logical_keys[size_t(button_vk(ev.button))] = ev.down;
        Win* cap = find_locked(s, s.capture);
        if (cap && cap->top == ev.top) {
            target = cap->handle;
        } else {
            // Tests the point against the top-level's box moved to (0,0), because ev.p is in
            // surface coordinates. Outside it, or when the top-level is disabled or hidden,
            // nothing is hit, and a hover inside this top-level ends.
            if (!top->enabled || !top->visible || !top->rect.offset(-top->rect.left, -top->rect.top).contains(ev.p)) {
                if (s.hover && find_locked(s, s.hover) && find_locked(s, s.hover)->top == ev.top) {
                    left = s.hover;
                    s.hover = 0;
                }
                target = 0;
            } else {
                target = hit_test_locked(s, top, ev.p);
            }
            // The cursor is not renegotiated while capture holds the pointer or for wheel events.
            set_cursor_needed = target != 0 && ev.kind != K::Wheel;
        }
        // Hover moves to the new target. The previous hover window, if it still exists, gets
        // WM_MOUSELEAVE once the lock is released.
        if (ev.kind != K::Wheel && target != 0 && s.hover != target) {
            if (find_locked(s, s.hover)) left = s.hover;
            s.hover = target;
        }
        if (target == 0) {
            out = {};
        } else if (ev.kind == K::Wheel) {
            Win* f = find_locked(s, s.focus);
            // The wheel goes to the focused window in this top-level unless some window holds
            // capture. Its lparam stays in surface coordinates, unlike other mouse messages, which
            // are window-local.
            if (f && f->top == ev.top && !cap) target = f->handle;
            out = {target, WM_MOUSEWHEEL, make_wparam(int(mouse_flags()), ev.delta), make_lparam(ev.p.x, ev.p.y)};
        } else {
            Win* t = find_locked(s, target);
            const gfx::Point o = origin_locked(s, t);
            const gfx::Point local{ev.p.x - o.x, ev.p.y - o.y};
            uint32_t msg = WM_MOUSEMOVE;
            if (ev.kind == K::Button) {
                bool dbl = false;
                if (ev.down && ev.button != MouseButton::Middle) {
                    const auto t_now = now();
                    ClickMemory& lc = s.last_click;
                    // A double click needs the window to opt in, and the same window and button
                    // within g_double_click_ms and within 2 pixels of the first click. Example: a
                    // left down at (50,50) and another at (51,49) 300 ms later, with the setting
                    // at 500, gives WM_LBUTTONDBLCLK. Memory is then cleared, so a third down 100
                    // ms after that is a plain down.
                    dbl = t->double_clicks && lc.valid && lc.window == target && lc.button == ev.button &&
                          t_now - lc.when <= std::chrono::milliseconds(g_double_click_ms.load()) &&
                          std::abs(lc.p.x - ev.p.x) <= 2 && std::abs(lc.p.y - ev.p.y) <= 2;
                    if (dbl) lc.valid = false;
                    else lc = {target, ev.button, t_now, ev.p, true};
                }
                msg = button_msg(ev.button, ev.down, dbl);
            }
            out = {target, msg, mouse_flags(), make_lparam(local.x, local.y)};
        }
    }
    // Posting and sending happen after the lock is released, because send_message may run
    // handlers.
    if (left) post_message(left, WM_MOUSELEAVE);
    if (set_cursor_needed && out.id != WM_NULL) {
        // The target is asked first. Through default_proc, ancestors get the first say. If nothing
        // handles it (result 0), the arrow cursor is set.
        if (send_message(target, WM_SETCURSOR, WParam(target), make_lparam(1, int(out.id))) == 0)
            set_cursor(Cursor::standard(Cursor::Shape::Arrow));
    }
    return out.id != WM_NULL;
}

// ---- Paint order ---------------------------------------------------------------------------------

Win* first_dirty_locked(State& s, Win* w) {
    // A pre-order walk, parent before children and children bottom to top, so repaints happen in
    // drawing order. A hidden window's dirty region is discarded. Its children are not visited, so
    // their own dirty regions stay until they are shown.
    if (!w->visible) {
        w->dirty = {};
        return nullptr;
    }
    if (!w->dirty.empty()) return w;
    for (Handle c : w->children)
        if (Win* cw = find_locked(s, c))
            if (Win* d = first_dirty_locked(s, cw)) return d;
    return nullptr;
}

// The same walk as first_dirty_locked, without clearing anything. present_top uses it to hold back
// a frame until the whole tree has painted.
bool tree_dirty_locked(State& s, Win* w) {
    if (!w->visible) return false;
    if (!w->dirty.empty()) return true;
    for (Handle c : w->children)
        if (Win* cw = find_locked(s, c); cw && tree_dirty_locked(s, cw)) return true;
    return false;
}

// ---- Getting the next message ----------------------------------------------------------------

struct NextOptions {
    // deadline is in steady_clock time. timer_cutoff is in Clock time and stops timers that fall
    // due after that moment, so one pump does not chase a clock that keeps moving.
    bool wait = true;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // real time
    std::optional<Clock::time_point> timer_cutoff;  // only timers due by then
};

bool next_timer_locked(ThreadQueue& q, Timer*& best) {
    // Picks the earliest due timer. Ties go to the lower seq. It does not check whether the timer
    // is due yet.
    best = nullptr;
    for (Timer& t : q.timers)
        if (!best || t.due < best->due || (t.due == best->due && t.seq < best->seq)) best = &t;
    return best != nullptr;
}

// The UI thread is the one that called init. Only it talks to the backend.
bool ui_thread_locked(State& s, const ThreadQueue& q) { return s.backend && q.tid == s.ui_thread; }

// The backend's window of a top-level window, when the calling thread is the one that shows it.
struct OnScreen {
    Backend* backend = nullptr;
    void* window = nullptr;
    explicit operator bool() const { return backend && window; }
};

OnScreen on_screen_locked(State& s, const Win* w) {
    // Gives nothing for child windows, and nothing unless the caller owns the window and is the UI
    // thread. The backend is therefore called only from that thread.
    if (w->parent || w->owner->tid != std::this_thread::get_id() || !ui_thread_locked(s, *w->owner)) return {};
    return {s.backend, w->top_level->backend_window};
}

bool next_message(Message& out, const NextOptions& opt) {
    // Loops until something can be delivered. Handlers and backend calls run with mu released;
    // every branch that unlocks locks again before it reads the queue.
    auto me = self_queue();
    State& s = S();
    std::unique_lock lk(s.mu);
    for (;;) {
        // A sent message is handled right here, and an empty message is returned. dispatch_message
        // ignores it (window 0), but callers still get to check their stop conditions.
        if (!me->sent.empty()) {
            auto m = me->sent.front();
            me->sent.pop_front();
            lk.unlock();
            handle_sent(m);
            out = {};  // lets loops look at their end condition again
            return true;
        }
        if (!me->posted.empty()) {
            Message m = me->posted.front();
            me->posted.pop_front();
            // Posts to windows destroyed since posting are skipped. remove_silently_locked drops
            // most of them, but the check also covers the gap.
            if (m.window != 0 && !find_locked(s, m.window)) continue;
            out = m;
            return true;
        }
        // Quit is checked after posted messages, so anything posted before post_quit_message is
        // still delivered first.
        if (me->quit) {
            me->quit = false;
            out = {0, WM_QUIT, WParam(me->quit_code), 0};
            return true;
        }
        if (!me->input.empty()) {
            InputEvent ev = me->input.front();
            me->input.pop_front();
            lk.unlock();
            // Translated without the lock, because translation may send WM_SETCURSOR to a handler.
            const bool got = translate_input(ev, out);
            lk.lock();
            if (got) return true;
            continue;
        }
        // At most one WM_PAINT per call: the first dirty window of the first top-level, in
        // creation order, that has one.
        for (Handle th : me->tops) {
            Win* top = find_locked(s, th);
            if (!top) continue;
            if (Win* d = first_dirty_locked(s, top)) {
                out = {d->handle, WM_PAINT, 0, 0};
                return true;
            }
        }
        Timer* t = nullptr;
        const Clock::time_point t_now = now();
        // Example: period 100, due 1000, now 1050 gives due 1100. If now were 1350, due 1100 would
        // still be past, so it becomes 1450, and only one WM_TIMER is delivered for the missed
        // ones.
        if (next_timer_locked(*me, t) && t->due <= t_now && (!opt.timer_cutoff || t->due <= *opt.timer_cutoff)) {
            out = {t->window, WM_TIMER, WParam(t->id), 0};
            t->due += t->period;
            if (t->due <= t_now) t->due = t_now + t->period;  // late: fire once, not once per period missed
            return true;
        }
        // Nothing to deliver: show what was drawn, read the device, then wait.
        bool did_work = false;
        // At most one top-level is presented per pass. The loop then starts over, because new work
        // may have arrived while unlocked.
        for (Handle th : me->tops) {
            Win* top = find_locked(s, th);
            if (top && top->top_level->present_pending) {
                lk.unlock();
                present_top(th);
                lk.lock();
                did_work = true;
                break;
            }
        }
        if (did_work) continue;
        const bool ui = ui_thread_locked(s, *me);
        if (ui) {
            Backend* b = s.backend;
            const bool cursor_changed = s.cursor_changed;
            const Cursor cursor = s.cursor;
            s.cursor_changed = false;
            lk.unlock();
            // Cursor changes recorded by set_cursor from any thread reach the backend here, on the
            // UI thread.
            if (cursor_changed) b->set_cursor(cursor);
            const bool events = b->pump_events();
            lk.lock();
            if (events) continue;
        }
        if (!opt.wait) return false;
        const auto real_now = std::chrono::steady_clock::now();
        if (opt.deadline && real_now >= *opt.deadline) return false;
        std::optional<std::chrono::steady_clock::time_point> until = opt.deadline;
        // With a custom clock, timer due times are not real times, so no timer deadline is added.
        // The thread sleeps until advance, advance_to or set_clock wakes it.
        if (t && g_clock.load() == nullptr && (!until || t->due < *until)) until = t->due;
        // A non-negative slice makes the UI thread come back to pump the backend even when nothing
        // wakes its cv.
        if (ui && s.backend->wait_slice_ms() >= 0) {
            const auto slice = real_now + std::chrono::milliseconds(s.backend->wait_slice_ms());
            if (!until || slice < *until) until = slice;
        }
        if (until) me->cv.wait_until(lk, *until);
        else me->cv.wait(lk);
    }
}

void present_top(Handle th) {
    // Nothing is shown while any window in the tree is still dirty, so a half-painted frame never
    // reaches the screen. The flag is cleared even when this thread cannot present, as in headless
    // mode or off the UI thread. The pixels are locked only after mu is released, keeping the lock
    // order.
    State& s = S();
    std::shared_ptr<TopLevel> tl;
    OnScreen screen;
    {
        std::lock_guard lk(s.mu);
        Win* top = find_locked(s, th);
        if (!top || !top->top_level->present_pending) return;
        if (tree_dirty_locked(s, top)) return;  // the rest of the paint comes first
        top->top_level->present_pending = false;
        tl = top->top_level;
        screen = on_screen_locked(s, top);
    }
    if (screen) {
        std::lock_guard sl(tl->surface_mu);
        screen.backend->present(screen.window, tl->surface);
    }
}

// Tells a window that its state changed: a direct call on its own thread, a post from any other,
// so that a worker changing a window never waits for the window thread (which may be joining it).
void notify(Handle h, uint32_t msg, WParam wp, LParam lp) {
    // The handler's result is discarded either way.
    if (is_owner_thread(h)) call_handler(h, msg, wp, lp);
    else post_message(h, msg, wp, lp);
}

void ensure_backend() {
    // A quick check under mu. init takes init_mu and checks again, so two threads racing here make
    // only one backend.
    State& s = S();
    {
        std::lock_guard lk(s.mu);
        if (s.backend) return;
    }
    init(BackendKind::Auto);
}

}  // namespace detail

using namespace detail;

// ---- Clock ---------------------------------------------------------------------------------------

ManualClock::ManualClock() : ns_(std::chrono::steady_clock::now().time_since_epoch().count()) {}

Clock::time_point ManualClock::now() const {
    // ns_ stores a steady_clock duration count, so a ManualClock starts at the real time of its
    // construction.
    return time_point(std::chrono::steady_clock::duration(ns_.load(std::memory_order_acquire)));
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    // A non-positive step leaves the time alone, but the wake still happens.
    if (d.count() > 0) ns_.fetch_add(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count());
    wake_all();
}

// Never moves backwards. The CAS loop retries when another thread changes ns_, and stops as soon
// as the value is already at or past target.
void ManualClock::advance_to(time_point t) {
    const int64_t target = t.time_since_epoch().count();
    int64_t cur = ns_.load();
    while (cur < target && !ns_.compare_exchange_weak(cur, target)) {
    }
    wake_all();
}

void set_clock(Clock* clock) {
    // Waiters wake and work out their timeouts again under the new clock.
    g_clock.store(clock);
    wake_all();
}

Clock::time_point now() {
    Clock* c = g_clock.load();
    return c ? c->now() : std::chrono::steady_clock::now();
}

// ---- Backends ------------------------------------------------------------------------------------

bool init(BackendKind kind) {
    // init_mu serializes init and shutdown, while mu stays free during backend creation so other
    // threads keep running. A second call succeeds for Auto or for the kind already chosen.
    // CAM_HEADLESS set to "1" makes Auto skip SDL. An Sdl request that fails returns false instead
    // of falling back to headless. The calling thread becomes the UI thread.
    State& s = S();
    std::lock_guard il(s.init_mu);
    {
        std::lock_guard lk(s.mu);
        if (s.backend) return kind == BackendKind::Auto || s.backend->kind() == kind;
    }
    std::unique_ptr<Backend> b;
    const char* env = std::getenv("CAM_HEADLESS");
    const bool forced_headless = env && std::string(env) == "1";
    if (kind == BackendKind::Sdl || (kind == BackendKind::Auto && !forced_headless)) b = make_sdl_backend();
    if (!b && kind == BackendKind::Sdl) return false;
    if (!b) b = make_headless_backend();
    std::lock_guard lk(s.mu);
    s.backend_owner = std::move(b);
    s.backend = s.backend_owner.get();
    s.ui_thread = std::this_thread::get_id();
    return true;
}

BackendKind backend_kind() {
    State& s = S();
    std::lock_guard lk(s.mu);
    // Auto here means no backend has been chosen yet.
    return s.backend ? s.backend->kind() : BackendKind::Auto;
}

void shutdown() {
    // Removes every top-level window and its subtree without messages, forgets focus, capture,
    // hover, held keys and the cursor, and takes the backend out of State. Backend windows owned
    // by the UI thread are closed after mu is released, then the backend is destroyed.
    State& s = S();
    std::lock_guard il(s.init_mu);
    std::vector<std::pair<void*, bool>> closed;
    std::unique_ptr<Backend> b;
    {
        std::lock_guard lk(s.mu);
        std::vector<Handle> tops;
        for (auto& [h, w] : s.wins)
            if (!w->parent) tops.push_back(h);
        for (Handle h : tops) remove_silently_locked(s, h, closed);
        s.focus = s.capture = s.hover = 0;
        for (auto& key : g_logical_keys) key = false;  // a key held at the end is not held after
        s.cursor = {};
        s.cursor_changed = false;
        b = std::move(s.backend_owner);
        s.backend = nullptr;
    }
    if (b)
        for (auto& [bw, ok] : closed)
            if (ok) b->close(bw);
    b.reset();
}

// ---- Windows -------------------------------------------------------------------------------------

Handle create_window(const WindowSpec& spec) {
    // A parent must exist, belong to the calling thread and not be destroying. Otherwise 0 is
    // returned and no window is made. The window's whole area is invalidated with erase, so its
    // first WM_PAINT also erases.
    ensure_backend();
    auto me = self_queue();
    State& s = S();
    Handle h = 0;
    bool on_screen = false;
    {
        std::lock_guard lk(s.mu);
        Win* parent = nullptr;
        if (spec.parent) {
            parent = find_locked(s, spec.parent);
            if (!parent || parent->owner != me || parent->destroying) return 0;
        }
        auto w = std::make_unique<Win>();
        do {
            h = s.next_handle++;
        } while (h == 0 || s.wins.count(h));
        w->handle = h;
        w->parent = spec.parent;
        // Negative sizes are clamped to zero. Example: left 10 with width -5 gives left 10 and
        // right 10.
        w->rect = {spec.rect.left, spec.rect.top, spec.rect.left + std::max(0, spec.rect.width()),
                   spec.rect.top + std::max(0, spec.rect.height())};
        w->visible = spec.visible;
        w->enabled = spec.enabled;
        w->double_clicks = spec.double_clicks;
        w->id = spec.id;
        w->text = spec.text;
        w->user_data = spec.user_data;
        w->background = spec.background;
        w->cursor = spec.cursor;
        w->handler = spec.handler ? std::make_shared<Handler>(spec.handler) : nullptr;
        w->owner = me;
        if (parent) {
            w->top = parent->top;
            w->top_level = parent->top_level;
            parent->children.push_back(h);
        } else {
            w->top = h;
            w->top_level = std::make_shared<TopLevel>();
            // A new top-level gets its own pixels, sized to its rect and filled with 0xFFFFFF.
            // Children share these pixels.
            w->top_level->surface.resize(w->rect.width(), w->rect.height(), 0xFFFFFF);
            me->tops.push_back(h);
            on_screen = ui_thread_locked(s, *me);
        }
        Win* raw = w.get();
        s.wins.emplace(h, std::move(w));
        invalidate_area_locked(s, raw, area_locked(s, raw), true);
    }
    if (on_screen) {
        Backend* b = nullptr;
        {
            std::lock_guard lk(s.mu);
            b = s.backend;
        }
        // Opened outside the lock; the window is re-checked afterwards, since a handler on another
        // thread may have destroyed it.
        void* bw = b->open(h, spec.text, {spec.rect.width(), spec.rect.height()}, spec.visible);
        std::lock_guard lk(s.mu);
        if (Win* w = find_locked(s, h)) w->top_level->backend_window = bw;
    }
    // lparam points at the spec for the duration of WM_CREATE. A result of -1 destroys the window.
    // A handler can also destroy it during WM_CREATE or WM_SIZE, and in each case 0 is returned.
    if (call_handler(h, WM_CREATE, 0, LParam(&spec)) == -1) {
        destroy_window(h);
        return 0;
    }
    if (!is_window(h)) return 0;
    call_handler(h, WM_SIZE, 0, make_lparam(spec.rect.width(), spec.rect.height()));
    return is_window(h) ? h : 0;
}

bool destroy_window(Handle h) {
    // Only the owning thread may destroy a window. A repeated call while destruction is under way
    // returns true and does nothing more. The parent gets WM_DESTROY before its children;
    // WM_NCDESTROY comes after every child is fully gone. The area it covered in its parent is
    // then repainted.
    auto me = self_queue();
    State& s = S();
    std::vector<Handle> children;
    {
        std::lock_guard lk(s.mu);
        Win* w = find_locked(s, h);
        if (!w || w->owner != me) return false;
        if (w->destroying) return true;
        w->destroying = true;
    }
    call_handler(h, WM_DESTROY, 0, 0);
    {
        std::lock_guard lk(s.mu);
        if (Win* w = find_locked(s, h)) children = w->children;
    }
    for (Handle c : children) destroy_window(c);
    call_handler(h, WM_NCDESTROY, 0, 0);
    std::vector<std::pair<void*, bool>> closed;
    Backend* b = nullptr;
    {
        std::lock_guard lk(s.mu);
        Win* w = find_locked(s, h);
        if (!w) return true;
        Win* parent = find_locked(s, w->parent);
        const gfx::Rect was = parent ? area_locked(s, w) : gfx::Rect{};
        remove_silently_locked(s, h, closed);
        if (parent) invalidate_area_locked(s, parent, was, true);
        b = s.backend;
    }
    for (auto& [bw, ok] : closed)
        if (ok && b) b->close(bw);
    return true;
}

bool is_window(Handle h) {
    State& s = S();
    std::lock_guard lk(s.mu);
    return find_locked(s, h) != nullptr;
}

// Returns a copy of the old handler, or an empty one for an unknown window. A call already running
// keeps its own shared_ptr, so replacing the handler mid-call is allowed.
Handler set_handler(Handle h, Handler handler) {
    State& s = S();
    std::lock_guard lk(s.mu);
    Win* w = find_locked(s, h);
    if (!w) return {};
    Handler old = w->handler ? *w->handler : Handler{};
    w->handler = handler ? std::make_shared<Handler>(std::move(handler)) : nullptr;
    return old;
}

namespace {
template <typename T, typename F>
T with_window(Handle h, T fallback, F f) {
    State& s = S();
    std::lock_guard lk(s.mu);
    Win* w = find_locked(s, h);
    return w ? f(s, w) : fallback;
}
}  // namespace

Handle get_parent(Handle h) { return with_window(h, Handle(0), [](State&, Win* w) { return w->parent; }); }
Handle get_top_level(Handle h) { return with_window(h, Handle(0), [](State&, Win* w) { return w->top; }); }
// A window counts as within itself. Each step takes the lock separately, so the answer can change
// while it walks.
bool is_within(Handle ancestor, Handle h) {
    for (; h; h = get_parent(h))
        if (h == ancestor) return true;
    return false;
}
// Returns the ancestor of h, or h itself, that is a direct child of parent. Example: for parent P
// with a chain P→A→B→h, it returns A. When parent is not an ancestor, the walk reaches 0.
Handle child_holding(Handle parent, Handle h) {
    while (h && get_parent(h) != parent) h = get_parent(h);
    return h;
}
std::vector<Handle> get_children(Handle h) {
    return with_window(h, std::vector<Handle>{}, [](State&, Win* w) { return w->children; });
}
// Looks at direct children only, and returns the lowest in stacking order when several share the
// id.
Handle find_child(Handle parent, int id) {
    return with_window(parent, Handle(0), [id](State& s, Win* w) {
        for (Handle c : w->children)
            if (Win* cw = find_locked(s, c); cw && cw->id == id) return c;
        return Handle(0);
    });
}
int get_window_id(Handle h) { return with_window(h, 0, [](State&, Win* w) { return w->id; }); }
bool is_owner_thread(Handle h) {
    const auto tid = std::this_thread::get_id();
    return with_window(h, false, [tid](State&, Win* w) { return w->owner->tid == tid; });
}

// An unchanged rect returns true with no messages. A moved child repaints its old area in the
// parent and its new area. A top-level's position does not affect its pixels; only a size change
// resizes the surface and the backend window and repaints it all. WM_MOVE and WM_SIZE follow
// through notify.
bool move_window(Handle h, const gfx::Rect& rect_in) {
    State& s = S();
    const gfx::Rect rect{rect_in.left, rect_in.top, rect_in.left + std::max(0, rect_in.width()),
                         rect_in.top + std::max(0, rect_in.height())};
    gfx::Rect old;
    std::shared_ptr<TopLevel> resize_surface;
    OnScreen screen;
    {
        std::lock_guard lk(s.mu);
        Win* w = find_locked(s, h);
        if (!w) return false;
        old = w->rect;
        if (old == rect) return true;
        Win* parent = find_locked(s, w->parent);
        const gfx::Rect was = parent ? area_locked(s, w) : gfx::Rect{};
        w->rect = rect;
        if (parent) {
            invalidate_area_locked(s, parent, was, true);
            invalidate_area_locked(s, w, area_locked(s, w), true);
        } else if (old.width() != rect.width() || old.height() != rect.height()) {
            resize_surface = w->top_level;
            screen = on_screen_locked(s, w);
        }
    }
    if (resize_surface) {
        {
            // Resized outside mu while holding only the surface lock, consistent with the lock
            // order.
            std::lock_guard sl(resize_surface->surface_mu);
            resize_surface->surface.resize(rect.width(), rect.height(), 0xFFFFFF);
        }
        if (screen) screen.backend->resize(screen.window, {rect.width(), rect.height()});
        invalidate(h);
    }
    if (old.left != rect.left || old.top != rect.top) notify(h, WM_MOVE, 0, make_lparam(rect.left, rect.top));
    if (old.width() != rect.width() || old.height() != rect.height())
        notify(h, WM_SIZE, 0, make_lparam(rect.width(), rect.height()));
    return true;
}

gfx::Rect get_window_rect(Handle h) { return with_window(h, gfx::Rect{}, [](State&, Win* w) { return w->rect; }); }
// The client box always starts at (0,0) and has the window's size.
gfx::Rect get_client_rect(Handle h) {
    return with_window(h, gfx::Rect{}, [](State&, Win* w) { return gfx::Rect{0, 0, w->rect.width(), w->rect.height()}; });
}
// Adds origin_locked, so the result is in the top-level surface's coordinates; screen_to_client
// subtracts the same origin. An unknown window returns p unchanged.
gfx::Point client_to_screen(Handle h, gfx::Point p) {
    return with_window(h, p, [p](State& s, Win* w) {
        const gfx::Point o = origin_locked(s, w);
        return gfx::Point{p.x + o.x, p.y + o.y};
    });
}
gfx::Point screen_to_client(Handle h, gfx::Point p) {
    return with_window(h, p, [p](State& s, Win* w) {
        const gfx::Point o = origin_locked(s, w);
        return gfx::Point{p.x - o.x, p.y - o.y};
    });
}

// Showing invalidates the window's own area, now that it has one. Hiding invalidates the parent
// where the window was. A hidden top-level has no parent, so only the backend hears of it.
// WM_SHOWWINDOW goes out only when the flag changes.
bool show_window(Handle h, bool show) {
    State& s = S();
    OnScreen screen;
    {
        std::lock_guard lk(s.mu);
        Win* w = find_locked(s, h);
        if (!w) return false;
        if (w->visible == show) return true;
        Win* parent = find_locked(s, w->parent);
        if (show) {
            w->visible = true;
            invalidate_area_locked(s, w, area_locked(s, w), true);
        } else {
            const gfx::Rect was = area_locked(s, w);
            w->visible = false;
            if (parent) invalidate_area_locked(s, parent, was, true);
        }
        screen = on_screen_locked(s, w);
    }
    if (screen) screen.backend->show(screen.window, show);
    notify(h, WM_SHOWWINDOW, show ? 1 : 0, 0);
    return true;
}

bool is_window_visible(Handle h) {
    // True only when the window and every ancestor are marked visible.
    return with_window(h, false, [](State& s, Win* w) {
        for (Win* c = w; c; c = find_locked(s, c->parent))
            if (!c->visible) return false;
        return true;
    });
}

bool enable_window(Handle h, bool enable) {
    // Disabling a window that holds capture releases it. WM_ENABLE and a repaint follow only on a
    // real change.
    const bool changed = with_window(h, false, [enable](State&, Win* w) {
        const bool c = w->enabled != enable;
        w->enabled = enable;
        return c;
    });
    if (!is_window(h)) return false;
    if (changed) {
        if (!enable) {
            State& s = S();
            std::unique_lock lk(s.mu);
            const bool had_capture = s.capture == h;
            lk.unlock();
            if (had_capture) release_capture();
        }
        notify(h, WM_ENABLE, enable ? 1 : 0, 0);
        invalidate(h);
    }
    return true;
}

bool is_window_enabled(Handle h) { return with_window(h, false, [](State&, Win* w) { return w->enabled; }); }

// The text is stored and WM_SETTEXT is sent even when it is unchanged.
bool set_window_text(Handle h, const std::string& text) {
    State& s = S();
    OnScreen screen;
    {
        std::lock_guard lk(s.mu);
        Win* w = find_locked(s, h);
        if (!w) return false;
        w->text = text;
        screen = on_screen_locked(s, w);
    }
    if (screen) screen.backend->set_title(screen.window, text);
    notify(h, WM_SETTEXT, 0, 0);
    return true;
}

std::string get_window_text(Handle h) { return with_window(h, std::string{}, [](State&, Win* w) { return w->text; }); }
bool set_user_data(Handle h, intptr_t data) {
    return with_window(h, false, [data](State&, Win* w) {
        w->user_data = data;
        return true;
    });
}
intptr_t get_user_data(Handle h) { return with_window(h, intptr_t(0), [](State&, Win* w) { return w->user_data; }); }
bool set_background(Handle h, std::optional<gfx::Color> color) {
    return with_window(h, false, [color](State&, Win* w) {
        w->background = color;
        return true;
    });
}

// ---- Messages ------------------------------------------------------------------------------------

bool post_message(Handle h, uint32_t msg, WParam wp, LParam lp) {
    // Queues the message on the owner thread's posted deque and wakes that thread. An unknown
    // window returns false.
    State& s = S();
    std::lock_guard lk(s.mu);
    Win* w = find_locked(s, h);
    if (!w) return false;
    w->owner->posted.push_back({h, msg, wp, lp});
    wake_locked(w->owner.get());
    return true;
}

namespace {
// Sends across threads; waits (handling sends to this thread) until done or the deadline.
bool send_across(Handle h, uint32_t msg, WParam wp, LParam lp,
                 std::optional<std::chrono::steady_clock::time_point> deadline, LResult* result) {
    // On the owner thread this is a direct call. Otherwise the message is queued and the sender
    // waits. While waiting, it handles sends addressed to itself, so two threads sending to each
    // other both make progress. On timeout, an untaken message is withdrawn and false is returned
    // with result 0.
    auto me = self_queue();
    State& s = S();
    std::unique_lock lk(s.mu);
    Win* w = find_locked(s, h);
    if (!w) {
        if (result) *result = 0;
        return false;
    }
    if (w->owner == me) {
        lk.unlock();
        const LResult r = call_handler(h, msg, wp, lp);
        if (result) *result = r;
        return true;
    }
    auto m = std::make_shared<SentMessage>();
    m->window = h;
    m->msg = msg;
    m->wparam = wp;
    m->lparam = lp;
    m->sender = me;
    auto owner = w->owner;
    owner->sent.push_back(m);
    wake_locked(owner.get());
    while (!m->done) {
        if (!me->sent.empty()) {
            auto in = me->sent.front();
            me->sent.pop_front();
            lk.unlock();
            handle_sent(in);
            lk.lock();
            continue;
        }
        if (deadline) {
            if (me->cv.wait_until(lk, *deadline) == std::cv_status::timeout && !m->done) {
                std::erase(owner->sent, m);  // not yet taken: it never runs
                if (result) *result = 0;
                return false;
            }
        } else {
            me->cv.wait(lk);
        }
    }
    if (result) *result = m->result;
    return true;
}
}  // namespace

LResult send_message(Handle h, uint32_t msg, WParam wp, LParam lp) {
    // Returns 0 when the window does not exist.
    LResult r = 0;
    send_across(h, msg, wp, lp, std::nullopt, &r);
    return r;
}

bool send_message_timeout(Handle h, uint32_t msg, WParam wp, LParam lp, std::chrono::milliseconds timeout,
                          LResult* result) {
    LResult r = 0;
    // Also false when the window is gone once the send returns, for instance destroyed by its own
    // handler.
    const bool ok = send_across(h, msg, wp, lp, std::chrono::steady_clock::now() + timeout, &r) && is_window(h);
    if (result) *result = r;
    return ok;
}

void post_quit_message(int exit_code) {
    // Only the calling thread's queue is flagged. WM_QUIT is produced once posted messages are
    // drained.
    auto me = self_queue();
    std::lock_guard lk(S().mu);
    me->quit = true;
    me->quit_code = exit_code;
}

// ---- The loop ------------------------------------------------------------------------------------

bool get_message(Message& out) {
    // Returns false on WM_QUIT, leaving the exit code in out.wparam.
    next_message(out, {});
    return out.id != WM_QUIT;
}

// Does not wait, but on the UI thread it still pumps backend events before it gives up.
bool peek_message(Message& out) {
    NextOptions o;
    o.wait = false;
    return next_message(out, o);
}

LResult dispatch_message(const Message& m) {
    // For WM_PAINT, paint_seq is read before the handler runs. If it has not moved, no PaintScope
    // took the dirty region, so the region is cleared here, and the top-level is then offered for
    // presenting.
    if (m.id == WM_QUIT || m.window == 0) return 0;
    if (m.id != WM_PAINT) return call_handler(m.window, m.id, m.wparam, m.lparam);
    State& s = S();
    uint64_t seq;
    {
        std::lock_guard lk(s.mu);
        seq = s.paint_seq;
    }
    const LResult r = call_handler(m.window, m.id, m.wparam, m.lparam);
    Handle top = 0;
    {
        std::lock_guard lk(s.mu);
        Win* w = find_locked(s, m.window);
        if (w) {
            top = w->top;
            // A handler that neither painted nor validated would get WM_PAINT for ever.
            if (s.paint_seq == seq) {
                w->dirty = {};
                w->erase = false;
            }
        }
    }
    if (top) present_top(top);
    return r;
}

// Returns the exit code carried by WM_QUIT.
int run_message_loop() {
    Message m;
    while (get_message(m)) dispatch_message(m);
    return int(m.wparam);
}

bool run_modal_loop(const std::function<bool()>& done) {
    // Runs until done() holds. A WM_QUIT is posted again so the enclosing loop also ends, and
    // false reports that the modal loop was cut short.
    Message m;
    while (!done()) {
        if (!get_message(m)) {
            post_quit_message(int(m.wparam));
            return false;
        }
        dispatch_message(m);
    }
    return true;
}

namespace {
// Dispatches until stop() or nothing is left; a WM_QUIT is put back for the outer loop and ends it.
int pump_until(const NextOptions& opt, const std::function<bool()>& stop, bool* quit = nullptr) {
    // Returns how many messages were dispatched; handled sends count too, as their empty messages.
    int count = 0;
    Message m;
    while (!(stop && stop())) {
        if (!next_message(m, opt)) break;
        if (m.id == WM_QUIT) {
            post_quit_message(int(m.wparam));
            if (quit) *quit = true;
            break;
        }
        dispatch_message(m);
        ++count;
    }
    return count;
}
}  // namespace

int pump_pending() {
    // timer_cutoff is fixed at the start, so timers that fall due while pumping wait for the next
    // call. Every top-level is presented afterwards, which covers DrawScope drawing that produced
    // no WM_PAINT.
    NextOptions o;
    o.wait = false;
    o.timer_cutoff = now();
    const int n = pump_until(o, nullptr);
    // Present what was drawn outside WM_PAINT too.
    auto me = self_queue();
    std::vector<Handle> tops;
    {
        std::lock_guard lk(S().mu);
        tops = me->tops;
    }
    for (Handle t : tops) present_top(t);
    return n;
}

bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    // Example: with a timeout of 25 ms, the waits are at most 10, 10 and 5 ms, and pred is checked
    // between them. A WM_QUIT is put back for the outer loop and ends the wait early.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Waits in short slices: the condition may be met by another thread without a message.
    while (!pred()) {
        const auto t = std::chrono::steady_clock::now();
        if (t >= deadline) return false;
        NextOptions o;
        o.deadline = std::min(deadline, t + std::chrono::milliseconds(10));
        bool quit = false;
        pump_until(o, pred, &quit);
        if (quit) return pred();
    }
    return true;
}

void run_for(std::chrono::milliseconds duration) {
    // With a real clock it just pumps for the duration. With a ManualClock it pumps, then advances
    // the clock to the next timer or to the end, whichever comes first. Example: a 100 ms timer
    // set just before run_for(250) fires at +100 and +200, and the clock stops at +250.
    const Clock::time_point end = now() + duration;
    auto* manual = dynamic_cast<ManualClock*>(g_clock.load());
    if (!manual) {
        NextOptions o;
        o.deadline = std::chrono::steady_clock::now() + duration;
        pump_until(o, nullptr);
        return;
    }
    auto me = self_queue();
    for (;;) {
        pump_pending();
        {
            std::lock_guard lk(S().mu);
            // The quit flag stays set, so the caller's next get_message still sees WM_QUIT.
            if (me->quit) break;
        }
        if (manual->now() >= end) break;
        Clock::time_point next = end;
        {
            std::lock_guard lk(S().mu);
            Timer* t = nullptr;
            if (next_timer_locked(*me, t) && t->due < next) next = t->due;
        }
        manual->advance_to(next);
    }
}

// ---- Timers --------------------------------------------------------------------------------------

bool set_timer(Handle h, uintptr_t id, unsigned period_ms) {
    // A period of 0 becomes 1 ms. Setting an existing window and id pair replaces it, restarting
    // its period and giving it a new seq. The first tick is due one period after this call.
    State& s = S();
    std::lock_guard lk(s.mu);
    Win* w = find_locked(s, h);
    if (!w || w->destroying) return false;
    const auto period = std::chrono::milliseconds(std::max(1u, period_ms));
    auto& timers = w->owner->timers;
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == h && t.id == id; });
    Timer t{h, id, period, now() + period, ++s.timer_seq};
    if (it != timers.end()) *it = t;
    else timers.push_back(t);
    wake_locked(w->owner.get());
    return true;
}

bool kill_timer(Handle h, uintptr_t id) {
    State& s = S();
    std::lock_guard lk(s.mu);
    Win* w = find_locked(s, h);
    if (!w) return false;
    // True only when a matching timer was removed.
    return std::erase_if(w->owner->timers, [&](const Timer& t) { return t.window == h && t.id == id; }) > 0;
}

// ---- Painting ------------------------------------------------------------------------------------

void PaintTarget::fill(const gfx::Rect& local, gfx::Color color) const {
    // A target that was never opened has no surface, and filling it does nothing.
    if (surface) painter().fill_rect(local, color);
}

// rect is in window coordinates and is clipped to the client box, then moved to surface
// coordinates and clipped to the area. Example: origin (40,30), size 100x50, rect (90,40,200,60)
// gives (90,40,100,50), then (130,70,140,80). No rect means the whole client box.
bool invalidate(Handle h, std::optional<gfx::Rect> rect, bool erase) {
    State& s = S();
    std::lock_guard lk(s.mu);
    Win* w = find_locked(s, h);
    if (!w) return false;
    const gfx::Point o = origin_locked(s, w);
    gfx::Rect r = gfx::Rect{0, 0, w->rect.width(), w->rect.height()};
    if (rect) r = r.intersect(*rect);
    invalidate_area_locked(s, w, r.offset(o.x, o.y).intersect(area_locked(s, w)), erase);
    return true;
}

bool validate(Handle h) {
    // Clears only this window's region, not its children's, and does not touch paint_seq.
    return with_window(h, false, [](State&, Win* w) {
        w->dirty = {};
        w->erase = false;
        return true;
    });
}

bool update_window(Handle h) {
    // Only the owning thread may do this. It dispatches WM_PAINT to the first dirty window of the
    // subtree, in drawing order, until none is left, then presents the top-level.
    State& s = S();
    for (;;) {
        Handle d = 0;
        {
            std::lock_guard lk(s.mu);
            Win* w = find_locked(s, h);
            if (!w || w->owner->tid != std::this_thread::get_id()) return false;
            if (Win* dw = first_dirty_locked(s, w)) d = dw->handle;
        }
        if (!d) break;
        dispatch_message({d, WM_PAINT, 0, 0});
    }
    present_top(get_top_level(h));
    return true;
}

namespace {
// Looks the window up and returns its top-level pixels with the window's origin and area.
std::shared_ptr<TopLevel> paint_target(Handle h, bool take_dirty, PaintTarget& t, bool& erase) {
    // With take_dirty, the clip is the dirty region moved to surface coordinates and cut to the
    // area. The region and erase flag are taken and cleared, and paint_seq goes up. Without it,
    // the clip is the whole area and erase is false.
    State& s = S();
    std::lock_guard lk(s.mu);
    Win* w = find_locked(s, h);
    if (!w) return nullptr;
    t.origin = origin_locked(s, w);
    const gfx::Rect area = area_locked(s, w);
    if (take_dirty) {
        t.clip = w->dirty.offset(t.origin.x, t.origin.y).intersect(area);
        erase = w->erase;
        w->dirty = {};
        w->erase = false;
        ++s.paint_seq;
    } else {
        t.clip = area;
        erase = false;
    }
    return w->top_level;
}

void mark_presentable(Handle h) {
    State& s = S();
    std::lock_guard lk(s.mu);
    Win* w = find_locked(s, h);
    if (!w) return;
    // The owner's loop then presents once the tree is clean; the wake matters when the drawing
    // happened off that thread.
    w->top_level->present_pending = true;
    wake_locked(w->owner.get());
}

// Locks the window's top-level pixels and fills in where the window may draw.
bool open_target(Handle h, bool take_dirty, PaintTarget& target, std::shared_ptr<void>& keep,
                 std::unique_lock<std::recursive_mutex>& lock, bool& erase) {
    // mu is released inside paint_target before the surface lock is taken, keeping the lock order.
    // keep holds the TopLevel, so the pixels stay alive even if the window is destroyed while the
    // scope is open. The clip is also cut to the surface's actual bounds.
    PaintTarget t;
    auto tl = paint_target(h, take_dirty, t, erase);
    if (!tl) return false;
    keep = tl;
    lock = std::unique_lock(tl->surface_mu);
    t.surface = &tl->surface;
    t.clip = t.clip.intersect(tl->surface.bounds());
    target = t;
    return true;
}

void close_target(Handle h, std::shared_ptr<void>& keep, std::unique_lock<std::recursive_mutex>& lock) {
    // Does nothing when the open failed. Otherwise it releases the pixels and flags the top-level
    // for presenting.
    if (!keep) return;
    lock.unlock();
    mark_presentable(h);
}
}  // namespace

PaintScope::PaintScope(Handle window) : window_(window) {
    // WM_ERASEBKGND is sent only when erase was requested and something is left to paint. It goes
    // out with the pixels locked, and its lparam points at the target.
    bool erase = false;
    if (open_target(window, true, target_, keep_, lock_, erase) && erase && !target_.clip.empty())
        call_handler(window, WM_ERASEBKGND, 0, LParam(&target_));
}

PaintScope::~PaintScope() { close_target(window_, keep_, lock_); }

DrawScope::DrawScope(Handle window) : window_(window) {
    // Draws outside WM_PAINT over the window's whole visible area; dirty regions are left alone.
    bool erase = false;
    open_target(window, false, target_, keep_, lock_, erase);
}

DrawScope::~DrawScope() { close_target(window_, keep_, lock_); }

gfx::Surface snapshot(Handle h) {
    // Copies the window's full box, clipped only to the surface bounds. Ancestors and visibility
    // do not clip it. An unknown window gives an empty surface.
    gfx::Rect r;
    std::shared_ptr<TopLevel> tl;
    {
        State& s = S();
        std::lock_guard lk(s.mu);
        Win* w = find_locked(s, h);
        if (!w) return {};
        const gfx::Point o = origin_locked(s, w);
        r = gfx::Rect::from_xywh(o.x, o.y, w->rect.width(), w->rect.height());
        tl = w->top_level;
    }
    std::lock_guard sl(tl->surface_mu);
    r = r.intersect(tl->surface.bounds());
    gfx::Surface out(r.width(), r.height());
    for (int y = 0; y < r.height(); ++y)
        std::copy(tl->surface.row(r.top + y) + r.left, tl->surface.row(r.top + y) + r.right, out.row(y));
    return out;
}

bool write_png(Handle h, const std::string& path) { return gfx::write_png(snapshot(h), path); }

// ---- Focus, capture, cursor, keys ----------------------------------------------------------------

Handle set_focus(Handle h) {
    // 0 clears focus. An unknown window returns 0 and changes nothing, and setting the same window
    // again sends nothing. Otherwise the old window gets WM_KILLFOCUS, then the new one gets
    // WM_SETFOCUS.
    State& s = S();
    Handle old;
    {
        std::lock_guard lk(s.mu);
        if (h && !find_locked(s, h)) return 0;
        old = s.focus;
        if (old == h) return old;
        s.focus = h;
    }
    if (old) notify(old, WM_KILLFOCUS, WParam(h), 0);
    if (h) notify(h, WM_SETFOCUS, WParam(old), 0);
    return old;
}

Handle get_focus() {
    State& s = S();
    std::lock_guard lk(s.mu);
    return find_locked(s, s.focus) ? s.focus : 0;
}

Handle set_capture(Handle h) {
    // 0 releases capture. The replaced window gets WM_CAPTURECHANGED with the new holder in
    // lparam.
    State& s = S();
    Handle old;
    {
        std::lock_guard lk(s.mu);
        if (h && !find_locked(s, h)) return 0;
        old = s.capture;
        s.capture = h;
    }
    if (old && old != h) notify(old, WM_CAPTURECHANGED, 0, LParam(h));
    return old;
}

bool release_capture() {
    set_capture(0);
    return true;
}

Handle get_capture() {
    State& s = S();
    std::lock_guard lk(s.mu);
    return find_locked(s, s.capture) ? s.capture : 0;
}

Cursor set_window_cursor(Handle h, Cursor cursor) {
    // For an unknown window the cursor is discarded and an empty Cursor is returned.
    return with_window(h, Cursor{}, [&cursor](State&, Win* w) {
        Cursor old = w->cursor;
        w->cursor = std::move(cursor);
        return old;
    });
}

Cursor get_window_cursor(Handle h) { return with_window(h, Cursor{}, [](State&, Win* w) { return w->cursor; }); }

Cursor set_cursor(Cursor cursor) {
    // Records the cursor and wakes the UI thread. That thread hands it to the backend in
    // next_message, just before it pumps events.
    State& s = S();
    std::lock_guard lk(s.mu);
    Cursor old = s.cursor;
    if (!(old == cursor)) {
        s.cursor = std::move(cursor);
        s.cursor_changed = true;
        if (s.backend)
            if (auto it = s.threads.find(s.ui_thread); it != s.threads.end()) wake_locked(it->second.get());
    }
    return old;
}

Cursor get_cursor() {
    State& s = S();
    std::lock_guard lk(s.mu);
    return s.cursor;
}

gfx::Point get_cursor_pos(Handle h) {
    // The top-level's last pointer position moved into window coordinates. Before any mouse event
    // it is (-1,-1) minus the origin.
    return with_window(h, gfx::Point{}, [](State& s, Win* w) {
        const gfx::Point o = origin_locked(s, w);
        const gfx::Point m = w->top_level->mouse;
        return gfx::Point{m.x - o.x, m.y - o.y};
    });
}

// The async state follows injection at once; the logical state follows translation on the owner
// thread.
bool get_async_key_state(int vk) { return vk > 0 && vk < VK_COUNT && g_async_keys[size_t(vk)].load(); }
bool get_key_state(int vk) { return vk > 0 && vk < VK_COUNT && g_logical_keys[size_t(vk)].load(); }

unsigned get_double_click_time() { return g_double_click_ms.load(); }
void set_double_click_time(unsigned ms) { g_double_click_ms.store(ms); }

// ---- Injected input ------------------------------------------------------------------------------

namespace {
// Callable from any thread. The point is moved from window to surface coordinates and queued on
// the owner's input deque, and the owner translates it when it next reads messages.
bool inject(Handle h, InputEvent ev, gfx::Point local) {
    State& s = S();
    std::lock_guard lk(s.mu);
    Win* w = find_locked(s, h);
    if (!w) return false;
    const gfx::Point o = origin_locked(s, w);
    ev.top = w->top;
    ev.p = {local.x + o.x, local.y + o.y};
    w->owner->input.push_back(ev);
    wake_locked(w->owner.get());
    return true;
}
}  // namespace

bool inject_mouse_move(Handle h, int x, int y) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::Move;
    return inject(h, ev, {x, y});
}

bool inject_mouse_button(Handle h, MouseButton button, bool down, int x, int y) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::Button;
    ev.button = button;
    ev.down = down;
    if (!is_window(h)) return false;
    // Async state is updated at injection, before the event waits in the queue.
    g_async_keys[size_t(button_vk(button))] = down;
    return inject(h, ev, {x, y});
}

bool inject_mouse_wheel(Handle h, int delta, int x, int y) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::Wheel;
    ev.delta = delta;
    return inject(h, ev, {x, y});
}

bool inject_key(Handle h, int vk, bool down) {
    // Out-of-range key codes are refused before any state changes.
    if (vk <= 0 || vk >= VK_COUNT || !is_window(h)) return false;
    InputEvent ev;
    ev.kind = InputEvent::Kind::Key;
    ev.vk = vk;
    ev.down = down;
    g_async_keys[size_t(vk)] = down;
    return inject(h, ev, {});
}

bool inject_char(Handle h, char32_t ch) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::Char;
    ev.ch = ch;
    return inject(h, ev, {});
}

// ---- Default handling ----------------------------------------------------------------------------

LResult default_proc(Handle h, uint32_t msg, WParam wp, LParam lp) {
    // WM_CLOSE destroys the window, which works only on its owning thread. WM_PAINT opens and
    // closes a PaintScope, so the dirty region is taken and erased if asked. WM_ERASEBKGND fills
    // with the window's background and returns 1 only when it filled. WM_MOUSEWHEEL is passed up
    // to the parent.
    switch (msg) {
    case WM_CLOSE:
        destroy_window(h);
        return 0;
    case WM_PAINT: {
        PaintScope ps(h);
        return 0;
    }
    case WM_ERASEBKGND: {
        const auto* t = reinterpret_cast<const PaintTarget*>(lp);
        const auto bg = with_window(h, std::optional<gfx::Color>{}, [](State&, Win* w) { return w->background; });
        if (!t || !bg) return 0;
        t->fill(t->local_clip(), *bg);
        return 1;
    }
    case WM_MOUSEWHEEL: {
        const Handle p = get_parent(h);
        return p ? send_message(p, msg, wp, lp) : 0;
    }
    // The parent decides first, all the way up. Only the window named in wp, the one under the
    // pointer, sets its own cursor. Example: a button in a panel in a top-level: the top-level and
    // the panel return 0, so the button sets its cursor, or the arrow when it has none, and
    // returns 1.
    case WM_SETCURSOR: {
        const Handle p = get_parent(h);
        if (p && send_message(p, WM_SETCURSOR, wp, lp)) return 1;
        if (Handle(wp) != h) return 0;
        const Cursor own = get_window_cursor(h);
        set_cursor(own ? own : Cursor::standard(Cursor::Shape::Arrow));
        return 1;
    }
    default:
        return 0;
    }
}

// ---- Window object -------------------------------------------------------------------------------

Window::~Window() { destroy(); }

// Fails when a window already exists. The handler captures this, so the object must outlive the
// window; the destructor destroys it. The handle is stored at WM_CREATE so on_message can use
// handle() during creation, and it is cleared at WM_NCDESTROY.
bool Window::create(WindowSpec spec) {
    if (handle()) return false;
    spec.handler = [this](Handle h, uint32_t msg, WParam wp, LParam lp) -> LResult {
        if (msg == WM_CREATE) handle_.store(h, std::memory_order_release);
        const LResult r = on_message(msg, wp, lp);
        if (msg == WM_NCDESTROY) handle_.store(0, std::memory_order_release);
        return r;
    };
    const Handle h = create_window(spec);
    handle_.store(h, std::memory_order_release);
    return h != 0;
}

// On another thread destroy_window fails. The handler is then detached so the window can no longer
// call into this object, but the window itself stays.
void Window::destroy() {
    const Handle h = handle();
    if (!h) return;
    if (!destroy_window(h)) set_handler(h, nullptr);  // another thread's window: never call us again
    handle_.store(0, std::memory_order_release);
}

LResult Window::on_message(uint32_t msg, WParam wparam, LParam lparam) {
    return default_proc(handle(), msg, wparam, lparam);
}

}  // namespace cam::win
