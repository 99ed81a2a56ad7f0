// Dialogs: dialog units, templates, the modal loop with timers, the keyboard interface, message
// boxes and the file-open dialog.
#include <filesystem>
#include <fstream>

#include "widgets_test_util.h"

namespace cam::widgets::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a script one step per tick of a timer on the test's top-level window, while a modal dialog
// or message box runs its loop. A step returns false to be tried again on the next tick.
class Script {
public:
    // The timer starts at once with period 5. Steps only run once a message loop dispatches
    // WM_TIMER to the owner and the owner's handler calls tick.
    Script(Handle owner, std::vector<std::function<bool()>> steps) : owner_(owner), steps_(std::move(steps)) {
        set_timer(owner_, kTimer, 5);
    }
    // The destructor kills the timer by its id alone. A Script built with the same id before this
    // one is destroyed would lose its timer.
    ~Script() { kill_timer(owner_, kTimer); }
    // Call from the owner's handler for WM_TIMER.
    void tick(WParam id) {
        if (id != kTimer) return;
        ++ticks;
        if (next_ < steps_.size() && steps_[next_]()) ++next_;
    }
    // A script with no steps counts as finished from the start.
    bool finished() const { return next_ == steps_.size(); }
    int ticks = 0;

private:
    // This is the one timer id used by the constructor, the destructor and the filter in tick.
    static constexpr uintptr_t kTimer = 77;
    Handle owner_;
    std::vector<std::function<bool()>> steps_;
    size_t next_ = 0;
};

// The top-level window that holds the keyboard focus (a dialog or message box while one runs).
Handle active_top() { return get_focus() ? get_top_level(get_focus()) : 0; }

// The key goes to whatever holds the focus at the moment of the call. That way it reaches the
// dialog or message box currently running.
void press_key(int vk) {
    const Handle f = get_focus();
    inject_key(f, vk, true);
    inject_key(f, vk, false);
}

// The fixture forwards the top window's WM_TIMER to the current script, if there is one. It
// returns nullopt so the default handling still runs.
class WidgetsDialog : public WidgetsTest {
protected:
    void SetUp() override {
        WidgetsTest::SetUp();
        on_message = [this](Handle, uint32_t msg, WParam wp, LParam) -> std::optional<LResult> {
            if (msg == WM_TIMER && script) script->tick(wp);
            return std::nullopt;
        };
    }
    std::unique_ptr<Script> script;
};

