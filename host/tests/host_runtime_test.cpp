// The host in-process with the test control: parameters through the property bag, script through
// dispatch by name, events, navigation into a frame and of the whole page, the stop command, and
// pages that are wrong.
#include <atomic>
#include <thread>

#include "host/tests/host_fixture.h"
#include "host/ui.h"
#include "platform/com/testctl/testctl.h"
#include "platform/gfx/png.h"
#include "platform/widgets/widgets.h"
#include "platform/trace/trace.h"

namespace cam::host::test {
namespace {

using namespace std::chrono_literals;

// Builds an OBJECT of the test control whose size attributes and PARAM markup are inserted raw;
// every OBJECT ends with a line feed, so the elements that follow move down a line, which shifts
// the line numbers in reports.
std::string object(const std::string& id, const std::string& size = "", const std::string& params = "") {
    return "<OBJECT id=\"" + id + "\" classid=\"" + kTestCtl + "\" " + size + ">\n" + params + "</OBJECT>\n";
}

TEST_F(HostTest, ParamsArriveThroughThePropertyBagAndEventsArePrinted) {
    Host& host = make_host();
    // Count appears twice in different case, and NoSuchProperty names no property; neither is
    // reported as a problem.
    std::string path = page("page.html",
                            "<HTML><HEAD><TITLE>Test page</TITLE></HEAD><BODY>\n" +
                                object("Ctl", "width=200 height=100",
                                       "<PARAM name=\"Caption\" value=\"hello &amp; bye\">\n"
                                       "<PARAM name=\"Count\" value=\"7\">\n"
                                       "<PARAM name=\"count\" value=\"9\">\n"
                                       "<PARAM name=\"Enabled\" value=\"true\">\n"
                                       "<PARAM name=\"NoSuchProperty\" value=\"x\">\n") +
                                "<SCRIPT language=\"JavaScript\">\nCtl.Scale = 2.5;\nCtl.FireAll();\n</SCRIPT>\n"
                                "</BODY></HTML>\n");
    ASSERT_TRUE(host.open(path));
    EXPECT_EQ(host.location(), url_from_argument(path));
    // The window title is camhost - followed by the page's TITLE.
    EXPECT_EQ(win::get_window_text(host.window()), "camhost - Test page");

    EXPECT_EQ(text("Ctl", "Caption"), "hello & bye");
    EXPECT_EQ(get("Ctl", "Count"), com::Variant(int16_t(7)));  // the first PARAM of a name counts
    EXPECT_EQ(get("Ctl", "Enabled"), com::Variant(true));
    // The script runs after the PARAMs are loaded, so its assignment of 2.5 is what Scale holds.
    EXPECT_EQ(get("Ctl", "Scale"), com::Variant(2.5));
    EXPECT_EQ(get("Ctl", "Loads"), com::Variant(int32_t(1)));

    // The browser the control found, and where it was activated.
    EXPECT_EQ(text("Ctl", "PageURL"), host.location());
    EXPECT_EQ(get("Ctl", "TopWindow"), com::Variant(int32_t(host.window())));
    EXPECT_EQ(get("Ctl", "ParentWindow"), com::Variant(int32_t(host.window())));
    // Position is left,top,right,bottom: the page margin of 8 plus the 200x100 size gives
    // 8,8,208,108.
    EXPECT_EQ(text("Ctl", "Position"), "8,8,208,108");

    // Clicked carries Count 7 and Zoomed carries the Scale the script set; the events arrive in
    // the order FireAll raises them.
    EXPECT_EQ(lines, (std::vector<std::string>{"Ctl.Changed(\"hello & bye\")", "Ctl.Clicked(7, 14)", "Ctl.Zoomed(2.5)",
                                               "Ctl.StateChanged(2)"}));
    EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST_F(HostTest, ScriptStatementsRunThroughDispatchByName) {
    Host& host = make_host();
    trace::Capture trace;
    // The first script runs before Ctl exists. The lower-case ctl still finds Ctl. The text "12"
    // is turned into the short 12. The Spelt classid, with its leading space, lower-case clsid and
    // trailing line feed, still makes a control.
    std::string path = page("page.html",
                            "<SCRIPT>Ctl.FireAll();</SCRIPT>\n"
                            "<OBJECT id=Ctl classid=camtest.TestCtl.1></OBJECT>\n"
                            "<OBJECT id=Spelt classid=\" clsid:{f2f52e72-280c-46a7-bfc4-16960c0a316b}\n\"></OBJECT>\n"
                            "<SCRIPT>\n"
                            "ctl.Caption = 'by script';\n"
                            "Ctl.Count = \"12\";\n"
                            "Ctl.Enabled = true;\n"
                            "Ctl.Nothing(1);\n"
                            "Ctl.Count = 99999;\n"
                            "Ctl.Describe(\"a\");\n"
                            "Other.FireAll();\n"
                            "if (x) { Ctl.FireAll(); }\n"
                            "</SCRIPT>\n");
    ASSERT_TRUE(host.open(path));
    EXPECT_EQ(text("Ctl", "Caption"), "by script");
    EXPECT_EQ(get("Ctl", "Count"), com::Variant(int16_t(12)));
    EXPECT_EQ(get("Ctl", "Enabled"), com::Variant(true));
    // Without width and height the control keeps its own 320x240, giving 8,8,328,248.
    EXPECT_EQ(text("Ctl", "Position"), "8,8,328,248");  // no size on the page: the control's own
    // FireAll appears only in the statements that were skipped, so no event was printed.
    EXPECT_TRUE(lines.empty());  // neither the script before the object nor the block ran
    EXPECT_TRUE(host.controls()[1].created) << host.controls()[1].problem;

    for (const char* part : {"script line 1 skipped (no control \"Ctl\"): Ctl.FireAll()",
                             "script line 9 failed (0x80020006 (unknown name)): Ctl.Nothing(1)",
                             "script line 10 failed (0x8002000A (out of range)): Ctl.Count = 99999",
                             "script line 11 failed (0x8002000E (wrong number of arguments))",
                             "script line 12 skipped (no control \"Other\")", "script line 13 skipped (a block)"}) {
        EXPECT_TRUE(trace.contains(part)) << part << "\n" << trace.joined();
    }
}

TEST_F(HostTest, NavigateIntoAFrameShowsTheFetchedAnswer) {
    HostOptions options;
    options.print_navigations = true;
    Host& host = make_host(options);
    page("answer.html", "<html><body><b>Return:</b>0</body></html>\n");
    // The control is 100x50, and a BR puts the 300x40 frame below it.
    std::string path = page("page.html", object("Ctl", "width=100 height=50") +
                                             "<BR><IFRAME name=\"Message\" width=300 height=40></IFRAME>\n"
                                             "<SCRIPT>Ctl.NavigateTo(\"answer.html\", \"Message\");\n"
                                             "Ctl.NavigateTo(\"answer.html\", \"Elsewhere\");</SCRIPT>\n");
    ASSERT_TRUE(host.open(path));
    // settle waits up to 10 s for the fetches started by the script to finish.
    ASSERT_TRUE(host.settle(10s));
    const std::string answer = url_from_argument(dir_.path() + "/answer.html");
    // Both navigate lines are printed when the navigations are asked for, and both answers only
    // once their fetches finish. The frame Elsewhere is not on the page, so one is made for it.
    EXPECT_EQ(lines, (std::vector<std::string>{"navigate " + answer + " target=Message",
                                               "navigate " + answer + " target=Elsewhere", "[Message] Return:0",
                                               "[Elsewhere] Return:0"}));
    EXPECT_EQ(host.frame_text("Message"), "Return:0");
    EXPECT_EQ(host.frame_names(), (std::vector<std::string>{"Message", "Elsewhere"}));
    // The page's frame under the control, the other one made after it; both inside the window.
    const gfx::Rect client = win::get_client_rect(host.window());
    const gfx::Rect message = host.frame_rect("Message"), elsewhere = host.frame_rect("Elsewhere");
    // The frame keeps the left margin of 8, and its top of 64 lies below the control's bottom of
    // 58.
    EXPECT_EQ(message, gfx::Rect::from_xywh(8, 64, 300, 58));
    EXPECT_EQ(client.intersect(elsewhere), elsewhere);
    EXPECT_GT(elsewhere.left, message.right);

    // An answer that cannot be fetched shows why.
    lines.clear();
    // A failed fetch yields the navigate line and then an error line for the frame; the page and
    // its control are unchanged.
    host.navigate("missing.html", "Message");
    ASSERT_TRUE(host.settle(10s));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("[Message] error 2: ", 0), 0u) << lines[1];
    EXPECT_EQ(host.controls().size(), 1u);  // the page stayed
}

TEST_F(HostTest, NavigateWithAWholePageTargetLoadsTheNewPageAndTearsTheOldOneDown) {
    Host& host = make_host();
    std::string first = page("first.html", object("A", "width=10 height=10") + object("B", "width=10 height=10"));
    page("second.html", object("C", "width=20 height=20", "<PARAM name=Caption value=second>"));
    // Each of these targets, in any case or empty, replaces the whole page; each pass reopens
    // first.html so the replacement starts from the same two controls.
    for (const char* target : {"_self", "_SELF", "_top", ""}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(host.open(first));
        uint64_t loaded = host.pages_loaded();
        auto a = host.control("A").as<com::IOleObject>();
        auto b = host.control("B").as<com::IOleObject>();
        ASSERT_TRUE(a && b);
        trace::Capture trace;
        com::Variant args[] = {com::Variant::from_utf8("second.html"), com::Variant::from_utf8(target)};
        // NavigateTo is called through dispatch by name, as a script statement would call it.
        ASSERT_EQ(com::invoke_by_name(dispatch("A").get(), u"NavigateTo", com::DISPATCH_METHOD, args, nullptr),
                  com::S_OK);
        EXPECT_EQ(host.controls().size(), 2u);  // not inside the control's call
        ASSERT_TRUE(host.settle(10s));

        EXPECT_EQ(host.pages_loaded(), loaded + 1);
        EXPECT_EQ(host.location(), url_from_argument(dir_.path() + "/second.html"));
        ASSERT_EQ(host.controls().size(), 1u);
        EXPECT_EQ(host.controls()[0].id, "C");
        EXPECT_EQ(text("C", "Caption"), "second");
        // The old controls lost their site and left in-place activity, A before B.
        for (auto* old : {&a, &b}) {
            com::ComPtr<com::IOleClientSite> site;
            (*old)->GetClientSite(&site);
            EXPECT_FALSE(site);
            com::Variant position;
            com::invoke_by_name(old->as<com::IDispatch>().get(), u"Position", com::DISPATCH_PROPERTYGET, {}, &position);
            EXPECT_EQ(position.to_utf8(), "");
        }
        std::string log = trace.joined();
        std::size_t at_a = log.find("control \"A\" torn down"), at_b = log.find("control \"B\" torn down");
        ASSERT_NE(at_a, std::string::npos) << log;
        ASSERT_NE(at_b, std::string::npos) << log;
        // Controls are torn down in page order, A before B.
        EXPECT_LT(at_a, at_b);
    }
    // A page that cannot be read leaves the page shown.
    host.navigate("nowhere.html", "_self");
    ASSERT_TRUE(host.settle(10s));
    EXPECT_EQ(host.controls()[0].id, "C");
    EXPECT_TRUE(problem("cannot load " + url_from_argument(dir_.path() + "/nowhere.html")));
}

TEST_F(HostTest, TheStopCommandReachesEveryControl) {
    Host& host = make_host();
    std::string path = page("page.html", object("A") + object("B"));
    ASSERT_TRUE(host.open(path));
    EXPECT_EQ(get("A", "Stopped"), com::Variant(false));
    // Escape in the window sends the stop to every control; pump_pending delivers the injected
    // key.
    win::inject_key(host.window(), win::VK_ESCAPE, true);
    win::pump_pending();
    EXPECT_EQ(get("A", "Stopped"), com::Variant(true));
    EXPECT_EQ(get("B", "Stopped"), com::Variant(true));

    // Reopening the page makes new controls, so Stopped starts as false again.
    ASSERT_TRUE(host.open(path));
    EXPECT_EQ(get("B", "Stopped"), com::Variant(false));
    host.stop();
    EXPECT_EQ(get("A", "Stopped"), com::Variant(true));
    EXPECT_EQ(get("B", "Stopped"), com::Variant(true));
}

TEST_F(HostTest, ControlsThatCannotBeMadeAreReportedAndThePageGoesOn) {
    // A class whose library is gone.
    settings::Key key;
    // Registers a class whose InprocServer32 default value names a library that does not exist.
    ASSERT_EQ(settings::Store().create_key(com::clsid_key(*com::Guid::parse("{11111111-2222-3333-4444-555555555555}")) +
                                               "\\InprocServer32",
                                           key),
              settings::Status::ok);
    ASSERT_EQ(key.write_text("", dir_.path() + "/gone.so"), settings::Status::ok);

    Host& host = make_host();
    std::string path = page("page.html",
                            "<OBJECT id=Cam classid=\"viewlink.ImageCtrl.1\" width=320 height=240></OBJECT>\n"
                            "<OBJECT id=Nil classid=\"CLSID:{00000000-1111-2222-3333-444444444444}\"></OBJECT>\n"
                            "<OBJECT id=Gone classid=\"CLSID:{11111111-2222-3333-4444-555555555555}\"></OBJECT>\n"
                            "<OBJECT id=NoClass width=50 height=20><PARAM name=a value=b></OBJECT>\n" +
                                object("Ctl") + "<SCRIPT>Ctl.Caption = 'made';</SCRIPT>");
    ASSERT_TRUE(host.open(path));
    EXPECT_TRUE(problem("OBJECT \"Cam\" (line 1): class \"viewlink.ImageCtrl.1\" is not registered"));
    EXPECT_TRUE(problem("OBJECT \"Nil\" (line 2): class \"CLSID:{00000000-1111-2222-3333-444444444444}\" is not registered"));
    EXPECT_TRUE(problem("OBJECT \"Gone\" (line 3): the library of class \"CLSID:{11111111-2222-3333-4444-555555555555}\" "
                        "does not load: " + dir_.path() + "/gone.so"));
    EXPECT_TRUE(problem("OBJECT \"NoClass\" (line 4): the OBJECT has no classid"));

    auto controls = host.controls();
    // controls() lists every OBJECT in page order, including those that were not made, each with
    // its error code.
    ASSERT_EQ(controls.size(), 5u);
    EXPECT_FALSE(controls[0].created);
    EXPECT_EQ(controls[0].error, com::REGDB_E_CLASSNOTREG);
    // A control that was not made still gets its place in the layout.
    EXPECT_EQ(controls[0].rect, gfx::Rect::from_xywh(8, 8, 320, 240));
    EXPECT_EQ(controls[2].error, com::CO_E_DLLNOTFOUND);
    EXPECT_TRUE(controls[4].created);
    EXPECT_TRUE(controls[4].active);
    EXPECT_EQ(text("Ctl", "Caption"), "made");

    // The place of a control that is not there is shown as a grey box.
    win::update_window(host.window());
    gfx::Surface shot = win::snapshot(host.window());
    // A pixel just inside the failed control's bottom-left corner shows the placeholder, and one
    // right of its box shows the page background.
    EXPECT_EQ(shot.pixel(controls[0].rect.left + 2, controls[0].rect.bottom - 3), kPlaceholder);
    EXPECT_EQ(shot.pixel(controls[0].rect.right + 2, 4), kPageBackground);
}

TEST_F(HostTest, MalformedPagesLoadWithoutACrash) {
    std::string big(5u << 20, ' ');
    // Every 64 bytes, five spaces become "<p>x<", which leaves an unclosed < across the whole 5
    // MiB before the final object.
    for (std::size_t i = 0; i < big.size(); i += 64) big.replace(i, 5, "<p>x<");
    big += object("Last") + "<SCRIPT>Last.Caption = 'end';</SCRIPT>";
    std::string garbage;
    uint32_t seed = 12345;
    for (int i = 0; i < 65536; ++i) {
        // The fixed seed gives the same 64 KiB of bytes on each run; each byte comes from bits 16
        // to 23 of the seed.
        seed = seed * 1103515245 + 12345;
        garbage += char(seed >> 16);
    }
    const struct {
        const char* name;
        std::string html;
        std::size_t created;
        const char* id;       // a control to look at, or ""
        const char* caption;  // its Caption
    } cases[] = {
        {"unclosed OBJECT", "<OBJECT id=A classid=camtest.TestCtl.1><PARAM name=Caption value=a>"
                            "<OBJECT id=B classid=camtest.TestCtl.1>",
         2, "A", "a"},
        {"missing classid", "<OBJECT id=A width=5 height=5><PARAM name=Caption value=a></OBJECT>", 0, "", ""},
        {"PARAM without a value", "<OBJECT id=A classid=camtest.TestCtl.1><PARAM name=Caption><PARAM name=Count>",
         1, "A", ""},
        {"unclosed SCRIPT", "<OBJECT id=A classid=camtest.TestCtl.1></OBJECT><SCRIPT>A.Caption = \"s\";\n<p", 1, "A", "s"},
        {"5 MB page", big, 1, "Last", "end"},
        {"garbage", garbage, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host& host = make_host();
        ASSERT_TRUE(host.open(page("page.html", c.html)));
        std::size_t created = 0;
        // created is a bool, so each control adds 0 or 1.
        for (const ControlState& s : host.controls()) created += s.created;
        EXPECT_EQ(created, c.created);
        if (*c.id) EXPECT_EQ(text(c.id, "Caption"), c.caption);
    }
}

TEST_F(HostTest, AControlThatAsksForAnotherSizeGetsItsNewPlace) {
    Host& host = make_host();
    ASSERT_TRUE(host.open(page("page.html", object("A", "width=100 height=50") + object("B", "width=60 height=40") +
                                                "<SCRIPT>A.Resize(150, 50);</SCRIPT>")));
    // A grows from 100 to 150 wide, so its right edge is 158.
    EXPECT_EQ(text("A", "Position"), "8,8,158,58");
    // B moves right with A and keeps the 6-pixel gap: 158 + 6 = 164.
    EXPECT_EQ(text("B", "Position"), "164,8,224,48");
    EXPECT_EQ(host.controls()[1].rect, gfx::Rect::from_xywh(164, 8, 60, 40));
}

// Headless the window takes the whole page, however tall: every control is in view (and so
// paints), as each would on a screen once scrolled to.
TEST_F(HostTest, HeadlessTheWindowHoldsAWholeTallPage) {
    Host& host = make_host();
    std::string html;
    // Sixteen 480-pixel-high controls need more than 7680 pixels of height.
    for (int i = 1; i <= 16; ++i) html += object("C" + std::to_string(i), "width=640 height=480");
    ASSERT_TRUE(host.open(page("page.html", html)));
    const gfx::Rect client = win::get_client_rect(host.window());
    EXPECT_GT(client.height(), 16 * 480);
    for (const ControlState& c : host.controls()) EXPECT_EQ(c.rect.intersect(client), c.rect) << c.id;
}

TEST_F(HostTest, RunWritesSnapshotsSendsTheStopAndEnds) {
    Host& host = make_host();
    ASSERT_TRUE(host.open(page("page.html", object("A", "width=30 height=30") +
                                                "<OBJECT id=X classid=nope.Nope.1 width=200 height=100></OBJECT>")));
    std::string png = dir_.path() + "/shot.png";
    RunOptions run;
    run.run_for = 0.4;
    // The second snapshot's folder does not exist; the run reports it and still returns 0.
    run.snapshots = {{0.1, png}, {0.2, dir_.path() + "/no/such/folder/x.png"}};
    // The stop goes out at 0.15 s, between the two snapshots.
    run.stop_at = {0.15};
    EXPECT_EQ(host.run(run), 0);
    EXPECT_EQ(get("A", "Stopped"), com::Variant(true));
    auto shot = gfx::read_png(png);
    ASSERT_TRUE(shot);
    const gfx::Rect box = host.controls()[1].rect;
    // The unregistered X shows the placeholder near its bottom-right corner.
    EXPECT_EQ(shot->pixel(box.right - 5, box.bottom - 5), kPlaceholder);
    EXPECT_TRUE(problem("cannot write the snapshot " + dir_.path() + "/no/such/folder/x.png"));
}

TEST_F(HostTest, PropertyPagesShowTheControlsValuesAndApplyOnOk) {
    namespace tc = com::testctl;
    Host& host = make_host();
    ASSERT_TRUE(host.open(page("page.html", object("Ctl", "", "<PARAM name=Caption value=Lobby>") +
                                                "<OBJECT id=X classid=nope.Nope.1></OBJECT>")));
    bool shown = false;
    // The lower-case id still finds Ctl. The callback runs while the frame is open and the host
    // window is disabled. The '!' is typed into the caption field, and the OK click is posted, so
    // it is handled after the callback returns; the click applies Lobby!.
    EXPECT_TRUE(host.show_properties("ctl", [&](com::PropertyFrame& frame) {
        shown = true;
        EXPECT_FALSE(win::is_window_enabled(host.window()));
        const win::Handle page = frame.page_window(0);
        EXPECT_EQ(widgets::get_dlg_item_text(page, tc::kPageCaptionEdit), "Lobby");
        win::send_message(widgets::get_dlg_item(page, tc::kPageCaptionEdit), win::WM_CHAR, '!');
        win::post_message(widgets::get_dlg_item(frame.window(), widgets::IDOK), widgets::BM_CLICK);
    }));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(win::is_window_enabled(host.window()));
    EXPECT_EQ(text("Ctl", "Caption"), "Lobby!");
    EXPECT_EQ(lines, std::vector<std::string>{"properties Ctl: Settings"});

    // X was not made, so it has no properties to show, and the call fails with a problem.
    EXPECT_FALSE(host.show_properties("X"));
    EXPECT_TRUE(problem("no control \"X\" to show the properties of"));

    // Alt+Enter in the window opens them too; the end of the run cancels the frame.
    lines.clear();
    win::inject_key(host.window(), win::VK_MENU, true);
    win::inject_key(host.window(), win::VK_RETURN, true);
    win::inject_key(host.window(), win::VK_RETURN, false);
    win::inject_key(host.window(), win::VK_MENU, false);  // the key states outlive the backend
    RunOptions run;
    run.run_for = 0.2;
    // The run opens the frame from the queued keys and cancels it when the run ends, so Caption
    // keeps Lobby!.
    EXPECT_EQ(host.run(run), 0);
    EXPECT_EQ(lines, std::vector<std::string>{"properties Ctl: Settings"});
    EXPECT_EQ(text("Ctl", "Caption"), "Lobby!");
}

// On screen, --user and --password answer the prompt whole, long ones too; the dialog is for
// when they were refused. A quit waits in the queue, so that a dialog would close at once.
TEST_F(HostTest, OnScreenTheCommandLineCredentialsAnswerThePrompt) {
    win::WindowSpec spec;
    spec.rect = {0, 0, 200, 100};
    const win::Handle window = win::create_window(spec);
    ASSERT_NE(window, 0u);
    // The broker is given the user and password that the first ask answers with directly.
    CredentialsBroker broker({false, std::string("operator-of-the-night"), "a-passphrase-of-words", {}});
    broker.set_window(window);
    // The quit is posted before either ask, so a dialog opened by the second ask ends at once.
    win::post_quit_message(0);
    http::CredentialsPrompt prompt;
    prompt.host = "cam";
    auto answer = broker.ask(prompt);
    EXPECT_TRUE(answer.retry);
    EXPECT_EQ(answer.user, "operator-of-the-night");
    EXPECT_EQ(answer.password, "a-passphrase-of-words");
    // With the prompt's user equal to the given one, the broker opens the dialog, which the queued
    // quit closes with no retry.
    prompt.user = "operator-of-the-night";  // sent with them and refused: the dialog asks
    EXPECT_FALSE(broker.ask(prompt).retry);
    // The quit is the thread's: take it back for the tests after this one.
    for (win::Message m; win::peek_message(m) && m.id != win::WM_QUIT;) {
    }
    win::destroy_window(window);
}

TEST_F(HostTest, TheCredentialsDialogTakesWhatIsTyped) {
    http::CredentialsPrompt prompt;
    prompt.host = "cam";
    prompt.port = 8080;
    prompt.realm = "camera";
    {
        CredentialsDialog dialog;
        // With a user given, the focus starts in the password field.
        ASSERT_TRUE(dialog.create(0, prompt, "preset"));
        win::pump_pending();
        EXPECT_EQ(win::get_focus(), dialog.item(CredentialsDialog::kPasswordField));
        // Typing sexé and two backspaces leaves se (é goes as one character); c makes sec, and
        // after Tab the 2 is appended to preset.
        for (char32_t ch : std::u32string(U"sex\u00e9")) win::inject_char(dialog.window(), ch);
        win::inject_key(dialog.window(), win::VK_BACK, true);
        win::inject_key(dialog.window(), win::VK_BACK, true);
        win::inject_char(dialog.window(), U'c');
        win::inject_key(dialog.window(), win::VK_TAB, true);
        win::inject_char(dialog.window(), U'2');
        win::pump_pending();
        gfx::Rect ok = win::get_window_rect(dialog.item(CredentialsDialog::kOk));
        // The press and release fall 5 pixels inside the OK button.
        win::inject_mouse_button(dialog.window(), win::MouseButton::Left, true, ok.left + 5, ok.top + 5);
        win::inject_mouse_button(dialog.window(), win::MouseButton::Left, false, ok.left + 5, ok.top + 5);
        win::pump_pending();
        ASSERT_TRUE(dialog.done());
        auto answer = dialog.answer();
        EXPECT_TRUE(answer.retry);
        EXPECT_EQ(answer.user, "preset2");
        EXPECT_EQ(answer.password, "sec");
    }
    {
        CredentialsDialog dialog;
        ASSERT_TRUE(dialog.create(0, prompt, ""));
        win::inject_char(dialog.window(), U'u');
        // Escape ends the dialog without a retry.
        win::inject_key(dialog.window(), win::VK_ESCAPE, true);
        win::pump_pending();
        ASSERT_TRUE(dialog.done());
        EXPECT_FALSE(dialog.answer().retry);
    }
    {
        // The password shows as stars: the same pixels as a user field holding "***". Alt+U
        // reaches the user field.
        CredentialsDialog dialog;
        ASSERT_TRUE(dialog.create(0, prompt, "***"));
        for (char32_t ch : std::u32string(U"abc")) win::inject_char(dialog.window(), ch);
        win::inject_key(dialog.window(), win::VK_MENU, true);
        win::inject_key(dialog.window(), 'U', true);
        win::inject_key(dialog.window(), 'U', false);
        win::inject_key(dialog.window(), win::VK_MENU, false);
        win::pump_pending();
        EXPECT_EQ(win::get_focus(), dialog.item(CredentialsDialog::kUserField));
        // Moving the focus to OK leaves both fields unfocused before they are captured.
        win::set_focus(dialog.item(CredentialsDialog::kOk));
        win::pump_pending();
        EXPECT_EQ(win::get_window_text(dialog.item(CredentialsDialog::kPasswordField)), "abc");
        gfx::Surface user = win::snapshot(dialog.item(CredentialsDialog::kUserField));
        gfx::Surface password = win::snapshot(dialog.item(CredentialsDialog::kPasswordField));
        ASSERT_EQ(user.width(), password.width());
        ASSERT_EQ(user.height(), password.height());
        // Compares width * height pixels of the two fields one for one.
        EXPECT_TRUE(std::equal(user.data(), user.data() + user.width() * user.height(), password.data()));
    }
    {
        // A given user longer than a field takes is cut at a character boundary; closing the
        // window cancels.
        CredentialsDialog dialog;
        // kMaxField - 1 letters plus the two bytes of é run over the field's limit, so é is
        // dropped whole.
        ASSERT_TRUE(dialog.create(0, prompt, std::string(CredentialsDialog::kMaxField - 1, 'a') + "\u00e9"));
        EXPECT_EQ(win::get_window_text(dialog.item(CredentialsDialog::kUserField)),
                  std::string(CredentialsDialog::kMaxField - 1, 'a'));
        win::post_message(dialog.window(), win::WM_CLOSE);
        win::pump_pending();
        ASSERT_TRUE(dialog.done());
        EXPECT_FALSE(dialog.answer().retry);
    }
}

TEST_F(HostTest, APromptFromAnotherThreadIsAnsweredOnTheWindowThread) {
    CredentialsBroker broker({false, std::nullopt, "", {}});
    win::WindowSpec spec;
    spec.rect = {0, 0, 100, 100};
    // The window hands kMsgAsk to the broker with its lParam and passes every other message to the
    // default procedure.
    spec.handler = [](win::Handle h, uint32_t m, win::WParam w, win::LParam l) {
        return m == CredentialsBroker::kMsgAsk ? CredentialsBroker::handle(l) : win::default_proc(h, m, w, l);
    };
    win::Handle owner = win::create_window(spec);
    broker.set_window(owner);
    http::CredentialsAnswer answer;
    std::atomic<bool> answered{false};
    // ask runs on this thread, and the dialog opens on the thread that pumps the owner window.
    std::thread asker([&] {
        http::CredentialsPrompt prompt;
        prompt.host = "cam";
        answer = broker.ask(prompt);
        answered = true;
    });
    // The dialog runs its modal loop inside the window thread's pump below; the keys come from a
    // third thread, as a user's would.
    std::atomic<bool> owner_disabled{false};
    // The dialog's field once it has the focus (the owner may hold it before the dialog opens).
    auto dialog_field = [&]() -> win::Handle {
        const win::Handle f = win::get_focus();
        // A focused window whose top level is not the owner is taken to be in the dialog;
        // otherwise 0.
        return f && win::get_top_level(f) != owner ? f : 0;
    };
    std::thread typist([&] {
        // Polls up to 2000 times at 5 ms, about 10 s, for the dialog to take the focus.
        for (int i = 0; i < 2000 && dialog_field() == 0; ++i) std::this_thread::sleep_for(5ms);
        win::Handle field = dialog_field();
        // Records that the owner is disabled while the dialog is open.
        owner_disabled = !win::is_window_enabled(owner);
        win::inject_char(field, U'u');
        win::inject_key(field, win::VK_TAB, true);
        win::inject_char(field, U'p');
        win::inject_key(field, win::VK_RETURN, true);
    });
    // Pumps this thread's messages until the asker has an answer or 10 s pass.
    EXPECT_TRUE(win::run_until([&] { return answered.load(); }, 10s));
    if (!answered) {
        // Closing the dialog cancels the prompt, so a failure ends instead of waiting forever.
        if (const win::Handle f = dialog_field()) win::post_message(win::get_top_level(f), win::WM_CLOSE);
        win::run_until([&] { return answered.load(); }, 10s);
    }
    typist.join();
    asker.join();
    EXPECT_TRUE(owner_disabled);
    EXPECT_TRUE(answer.retry);
    EXPECT_EQ(answer.user, "u");
    EXPECT_EQ(answer.password, "p");
    // Once the dialog closes, the owner is enabled again.
    EXPECT_TRUE(win::is_window_enabled(owner));
}

}  // namespace
}  // namespace cam::host::test
