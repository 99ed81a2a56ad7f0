// The Earlink control as a page hosts it: made through its class factory, given its site and
// PARAMs, activated into a headless window, with a fake audio session behind it. The window loop
// runs on a manual clock; the session's calls come from a thread of their own, as the session
// thread makes them.
#include "audio/earlink_ctrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/bitmaps.h"
#include "audio/earlink_prop_page.h"
#include "platform/com/com.h"
#include "platform/com/tests/fixture.h"
#include "platform/gfx/gfx.h"
#include "platform/gfx/png.h"
#include "platform/window/window.h"

namespace cam::audio {
namespace {

using namespace std::chrono_literals;
using com::ComPtr;
using com::Variant;
using Params = std::vector<std::pair<std::string, std::string>>;
using Calls = std::vector<std::string>;

// A session that keeps the state rules of the real one and records what the control asks of it.
class FakeSession final : public AudioSessionApi {
public:
    // Keeps the address, top window and link that the control hands the factory, so the tests can
    // check what it passed.
    FakeSession(AudioAddress address, win::Handle top, AudioControlLink& link)
        : address(std::move(address)), top_window(top), link(link) {}

    // Every call is recorded before its outcome, so refused calls still show in take_calls. Listen
    // off fails unless the state is kListening, so a second stop returns -1.
    int Listen(bool on) override {
        record(on ? "Listen on" : "Listen off");
        if (on) {
            if (refuse_listen_on) return -1;
            state = kListening;
            return 0;
        }
        if (refuse_listen_off || state != kListening) return -1;
        state = kStopped;
        return 0;
    }
    // Talk on fails only when refuse_talk_on is set. Talk off fails unless the state is kTalking.
    int Talk(bool on) override {
        record(on ? "Talk on" : "Talk off");
        if (on) {
            if (refuse_talk_on) return -1;
            state = kTalking;
            return 0;
        }
        if (state != kTalking) return -1;
        state = kStopped;
        return 0;
    }
    int GetState() const override { return state; }
    // The comma operator records the call and then returns 0.
    int SetVolume(int db) override { return record("Volume " + std::to_string(db)), 0; }
    int Mute() override { return record("Mute"), 0; }
    // Always 200 with no mark; the tests deliver answers through FirstAnswer instead.
    void GetAnswer(int* status, bool* mark) const override { *status = 200, *mark = false; }
    // Feeds the settings dialog. The defaults (true, 2) are what
    // SettingsButtonOpensTheDialogForThisCamera expects.
    void GetSensorInfo(bool* s, uint32_t* mask) const override { *s = sensor, *mask = alarm_mask; }
    void SetUser(const std::string& u) override { user = u; }
    void SetPassword(const std::string& p) override { password = p; }
    void SetWindow(uint32_t w) override { window = w; }

    // Calls since the last look.
    Calls take_calls() {
        // record runs on whichever thread the control calls from, so both sides take the same
        // lock.
        std::lock_guard lock(mutex_);
        // Hands back the list and leaves it empty, so each look sees only the calls made since the
        // previous one.
        return std::exchange(calls_, {});
    }