// Coordinates are in dialog units. WS_GROUP on 202 opens the radio group, and WS_GROUP on the
// combo box 211 closes it after 203. 203 has no WS_TABSTOP, so Tab skips it.
DialogTemplate small_template() {
    DialogTemplate t;
    t.title = "Play Sound on Detection";
    t.rect = {0, 0, 200, 100};
    t.font_family = "Liberation Sans";
    t.point_size = 9;
    const uint32_t child = WS_CHILD | WS_VISIBLE;
    t.items = {
        {std::string(kButtonClass), 202, "Enable", {10, 7, 80, 19}, child | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
        {std::string(kButtonClass), 203, "Disable", {85, 7, 165, 19}, child | BS_AUTORADIOBUTTON},
        {std::string(kComboBoxClass), 211, "", {10, 25, 55, 78}, child | CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP},
        {std::string(kButtonClass), 100, "Browse", {110, 25, 170, 37}, child | WS_TABSTOP},
        {std::string(kStaticClass), 207, "", {10, 45, 170, 59}, child | SS_PATHELLIPSIS | WS_BORDER},
        {std::string(kButtonClass), IDOK, "Save", {60, 80, 110, 92}, child | BS_DEFPUSHBUTTON | WS_TABSTOP},
        {std::string(kButtonClass), IDCANCEL, "Cancel", {130, 80, 180, 92}, child | WS_TABSTOP},
    };
    return t;
}

TEST(WidgetsDialogUnits, BaseUnitsOfAKnownFontAndTheDesktopsRounding) {
    // Liberation Sans has Arial's metrics; 9 points are 12 pixels at 96 pixels per inch.
    EXPECT_EQ(point_to_pixels(9), 12);
    // 8 points × 96 / 72 = 10.67, which rounds to 11.
    EXPECT_EQ(point_to_pixels(8), 11);
    const FontRef font = gfx::Font::open({"Liberation Sans", gfx::Charset::Ansi, 12, 400, false});
    ASSERT_TRUE(font);
    ASSERT_EQ(font->face_family(), "Liberation Sans");
    const gfx::Size base = dialog_base_units(*font);
    // Horizontal dialog units are base.width / 4 pixels and vertical ones base.height / 8, which
    // the cases below use.
    EXPECT_EQ(base, (gfx::Size{7, 14}));

    struct Case {
        gfx::Rect dlu, px;
    } cases[] = {
        {{0, 0, 321, 260}, {0, 0, 562, 455}},   // the alarm-sound dialog: 321 × 7 / 4 = 561.75, 260 × 14 / 8 = 455
        {{1, 1, 2, 3}, {2, 2, 4, 5}},           // 1.75 → 2, 1.75 → 2, 3.5 → 4, 5.25 → 5
        {{-1, -7, 4, 8}, {-2, -12, 7, 14}},     // halves and negatives round away from zero
    };
    // The third case works out as −1 × 7 / 4 = −1.75 → −2, −7 × 14 / 8 = −12.25 → −12, 4 × 7 / 4 =
    // 7 and 8 × 14 / 8 = 14.
    for (const Case& k : cases) EXPECT_EQ(dialog_units_to_pixels(base, k.dlu), k.px);
}

TEST_F(WidgetsDialog, ATemplateIsLaidOutInItsFontsUnitsAndEveryItemGetsTheFont) {
    const DialogTemplate t = [] {
        DialogTemplate c = small_template();
        c.style = WS_CHILD | WS_VISIBLE | DS_SETFONT | DS_CONTROL;
        c.rect = {4, 2, 204, 102};
        return c;
    }();
    bool inited = false;
    // The last argument, 1234, arrives as the LPARAM of WM_INITDIALOG. The WPARAM is the control
    // that is to get the focus.
    const Handle dlg = create_dialog(t, top, [&](Handle d, uint32_t msg, WParam wp, LParam lp) -> std::optional<LResult> {
        if (msg == WM_INITDIALOG) {
            inited = true;
            EXPECT_EQ(lp, 1234);
            EXPECT_EQ(Handle(wp), get_dlg_item(d, 202)) << "the first tab stop";
        }
        return std::nullopt;
    }, 1234);
    ASSERT_NE(dlg, 0u);
    EXPECT_TRUE(inited);
    EXPECT_EQ(get_parent(dlg), top) << "a child dialog";
    const gfx::Size base = get_dialog_base_units(dlg);
    EXPECT_EQ(base, (gfx::Size{7, 14}));
    // {4, 2, 204, 102} in dialog units gives 4 × 7 / 4 = 7, 2 × 14 / 8 = 3.5 → 4, 204 × 7 / 4 =
    // 357 and 102 × 14 / 8 = 178.5 → 179.
    EXPECT_EQ(get_window_rect(dlg), (gfx::Rect{7, 4, 357, 179}));
    // These are Browse's own dialog units converted alone: 110 × 7 / 4 = 192.5 → 193, 25 × 14 / 8
    // = 43.75 → 44, 170 × 7 / 4 = 297.5 → 298 and 37 × 14 / 8 = 64.75 → 65.
    EXPECT_EQ(get_window_rect(get_dlg_item(dlg, 100)), (gfx::Rect{193, 44, 298, 65}));
    gfx::Rect r{10, 45, 170, 59};
    // The rect is converted in place with the dialog's base units, which gives an independent
    // check of how item 207 was placed.
    ASSERT_TRUE(map_dialog_rect(dlg, r));
    EXPECT_EQ(get_window_rect(get_dlg_item(dlg, 207)), r);
    EXPECT_EQ(get_window_font(get_dlg_item(dlg, 207))->face_family(), "Liberation Sans");
    EXPECT_EQ(get_focus(), get_dlg_item(dlg, 202));
    EXPECT_EQ(get_class_name(get_dlg_item(dlg, 211)), std::string(kComboBoxClass));
}

TEST_F(WidgetsDialog, AModalDialogEndsByAButtonWhileTimersKeepFiring) {
    Handle dlg = 0;
    bool owner_enabled_meanwhile = true;
    int timer_ticks_at_end = 0;
    script = std::make_unique<Script>(top, std::vector<std::function<bool()>>{
        [&] { return script->ticks >= 3; },
        [&] {
            owner_enabled_meanwhile = is_window_enabled(top);
            const Handle browse = get_dlg_item(dlg, 100);
            // Injected input has to be dispatched by the dialog's own modal loop to reach Browse,
            // since dialog_box has not returned yet.
            inject_mouse_button(browse, MouseButton::Left, true, 4, 4);
            inject_mouse_button(browse, MouseButton::Left, false, 4, 4);
            return true;
        },
    });
    // dialog_box returns only after end_dialog. Meanwhile the script drives the dialog from the
    // owner's timer.
    const intptr_t result = dialog_box(small_template(), top, [&](Handle d, uint32_t msg, WParam wp, LParam) -> std::optional<LResult> {
        if (msg == WM_INITDIALOG) dlg = d;
        if (msg == WM_COMMAND && loword(wp) == 100 && hiword(wp) == BN_CLICKED) {
            timer_ticks_at_end = script->ticks;
            end_dialog(d, 42);
            return 0;
        }
        return std::nullopt;
    });
    EXPECT_EQ(result, 42);
    EXPECT_GE(timer_ticks_at_end, 3);
    EXPECT_FALSE(owner_enabled_meanwhile) << "the owner is disabled while the dialog runs";
    EXPECT_TRUE(is_window_enabled(top));
    EXPECT_FALSE(is_window(dlg));
}

TEST_F(WidgetsDialog, EnterAndEscapeAnswerForTheDefaultAndCancelButtons) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        int focus_id;  // 0: the first tab stop
        intptr_t result;
    } cases[] = {
        {"Enter: the default button", {VK_RETURN}, 0, IDOK},
        {"Escape: cancel", {VK_ESCAPE}, 0, IDCANCEL},
        {"Enter on a focused push button clicks it", {VK_RETURN}, 100, 100},
        {"Enter in an open list only closes the list", {VK_F1 + 3, VK_DOWN, VK_RETURN, VK_ESCAPE}, 211, IDCANCEL},
        {"Tab then Enter", {VK_TAB, VK_TAB, VK_RETURN}, 0, 100},
    };
    for (const Case& k : cases) {
        int combo_changes = 0;
        const intptr_t result = dialog_box(small_template(), top, [&](Handle d, uint32_t msg, WParam wp, LParam) -> std::optional<LResult> {
            if (msg == WM_INITDIALOG) {
                ComboBox(get_dlg_item(d, 211)).add_string("1 s");
                ComboBox(get_dlg_item(d, 211)).add_string("2 s");
                // The keys are injected before the modal loop starts. They wait in the queue until
                // the loop handles them.
                set_focus(get_dlg_item(d, k.focus_id ? k.focus_id : 202));
                for (int vk : k.keys) press_key(vk);
                return 0;
            }
            if (msg == WM_COMMAND && loword(wp) == 211 && hiword(wp) == CBN_SELCHANGE) ++combo_changes;
            // Any command from Browse ends the dialog with 100. Cases 3 and 5 rely on this.
            if (msg == WM_COMMAND && loword(wp) == 100) {
                end_dialog(d, 100);
                return 0;
            }
            return std::nullopt;
        });
        EXPECT_EQ(result, k.result) << k.what;
        // Only the case that starts on the combo box picks an item.
        EXPECT_EQ(combo_changes, k.focus_id == 211 ? 1 : 0) << k.what;
    }
}

