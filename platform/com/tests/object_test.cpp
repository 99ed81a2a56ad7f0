// Identifiers, reference counting and QueryInterface, wide/narrow text and variant coercion.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/com/com.h"

namespace cam::com {
namespace {

TEST(ComGuid, ParsesTheRegistryFormAndRefusesMalformedText) {
    constexpr Guid g = make_guid("{00020400-0000-0000-C000-000000000046}");
    // data1 holds the first group as one number. data4 holds the last eight bytes, so data4[0] is
    // the first byte of the fourth group and data4[7] is the last byte of the fifth.
    EXPECT_EQ(g.data1, 0x00020400u);
    EXPECT_EQ(g.data4[0], 0xC0);
    EXPECT_EQ(g.data4[7], 0x46);
    EXPECT_EQ(g.format(), "{00020400-0000-0000-C000-000000000046}");

    // Lower case and bare forms name the same id; format() gives braces and upper case.
    EXPECT_EQ(Guid::parse("f2f52e72-280c-46a7-bfc4-16960c0a316b")->format(), "{F2F52E72-280C-46A7-BFC4-16960C0A316B}");
    // Both sides are optionals, so this passes only if both texts parse and give the same value:
    // braces and letter case do not change the id.
    EXPECT_EQ(Guid::parse("{f2f52e72-280c-46a7-bfc4-16960c0a316b}"), Guid::parse("F2F52E72-280C-46A7-BFC4-16960C0A316B"));

    // The rejected texts cover empty input, empty braces, a brace on one side only, round
    // brackets, a missing dash with an extra character, a short last group, a non-hex digit, an
    // embedded space and text after the closing brace.
    for (const char* bad : {"", "{}", "{F2F52E72-280C-46A7-BFC4-16960C0A316B", "F2F52E72-280C-46A7-BFC4-16960C0A316B}",
                            "(F2F52E72-280C-46A7-BFC4-16960C0A316B)", "F2F52E72280C-46A7-BFC4-16960C0A316BX",
                            "F2F52E72-280C-46A7-BFC4-16960C0A316", "G2F52E72-280C-46A7-BFC4-16960C0A316B",
                            "F2F52E72-280C-46A7-BFC4-16960C0A31 B", "{F2F52E72-280C-46A7-BFC4-16960C0A316B}x"}) {
        // parse gives something that tests false on malformed text; streaming the input names the
        // row that failed.
        EXPECT_FALSE(Guid::parse(bad)) << bad;
    }
}

// Each interface carries a static iid and a Base alias naming its parent.
struct IAlpha : IUnknown {
    static constexpr Guid iid = make_guid("{A0000000-0000-0000-0000-000000000001}");
    using Base = IUnknown;
    virtual int alpha() = 0;
};
// IBeta builds on IAlpha, so a query for IAlpha must be answered by an object that lists only
// IBeta.
struct IBeta : IAlpha {
    static constexpr Guid iid = make_guid("{A0000000-0000-0000-0000-000000000002}");
    using Base = IAlpha;
    virtual int beta() = 0;
};
struct IGamma : IUnknown {
    static constexpr Guid iid = make_guid("{A0000000-0000-0000-0000-000000000003}");
    using Base = IUnknown;
    virtual int gamma() = 0;
};

// Thing lists IBeta and IGamma, not IAlpha. The destructor sets the caller's flag, so the test
// sees exactly when the last reference went; the flag must outlive the object.
class Thing final : public Object<Thing, IBeta, IGamma> {
public:
    explicit Thing(bool* gone) : gone_(gone) {}
    ~Thing() override { *gone_ = true; }
    int alpha() override { return 1; }
    int beta() override { return 2; }
    int gamma() override { return 3; }

private:
    bool* gone_;
};

TEST(ComObject, QueryInterfaceReachesEveryInterfaceAndTheObjectGoesWithItsLastReference) {
    bool gone = false;
    // The module object count is read first, so the checks hold whatever other objects are alive.
    long before = ModuleCounts::objects();
    {
        ComPtr<Thing> thing = make_object<Thing>(&gone);
        EXPECT_EQ(ModuleCounts::objects(), before + 1);

        // Each interface, and each one it derives from, answers with working methods.
        EXPECT_EQ(thing.as<IAlpha>()->alpha(), 1);
        EXPECT_EQ(thing.as<IBeta>()->beta(), 2);
        EXPECT_EQ(thing.as<IGamma>()->gamma(), 3);

        // One identity whichever interface it is asked through.
        EXPECT_EQ(thing.as<IGamma>().as<IUnknown>().get(), thing.as<IBeta>().as<IUnknown>().get());

        // The out-pointer starts non-null so the test can see that a failed query writes nullptr
        // into it.
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(thing->QueryInterface(make_guid("{A0000000-0000-0000-0000-000000000009}"), &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        // A null out-pointer must be refused with E_POINTER.
        EXPECT_EQ(thing->QueryInterface(IGamma::iid, nullptr), E_POINTER);

        // Counts: one held here; every successful query added one that its ComPtr gave back.
        EXPECT_EQ(thing->AddRef(), 2u);
        EXPECT_EQ(thing->Release(), 1u);
        ComPtr<IGamma> kept = thing.as<IGamma>();
        // Clearing thing leaves kept as the only reference, so the object must stay alive until
        // kept goes at the closing brace.
        thing = nullptr;
        EXPECT_FALSE(gone);
        EXPECT_EQ(kept->gamma(), 3);
    }
    EXPECT_TRUE(gone);
    // Once the object is destroyed, the module count is back where it started.
    EXPECT_EQ(ModuleCounts::objects(), before);
}

// to_narrow writes UTF-8 and a terminator into the caller's buffer. It returns the byte count
// without the terminator, or -1 when the text does not fit. Example: eight "ä" take 16 bytes plus
// one, exactly 17; nine take 19.
TEST(ComText, NarrowConversionFailsWhenTheTextDoesNotFit) {
    struct Case {
        std::u16string text;
        size_t buffer;
        int result;
        std::string narrow;
    } cases[] = {
        {u"abcdefghijklmnop", 17, 16, "abcdefghijklmnop"},  // 16 characters and the terminator
        {u"abcdefghijklmnopq", 17, -1, ""},                 // one more does not fit: left empty
        {u"", 1, 0, ""},
        {u"x", 1, -1, ""},
        {u"\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4", 17, 16, "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"},
        {u"\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4", 17, -1, ""},  // 9 wide characters, 18 bytes
        {u"12ab", 128, 4, "12ab"},
        {std::u16string(u"ab\0cd", 5), 8, 2, "ab"},      // a BSTR read as a C string stops at NUL
        {u"\U0001F600", 5, 4, "\U0001F600"},              // a surrogate pair is one 4-byte character
        {std::u16string(1, char16_t(0xD800)), 4, 3, "\uFFFD"},  // an unpaired surrogate is replaced
    };
    for (const Case& c : cases) {
        // The buffer is pre-filled with 'Z', so on failure the expected empty string proves the
        // first byte was set to NUL rather than left over.
        std::vector<char> out(c.buffer, 'Z');
        EXPECT_EQ(to_narrow(c.text, out), c.result) << to_utf8(c.text);
        // std::string stops at the first NUL, so this reads exactly what to_narrow terminated.
        EXPECT_EQ(std::string(out.data()), c.narrow) << to_utf8(c.text);
    }
}

// A three-byte sequence gives one UTF-16 unit and a four-byte one gives a surrogate pair. Each
// malformed piece becomes one U+FFFD: the lead 0xC0 and the stray 0xAF count as two.
TEST(ComText, WideConversionReplacesEachMalformedSequence) {
    EXPECT_EQ(to_wide("Network Camera"), u"Network Camera");
    EXPECT_EQ(to_wide("\xE6\x97\xA5\xF0\x9F\x98\x80"), u"\u65E5\U0001F600");
    EXPECT_EQ(to_wide("\xE2" "A"), u"\uFFFDA");         // cut sequence: the next byte is kept
    EXPECT_EQ(to_wide("\xC0\xAF"), u"\uFFFD\uFFFD");    // overlong "/" and a stray continuation
    EXPECT_EQ(to_wide("\xED\xA0\x80"), u"\uFFFD");      // an encoded surrogate
    EXPECT_EQ(to_wide("a\xFF"), u"a\uFFFD");
    // A valid two-byte sequence survives the round trip to UTF-16 and back unchanged.
    EXPECT_EQ(to_utf8(to_wide("Gr\xC3\xBC\xC3\x9F")), "Gr\xC3\xBC\xC3\x9F");
}

// Strings may have surrounding spaces, a sign or an exponent. Empty text, trailing letters, "inf"
// and hex are type mismatches. Fractions round half to even (2.5 to 2, 3.5 to 4). true becomes -1
// both as a number and as text. An empty variant gives "" or 0. VT_VARIANT copies the value as it
// is.
TEST(ComVariant, CoercionFollowsTheAutomationRules) {
    struct Case {
        Variant from;
        VarType to;
        HRESULT hr;
        Variant expected;
    } cases[] = {
        {Variant(u"4200"), VT_I2, S_OK, Variant(int16_t(4200))},
        {Variant(u" -12 "), VT_I4, S_OK, Variant(int32_t(-12))},
        {Variant(u"+7"), VT_I2, S_OK, Variant(int16_t(7))},
        {Variant(u"1e3"), VT_I4, S_OK, Variant(int32_t(1000))},
        {Variant(u"2.5"), VT_I2, S_OK, Variant(int16_t(2))},  // half to even
        {Variant(u"3.5"), VT_I2, S_OK, Variant(int16_t(4))},
        {Variant(u"32768"), VT_I2, DISP_E_OVERFLOW, {}},
        {Variant(u"-1"), VT_UI4, DISP_E_OVERFLOW, {}},
        {Variant(u"8467"), VT_UI4, S_OK, Variant(uint32_t(8467))},
        {Variant(u""), VT_I2, DISP_E_TYPEMISMATCH, {}},
        {Variant(u"12ab"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {Variant(u"inf"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {Variant(u"0x10"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {Variant(u"TRUE"), VT_BOOL, S_OK, Variant(true)},
        {Variant(u"0"), VT_BOOL, S_OK, Variant(false)},
        {Variant(u"maybe"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
        {Variant(true), VT_I2, S_OK, Variant(int16_t(-1))},
        {Variant(int32_t(70000)), VT_I2, DISP_E_OVERFLOW, {}},
        {Variant(1.5), VT_BSTR, S_OK, Variant(u"1.5")},
        {Variant(0.1), VT_BSTR, S_OK, Variant(u"0.1")},
        {Variant(int16_t(-5)), VT_BSTR, S_OK, Variant(u"-5")},
        {Variant(true), VT_BSTR, S_OK, Variant(u"-1")},
        {Variant(), VT_BSTR, S_OK, Variant(u"")},
        {Variant(), VT_I4, S_OK, Variant(int32_t(0))},
        {Variant(u"x"), VT_VARIANT, S_OK, Variant(u"x")},
    };
    for (const Case& c : cases) {
        // out starts as 99 so a failed coercion can be seen to leave it untouched.
        Variant out(int32_t(99));
        EXPECT_EQ(c.from.change_type(c.to, &out), c.hr) << c.from.to_utf8() << " to " << vartype_name(c.to);
        EXPECT_EQ(out, succeeded(c.hr) ? c.expected : Variant(int32_t(99))) << c.from.to_utf8();
    }
    Variant nan_out;
    // NaN has no integer value and is reported as an overflow, not as a type mismatch.
    EXPECT_EQ(Variant(std::nan("")).change_type(VT_I4, &nan_out), DISP_E_OVERFLOW);
}

}  // namespace
}  // namespace cam::com