    const AudioAddress address;
    const win::Handle top_window;
    // The tests call into the control through this link from another thread, as a real session
    // would.
    AudioControlLink& link;
    std::string user, password;
    uint32_t window = 0;
    // Atomic because the test thread flips these flags while the control may read the state from
    // another thread.
    std::atomic<int> state{kStopped};
    std::atomic<bool> refuse_listen_on{false}, refuse_listen_off{false}, refuse_talk_on{false};
    bool sensor = true;
    uint32_t alarm_mask = 2;

private:
    // Appends under the lock shared with take_calls.
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    Calls calls_;
};

class EarlinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win::init(win::BackendKind::Headless));
        // A manual clock: timers fire only when run_for advances it, so the 1-second redirect
        // delay can be stepped exactly.
        win::set_clock(&clock_);
        win::WindowSpec page;
        page.rect = {0, 0, 300, 100};
        page.text = "page";
        page_ = win::create_window(page);
        ASSERT_NE(page_, 0u);
        // Fills browser_ and site_ with a fake page site owned by page_.
        com::test::make_page_site(page_, browser_, site_);
        // The control calls this factory while loading its PARAMs; load() asserts session_ right
        // after Load.
        set_session_factory([this](const AudioAddress& address, win::Handle top, AudioControlLink& link) {
            auto made = std::make_unique<FakeSession>(address, top, link);
            // Copied at creation, so only the Listen on made during loading is refused.
            made->refuse_listen_on = refuse_first_listen_;
            // A raw pointer into the session the control owns. release() clears it when the
            // control goes.
            session_ = made.get();
            return made;
        });
    }
    void TearDown() override {
        // The control is released before the factories are reset and the window system shuts down.
        release();
        set_session_factory({});
        set_settings_dialog({});
        win::set_clock(nullptr);
        win::shutdown();
    }

    // Made through the class factory, as a host would, not constructed directly.
    ComPtr<com::IUnknown> create() { return com::test::create_through_factory(earlink_classes(), kEarlinkCtrlClsid); }

    // The host's order: site, PARAMs, activation; then the posted click on the listen button.
    void load(const Params& params, const std::string& page_url = "http://u:p@cam:8080/ImageViewer",
              bool with_browser = true) {
        // Each load starts from a new control and session, so a test can load several times in a
        // row.
        release();
        control_ = create();
        ASSERT_TRUE(control_);
        ole_ = control_.as<com::IOleObject>();
        ASSERT_TRUE(ole_);
        // The page URL is set before SetClientSite, since the control fills in missing address
        // parts from it.
        browser_->location = page_url;
        // Without a browser the session gets no host and a top window of 0.
        site_->browser = with_browser ? browser_ : nullptr;
        site_->rect = {10, 10, 10 + kStripWidth, 10 + kStripHeight};
        ASSERT_EQ(ole_->SetClientSite(site_.get()), com::S_OK);
        auto bag = com::make_object<com::PropertyBag>();
        for (const auto& [name, value] : params) bag->add(name, value);
        // The session is made during this Load.
        ASSERT_EQ(control_.as<com::IPersistPropertyBag>()->Load(bag.get()), com::S_OK);
        ASSERT_TRUE(session_);
        ASSERT_EQ(ole_->DoVerb(com::OLEIVERB_INPLACEACTIVATE, site_.get(), page_, site_->rect), com::S_OK);
        ASSERT_EQ(control_.as<com::IOleInPlaceObject>()->GetWindow(&window_), com::S_OK);
        // Runs the listen click the control posted, which produces the "Volume -5", "Listen on"
        // calls every test starts with.
        win::pump_pending();
    }
    // Can be called with nothing loaded: Close and SetClientSite(nullptr) run only when an object
    // exists.
    void release() {
        if (ole_) {
            ole_->Close(com::OLECLOSE_NOSAVE);
            ole_->SetClientSite(nullptr);
        }
        ole_ = nullptr;
        control_ = nullptr;
        session_ = nullptr;
        window_ = 0;
    }

    // A session call made on a thread of its own.
    void from_session_thread(const std::function<void(AudioControlLink&)>& call) {
        // The lambda captures by reference; join returns before pumping, so whatever the call
        // posted is then handled on this thread.
        std::thread t([&] { call(session_->link); });
        t.join();
        win::pump_pending();
    }
    // Defaults to a 200 answer with no mark.
    void answer(int status = 200, bool mark = false) {
        from_session_thread([&](AudioControlLink& l) { l.FirstAnswer(status, mark); });
    }

    win::Handle item(int id) const { return win::find_child(window_, id); }
    // Press and release at (5, 5) inside the item; the second pump handles a click the handler
    // posts in turn.
    void click(int id) {
        win::inject_mouse_button(item(id), win::MouseButton::Left, true, 5, 5);
        win::inject_mouse_button(item(id), win::MouseButton::Left, false, 5, 5);
        win::pump_pending();
        win::pump_pending();  // a click the handler posted on
    }
    // The button shows exactly this picture.
    bool shows(int id, const gfx::Surface& picture) {
        // Pending repaints are pumped first, so the snapshot shows the current picture.
        win::pump_pending();
        const gfx::Surface s = win::snapshot(item(id));
        // A size mismatch fails before any pixel is compared.
        if (s.width() != picture.width() || s.height() != picture.height()) return false;
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x)
                if (s.pixel(x, y) != picture.pixel(x, y)) return false;
        return true;
    }
    bool shows(int id, int bitmap) { return shows(id, load_bitmap(bitmap)); }
    bool visible(int id) const { return win::is_window_visible(item(id)); }

    win::ManualClock clock_;
    win::Handle page_ = 0;
    win::Handle window_ = 0;
    com::test::TempConfig config_;
    ComPtr<com::test::Browser> browser_;
    ComPtr<com::test::Site> site_;
    ComPtr<com::IUnknown> control_;
    ComPtr<com::IOleObject> ole_;
    FakeSession* session_ = nullptr;
    // Read by the session factory, so it must be set before load().
    bool refuse_first_listen_ = false;
};