TEST_F(WidgetsDialog, TabVisitsTabStopsAndArrowsMoveAndCheckWithinARadioGroup) {
    // This dialog is modeless and has no owner, so the test's own pump must send each message
    // through is_dialog_message for Tab and the arrow keys to work.
    const Handle dlg = create_dialog(small_template(), 0, nullptr);
    ASSERT_NE(dlg, 0u);
    auto pump = [&] {
        Message m;
        while (peek_message(m))
            if (!is_dialog_message(dlg, m)) dispatch_message(m);
    };
    auto item = [&](int id) { return get_dlg_item(dlg, id); };
    pump();
    EXPECT_EQ(get_focus(), item(202));

    // Tab moves through the tab stops and wraps back to 202. 203 has no tab stop and is left out.
    const std::vector<int> tab_order = {211, 100, IDOK, IDCANCEL, 202};
    for (int id : tab_order) {
        inject_key(get_focus(), VK_TAB, true);
        pump();
        EXPECT_EQ(get_focus(), item(id));
    }
    // Down moves within the auto radio group and checks the button it lands on.
    inject_key(get_focus(), VK_DOWN, true);  // within the radio group
    pump();
    EXPECT_EQ(get_focus(), item(203));
    EXPECT_EQ(is_dlg_button_checked(dlg, 203), BST_CHECKED);
    EXPECT_EQ(is_dlg_button_checked(dlg, 202), BST_UNCHECKED);

    // Back into the group from outside: the checked radio button gets the focus.
    set_focus(item(IDCANCEL));
    // Tab from Cancel wraps round into the radio group. The focus lands on the checked button,
    // 203, not on the first one, 202.
    inject_key(get_focus(), VK_TAB, true);
    pump();
    EXPECT_EQ(get_focus(), item(203));

    // The arguments are the first id, the last id and the id to check. The call checks 202 and
    // clears 203.
    EXPECT_TRUE(check_radio_button(dlg, 202, 203, 202));
    EXPECT_EQ(is_dlg_button_checked(dlg, 202), BST_CHECKED);
    EXPECT_EQ(is_dlg_button_checked(dlg, 203), BST_UNCHECKED);
    destroy_window(dlg);
}

