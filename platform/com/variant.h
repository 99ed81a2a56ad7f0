#pragma once
// The automation variant: the argument and result kinds the controls and their pages exchange
// (16- and 32-bit integers, unsigned 32-bit extents, doubles, booleans and strings; an
// enumeration such as the player's play state travels as a 32-bit integer).
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "platform/com/base.h"
#include "platform/com/text.h"

namespace cam::com {

// The variant type numbers of the automation interfaces.
enum VarType : uint16_t {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_VARIANT = 12,  // in type descriptions only: "any of the kinds"
    VT_UI4 = 19,
};

const char* vartype_name(VarType vt);

using VariantBool = int16_t;
inline constexpr VariantBool VARIANT_TRUE = -1;
inline constexpr VariantBool VARIANT_FALSE = 0;

class Variant {
public:
    Variant() = default;
    Variant(int16_t v) : value_(v) {}
    Variant(int32_t v) : value_(v) {}
    Variant(uint32_t v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(bool v) : value_(v) {}
    Variant(Bstr v) : value_(std::move(v)) {}
    Variant(const char16_t* v) : value_(Bstr(v)) {}
    Variant(const char*) = delete;  // narrow text: use from_utf8 (it would otherwise become a bool)
    // A string variant from narrow (UTF-8) text.
    static Variant from_utf8(std::string_view text) { return Variant(to_wide(text)); }

    VarType type() const;
    bool empty() const { return type() == VT_EMPTY; }

    // The held value; each requires the matching type().
    int16_t i2() const { return std::get<int16_t>(value_); }
    int32_t i4() const { return std::get<int32_t>(value_); }
    uint32_t ui4() const { return std::get<uint32_t>(value_); }
    double r8() const { return std::get<double>(value_); }
    bool boolean() const { return std::get<bool>(value_); }
    const Bstr& bstr() const { return std::get<Bstr>(value_); }

    // Converts to `to` as the automation coercion does, independent of locale:
    // - empty gives 0, false or "";
    // - numbers convert with a range check (DISP_E_OVERFLOW); doubles round half to even;
    //   true is -1 and false 0; any non-zero number is true;
    // - strings give numbers when, without surrounding blanks, they are a decimal number
    //   (DISP_E_TYPEMISMATCH otherwise) and booleans from "True"/"False" (any case) or a number;
    // - numbers give their decimal text (doubles with 15 significant digits), booleans "-1"/"0".
    // VT_VARIANT as the target keeps the value as it is, VT_EMPTY empties it. On failure `*out` is
    // untouched.
    HRESULT change_type(VarType to, Variant* out) const;

    // The value as text (the string conversion above); empty when it has none.
    std::string to_utf8() const;

    friend bool operator==(const Variant&, const Variant&) = default;
    // "VT_I2 4200", "VT_BSTR \"text\"": for diagnostics and test messages.
    friend std::ostream& operator<<(std::ostream& os, const Variant& v);

private:
    std::variant<std::monostate, int16_t, int32_t, uint32_t, double, bool, Bstr> value_;
};

}  // namespace cam::com