// ---- Loading ----------------------------------------------------------------------------------

TEST_F(EarlinkTest, GivesTheSessionTheAudioAddressWithWhatThePageURLFillsIn) {
    const struct {
        const char* audio_path;
        const char* page;
        bool browser;
        AudioAddress want;
        const char *user, *password;
    } cases[] = {
        {"/nphAudio", "http://u:p@cam:8080/ImageViewer", true, {"http", "cam", "8080", "/nphAudio", ""}, "u", "p"},
        {"https://v:w@c2:444/nphAudio?Mode=Mixed", "http://u:p@cam/", true,
         {"https", "c2", "444", "/nphAudio", "Mode=Mixed"}, "v", "w"},
        {"nphAudio", "https://cam/x", true, {"https", "cam", "443", "nphAudio", ""}, "", ""},
        // Without a browser the page URL is unknown: no host.
        {"/nphAudio", "http://cam/", false, {"http", "", "80", "/nphAudio", ""}, "", ""},
        // An address that cannot be split is no address: the page's host with an empty path.
        {"http://cam", "http://page/", true, {"http", "page", "80", "", ""}, "", ""},
    };
    // Each load replaces the previous control, so every case gets a fresh session.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audio_path);
        load({{"AudioPath", c.audio_path}}, c.page, c.browser);
        const AudioAddress& got = session_->address;
        EXPECT_EQ(got.scheme, c.want.scheme);
        EXPECT_EQ(got.host, c.want.host);
        EXPECT_EQ(got.port, c.want.port);
        EXPECT_EQ(got.path, c.want.path);
        EXPECT_EQ(got.query, c.want.query);
        EXPECT_EQ(session_->user, c.user);
        EXPECT_EQ(session_->password, c.password);
        // The top window is the page only when a browser is present.
        EXPECT_EQ(session_->top_window, c.browser ? page_ : 0u);
    }
}

TEST_F(EarlinkTest, ListensAtOnceWithEveryItemHiddenUntilTheFirstAnswer) {
    load({{"AudioPath", "/nphAudio"}, {"Mic", "Enable"}});
    EXPECT_EQ(session_->window, window_);
    // The volume is set before listening starts, both from the load-time click.
    EXPECT_EQ(session_->take_calls(), (Calls{"Volume -5", "Listen on"}));
    EXPECT_EQ(win::get_window_rect(window_).width(), kStripWidth);
    for (int id : {kIdTalk, kIdListen, kIdVolume, kIdSettings}) {
        ASSERT_NE(item(id), 0u) << id;
        EXPECT_FALSE(visible(id)) << id;
    }
    const widgets::Trackbar volume(item(kIdVolume));
    EXPECT_EQ(volume.range_min(), kVolumeMin);
    EXPECT_EQ(volume.range_max(), kVolumeMax);
    EXPECT_EQ(volume.pos(), kVolumeStart);
    // Nothing but the strip's colour, no panel yet.
    const gfx::Surface s = win::snapshot(window_);
    // Until the first answer only the strip colour is drawn; (59, 15) turns to the panel colour
    // once listen shows.
    EXPECT_EQ(s.pixel(59, 15), kStripColor);
    EXPECT_EQ(s.pixel(40, 12), kStripColor);
}