TEST_F(WidgetsDialog, AltWithAMarkedKeyReachesTheItemAfterALabelOrClicksAButton) {
    DialogTemplate t;
    t.title = "General";
    t.rect = {0, 0, 200, 80};
    t.font_family = "Liberation Sans";
    t.point_size = 9;
    const uint32_t child = WS_CHILD | WS_VISIBLE;
    t.items = {
        {std::string(kStaticClass), -1, "&Image Path:", {7, 9, 60, 17}, child | SS_LEFT},
        {std::string(kEditClass), 10, "", {62, 7, 190, 19}, child | WS_TABSTOP | WS_BORDER},
        {std::string(kButtonClass), 11, "&Auto Size", {7, 25, 90, 37}, child | BS_AUTOCHECKBOX | WS_TABSTOP},
        {std::string(kStaticClass), -1, "&Hidden label", {7, 40, 90, 50}, child | SS_NOPREFIX},
        {std::string(kButtonClass), 12, "Fish && Chips", {7, 55, 90, 67}, child | WS_TABSTOP},
    };
    const Handle dlg = create_dialog(t, 0, nullptr);
    ASSERT_NE(dlg, 0u);
    // The pump lambda captures this by reference, so switching it to the frame later redirects
    // keyboard handling.
    Handle keyboard_dialog = dlg;  // the dialog whose keyboard interface takes the keys
    auto pump = [&] {
        Message m;
        while (peek_message(m))
            if (!is_dialog_message(keyboard_dialog, m)) dispatch_message(m);
    };
    // Each Alt sequence sends key-down, character and key-up events, then pumps them through the
    // current keyboard dialog.
    auto alt = [&](int vk) {
        inject_key(get_focus(), VK_MENU, true);
        inject_key(get_focus(), vk, true);
        // vk | 0x20 turns an upper-case ASCII letter into lower case, for example 'I' (0x49) into
        // 'i' (0x69).
        inject_char(get_focus(), char32_t(vk | 0x20));  // the character the screen sends along
        inject_key(get_focus(), vk, false);
        inject_key(get_focus(), VK_MENU, false);
        pump();
    };
    pump();
    set_focus(get_dlg_item(dlg, 12));
    alt('I');
    EXPECT_EQ(get_focus(), get_dlg_item(dlg, 10));
    EXPECT_EQ(get_window_text(get_dlg_item(dlg, 10)), "");  // the character typed nothing
    // A mnemonic on an auto check box both focuses it and toggles it.
    alt('A');
    EXPECT_EQ(get_focus(), get_dlg_item(dlg, 11));
    EXPECT_EQ(is_dlg_button_checked(dlg, 11), BST_CHECKED);
    alt('A');
    EXPECT_EQ(is_dlg_button_checked(dlg, 11), BST_UNCHECKED);
    // "&&" marks nothing, SS_NOPREFIX labels mark nothing.
    alt('C');
    alt('H');
    EXPECT_EQ(get_focus(), get_dlg_item(dlg, 11));
    destroy_window(dlg);

    // The same page inside a frame dialog (as a property frame holds its pages): the frame's
    // keyboard interface finds the page's items from the frame's own button.
    DialogTemplate frame_template;
    frame_template.title = "Properties";
    frame_template.rect = {0, 0, 220, 120};
    frame_template.font_family = "Liberation Sans";
    frame_template.point_size = 9;
    frame_template.items = {{std::string(kButtonClass), IDOK, "OK", {150, 100, 200, 112}, child | WS_TABSTOP}};
    const Handle frame = create_dialog(frame_template, 0, nullptr);
    ASSERT_NE(frame, 0u);
    // The page is restyled as a child with DS_SETFONT and is created inside the frame dialog. Only
    // the frame's keyboard interface sees the keys.
    t.style = WS_CHILD | WS_VISIBLE | DS_SETFONT;
    const Handle page = create_dialog(t, frame, nullptr);
    ASSERT_NE(page, 0u);
    keyboard_dialog = frame;
    pump();
    set_focus(get_dlg_item(frame, IDOK));
    alt('A');
    EXPECT_EQ(get_focus(), get_dlg_item(page, 11));
    EXPECT_EQ(is_dlg_button_checked(page, 11), BST_CHECKED);
    destroy_window(frame);
}

