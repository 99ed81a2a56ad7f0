// Fuzzes the audio control's page addresses: the split must stay within its bounds, and a
// redirect address made from any split must split again into the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio/address.h"

using namespace cam::audio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    address_language(text);
    address_interval(text);
    SplitAddress a;
    if (split_address(text, &a) != 0) return 0;
    if (a.scheme.size() > kSchemeMax || a.user.size() > kCredentialMax || a.password.size() > kCredentialMax ||
        a.host.size() > kHostPartMax || a.path.size() + a.query.size() + 1 > kPathQueryMax + 1 || a.port.empty()) {
        std::abort();
    }
    // What comes back unchanged: a plain name, or a bracketed literal, and a path from its "/".
    const std::string_view inner =
        a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']'
            ? std::string_view(a.host).substr(1, a.host.size() - 2)
            : std::string_view(a.host);
    if (a.host.empty() || a.path.empty() || a.path[0] != '/' || inner.find_first_of("/?@[]") != std::string::npos ||
        (inner.size() == a.host.size() && inner.find(':') != std::string::npos) ||
        a.port.find_first_of("/?@:[]") != std::string::npos || (a.scheme != "http" && a.scheme != "https")) {
        return 0;
    }
    SplitAddress again;
    if (split_address(redirect_url(a), &again) != 0) std::abort();
    if (again.host != a.host || again.port != a.port || again.path != a.path || again.scheme != a.scheme) std::abort();
    return 0;
}
