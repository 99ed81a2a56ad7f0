// The session manager driven tick by tick with a fake engine, a fake probe and a fake view.
#include "player/session_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>

#include "platform/trace/trace.h"

namespace cam::player {
namespace {

using namespace std::chrono_literals;

// What the fakes did, in order, as short texts ("OpenUrl rtsp://a 0", "Stop", ...).
struct Journal {
    // Each fake appends a short text here as it is called, so tests can check both which calls
    // happened and in what order.
    std::vector<std::string> calls;
    // Matches whole entries only, so "Play" does not match "Pause" or a prefix of a longer text.
    bool has(const std::string& text) const {
        return std::find(calls.begin(), calls.end(), text) != calls.end();
    }
    int count(const std::string& text) const { return int(std::count(calls.begin(), calls.end(), text)); }
};

// Engine states used by the fake: 0 before Init, 1 after Init or a closing Close, 2 once opened or
// stopped, 3 playing, 4 paused.
class FakeEngine final : public SessionEngine {
public:
    // Copied into each engine when the factory makes it. A Rig's `engine` field changed before
    // play therefore shapes every engine made after that.
    struct Behaviour {
        bool open_ok = true;
        bool play_ok = true;
        // With false, Close leaves the state at 2. CloseWaitsAtMostTenHalfSecondsForTheEngine uses
        // this to make the manager's close wait run out.
        bool closes = true;  // Close brings the state back to initialised
    };
    FakeEngine(Journal& j, Behaviour b) : j_(j), b_(b) {}
    // Logging "delete" lets tests see that the manager released its engine.
    ~FakeEngine() override { j_.calls.push_back("delete"); }
    bool Init(win::Handle) override {
        state_ = 1;
        j_.calls.push_back("Init");
        return true;
    }
    bool OpenUrl(const char* url, int kind, win::Handle) override {
        j_.calls.push_back("OpenUrl " + std::string(url) + " " + std::to_string(kind));
        // A failed open leaves the state at 1, and the manager sees only the false result.
        if (b_.open_ok) state_ = 2;
        return b_.open_ok;
    }
    bool Play() override {
        j_.calls.push_back("Play");
        // Refusing Play while already at 3 is what makes a second manager play() return false
        // during playback.
        if (!b_.play_ok || state_ == 3) return false;
        state_ = 3;
        return true;
    }
    bool Pause() override {
        j_.calls.push_back("Pause");
        return state_ == 3 ? (state_ = 4, true) : false;
    }
    bool Stop() override {
        j_.calls.push_back("Stop");
        // Stop before any open leaves the state at 0 or 1; from 2, 3 or 4 it returns to 2.
        if (state_ >= 2) state_ = 2;
        return true;
    }
    bool Close() override {
        j_.calls.push_back("Close");
        if (b_.closes) state_ = 1;
        return true;
    }
    uint32_t GetState() override { return state_; }
    uint32_t GetBufferPos() override { return 0; }
    void SetVolume(int level) override { j_.calls.push_back("SetVolume " + std::to_string(level)); }
    void SetMute(int flag) override { j_.calls.push_back("SetMute " + std::to_string(flag)); }
    int DisplayCurrentFrame() override { return 0; }
    void ZoomIn(int) override {}
    void ZoomOut(int) override {}
    void ShowZoomText(int) override {}
    bool GetZoomCenter(int*, int*) override { return false; }
    bool GetZoom(int*) override { return false; }
    void SetZoomCenter(int, int) override {}
    bool GetVideoSize(int*, int*) override { return false; }
    void SetCredentials(const char* user, const char* password) override {
        j_.calls.push_back("SetCredentials " + std::string(user) + "/" + password);
    }
    void SetProxyAddress(const void* block, std::size_t length) override {
        // The block is read as a sockaddr_storage. Only its length and address family are logged,
        // which is enough to check that the probe's proxy reached the engine.
        j_.calls.push_back("SetProxyAddress " + std::to_string(length) + " family " +
                           std::to_string(static_cast<const sockaddr_storage*>(block)->ss_family));
    }

private:
    Journal& j_;
    Behaviour b_;
    uint32_t state_ = 0;
};

// The factory logs the mic's creation and this fake logs its credentials and deletion; Talk is
// ignored.
class FakeMic final : public MicSender {
public:
    explicit FakeMic(Journal& j) : j_(j) {}
    ~FakeMic() override { j_.calls.push_back("mic deleted"); }
    void SetUser(const char* u) override { j_.calls.push_back("mic user " + std::string(u)); }
    void SetPassword(const char* p) override { j_.calls.push_back("mic password " + std::string(p)); }
    int Talk(int) override { return 0; }

private:
    Journal& j_;
};

class FakeZoom final : public ZoomSender {
public:
    explicit FakeZoom(Journal& j) : j_(j) {}
    int SetUrl(const char* url, std::size_t length) override {
        // Uses the given length rather than looking for a terminating NUL, so the logged URL is
        // exactly the span the manager passed.
        j_.calls.push_back("zoom url " + std::string(url, length));
        return 0;
    }
    int Zoom(int, int, int) override { return 0; }

private:
    Journal& j_;
};

class FakeView final : public SessionView {
public:
    explicit FakeView(Journal& j) : j_(j) {}
    // Returns a copy of `s` on every call, so a test can change settings at any point before the
    // manager reads them.
    SessionSettings settings() const override { return s; }
    void set_status_text(const std::string& text) override { j_.calls.push_back("status " + text); }
    void refresh_status() override { j_.calls.push_back("refresh"); }
    void show_play_widgets(bool playing) override { j_.calls.push_back(playing ? "widgets playing" : "widgets idle"); }
    void fit_display() override { j_.calls.push_back("fit"); }
    void clear_status_extra() override {}
    SessionSettings s;

private:
    Journal& j_;
};

// Builds one probe answer. `relation` selects a row of the kind table, and the credentials
// reappear as "SetCredentials root/pass" and as the mic's user and password. Relation 2 also
// carries a loopback IPv4 proxy address on port 3128.
ProbeResult probe_at(int relation) {
    ProbeResult r;
    r.relation = relation;
    r.user = "root";
    r.password = "pass";
    if (relation == 2) {
        auto* a = reinterpret_cast<sockaddr_in*>(&r.proxy);
        a->sin_family = AF_INET;
        a->sin_port = htons(3128);
        a->sin_addr.s_addr = htonl(0x7F000001);
    }
    return r;
}

// The manager with its fakes.
struct Rig {
    // Each probe takes the next answer (none left: the last one again); nullopt fails.
    std::mutex probe_mutex;
    // One same-subnet answer, repeated forever because the last answer is never popped. Every
    // probe therefore succeeds with relation 0 unless a test replaces this.
    std::deque<std::optional<ProbeResult>> answers{probe_at(0)};
    std::vector<std::string> probed;  // the base URLs asked for
    Journal j;
    FakeView view{j};
    FakeEngine::Behaviour engine;
    // Counts calls to the injected sleep; each call must ask for exactly 500 ms.
    int sleeps = 0;
    // Declared after `j` and `view`, so it is destroyed first. The engine's destructor can still
    // log "delete" into a live journal.
    std::unique_ptr<SessionManager> m;
    trace::Capture log;