// "Mic" controls talk, a mark or a nonzero Interval hides settings, a failed status hides listen
// and talk, and a 503 with a mark hides everything.
TEST_F(EarlinkTest, TheFirstAnswerShowsWhatTheCameraAndPageAllow) {
    const struct {
        int status;
        const char* mic;
        const char* redirect;
        bool mark;
        bool listen_refused;
        bool listen, talk, settings;
    } cases[] = {
        {200, "Enable", "", false, false, true, true, true},
        // "Mic" is compared exactly.
        {200, "enable", "", false, false, true, false, true},
        {200, "", "", true, false, true, false, false},
        {200, "Enable", "/r?Interval=5&Language=1&", false, false, true, true, false},
        {200, "Enable", "/r?Interval=0&", false, false, true, true, true},
        {404, "Enable", "", false, false, false, false, true},
        {503, "Enable", "", true, false, false, false, false},
        // Listening could not start: the answer counts as a failure, listening is turned off.
        {200, "Enable", "", false, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.mic << " " << c.redirect << " " << c.mark);
        // Must be set before load, because the factory copies it into the new session.
        refuse_first_listen_ = c.listen_refused;
        load({{"AudioPath", "/nphAudio"}, {"Mic", c.mic}, {"RedirectPath", c.redirect}});
        // Drops the load-time calls, so only what the answer causes is compared.
        session_->take_calls();
        answer(c.status, c.mark);
        EXPECT_EQ(visible(kIdListen), c.listen);
        EXPECT_EQ(visible(kIdVolume), c.listen);
        EXPECT_EQ(visible(kIdTalk), c.talk);
        EXPECT_EQ(visible(kIdSettings), c.settings);
        EXPECT_EQ(session_->take_calls(), c.listen_refused ? Calls{"Listen off"} : Calls{});
        // The panel behind listen and volume only with one of the buttons.
        EXPECT_EQ(win::snapshot(window_).pixel(59, 15), c.listen ? kPanelColor : kStripColor);
    }
}

