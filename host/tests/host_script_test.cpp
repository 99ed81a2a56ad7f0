// The page's simple script statements: calls and assignments with literals, and what is skipped.
#include <gtest/gtest.h>

#include "host/script.h"

namespace cam::host {
namespace {

using com::Variant;

// Feeds one script with HTML comment markers, trailing line comments, a block comment, lines
// without a semicolon and two statements on one line. It expects each statement's object to be
// "Player", whether "document.", "document.all." or "window." came before it.
TEST(HostScript, CallsAndAssignmentsWithLiterals) {
    const auto st = parse_script(
        "<!--\n"
        "Player.SetHttpUrl(\"http://cam/mpeg4?a=1&b='2'\");   // the stream\n"
        "Player.DisplayMode = 'Enlarge'\n"
        "document.Player.minMag = -3;\n"
        "document.all.Player.Scale = 2.5; window.Player.Enabled = TRUE;\n"
        "Player.Describe(\"x\\\"y\\n\\u00e9\\x41\", 0x10, false,\n"
        "                +7)\n"
        "/* a comment\n spanning lines */ Player.Play()\n"
        "Player.Big(4294967296);\n"
        "//-->\n");
    // Eight statements: the "<!--" and "//-->" lines and the comments produce none, and the fifth
    // line of the text yields two.
    ASSERT_EQ(st.size(), 8u);
    for (const Statement& s : st) EXPECT_EQ(s.object, "Player") << s.text;

    EXPECT_EQ(st[0].kind, Statement::Kind::call);
    EXPECT_EQ(st[0].member, "SetHttpUrl");
    EXPECT_EQ(st[0].args, std::vector<Variant>{Variant::from_utf8("http://cam/mpeg4?a=1&b='2'")});
    EXPECT_EQ(st[0].line, 2u);

    EXPECT_EQ(st[1].kind, Statement::Kind::assign);
    EXPECT_EQ(st[1].member, "DisplayMode");
    EXPECT_EQ(st[1].args, std::vector<Variant>{Variant::from_utf8("Enlarge")});

    EXPECT_EQ(st[2].args, std::vector<Variant>{Variant(int32_t(-3))});
    EXPECT_EQ(st[3].member, "Scale");
    EXPECT_EQ(st[3].args, std::vector<Variant>{Variant(2.5)});
    EXPECT_EQ(st[4].member, "Enabled");
    EXPECT_EQ(st[4].args, std::vector<Variant>{Variant(true)});

    EXPECT_EQ(st[5].kind, Statement::Kind::call);
    EXPECT_EQ(st[5].args, (std::vector<Variant>{Variant::from_utf8("x\"y\n\xC3\xA9" "A"), Variant(int32_t(16)),
                                                Variant(false), Variant(int32_t(7))}));
    EXPECT_EQ(st[6].member, "Play");
    EXPECT_TRUE(st[6].args.empty());
    EXPECT_EQ(st[6].line, 9u);
    EXPECT_EQ(st[7].args, std::vector<Variant>{Variant(4294967296.0)});  // past 32 bits: a double
}

// Each text must yield exactly one skipped statement whose reason contains the listed fragment;
// only part of the reason is compared.
TEST(HostScript, AnythingElseIsSkippedWithAReason) {
    const struct {
        const char* text;
        const char* reason;  // part of the reason
    } cases[] = {
        {"var x = 3", "not a call or an assignment"},
        {"Player.Play(x)", "argument is not"},
        {"Player.Caption = a + b", "value is not"},
        {"Player.Caption = \"a\" + \"b\"", "value is an expression"},
        {"y = Player.Describe(1)", "not a call or an assignment"},
        {"Player.Play().Stop()", "part of an expression"},
        {"Player.Open(\"never closed)", "unterminated string"},
        {"Player.Size = 12px", "malformed number"},
        {"function start() { Player.Play(); }", "a block"},
        {"if (ok) {\n Player.Play();\n}", "a block"},
        {"Play()", "not a call or an assignment"},
        {"Player.Play", "not a call or an assignment"},
    };
    for (const auto& c : cases) {
        const auto st = parse_script(c.text);
        ASSERT_EQ(st.size(), 1u) << c.text;
        EXPECT_EQ(st[0].kind, Statement::Kind::skipped) << c.text;
        EXPECT_NE(st[0].reason.find(c.reason), std::string::npos) << c.text << ": " << st[0].reason;
    }
    // A skipped block does not swallow the statement after it.
    const auto after = parse_script("if (a) { b(); }\nPlayer.Play();");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].kind, Statement::Kind::call);

    // A call with 41 integer arguments (0 to 39, then 0) is expected to come out skipped as a
    // whole.
    std::string many = "Player.Add(";
    for (int i = 0; i < 40; ++i) many += std::to_string(i) + ",";
    many += "0)";
    EXPECT_EQ(parse_script(many)[0].kind, Statement::Kind::skipped);
    // Blank lines, bare semicolons and comments make no statements at all, not even skipped ones.
    EXPECT_TRUE(parse_script("  \n;;\n// only comments\n").empty());
}

// Integers of each width are written in decimal, whole doubles without a fraction, and booleans in
// lower case. Strings are quoted, with quotes, backslashes, newlines and control bytes escaped,
// e.g. byte 1 as \x01.
TEST(HostScript, ValuesAreWrittenAsAScriptWouldWriteThem) {
    EXPECT_EQ(format_value(Variant()), "");
    EXPECT_EQ(format_value(Variant(int16_t(-5))), "-5");
    EXPECT_EQ(format_value(Variant(int32_t(7))), "7");
    EXPECT_EQ(format_value(Variant(uint32_t(4000000000u))), "4000000000");
    EXPECT_EQ(format_value(Variant(1.0)), "1");
    EXPECT_EQ(format_value(Variant(0.1)), "0.1");
    EXPECT_EQ(format_value(Variant(true)), "true");
    EXPECT_EQ(format_value(Variant::from_utf8("a\"b\\c\nd\x01")), "\"a\\\"b\\\\c\\nd\\x01\"");
}

}  // namespace
}  // namespace cam::host