    Rig() {
        SessionFactory f;
        f.engine = [this] {
            j.calls.push_back("new engine");
            return std::make_unique<FakeEngine>(j, engine);
        };
        f.mic = [this](const MicSenderArgs& a) {
            j.calls.push_back("mic " + a.url);
            return std::make_unique<FakeMic>(j);
        };
        f.zoom = [this](int max_speed, int min_speed, int tele, int wide) {
            j.calls.push_back("zoom " + std::to_string(max_speed) + " " + std::to_string(min_speed) + " " +
                              std::to_string(tele) + " " + std::to_string(wide));
            return std::make_unique<FakeZoom>(j);
        };
        // The probe may run off the test thread, so the mutex guards both `answers` and `probed`.
        // A nullopt answer returns false and leaves `out` untouched.
        f.probe = [this](const std::string& url, win::Handle, const std::atomic<bool>&, ProbeResult& out) {
            std::lock_guard lock(probe_mutex);
            probed.push_back(url);
            std::optional<ProbeResult> a = answers.front();
            if (answers.size() > 1) answers.pop_front();
            if (a) out = *a;
            return a.has_value();
        };
        f.probe_poll_ms = 1;
        // Replaces the real sleep so that the close wait costs no time. It only counts, and the
        // assertion pins each wait to half a second.
        f.sleep = [this](int ms) {
            EXPECT_EQ(ms, 500);
            ++sleeps;
        };
        m = std::make_unique<SessionManager>(view, std::move(f));
        // Every test that uses a manager creates its probe before calling play.
        m->create_probe();
    }

