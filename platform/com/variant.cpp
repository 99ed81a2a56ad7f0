/*
 * Implements Variant's type tag, its text form and its locale-independent coercions. change_type
 * handles copies, emptying and string targets directly, and treats "True"/"False" specially for
 * booleans. Every other case reduces the source to a double through number_of, which to_integer
 * then rounds and range-checks.
 */
#include "platform/com/variant.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>

namespace cam::com {
namespace {

// A number held by a variant, with its kind for the range check.
HRESULT number_of(const Variant& v, double* out) {
    switch (v.type()) {
        case VT_EMPTY: *out = 0; return S_OK;
        case VT_I2: *out = v.i2(); return S_OK;
        case VT_I4: *out = v.i4(); return S_OK;
        case VT_UI4: *out = v.ui4(); return S_OK;
        case VT_R8: *out = v.r8(); return S_OK;
        // True counts as -1, so true converted to VT_I4 gives -1.
        case VT_BOOL: *out = v.boolean() ? -1 : 0; return S_OK;
        case VT_BSTR: {
            std::string text = to_utf8(v.bstr());
            size_t first = text.find_first_not_of(" \t");
            size_t last = text.find_last_not_of(" \t");
            // Empty or all-blank text is a mismatch, not zero.
            if (first == std::string::npos) return DISP_E_TYPEMISMATCH;
            std::string_view t(text.data() + first, last - first + 1);
            bool negative = false;
            // Only one sign is taken. "+-5" leaves "-5", whose first character fails the digit
            // test.
            if (t.front() == '+' || t.front() == '-') {
                negative = t.front() == '-';
                t.remove_prefix(1);
            }
            // Only digits, a point and an exponent: no "inf", "nan" or hex forms.
            if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t.front())) || t.front() == '.')) {
                return DISP_E_TYPEMISMATCH;
            }
            double d = 0;
            // " -2.5 " trims to "-2.5", the sign is stripped, and from_chars reads 2.5, so the
            // result is -2.5. "1e400" is out of range and gives DISP_E_OVERFLOW. "12abc" stops
            // early and is a mismatch.
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
            if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
            if (ec != std::errc() || end != t.data() + t.size()) return DISP_E_TYPEMISMATCH;
            *out = negative ? -d : d;
            return S_OK;
        }
        default: return DISP_E_BADVARTYPE;
    }
}

template <class Int>
HRESULT to_integer(double d, Int* out) {
    if (!std::isfinite(d)) return DISP_E_OVERFLOW;
    double r = std::nearbyint(d);  // the default rounding mode: half to even
    // Rounding comes before the range check. -2.5 becomes -2, and -0.4 becomes -0.0, which passes
    // for unsigned types and stores 0. -1 overflows VT_UI4.
    if (r < double(std::numeric_limits<Int>::min()) || r > double(std::numeric_limits<Int>::max())) {
        return DISP_E_OVERFLOW;
    }
    *out = static_cast<Int>(r);
    return S_OK;
}

std::string text_of_number(double d) {
    char buf[40];
    // Gives 15 significant digits in %G form: 0.1 prints "0.1" and 1e20 prints "1E+20".
    std::snprintf(buf, sizeof buf, "%.15G", d);
    return buf;
}

}  // namespace

const char* vartype_name(VarType vt) {
    switch (vt) {
        case VT_EMPTY: return "VT_EMPTY";
        case VT_I2: return "VT_I2";
        case VT_I4: return "VT_I4";
        case VT_R8: return "VT_R8";
        case VT_BSTR: return "VT_BSTR";
        case VT_BOOL: return "VT_BOOL";
        case VT_VARIANT: return "VT_VARIANT";
        case VT_UI4: return "VT_UI4";
    }
    return "VT_?";
}

VarType Variant::type() const {
    // Indexed by the alternative's position in value_, so this list must follow the order of the
    // std::variant's types.
    static constexpr VarType kTypes[] = {VT_EMPTY, VT_I2, VT_I4, VT_UI4, VT_R8, VT_BOOL, VT_BSTR};
    return kTypes[value_.index()];
}

std::string Variant::to_utf8() const {
    switch (type()) {
        case VT_EMPTY: return {};
        case VT_BSTR: return com::to_utf8(bstr());
        case VT_BOOL: return boolean() ? "-1" : "0";
        case VT_I2: return std::to_string(i2());
        case VT_I4: return std::to_string(i4());
        case VT_UI4: return std::to_string(ui4());
        default: return text_of_number(r8());
    }
}

std::ostream& operator<<(std::ostream& os, const Variant& v) {
    os << vartype_name(v.type());
    if (v.type() == VT_BSTR) return os << " \"" << v.to_utf8() << '"';
    if (v.type() != VT_EMPTY) os << ' ' << v.to_utf8();
    return os;
}

HRESULT Variant::change_type(VarType to, Variant* out) const {
    if (!out) return E_POINTER;
    // A string stays a string here even when it holds a number.
    if (to == type() || to == VT_VARIANT) {
        *out = *this;
        return S_OK;
    }
    if (to == VT_EMPTY) {
        *out = Variant();
        return S_OK;
    }
    if (to == VT_BSTR) {
        *out = Variant(to_wide(to_utf8()));
        return S_OK;
    }
    // Checked before number_of, which would reject these words. Strings such as "1" or "0" still
    // take the numeric path and give true or false.
    if (to == VT_BOOL && type() == VT_BSTR) {
        std::string text = com::to_utf8(bstr());
        if (equal_ignoring_case(text, "true") || equal_ignoring_case(text, "false")) {
            *out = Variant(equal_ignoring_case(text, "true"));
            return S_OK;
        }
    }
    double d = 0;
    if (HRESULT hr = number_of(*this, &d); failed(hr)) return hr;
    switch (to) {
        // Any non-zero value, 0.5 included, becomes true.
        case VT_BOOL: *out = Variant(d != 0); return S_OK;
        case VT_R8: *out = Variant(d); return S_OK;
        case VT_I2: {
            int16_t v = 0;
            HRESULT hr = to_integer(d, &v);
            if (succeeded(hr)) *out = Variant(v);
            return hr;
        }
        case VT_I4: {
            int32_t v = 0;
            HRESULT hr = to_integer(d, &v);
            if (succeeded(hr)) *out = Variant(v);
            return hr;
        }
        case VT_UI4: {
            uint32_t v = 0;
            HRESULT hr = to_integer(d, &v);
            if (succeeded(hr)) *out = Variant(v);
            return hr;
        }
        default: return DISP_E_BADVARTYPE;
    }
}

}  // namespace cam::com
