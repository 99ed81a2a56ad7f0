/*
 * Converts between UTF-8 and UTF-16, turning each ill-formed unit into U+FFFD, copies wide text
 * into fixed narrow fields and compares names with ASCII-only folding. to_wide validates every
 * code point before append_utf16 encodes it, and to_narrow goes through to_utf8.
 */
#include "platform/com/text.h"

#include <cstring>

#include "platform/text/utf8.h"

namespace cam::com {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

using text::append_utf8;

// Expects a scalar value up to U+10FFFF. Above U+FFFF it writes a pair: U+1F600 minus 0x10000 is
// 0xF600, which gives 0xD83D then 0xDE00.
void append_utf16(Bstr& out, char32_t c) {
    if (c < 0x10000) {
        out += char16_t(c);
    } else {
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    }
}

// Only A to Z fold, so the bytes of multi-byte UTF-8 characters must match exactly.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

std::string to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

Bstr to_wide(std::string_view text) {
    Bstr out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // Lead bytes: C0 and C1 could only start overlong forms, F5..FF values past U+10FFFF.
        size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0;
        // Given "E2 82 41", the check fails at 41. E2 82 become one U+FFFD, and 'A' is then
        // decoded on its own.
        for (size_t k = 1; ok && k < len; ++k) {
            // Past the end the byte reads as 0. That fails the continuation test, so a truncated
            // sequence breaks off like any other.
            unsigned char t = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            if ((t & 0xC0) != 0x80) {
                ok = false;
                len = k;  // resume at the byte that broke the sequence (or at the end)
            } else {
                c = (c << 6) | (t & 0x3F);
            }
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed too.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // E0 80 80 decodes to 0, which is below kMin[3]. ED A0 80 gives 0xD800, and F4 90 80 80
        // gives 0x110000.
        if (ok && (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) ok = false;
        if (!ok) {
            out += char16_t(kReplacement);
            // A byte that cannot lead a sequence (len 0) still advances by one.
            i += len > 0 ? len : 1;
            continue;
        }
        append_utf16(out, c);
        i += len;
    }
    return out;
}

int to_narrow(std::u16string_view text, std::span<char> out) {
    size_t nul = text.find(u'\0');
    if (nul != std::u16string_view::npos) text = text.substr(0, nul);
    std::string utf8 = to_utf8(text);
    // UTF-8 can be longer than the wide text: "é" is one unit but two bytes. A 17-byte field takes
    // 16 bytes of text; 17 bytes give -1.
    if (utf8.size() + 1 > out.size()) {
        if (!out.empty()) out[0] = '\0';
        return -1;
    }
    std::memcpy(out.data(), utf8.data(), utf8.size());
    out[utf8.size()] = '\0';
    return static_cast<int>(utf8.size());
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace cam::com