    // One tick; in the probe's state it first waits (in real time) for the probe to finish, so
    // that the count of ticks does not depend on the machine's speed.
    void tick() {
        // Waits at most about 2000 × 1 ms for a finished or failed probe. The manager still steps
        // once even if the probe has not finished by then.
        if (m->state() == eStreamingSessionInfo) {
            for (int i = 0; i < 2000; ++i) {
                auto s = m->probe()->GetStatus();
                if (s == SessionInfo::kComplete || s == SessionInfo::kFailed) break;
                std::this_thread::sleep_for(1ms);
            }
        }
        m->step();
    }
    // Ticks until the state is reached (false after `limit` ticks).
    bool tick_until(StreamingState s, int limit = 100) {
        // Checks before each tick, so it returns true without ticking when the state already
        // holds. A limit of 100 allows up to 100 steps.
        for (int i = 0; i < limit; ++i) {
            if (m->state() == s) return true;
            tick();
        }
        return m->state() == s;
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    // The OpenUrl calls made so far.
    std::vector<std::string> opened() const {
        std::vector<std::string> out;
        for (const auto& c : j.calls)
            if (c.rfind("OpenUrl", 0) == 0) out.push_back(c.substr(8));
        return out;
    }
};

// Gives each TEST_F a fresh Rig. Table-driven tests build their own Rig per case instead, so that
// cases do not share state.
struct SessionTest : ::testing::Test, Rig {};

TEST(SessionRules, KindCheckTable) {
    // Rows are relations 0 to 2, columns are kinds 0 unicast, 1 over HTTP, 2 multicast. Relation 1
    // refuses multicast, and relation 2 allows over HTTP alone.
    const bool expected[3][3] = {{true, true, true}, {true, true, false}, {false, true, false}};
    for (int relation = 0; relation < 3; ++relation)
        for (int kind = 0; kind < 3; ++kind)
            EXPECT_EQ(kind_allowed(relation, kind), expected[relation][kind]) << relation << "/" << kind;
    // A relation or kind outside 0..2 is refused rather than indexed.
    EXPECT_FALSE(kind_allowed(3, kRtpOverHttp));
    EXPECT_FALSE(kind_allowed(0, 3));
    EXPECT_STREQ(connection_kind_name(kRtpUnicast), "RTP Unicast");
    EXPECT_STREQ(connection_kind_name(kRtpOverHttp), "RTPoverHTTP");
    EXPECT_STREQ(connection_kind_name(kRtpMulticast), "RTP Multicast");
}

TEST(SessionRules, CameraBaseUrl) {
    struct Case {
        std::vector<std::pair<int, std::string>> entries;
        std::string base;
    } cases[] = {
        {{{1, "http://cam:8080/mpeg4/media.amp"}}, "http://cam:8080"},
        {{{1, "http://cam:8080"}}, "http://cam:8080"},
        {{{1, "https://[fe80::1]:8443/x"}}, "https://[fe80::1]:8443"},
        // The first over-HTTP entry counts, in use or not; other kinds never do.
        {{{0, "rtsp://a/x"}, {1, "http://b/y"}, {1, "http://c/z"}}, "http://b"},
        {{{0, "http://a/x"}, {2, "http://m/y"}}, ""},
        {{{1, "rtsp://cam/x"}}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::array<ConnectionEntry, kMaxConnections> list;
        int n = 0;
        // Every entry is marked out of use, which shows that the base URL ignores the in-use flag.
        for (const auto& [kind, url] : c.entries) list[n++] = {url, kind, false};
        // The base keeps the scheme, host and port and drops the path. An over-HTTP entry without
        // an http or https scheme gives an empty string.
        EXPECT_EQ(camera_base_url(list, n), c.base) << (n ? c.entries[0].second : "empty");
    }
}

TEST_F(SessionTest, ConnectionListKeepsThreeEntriesOf1023Bytes) {
    // 11 characters of prefix plus 1013 letters make 1024 characters, one more than an entry
    // keeps.
    const std::string long_url = "http://cam/" + std::string(1024 - 11, 'a');
    ASSERT_EQ(long_url.size(), 1024u);
    m->set_http_url(long_url);
    m->add_url(kRtpUnicast, "rtsp://cam/u");
    m->add_url(kRtpMulticast, "rtsp://cam/m");
    log.clear();
    // The list already holds three entries, so both of these fourth additions are dropped and
    // m_connLast stays at 3.
    m->set_http_url("http://cam/fourth");
    m->add_url(kRtpUnicast, "rtsp://cam/fourth");
    EXPECT_EQ(m->m_connLast, 3);
    EXPECT_EQ(m->connections()[0].url, long_url.substr(0, 1023));
    EXPECT_EQ(m->connections()[2].url, "rtsp://cam/m");
    // A full list logs only the first line; SetUrl / SetMulticastUrl entries stay out of use.
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Set Http URL\t\n"});
    // set_http_url marks its entry in use; an add_url entry made after it stays unmarked.
    EXPECT_TRUE(m->connections()[0].in_use);
    EXPECT_FALSE(m->connections()[1].in_use);
}

TEST_F(SessionTest, PlaysTheEntryThenStopsForGood) {
    // With the mic and camera zoom allowed, the manager asks the factory for both senders. The mic
    // URL is the camera's base followed by "/nphAudio?Mode=Mixed".
    view.s.mic_allowed = true;
    view.s.camera_zoom = true;
    view.s.volume = 3;
    m->set_http_url("http://cam:8080/mpeg4");
    EXPECT_TRUE(m->play());
    ASSERT_TRUE(tick_until(eStreamingPlaying));
    EXPECT_EQ(probed, std::vector<std::string>{"http://cam:8080"});
    EXPECT_EQ(opened(), std::vector<std::string>{"http://cam:8080/mpeg4 1"});
    for (const char* call : {"mic http://cam:8080/nphAudio?Mode=Mixed", "zoom 362 5 4200 100",
                             "zoom url http://cam:8080", "SetCredentials root/pass", "mic user root",
                             "mic password pass", "status Connecting...", "widgets playing"})
        EXPECT_TRUE(j.has(call)) << call;
    EXPECT_EQ(m->play_state(), kPlayPlaying);

    // The engine's streams are ready: volume, then play; the resumed stream names its kind.
    m->handle_message(EMP_WM_API_SUCCESS, 1);
    // The configured volume is applied before the single Play that follows readiness.
    EXPECT_TRUE(j.has("SetVolume 3"));
    EXPECT_EQ(j.count("Play"), 1);
    m->handle_message(EMP_WM_STREAM_STATE, 1);
    EXPECT_TRUE(j.has("status RTPoverHTTP"));
    EXPECT_FALSE(m->play()) << "the engine refuses Play while playing";
    // The first pause moves the fake from 3 to 4; the second finds it at 4 and fails.
    EXPECT_TRUE(m->pause());
    EXPECT_FALSE(m->pause());

    m->stop();
    // The stop code is set at once, before any tick runs the close.
    EXPECT_EQ(m->stop_code(), kStopStop);
    ASSERT_TRUE(tick_until(eStreamingIdle));
    EXPECT_TRUE(j.has("Close"));
    EXPECT_TRUE(j.has("delete"));
    EXPECT_EQ(j.calls.back(), "refresh");
    EXPECT_TRUE(j.has("widgets idle"));
    EXPECT_EQ(m->current_engine(), nullptr);
    // Stopped for good: a later Play starts nothing.
    m->play();
    ticks(20);
    EXPECT_EQ(m->state(), eStreamingIdle);
    EXPECT_EQ(opened().size(), 1u);
}

TEST_F(SessionTest, SpeakerOffMutesWhenTheStreamsAreReady) {
    view.s.speaker_on = false;
    m->set_http_url("http://cam/mpeg4");
    m->play();
    ASSERT_TRUE(tick_until(eStreamingPlaying));
    m->handle_message(EMP_WM_API_SUCCESS, 1);
    // With the speaker off, readiness mutes the stream instead of setting a volume.
    EXPECT_TRUE(j.has("SetMute 1"));
    EXPECT_EQ(j.count("SetVolume -5"), 0);
}

// Failures worth a retry move on to the next entry after the five wait ticks; a stop or an API
// failure ends the instance's streaming.
TEST_F(SessionTest, FailuresMoveOnOrStop) {
    struct Case {
        const char* name;
        bool open_ok;
        uint32_t msg;  // sent while playing; 0: none
        win::WParam wparam;
        bool next;     // the next entry is tried
    } cases[] = {
        {"OpenUrl fails", false, 0, 0, true},
        {"open failed later", true, EMP_WM_API_ERROR, 1, true},
        {"network buffer", true, EMP_WM_NET_ERROR, 1, true},
        {"API failure", true, EMP_WM_API_ERROR, 5, false},
        {"network failure", true, EMP_WM_NET_ERROR, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        t.engine.open_ok = c.open_ok;
        t.m->set_http_url("http://cam/first");
        t.m->set_http_url("http://cam/second");
        t.m->play();
        // A failed OpenUrl goes straight to the close state and never reaches playing.
        ASSERT_TRUE(t.tick_until(c.open_ok ? eStreamingPlaying : eStreamingClose));
        if (c.msg) {
            t.m->handle_message(c.msg, c.wparam);
            // The follow-up report has the opposite meaning of the case's first message. Only the
            // first report counts, so it must not change the outcome.
            t.m->handle_message(EMP_WM_API_ERROR, c.next ? 5 : 1);  // only the first report counts
            t.tick();
        }
        ASSERT_EQ(t.m->state(), eStreamingClose);
        // One tick leaves Close for Wait; the loop then counts the ticks spent waiting.
        t.tick();
        int waits = 0;
        while (t.m->state() == eStreamingWait) {
            t.tick();
            ++waits;
        }
        EXPECT_EQ(waits, kWaitTicks) << "about half a second between attempts";
        // The index moves to the second entry even when the failure ends streaming, and only the
        // retry cases then open it.
        EXPECT_EQ(t.m->m_connIndex, 1);
        t.ticks(10);
        if (c.next) {
            EXPECT_EQ(t.opened().back(), "http://cam/second 1");
            // Each attempt builds a new engine rather than reusing the failed one.
            EXPECT_EQ(t.j.count("new engine"), 2) << "a fresh engine per attempt";
        } else {
            EXPECT_EQ(t.opened().size(), c.open_ok ? 1u : 0u);
            EXPECT_EQ(t.m->state(), eStreamingIdle);
        }
    }
}

// The kind check against the network path, and Static mode which skips it.
TEST_F(SessionTest, KindCheckPicksTheEntry) {
    struct Case {
        const char* name;
        int mode;
        int relation;
        std::vector<std::pair<int, std::string>> list;  // added in this order; the last with SetHttpUrl
        std::vector<std::string> opened;
    } cases[] = {
        {"routed rejects multicast", kConnectionAuto, 1,
         {{kRtpMulticast, "rtsp://cam/m"}, {kRtpOverHttp, "http://cam/h"}}, {"http://cam/h 1"}},
        {"proxy rejects unicast", kConnectionAuto, 2,
         {{kRtpUnicast, "rtsp://cam/u"}, {kRtpOverHttp, "http://cam/h"}}, {"http://cam/h 1"}},
        {"same subnet takes the first", kConnectionAuto, 0,
         {{kRtpMulticast, "rtsp://cam/m"}, {kRtpOverHttp, "http://cam/h"}}, {"rtsp://cam/m 2", "http://cam/h 1"}},
        {"static tries the first alone, unchecked", kConnectionStatic, 2,
         {{kRtpUnicast, "rtsp://cam/u"}, {kRtpMulticast, "rtsp://cam/m"}, {kRtpOverHttp, "http://cam/h"}},
         {"rtsp://cam/u 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        t.answers = {probe_at(c.relation)};
        t.view.s.connection_mode = c.mode;
        // Failing every open walks the whole list, so `opened` lists exactly the entries that
        // passed the kind check.
        t.engine.open_ok = false;  // every open fails, so that every entry gets its turn
        // The add_url entries come before the set_http_url call. FailedProbeSkipsAnEntryOutOfUse
        // shows that an add_url made afterwards is never used.
        for (std::size_t i = 0; i + 1 < c.list.size(); ++i) t.m->add_url(c.list[i].first, c.list[i].second);
        t.m->set_http_url(c.list.back().second);
        t.m->play();
        t.ticks(60);
        EXPECT_EQ(t.opened(), c.opened);
        // Once the list is exhausted, the manager falls back to Prepare with m_connIndex equal to
        // m_connLast.
        EXPECT_EQ(t.m->state(), eStreamingPrepare) << "all entries done";
        EXPECT_EQ(t.m->m_connIndex, t.m->m_connLast);
    }
}

TEST_F(SessionTest, ThroughAProxyNoMicrophoneAndTheEngineGetsTheProxy) {
    // Relation 2 means through a proxy, which allows only the over-HTTP kind and gives the engine
    // a proxy address.
    answers = {probe_at(2)};
    view.s.mic_allowed = true;
    std::vector<std::pair<uint32_t, win::WParam>> sent;
    // A real headless window is needed so that the manager's messages to the control can be
    // recorded.
    ASSERT_TRUE(win::init(win::BackendKind::Headless));
    win::WindowSpec spec;
    spec.rect = gfx::Rect::from_xywh(0, 0, 100, 100);
    spec.handler = [&](win::Handle h, uint32_t msg, win::WParam w, win::LParam l) {
        // Only messages at or above WM_USER are kept, which leaves out the window system's own
        // traffic.
        if (msg >= win::WM_USER) sent.emplace_back(msg, w);
        return win::default_proc(h, msg, w, l);
    };
    const win::Handle control = win::create_window(spec);
    m->set_windows({control, 0, 0});
    m->add_url(kRtpUnicast, "rtsp://cam/u");
    m->set_http_url("http://cam/h");
    m->play();
    ASSERT_TRUE(tick_until(eStreamingPlaying));
    EXPECT_TRUE(log.contains("error(ConnectionType is invalid): to 0: rtsp://cam/u"));
    EXPECT_EQ(opened(), std::vector<std::string>{"http://cam/h 1"});
    // The whole sockaddr_storage block reaches the engine, with the AF_INET family set by
    // probe_at.
    EXPECT_TRUE(j.has("SetProxyAddress 128 family 2"));
    // Through a proxy no mic sender is made, and the mic factory is never called.
    EXPECT_EQ(m->mic_sender(), nullptr);
    EXPECT_EQ(j.count("mic http://cam/nphAudio?Mode=Mixed"), 0);
    EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, win::WParam>>{{EMP_WM_MIC_PERMISSION, 0}, {EMP_WM_MIC_PERMISSION, 0}}));
    win::destroy_window(control);
}

TEST_F(SessionTest, FailedProbeSkipsAnEntryOutOfUse) {
    // SetHttpUrl first, SetUrl second: the unicast entry was never marked.
    answers = {std::nullopt};
    m->set_http_url("http://cam/h");
    m->add_url(kRtpUnicast, "rtsp://cam/u");
    m->play();
    ticks(30);
    EXPECT_TRUE(log.contains("error: to 0: http://cam/h"));
    // Entry 1 is skipped as out of use, and index 2 reaching m_connLast ends the walk.
    EXPECT_TRUE(log.contains("m_connIndex(1) not use\n"));
    EXPECT_TRUE(log.contains("m_connIndex(2) >= m_connLast(2)\n"));
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(m->state(), eStreamingPrepare);
    EXPECT_TRUE(j.has("refresh")) << "the close empties the status";
}

TEST_F(SessionTest, FailedProbeThenAFreshAttempt) {
    // The first probe fails and the second succeeds. The failed entry is abandoned, and the second
    // is played on a new engine.
    answers = {std::nullopt, probe_at(0)};
    m->set_http_url("http://cam/first");
    m->set_http_url("http://cam/second");
    m->play();
    ASSERT_TRUE(tick_until(eStreamingPlaying));
    EXPECT_EQ(opened(), std::vector<std::string>{"http://cam/second 1"});
    EXPECT_EQ(probed.size(), 2u);
    EXPECT_EQ(j.count("new engine"), 2);
    // "Connecting..." is shown once for the whole walk, not once per attempt.
    EXPECT_EQ(j.count("status Connecting..."), 1);
}

TEST_F(SessionTest, PlayBeforeAnyUrlStartsOnceOneArrives) {
    // With no engine yet, stop only returns; it does not stop later plays for good.
    m->stop();  // no engine yet: nothing happens
    m->play();
    // With no URL, play keeps the manager in Prepare however long it ticks.
    ticks(100);
    EXPECT_EQ(m->state(), eStreamingPrepare);
    m->set_http_url("http://cam/h");
    // One tick after a URL arrives is enough to start probing.
    tick();
    EXPECT_EQ(m->state(), eStreamingSessionInfo);
    ASSERT_TRUE(tick_until(eStreamingPlaying));
}

TEST_F(SessionTest, StopDuringTheProbeStillOpensThenCloses) {
    // The test thread holds this mutex, so the probe blocks inside the factory until the stop has
    // been issued.
    std::mutex gate;
    gate.lock();  // holds the probe until the page has pressed Stop
    SessionFactory f;
    f.engine = [this] { return std::make_unique<FakeEngine>(j, engine); };
    f.probe = [&](const std::string&, win::Handle, const std::atomic<bool>&, ProbeResult& out) {
        std::lock_guard hold(gate);
        out = probe_at(0);
        return true;
    };
    f.probe_poll_ms = 1;
    m = std::make_unique<SessionManager>(view, std::move(f));
    m->create_probe();
    m->set_http_url("http://cam/h");
    m->play();
    // Raw steps without the Rig's wait for the probe, so the probe is still blocked when the state
    // is checked.
    m->step();
    m->step();
    ASSERT_EQ(m->state(), eStreamingSessionInfo);
    m->stop();
    gate.unlock();
    // The stop does not cut the probe short: its answer still leads to one OpenUrl and to playing,
    // and only then does the close begin.
    ASSERT_TRUE(tick_until(eStreamingPlaying));
    EXPECT_EQ(opened().size(), 1u);
    tick();
    EXPECT_EQ(m->state(), eStreamingClose);
    ticks(20);
    EXPECT_EQ(m->state(), eStreamingIdle);
    EXPECT_EQ(m->stop_code(), kStopStop);
}

TEST_F(SessionTest, StopThenARejectedKindResumesWithTheNextEntry) {
    // Relation 1 refuses the multicast entry at index 0.
    answers = {probe_at(1)};
    m->add_url(kRtpMulticast, "rtsp://cam/m");
    m->set_http_url("http://cam/h");
    m->play();
    ASSERT_TRUE(tick_until(eStreamingConnTest));
    m->stop();
    tick();  // the kind check overrides the stop with try-next
    EXPECT_EQ(m->stop_code(), kStopTryNext);
    ticks(10);
    // Unlike a plain stop, this one is not for good. The code is cleared after the close, so a
    // later play proceeds with the over-HTTP entry.
    EXPECT_EQ(m->stop_code(), kStopNone);
    EXPECT_EQ(m->state(), eStreamingIdle);
    m->play();
    ASSERT_TRUE(tick_until(eStreamingPlaying));
    EXPECT_EQ(opened(), std::vector<std::string>{"http://cam/h 1"});
}

TEST_F(SessionTest, EmptyEntryIsPassedOver) {
    // An empty URL still takes a slot in the list, but no open is tried for it.
    m->set_http_url("");
    m->set_http_url("http://cam/h");
    m->play();
    ASSERT_TRUE(tick_until(eStreamingPlaying));
    EXPECT_EQ(opened(), std::vector<std::string>{"http://cam/h 1"});
}

TEST_F(SessionTest, CloseWaitsAtMostTenHalfSecondsForTheEngine) {
    // The fake never returns to state 1 on Close. The manager then sleeps 500 ms ten times, logs
    // the count and moves on to Wait anyway.
    engine.closes = false;
    m->set_http_url("http://cam/h");
    m->play();
    ASSERT_TRUE(tick_until(eStreamingPlaying));
    m->stop();
    ASSERT_TRUE(tick_until(eStreamingWait));
    EXPECT_EQ(sleeps, 10);
    EXPECT_TRUE(log.contains("Eng Init/Count :10\n"));
}

}  // namespace
}  // namespace cam::player