TEST_F(EarlinkTest, DrawsTheStripItsButtonsAndTheSlider) {
    load({{"AudioPath", "/nphAudio"}, {"Mic", "Enable"}});
    answer();
    EXPECT_TRUE(shows(kIdListen, kBitmapListenPressed));  // listening
    EXPECT_TRUE(shows(kIdTalk, kBitmapTalk));
    EXPECT_TRUE(shows(kIdSettings, kBitmapSettings));
    const gfx::Surface s = win::snapshot(window_);
    // (0, 0) and (148, 12) lie outside the panel. (30, 12) is on it, and (100, 8) lies inside the
    // volume scale's wedge.
    EXPECT_EQ(s.pixel(0, 0), kStripColor);
    EXPECT_EQ(s.pixel(148, 12), kStripColor);
    EXPECT_EQ(s.pixel(30, 12), kPanelColor);
    EXPECT_EQ(s.pixel(100, 8), kScaleColor);  // inside the wedge
    EXPECT_EQ(s.pixel(50, 23), kStripColor);  // below the listen button
    EXPECT_EQ(s.pixel(61, 12), kPanelColor);  // the slider's own background
    // The thumb at -5, the middle of -18..8.
    const gfx::Rect thumb = widgets::Trackbar(item(kIdVolume)).thumb_rect();
    // The thumb's centre may sit within 1 pixel of the slider's middle.
    EXPECT_NEAR(thumb.left + thumb.width() / 2, kVolumeRect.width() / 2, 1);
    EXPECT_EQ(s.pixel(kVolumeRect.left + thumb.left + 2, kVolumeRect.top + thumb.top + 3), gfx::rgb(181, 196, 205));

    // The talk button disabled by the session: its released picture greyed.
    from_session_thread([](AudioControlLink& l) { l.EnableTalk(false); });
    EXPECT_TRUE(shows(kIdTalk, greyed(load_bitmap(kBitmapTalk))));
    // Writes a snapshot of the strip to the build folder for a person to look at; the test checks
    // only that writing succeeds.
    const std::filesystem::path artifacts = std::filesystem::path(CAM_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(artifacts);
    EXPECT_TRUE(gfx::write_png(win::snapshot(window_), (artifacts / "earlink_strip.png").string()));
}

// ---- The buttons ------------------------------------------------------------------------------

TEST_F(EarlinkTest, ListenAndTalkButtons) {
    load({{"AudioPath", "/nphAudio"}, {"Mic", "Enable"}});
    answer();
    session_->take_calls();
    const struct {
        int click;
        Calls calls;
        bool listen_pressed, talk_pressed;
    } steps[] = {
        // Talking while listening; releasing talk resumes listening through the listen button.
        {kIdTalk, {"Talk on"}, false, true},
        {kIdTalk, {"Listen on"}, true, false},
        {kIdListen, {"Listen off"}, false, false},
        // Talking from silence ends in silence.
        {kIdTalk, {"Talk on"}, false, true},
        {kIdTalk, {"Talk off"}, false, false},
        {kIdListen, {"Listen on"}, true, false},
        // Listen pressed while talking takes over from talk.
        {kIdTalk, {"Talk on"}, false, true},
        {kIdListen, {"Listen on"}, true, false},
    };
    // Numbers the steps for SCOPED_TRACE.
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(++n);
        click(step.click);
        EXPECT_EQ(session_->take_calls(), step.calls);
        EXPECT_TRUE(shows(kIdListen, step.listen_pressed ? kBitmapListenPressed : kBitmapListen));
        EXPECT_TRUE(shows(kIdTalk, step.talk_pressed ? kBitmapTalkPressed : kBitmapTalk));
    }
    // None of these clicks redirects the page.
    EXPECT_TRUE(browser_->navigations.empty());
}

TEST_F(EarlinkTest, ARefusedTalkGoesBackToListening) {
    load({{"AudioPath", "/nphAudio"}, {"Mic", "Enable"}});
    answer();
    session_->take_calls();
    session_->refuse_talk_on = true;
    click(kIdTalk);
    // The refused Talk on is followed by Listen on, since listening was running before.
    EXPECT_EQ(session_->take_calls(), (Calls{"Talk on", "Listen on"}));
    EXPECT_TRUE(shows(kIdListen, kBitmapListenPressed));
    EXPECT_TRUE(shows(kIdTalk, kBitmapTalk));
}

// Unlike the session's MarkRedirect, which waits a second, a failed Listen off navigates during
// the click itself.
TEST_F(EarlinkTest, AFailedStopOrRestartRedirectsAtOnceButOnlyOnce) {
    load({{"AudioPath", "/nphAudio"}, {"RedirectPath", "/index.html?Language=1&"}, {"RedirectTarget", "Main"}});
    answer();
    // Stopping fails: the session lost its state.
    session_->refuse_listen_off = true;
    click(kIdListen);
    ASSERT_EQ(browser_->navigations.size(), 1u);
    // Host and port come from the page URL; its "u:p" user information is not carried over.
    EXPECT_EQ(browser_->navigations[0].url, "http://cam:8080/index.html?Language=1&");
    EXPECT_EQ(browser_->navigations[0].frame, Variant(u"Main"));
    // Starting again fails after a start: that would redirect too, but the page was sent away.
    session_->refuse_listen_on = true;
    click(kIdListen);
    // The full list since load: both refusals show as attempts, and the second navigation never
    // happens.
    EXPECT_EQ(session_->take_calls(), (Calls{"Volume -5", "Listen on", "Listen off", "Listen on"}));
    EXPECT_EQ(browser_->navigations.size(), 1u);
}

