// Fuzz target: the page reader, the script statements of every SCRIPT block, the frame text and
// address resolution against any input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/page.h"
#include "host/script.h"
#include "host/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    cam::host::Page page = cam::host::parse_page(text);
    for (const cam::host::ScriptBlock& block : page.scripts) {
        for (const cam::host::Statement& st : cam::host::parse_script(block.text)) {
            for (const auto& arg : st.args) (void)cam::host::format_value(arg);
        }
    }
    (void)cam::host::parse_script(text);
    (void)cam::host::page_text(text, 4096);
    for (const cam::host::FrameElement& frame : page.frames) {
        (void)cam::host::resolve_url("http://cam:8080/dir/page?x=1", frame.src);
    }
    (void)cam::host::resolve_url("http://cam/a/b", text);
    return 0;
}
