// Page text reaches the object model as class ids, PARAM values and property texts: parse and
// convert arbitrary bytes and check the round trips that must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/com/com.h"

using namespace cam::com;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto g = Guid::parse(text)) {
        if (Guid::parse(g->format()) != g) std::abort();
    }

    Bstr wide = to_wide(text);
    // Whatever came in, the UTF-8 written back converts to the same wide text.
    if (to_wide(to_utf8(wide)) != wide) std::abort();

    char field[17];
    int n = to_narrow(wide, field);
    if (n >= 0 ? size_t(n) > 16 || field[n] != '\0' : field[0] != '\0') std::abort();

    Variant v(wide);
    for (VarType to : {VT_I2, VT_I4, VT_UI4, VT_R8, VT_BOOL}) {
        Variant out;
        if (succeeded(v.change_type(to, &out)) && out.type() != to) std::abort();
    }
    return 0;
}