TEST_F(EarlinkTest, TheStopCommandEndsTalkingOrListening) {
    load({{"AudioPath", "/nphAudio"}, {"Mic", "Enable"}});
    answer();
    auto target = control_.as<com::IOleCommandTarget>();
    ASSERT_TRUE(target);
    com::OleCmd cmd{com::OLECMDID_STOP, 0};
    // STOP is queried with no command group.
    EXPECT_EQ(target->QueryStatus(nullptr, {&cmd, 1}), com::S_OK);
    click(kIdTalk);
    session_->take_calls();
    // Command 22 returns S_OK and leaves the session untouched.
    EXPECT_EQ(target->Exec(nullptr, 22, 0, nullptr, nullptr), com::S_OK);  // another command: nothing
    const com::Guid group = com::make_guid("{00000000-0000-0000-0000-000000000001}");
    // A non-null group still stops talking.
    EXPECT_EQ(target->Exec(&group, com::OLECMDID_STOP, 0, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(session_->take_calls(), Calls{"Talk off"});
    EXPECT_TRUE(shows(kIdTalk, kBitmapTalk));
    click(kIdListen);
    session_->take_calls();
    EXPECT_EQ(target->Exec(nullptr, com::OLECMDID_STOP, 0, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(session_->take_calls(), Calls{"Listen off"});
    EXPECT_TRUE(shows(kIdListen, kBitmapListen));
}

// Home moves the slider to its low end, which mutes; End moves to 8 and Left steps one down to 7.
TEST_F(EarlinkTest, TheVolumeSliderSetsDecibelsAndMutesAtItsLowEnd) {
    load({{"AudioPath", "/nphAudio"}});
    answer();
    session_->take_calls();
    const win::Handle volume = item(kIdVolume);
    win::set_focus(volume);
    for (int key : {win::VK_HOME, win::VK_END, win::VK_LEFT}) {
        win::inject_key(volume, key, true);
        win::inject_key(volume, key, false);
    }
    win::pump_pending();
    Calls calls = session_->take_calls();
    // Each key moves once (and ends the move once); only the moves count.
    std::erase_if(calls, [last = std::string()](const std::string& c) mutable { return std::exchange(last, c) == c; });
    EXPECT_EQ(calls, (Calls{"Mute", "Volume 8", "Volume 7"}));
}

TEST_F(EarlinkTest, SettingsButtonOpensTheDialogForThisCamera) {
    struct Opened {
        win::Handle parent;
        int language;
        std::string host;
        int port;
        bool sensor;
        uint32_t mask;
    };
    std::vector<Opened> opened;
    // Replaces the dialog for this test and records how it was opened; it returns 2.
    set_settings_dialog([&](win::Handle parent, int language, const std::string& host, int port, bool sensor,
                            uint32_t mask) {
        opened.push_back({parent, language, host, port, sensor, mask});
        return 2;
    });
    load({{"AudioPath", "/nphAudio"}, {"RedirectPath", "/r?Language=9&Interval=0&"}});
    answer();
    click(kIdSettings);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].parent, window_);
    // The language comes from the RedirectPath query, the host and port from the page URL.
    EXPECT_EQ(opened[0].language, 9);
    EXPECT_EQ(opened[0].host, "cam");
    EXPECT_EQ(opened[0].port, 8080);
    // Sensor and mask are passed on from the session's GetSensorInfo.
    EXPECT_TRUE(opened[0].sensor);
    EXPECT_EQ(opened[0].mask, 2u);
}

// ---- The session's calls ----------------------------------------------------------------------

TEST_F(EarlinkTest, TheSessionEnablesAndDisablesTheButtons) {
    load({{"AudioPath", "/nphAudio"}, {"Mic", "Enable"}});
    answer();
    session_->take_calls();
    // Disabling listening while it runs turns it off first; the same request again is ignored.
    from_session_thread([](AudioControlLink& l) { l.EnableListen(false); });
    // The repeated disable adds no call, so a single "Listen off" is expected.
    from_session_thread([](AudioControlLink& l) { l.EnableListen(false); });
    EXPECT_EQ(session_->take_calls(), Calls{"Listen off"});
    EXPECT_FALSE(win::is_window_enabled(item(kIdListen)));
    EXPECT_FALSE(win::is_window_enabled(item(kIdVolume)));
    // Disabled listen shows its released picture greyed.
    EXPECT_TRUE(shows(kIdListen, greyed(load_bitmap(kBitmapListen))));
    // Talking is not running: disabling it only disables the button.
    from_session_thread([](AudioControlLink& l) { l.EnableTalk(false); });
    EXPECT_EQ(session_->take_calls(), Calls{});
    EXPECT_FALSE(win::is_window_enabled(item(kIdTalk)));
    // Three calls from one thread, all handled at the single pump that follows.
    from_session_thread([](AudioControlLink& l) {
        l.EnableListen(true);
        l.EnableTalk(true);
        l.PressListen();
    });
    EXPECT_TRUE(win::is_window_enabled(item(kIdListen)));
    EXPECT_TRUE(win::is_window_enabled(item(kIdVolume)));
    EXPECT_TRUE(win::is_window_enabled(item(kIdTalk)));
    EXPECT_TRUE(shows(kIdListen, kBitmapListenPressed));
    from_session_thread([](AudioControlLink& l) { l.ReleaseListen(); });
    EXPECT_TRUE(shows(kIdListen, kBitmapListen));
}

TEST_F(EarlinkTest, RedirectsOnceWhenTheSessionAsks) {
    const struct {
        Params params;
        bool browser;
        const char* url;
        const char16_t* frame;
    } cases[] = {
        {{{"RedirectPath", "/index.html?Language=5&Interval=0"}}, true,
         "http://cam:8080/index.html?Language=5&Interval=0", u"_SELF"},
        {{{"RedirectPath", "https://other/lost.html"}, {"RedirectTarget", "Main"}}, true, "https://other/lost.html?",
         u"Main"},
        {{{"RedirectPath", "/index.html"}}, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params[0].second);
        browser_->navigations.clear();
        Params params = c.params;
        params.push_back({"AudioPath", "/nphAudio"});
        load(params, "http://u:p@cam:8080/ImageViewer", c.browser);
        from_session_thread([](AudioControlLink& l) { l.MarkRedirect(); });
        // At 999 ms nothing has navigated; the next millisecond reaches the one-second delay.
        win::run_for(999ms);
        EXPECT_TRUE(browser_->navigations.empty());
        win::run_for(1ms);
        // Later losses do not redirect again.
        from_session_thread([](AudioControlLink& l) { l.MarkRedirect(); });
        win::run_for(5s);
        // Without a browser a redirect is never made.
        if (!c.url) {
            EXPECT_TRUE(browser_->navigations.empty());
            continue;
        }
        ASSERT_EQ(browser_->navigations.size(), 1u);
        const com::test::Navigation& n = browser_->navigations[0];
        EXPECT_EQ(n.url, c.url);
        EXPECT_EQ(n.frame, Variant(c.frame));
        // The navigation carries no post data and no extra headers.
        EXPECT_TRUE(n.post_data.empty());
        EXPECT_TRUE(n.headers.empty());
    }
}

// ---- Object model -----------------------------------------------------------------------------

TEST_F(EarlinkTest, SafeForScriptingAndPageData) {
    // A fresh object, never loaded or sited.
    ComPtr<com::IUnknown> made = create();
    auto safety = made.as<com::IObjectSafety>();
    ASSERT_TRUE(safety);
    uint32_t supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(com::IDispatch::iid, &supported, &enabled), com::S_OK);
    // Both options, value 3, are reported as supported and enabled for IDispatch.
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 3u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(com::IPersistPropertyBag::iid, 3, 3), com::S_OK);
    // Option 4 lies outside the supported 3 and is refused with E_FAIL.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(com::IDispatch::iid, 4, 4), com::E_FAIL);
    // IClassFactory is not one of the interfaces these options cover.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(com::IClassFactory::iid, 1, 1), com::E_NOINTERFACE);
    // No members; one declared event.
    com::DispId id = 0;
    // "AudioPath" is a PARAM but not a dispatch member.
    EXPECT_EQ(made.as<com::IDispatch>()->GetIDsOfNames(u"AudioPath", &id), com::DISP_E_UNKNOWNNAME);
    ASSERT_EQ(earlink_events_type().funcs.size(), 1u);
    EXPECT_EQ(earlink_events_type().funcs[0].name, "RedirectPage");
    EXPECT_EQ(earlink_events_type().funcs[0].id, kEventRedirectPage);
    // The property page, "General".
    com::CAUUID pages;
    ASSERT_EQ(made.as<com::ISpecifyPropertyPages>()->GetPages(&pages), com::S_OK);
    ASSERT_EQ(pages.elems, std::vector<com::Guid>{kEarlinkPropPageClsid});
    ComPtr<com::IPropertyPage> page;
    // The property page is created directly, not through the control.
    ASSERT_EQ(create_earlink_prop_page(com::IPropertyPage::iid, page.put_void()), com::S_OK);
    com::PROPPAGEINFO info;
    ASSERT_EQ(page->GetPageInfo(&info), com::S_OK);
    EXPECT_EQ(com::to_utf8(info.title), "General");
}

