// The page's event handlers: how they are read, and the host running them when a control fires.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/script.h"
#include "host_fixture.h"
#include "platform/trace/trace.h"

namespace cam::host {
namespace {

using com::Variant;

// parse_event_attributes takes the FOR, EVENT and body texts of a script tag. The object name is
// trimmed, and the EVENT text supplies the event name and its parameter names. Each body statement
// records which argument refers to which parameter.
TEST(HostScriptHandlers, ReadFromAttributesAndFunctions) {
    auto h = parse_event_attributes(" Player ", "DisplayWndClicked(x, y)", "\nOther.Point(x, 3, y);\nOther.Mode = y\n");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->object, "Player");
    EXPECT_EQ(h->event, "DisplayWndClicked");
    EXPECT_EQ(h->params, (std::vector<std::string>{"x", "y"}));
    ASSERT_EQ(h->body.size(), 2u);
    EXPECT_EQ(h->body[0].kind, Statement::Kind::call);
    // refs runs parallel to args: "x" and "y" name parameters filled in when the event fires,
    // while the empty entry marks the literal 3 kept in args[1].
    EXPECT_EQ(h->body[0].refs, (std::vector<std::string>{"x", "", "y"}));
    EXPECT_EQ(h->body[0].args[1], Variant(int32_t(3)));
    EXPECT_EQ(h->body[1].kind, Statement::Kind::assign);
    EXPECT_EQ(h->body[1].refs, std::vector<std::string>{"y"});
    EXPECT_EQ(h->body[1].line, 3u);
    // An EVENT without parentheses is a handler with no parameters, and an empty body is accepted.
    ASSERT_TRUE(parse_event_attributes("Player", "ModeChanged", ""));
    // Rejected: an empty event, an unclosed list or one with a trailing comma, a number as a
    // parameter, text after the list, and a name starting with a digit. A blank object name is
    // rejected too.
    for (const char* bad : {"", "Clicked(", "Clicked(x,)", "Clicked(1)", "Clicked(x) y", "1abc"})
        EXPECT_FALSE(parse_event_attributes("Player", bad, "")) << bad;
    EXPECT_FALSE(parse_event_attributes(" ", "Clicked", ""));

    // Only top-level functions named Object_Event or Object::Event count. "start" has neither
    // separator, Ctl_Zoomed is nested in an if block, and the last function never closes, which
    // leaves three.
    const auto found = parse_handlers(
        "var n = 0;\n"
        "function Ctl_Clicked(x, y) { Ctl.Count = y; }\n"
        "function start() { Ctl.Play(); }\n"                 // not a handler
        "if (n) { function Ctl_Zoomed(f) { } }\n"            // not at the top level
        "function Ctl::Zoomed(f)\n{\n  Ctl.Describe(\"}\", f);\n}\n"
        "function My_Ctl_Changed(text) { My_Ctl.Caption = text; }\n"
        "function Ctl_StateChanged(s) { Ctl.Count = 1;\n");  // never closed
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].object, "Ctl");
    EXPECT_EQ(found[0].event, "Clicked");
    EXPECT_EQ(found[0].line, 2u);
    EXPECT_EQ(found[0].body.at(0).refs, std::vector<std::string>{"y"});
    EXPECT_EQ(found[1].object, "Ctl");
    EXPECT_EQ(found[1].event, "Zoomed");
    EXPECT_EQ(found[1].line, 6u);
    ASSERT_EQ(found[1].body.size(), 1u);
    EXPECT_EQ(found[1].body[0].line, 2u);
    // A "}" inside a string literal does not end the function body.
    EXPECT_EQ(found[1].body[0].args[0], Variant::from_utf8("}"));
    // With several underscores the split is at the last one, so "My_Ctl_Changed" is object
    // "My_Ctl" and event "Changed".
    EXPECT_EQ(found[2].object, "My_Ctl");
    EXPECT_EQ(found[2].event, "Changed");
}

using test::HostTest;

