// The headless backend: nothing is shown. Windows live only as surfaces; tests inject input and
// read the pixels back (snapshot(), write_png()).
#include "platform/window/backend.h"

namespace cam::win::detail {
namespace {

class HeadlessBackend final : public Backend {
public:
    BackendKind kind() const override { return BackendKind::Headless; }
    void* open(Handle, const std::string&, gfx::Size, bool) override { return nullptr; }
    void close(void*) override {}
    void resize(void*, gfx::Size) override {}
    void set_title(void*, const std::string&) override {}
    void show(void*, bool) override {}
    void present(void*, const gfx::Surface&) override {}
    void set_cursor(const Cursor&) override {}
    bool pump_events() override { return false; }
    int wait_slice_ms() const override { return -1; }
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace cam::win::detail