TEST_F(EarlinkTest, RegistersFindsLoadsAndUnregistersTheLibrary) {
    // Writes the library's class and type-library entries that the checks below read back.
    ASSERT_EQ(com::Loader::register_library(CAM_EARLINK_PATH), com::S_OK);
    com::ClassRegistry registry;
    const struct {
        const char* progid;
        com::Guid clsid;
        bool control;
    } classes[] = {{kEarlinkCtrlProgId, kEarlinkCtrlClsid, true},
                   {kEarlinkPropPageProgId, kEarlinkPropPageClsid, false}};
    for (const auto& c : classes) {
        SCOPED_TRACE(c.progid);
        auto record = registry.find(c.progid);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->clsid, c.clsid);
        EXPECT_EQ(record->threading_model, "Apartment");
        EXPECT_EQ(record->control, c.control);
        // Only the file name is compared, since the registered path can differ between builds.
        EXPECT_EQ(std::filesystem::path(record->library).filename(), "earlink.so");
    }
    EXPECT_EQ(registry.find(kEarlinkCtrlProgId)->misc_status, kEarlinkCtrlMiscStatus);
    settings::Key lib;
    ASSERT_EQ(registry.store().open_key(com::typelib_key(kEarlinkTypeLib) + "\\1.0", lib), settings::Status::ok);
    {
        // The loader is scoped so it is destroyed before the library is unregistered.
        com::Loader loader;
        ComPtr<com::IDispatch> made;
        ASSERT_EQ(loader.create(kEarlinkCtrlProgId, &made), com::S_OK) << loader.last_error();
        ComPtr<com::ITypeInfo> info;
        ASSERT_EQ(made.as<com::IProvideClassInfo2>()->GetClassInfo(&info), com::S_OK);
        // The class's type library, as the library's own copy describes it.
        ComPtr<com::ITypeLib> typelib;
        uint32_t index = 0;
        ASSERT_EQ(info->GetContainingTypeLib(&typelib, &index), com::S_OK);
        std::string name, doc;
        ASSERT_EQ(typelib->GetDocumentation(-1, &name, &doc), com::S_OK);
        EXPECT_EQ(name, "EARLINKUILib");
        // Every reference is dropped first, so free_unused can unload the one library it loaded.
        made = nullptr;
        info = nullptr;
        typelib = nullptr;
        EXPECT_EQ(loader.free_unused(), 1u);
    }
    ASSERT_EQ(com::Loader::unregister_library(CAM_EARLINK_PATH), com::S_OK);
    // After unregistering, neither ProgID is found.
    for (const auto& c : classes) EXPECT_FALSE(registry.find(c.progid)) << c.progid;
}

}  // namespace
}  // namespace cam::audio