TEST_F(WidgetsDialog, MessageBoxesAnswerEnterAndEscapeByTheirButtons) {
    struct Case {
        uint32_t type;
        std::vector<int> keys;
        int result;
    } cases[] = {
        {MB_OK | MB_ICONWARNING, {VK_RETURN}, IDOK},
        {MB_OK | MB_ICONWARNING, {VK_ESCAPE}, IDOK},
        {MB_OKCANCEL, {VK_ESCAPE}, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, {VK_ESCAPE, VK_RETURN}, IDYES},  // no Cancel: Escape does nothing
        {MB_YESNO | MB_DEFBUTTON2, {VK_RETURN}, IDNO},
        {MB_YESNOCANCEL, {VK_TAB, VK_RETURN}, IDNO},
    };
    for (const Case& k : cases) {
        Handle box = 0;
        bool yellow = false;
        std::vector<std::function<bool()>> steps = {[&] {
            box = active_top();
            // Until the message box takes the focus, the step returns false and is retried on
            // later ticks.
            if (box == top || box == 0) return false;
            const gfx::Surface shot = snapshot(box);
            // Once a yellow pixel is found, the outer loop stops scanning.
            for (int y = 0; y < shot.height() && !yellow; ++y)
                for (int x = 0; x < shot.width(); ++x) yellow = yellow || shot.pixel(x, y) == gfx::rgb(255, 204, 0);
            return true;
        }};
        for (int vk : k.keys) steps.push_back([vk] {
            press_key(vk);
            return true;
        });
        script = std::make_unique<Script>(top, std::move(steps));
        // message_box blocks in its own loop. The script's timer steps run inside that loop.
        const int r = message_box(top, "Please select the WAV file of the PCM form.", "Error", k.type);
        EXPECT_EQ(r, k.result) << k.type;
        EXPECT_TRUE(script->finished()) << k.type;
        EXPECT_EQ(yellow, (k.type & MB_ICONMASK) == MB_ICONWARNING) << "the warning icon";
        EXPECT_FALSE(is_window(box)) << "gone";
        // The reset kills the timer before the next case builds a new Script. Otherwise the old
        // Script's destructor would run after the new constructor and kill the shared timer id 77.
        script.reset();
    }
}

TEST(WidgetsFileFilters, ParseAndMatch) {
    // Descriptions and pattern lists alternate between '|' characters, and "||" ends the filter.
    const std::vector<FileFilter> f = parse_file_filter("Wave File(*.wav)|*.wav||");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].description, "Wave File(*.wav)");
    EXPECT_EQ(f[0].patterns, (std::vector<std::string>{"*.wav"}));
    const auto two = parse_file_filter("Sounds|*.wav; *.au|All files|*.*||");
    ASSERT_EQ(two.size(), 2u);
    // Patterns are split at ';', with the space after it dropped.
    EXPECT_EQ(two[0].patterns, (std::vector<std::string>{"*.wav", "*.au"}));
    EXPECT_TRUE(parse_file_filter("").empty());
    EXPECT_TRUE(parse_file_filter("no patterns").empty());

    struct Case {
        const char* name;
        std::vector<std::string> patterns;
        bool match;
    } cases[] = {
        {"alarm.wav", {"*.wav"}, true},   {"ALARM.WAV", {"*.wav"}, true}, {"alarm.wav.txt", {"*.wav"}, false},
        {"alarm.wa", {"*.wav"}, false},   {"a.au", {"*.wav", "*.au"}, true}, {"README", {"*.*"}, true},
        {"beep1.wav", {"beep?.wav"}, true}, {"beep10.wav", {"beep?.wav"}, false},
    };
    // Matching ignores case. '*' matches any run of characters and '?' exactly one, so
    // "beep10.wav" fails "beep?.wav". "*.*" still matches a name with no dot.
    for (const Case& k : cases) EXPECT_EQ(matches_file_filter(k.name, k.patterns), k.match) << k.name;
}

