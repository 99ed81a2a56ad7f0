#pragma once
// Small text helpers shared by the host's readers and widgets.
#include <cstdint>
#include <string>

#include "platform/text/utf8.h"

namespace cam::host {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

using text::append_utf8;

// Removes the last UTF-8 character of the text (a partial one counts as one).
inline void pop_utf8(std::string& text) {
    while (!text.empty() && (uint8_t(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty()) text.pop_back();
}

}  // namespace cam::host
