#pragma once
// What a display backend fills in. The core owns the windows, queues and surfaces; a backend only
// shows top-level surfaces and turns its device events into inject_*() calls.
//
// Every call comes on the thread that chose the backend (init()), and only for top-level windows
// that this thread created; windows of other threads are never shown.
#include <memory>
#include <string>

#include "platform/window/window.h"

namespace cam::win::detail {

class Backend {
public:
    virtual ~Backend() = default;
    virtual BackendKind kind() const = 0;
    // Returns the backend's own record of the window, or nullptr to keep it off-screen.
    virtual void* open(Handle top, const std::string& title, gfx::Size size, bool visible) = 0;
    virtual void close(void* w) = 0;
    virtual void resize(void* w, gfx::Size size) = 0;
    virtual void set_title(void* w, const std::string& title) = 0;
    virtual void show(void* w, bool visible) = 0;
    // The caller holds the surface's lock.
    virtual void present(void* w, const gfx::Surface& surface) = 0;
    virtual void set_cursor(const Cursor& cursor) = 0;
    // Reads pending device events and injects them; true when there were any.
    virtual bool pump_events() = 0;
    // Longest wait before pump_events() must run again; negative: events arrive only by injection.
    virtual int wait_slice_ms() const = 0;
};

std::unique_ptr<Backend> make_headless_backend();
// nullptr when SDL video does not start.
std::unique_ptr<Backend> make_sdl_backend();

}  // namespace cam::win::detail