class WidgetsFileDialog : public WidgetsDialog {
protected:
    void SetUp() override {
        WidgetsDialog::SetUp();
        // The process id keeps parallel test runs apart. remove_all clears anything an earlier run
        // with the same id left behind.
        dir = fs::temp_directory_path() / ("cam_widgets_files_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "sub");
        for (const char* name : {"alarm.wav", "notes.txt", "sub/deep.wav"}) std::ofstream(dir / name) << "x";
    }
    void TearDown() override {
        fs::remove_all(dir);
        WidgetsDialog::TearDown();
    }
    OpenFileOptions options() const {
        OpenFileOptions o;
        o.owner = top;
        o.filter = "Wave File(*.wav)|*.wav||";
        o.default_ext = "wav";
        o.initial_dir = dir.string();
        return o;
    }
    fs::path dir;
};

// When a hook is set, get_open_file_name returns the hook's answer and passes it the options it
// was given.
TEST_F(WidgetsFileDialog, TheHookAnswersInsteadOfAnyDialog) {
    OpenFileOptions seen;
    set_file_dialog_hook([&](const OpenFileOptions& o) -> std::optional<std::string> {
        seen = o;
        return "/tmp/chosen.wav";
    });
    EXPECT_EQ(get_open_file_name(options()), "/tmp/chosen.wav");
    EXPECT_EQ(seen.filter, "Wave File(*.wav)|*.wav||");
    EXPECT_EQ(seen.initial_dir, dir.string());
    // Clearing the hook lets later tests reach the built-in dialog.
    set_file_dialog_hook(nullptr);
}

// The list shows folders in brackets, then files matching the filter, so notes.txt is left out. A
// name that does not exist brings up a message box, and the dialog then takes a second name.
TEST_F(WidgetsFileDialog, TheBuiltInDialogListsFoldersAndMatchingFilesAndChecksTheTypedName) {
    std::vector<std::string> listed;
    Handle dlg = 0;
    auto type = [](const std::string& s) {
        for (char c : s) inject_char(get_focus(), char32_t(c));
    };
    script = std::make_unique<Script>(top, std::vector<std::function<bool()>>{
        [&] {
            dlg = active_top();
            if (dlg == top || dlg == 0) return false;
            const ListBox list(get_dlg_item(dlg, 1120));
            for (int i = 0; i < list.count(); ++i) listed.push_back(list.text(i));
            type("missing");
            press_key(VK_RETURN);
            return true;
        },
        [&] {  // "File not found": a message box over the dialog
            if (active_top() == dlg) return false;
            press_key(VK_RETURN);
            return true;
        },
        [&] {
            if (active_top() != dlg) return false;
            // Seven backspaces delete "missing", which has seven characters.
            for (int i = 0; i < 7; ++i) inject_key(get_focus(), VK_BACK, true);
            type("alarm");  // the default extension is added
            press_key(VK_RETURN);
            return true;
        },
    });
    const auto chosen = get_open_file_name(options());
    EXPECT_EQ(listed, (std::vector<std::string>{"[..]", "[sub]", "alarm.wav"}));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, (fs::weakly_canonical(dir) / "alarm.wav").string());
    EXPECT_TRUE(script->finished());
}

TEST_F(WidgetsFileDialog, TheBuiltInDialogOpensFoldersByDoubleClickAndCancels) {
    std::string path_shown;
    Handle dlg = 0;
    script = std::make_unique<Script>(top, std::vector<std::function<bool()>>{
        [&] {
            dlg = active_top();
            if (dlg == top || dlg == 0) return false;
            const ListBox list(get_dlg_item(dlg, 1120));
            // This is the middle of row 1, which is "[sub]" in the listing seen in the test above.
            const int row = list.item_height() * 1 + list.item_height() / 2 + 2;  // "[sub]"
            // Two down/up pairs in one tick make a double click, which opens the folder.
            for (bool down : {true, false, true, false}) inject_mouse_button(list.handle(), MouseButton::Left, down, 20, row);
            return true;
        },
        [&] {
            path_shown = get_dlg_item_text(dlg, 1101);
            const ListBox list(get_dlg_item(dlg, 1120));
            // Inside sub the list holds "[..]" and deep.wav.
            EXPECT_EQ(list.count(), 2);
            EXPECT_EQ(list.text(1), "deep.wav");
            press_key(VK_ESCAPE);
            return true;
        },
    });
    // Escape cancels the dialog, so get_open_file_name returns no name.
    EXPECT_FALSE(get_open_file_name(options()));
    EXPECT_EQ(path_shown, fs::weakly_canonical(dir / "sub").string());
}

}  // namespace
}  // namespace cam::widgets::test
