#pragma once
// Small text helpers shared by the host's readers.
#include <cstdint>
#include <string>

#include "platform/text/utf8.h"

namespace cam::host {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

using text::append_utf8;

}  // namespace cam::host