// Loads a page with two test controls, one FOR/EVENT handler and two function handlers, and runs
// the top-level statements in order. Ctl.FireAll fires Ctl's events, and the handlers write what
// they receive into Log.
TEST_F(HostTest, StatementsRunInOrderAndHandlersRunOnTheirEvents) {
    Host& host = make_host();
    trace::Capture trace;
    // "ctl_Zoomed" is spelled in lower case yet still receives Ctl's Zoomed event, so handler
    // object names match regardless of case.
    std::string path = page("page.html",
                            "<OBJECT id=Ctl classid=camtest.TestCtl.1></OBJECT>\n"
                            "<OBJECT id=Log classid=camtest.TestCtl.1></OBJECT>\n"
                            "<SCRIPT FOR=\"Ctl\" EVENT=\"Clicked(x, y)\">\n"
                            "  Log.Count = y;\n"
                            "  Log.Describe(\"from a handler\", x);\n"
                            "</SCRIPT>\n"
                            "<SCRIPT language=JavaScript>\n"
                            "function ctl_Zoomed(factor) { Log.Scale = factor; }\n"
                            "function Ctl::Changed(text) { Log.Caption = text; Log.Enabled = false; }\n"
                            "Ctl.Caption = 'first';\n"
                            "Ctl.Caption = 'second';\n"
                            "Ctl.Count = 5;\n"
                            "Ctl.Scale = 1.5;\n"
                            "Ctl.FireAll();\n"
                            "</SCRIPT>\n");
    ASSERT_TRUE(host.open(path));
    // The FOR block did not run at load: Log changed only through the handlers.
    EXPECT_EQ(text("Log", "Caption"), "second");
    EXPECT_EQ(get("Log", "Enabled"), Variant(false));
    // Clicked fires as (5, 10), and its handler stores y, so Log.Count reads back 10.
    EXPECT_EQ(get("Log", "Count"), Variant(int16_t(10)));
    EXPECT_EQ(get("Log", "Scale"), Variant(1.5));
    // lines holds each event Ctl fired, in firing order; StateChanged has no handler and changes
    // nothing in Log.
    EXPECT_EQ(lines, (std::vector<std::string>{"Ctl.Changed(\"second\")", "Ctl.Clicked(5, 10)", "Ctl.Zoomed(1.5)",
                                               "Ctl.StateChanged(2)"}));
    // A handler statement is traced with its line in the page, 5 for the Describe line of the FOR
    // block, and the parameter x appears by name.
    EXPECT_TRUE(trace.contains("script line 5: Log.Describe(\"from a handler\", x)")) << trace.joined();

    // Later events run the handlers again, with their own arguments.
    auto d = dispatch("Ctl");
    // With Count set to 21 through the dispatch interface, firing again reaches the same Clicked
    // handler, and Log.Count becomes 42.
    const Variant count[] = {Variant(int32_t(21))};
    ASSERT_EQ(com::invoke_by_name(d.get(), u"Count", com::DISPATCH_PROPERTYPUT, count, nullptr), com::S_OK);
    ASSERT_EQ(com::invoke_by_name(d.get(), u"FireAll", com::DISPATCH_METHOD, {}, nullptr), com::S_OK);
    EXPECT_EQ(get("Log", "Count"), Variant(int16_t(42)));
}

// This handler fires its own event from inside itself. The count of nine Changed lines, the outer
// one and eight nested, shows the nesting stops at a fixed depth instead of recursing without end.
TEST_F(HostTest, AHandlerThatFiresItsOwnEventEnds) {
    Host& host = make_host();
    std::string path = page("page.html",
                            "<OBJECT id=Ctl classid=camtest.TestCtl.1></OBJECT>\n"
                            "<SCRIPT>function Ctl_Changed(t) { Ctl.FireAll(); }\nCtl.FireAll();</SCRIPT>\n");
    ASSERT_TRUE(host.open(path));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Ctl.Changed(\"\")"), 9);  // the first and eight nested
}

}  // namespace
}  // namespace cam::host
