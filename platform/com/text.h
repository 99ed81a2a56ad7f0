#pragma once
// Automation text: wide strings (UTF-16, the BSTR of the automation interfaces) and their
// conversion to the narrow encoding of the controls' fixed text fields (UTF-8 here).
#include <span>
#include <string>
#include <string_view>

namespace cam::com {

// The automation string. A null BSTR and an empty one are the same here.
using Bstr = std::u16string;

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view text);
// UTF-8 to UTF-16; each malformed sequence becomes U+FFFD.
Bstr to_wide(std::string_view text);

// Converts `text` up to its first NUL (a BSTR passed as a C string) into `out` as UTF-8 followed
// by a NUL. Returns the number of bytes before the NUL, or -1 when the text and its terminator do
// not fit in `out`; a failed conversion leaves `out` holding the empty string (when it has room).
int to_narrow(std::u16string_view text, std::span<char> out);

// Equal when the texts match with ASCII letters folded (the rule of member and parameter names).
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace cam::com
