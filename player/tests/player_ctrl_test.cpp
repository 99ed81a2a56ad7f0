// The player control as the page sees it: its registration, every IAPlayer member through the
// dispatch interface, its events, the persisted properties, object safety, the browser's stop
// command, and the orders of initialisation and destruction.
#include "player/player_ctrl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/trace/trace.h"
#include "player/tests/player_fixture.h"

namespace cam::player::test {
namespace {

TEST_F(PlayerTest, RegistersFindsLoadsAndUnregistersTheLibrary) {
    // Registration writes the records that the ClassRegistry below reads back.
    ASSERT_EQ(com::Loader::register_library(CAM_FLOWLINK_PATH), com::S_OK);
    com::ClassRegistry registry;
    // The versioned and version-independent ProgIDs must both lead to the same record, and that
    // record's progid is the versioned one either way.
    for (const char* name : {kAPlayerProgId, kAPlayerIndependentProgId}) {
        auto found = registry.find(name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->clsid, kAPlayerClsid);
        EXPECT_EQ(found->progid, kAPlayerProgId);
        EXPECT_EQ(found->threading_model, "Apartment");
        EXPECT_TRUE(found->control);
        // The same value appears below as the decimal text "131473" under MiscStatus\1.
        EXPECT_EQ(found->misc_status, 0x20191u);
        EXPECT_EQ(std::filesystem::path(found->library).filename(), "flowlink.so");
    }
    // The class's other records, as text.
    const std::string cls = com::clsid_key(kAPlayerClsid);
    // The registered library path goes into the ToolboxBitmap32 text, so the expected value is
    // built from it.
    const std::string library = registry.find(kAPlayerProgId)->library;
    // Each key is paired with the text of its unnamed value.
    const struct {
        std::string key, value;
    } texts[] = {
        {cls, "flowlink Class"},
        {com::progid_key(kAPlayerProgId), "flowlink Class"},
        {com::progid_key(kAPlayerIndependentProgId) + "\\CurVer", kAPlayerProgId},
        {cls + "\\VersionIndependentProgID", kAPlayerIndependentProgId},
        {cls + "\\MiscStatus", "0"},
        {cls + "\\MiscStatus\\1", "131473"},
        {cls + "\\ToolboxBitmap32", library + ", 101"},
        {cls + "\\TypeLib", kFlowlinkTypeLib.format()},
        {cls + "\\Version", "1.0"},
        {com::typelib_key(kFlowlinkTypeLib) + "\\1.0", "Flowlink 1.0 Type Library"},
    };
    for (const auto& t : texts) {
        settings::Key key;
        // ASSERT stops at the first missing key. The key name travels with the failure message.
        ASSERT_EQ(registry.store().open_key(t.key, key), settings::Status::ok) << t.key;
        std::string text;
        // The empty value name reads the key's default value.
        ASSERT_EQ(key.read_text("", text), settings::Status::ok) << t.key;
        EXPECT_EQ(text, t.value) << t.key;
    }
    // These keys only need to exist; no value under them is checked.
    for (const char* mark : {"\\Programmable", "\\Control", "\\Insertable"}) {
        settings::Key key;
        EXPECT_EQ(registry.store().open_key(cls + mark, key), settings::Status::ok) << mark;
    }
    {
        // The scope ends the loader before unregistering.
        com::Loader loader;
        ComPtr<com::IDispatch> made;
        ASSERT_EQ(loader.create(kAPlayerProgId, &made), com::S_OK) << loader.last_error();
        com::DispId id = 0;
        // The all-lowercase spelling must map to SetMulticastUrl's id, so name lookup ignores
        // case.
        EXPECT_EQ(made->GetIDsOfNames(u"setmulticasturl", &id), com::S_OK);
        EXPECT_EQ(id, kDispSetMulticastUrl);
        // Dropping the only reference first is what lets free_unused report one library freed.
        made = nullptr;
        EXPECT_EQ(loader.free_unused(), 1u);
    }
    ASSERT_EQ(com::Loader::unregister_library(CAM_FLOWLINK_PATH), com::S_OK);
    // After unregistering, neither ProgID may resolve.
    EXPECT_FALSE(registry.find(kAPlayerProgId));
    EXPECT_FALSE(registry.find(kAPlayerIndependentProgId));
}

TEST_F(PlayerTest, TypeLibraryHoldsThePlayStatesTheInterfacesAndTheClass) {
    const com::TypeLibDesc& lib = flowlink_type_library();
    EXPECT_EQ(lib.name, "FLOWLINKLib");
    EXPECT_EQ(lib.version(), "1.0");
    const com::TypeDesc& states = play_state_type();
    // There are six play states, and the last, at index 5, carries value 5.
    ASSERT_EQ(states.values.size(), 6u);
    EXPECT_EQ(states.values[5].name, "EMP_PS_REWIND");
    EXPECT_EQ(states.values[5].value, 5);
    // The class's default interface is the dual dispatch interface. The default source interface
    // is the events interface.
    EXPECT_EQ(player_class_type().impl_with(com::IMPLTYPEFLAG_FDEFAULT), &player_dispatch_type());
    EXPECT_EQ(player_class_type().impl_with(com::IMPLTYPEFLAG_FDEFAULT | com::IMPLTYPEFLAG_FSOURCE),
              &player_events_type());
    // PlayStateChanged must be found as a method, with a tPlayState first parameter.
    const com::FuncDesc* changed = player_events_type().find(kEventPlayStateChanged, com::InvokeKind::method);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->params.at(0).type_name, "tPlayState");
    EXPECT_EQ(player_dispatch_type().kind, com::TypeKind::dual);
}

// Every member by name, in order on one control without a window: what each put keeps (read
// back through its get), what it ignores, and the members that only answer.
TEST_F(PlayerTest, EveryMemberThroughTheDispatchInterface) {
    // No activation, so there is no window. The window-time rule where the camera zoom overrides
    // the digital zoom never runs here.
    load({}, false);
    // A 300-character camera name, which SetCameraName must still accept with S_OK.
    const std::u16string name300(300, u'n');
    // A numeric string of 202 digits. The table expects it to read back as 0, while "12abc" keeps
    // its leading 12.
    const std::u16string long_language = u"12" + std::u16string(200, u'3');
    // One row per put or call. Rows share the one control, so each row sees what the rows before
    // it left.
    const struct Case {
        std::u16string member;
        // Put sets a property. Call invokes a method with the arg, or with no argument when arg is
        // empty.
        enum { Put, Call } how;
        Variant arg;
        // The HRESULT the put or call must return. For example, maxSpeed with 40000 must return
        // DISP_E_OVERFLOW and keep 362.
        com::HRESULT hr;
        std::u16string read;  // member whose get is checked afterwards ("" none)
        // Text expected from the read member's get. For example, after ControlTarget
        // "nphControlCamera1" it must read "".
        std::string expect;
    } cases[] = {
        {u"URL", Case::Put, Variant(u"http://x/"), com::S_OK, u"URL", ""},
        {u"CameraUrl", Case::Put, Variant(u"http://x/"), com::S_OK, u"", ""},
        {u"TwoWay", Case::Put, Variant(u"Enable"), com::S_OK, u"TwoWay", ""},
        {u"DisplayMode", Case::Put, Variant(u""), com::S_OK, u"DisplayMode", "Normal"},
        {u"DisplayMode", Case::Put, Variant(u"enlarge"), com::S_OK, u"DisplayMode", "Normal"},
        {u"DisplayMode", Case::Put, Variant(u"Enlarge"), com::S_OK, u"DisplayMode", "Enlarge"},
        {u"DisplayMode", Case::Put, Variant(u"Normal"), com::S_OK, u"DisplayMode", "Normal"},
        {u"ConnectionMode", Case::Put, Variant(u"Static"), com::S_OK, u"ConnectionMode", "Static"},
        {u"ConnectionMode", Case::Put, Variant(u"Manual"), com::S_OK, u"ConnectionMode", "Static"},
        {u"ConnectionMode", Case::Put, Variant(u"Auto"), com::S_OK, u"ConnectionMode", "Auto"},
        {u"Mic", Case::Put, Variant(u"Disable"), com::S_OK, u"Mic", "Disable"},
        {u"Mic", Case::Put, Variant(u"Enable"), com::S_OK, u"Mic", "Enable"},
        {u"Mic", Case::Put, Variant(u"Disable"), com::S_OK, u"Mic", "Enable"},
        {u"DigitalZoom", Case::Put, Variant(u"Enable"), com::S_OK, u"DigitalZoom", "Enable"},
        {u"ControlZoom", Case::Put, Variant(u"enable"), com::S_OK, u"ControlZoom", "Disable"},
        {u"ControlZoom", Case::Put, Variant(u"Enable"), com::S_OK, u"ControlZoom", "Enable"},
        {u"ControlTarget", Case::Put, Variant(u"nphControlCamera"), com::S_OK, u"ControlTarget", "nphControlCamera"},
        {u"ControlTarget", Case::Put, Variant(u""), com::S_OK, u"ControlTarget", "nphControlCamera"},
        {u"ControlTarget", Case::Put, Variant(u"nphControlCamera1"), com::S_OK, u"ControlTarget", ""},
        {u"ControlTarget", Case::Put, Variant(u"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), com::S_OK,
         u"ControlTarget", ""},
        {u"Language", Case::Put, Variant(u"12abc"), com::S_OK, u"Language", "12"},
        {u"Language", Case::Put, Variant(u""), com::S_OK, u"Language", "12"},
        {u"Language", Case::Put, Variant(u"abc"), com::S_OK, u"Language", "0"},
        {u"Language", Case::Put, Variant(u"-3"), com::S_OK, u"Language", "-3"},
        {u"Language", Case::Put, Variant(long_language), com::S_OK, u"Language", "0"},
        {u"ClickAndCenter", Case::Put, Variant(u"None"), com::S_OK, u"ClickAndCenter", "None"},
        {u"ClickAndCenter", Case::Put, Variant(u"Emulate"), com::S_OK, u"ClickAndCenter", "Emulate"},
        {u"ClickAndCenter", Case::Put, Variant(u"Real"), com::S_OK, u"ClickAndCenter", "Real"},
        {u"ClickAndCenter", Case::Put, Variant(u"None"), com::S_OK, u"ClickAndCenter", "Real"},
        {u"minMag", Case::Put, Variant(int16_t(-7)), com::S_OK, u"minMag", "-7"},
        {u"maxMag", Case::Put, Variant(u"9000"), com::S_OK, u"maxMag", "9000"},
        {u"minSpeed", Case::Put, Variant(int16_t(0)), com::S_OK, u"minSpeed", "0"},
        {u"maxSpeed", Case::Put, Variant(int32_t(40000)), com::DISP_E_OVERFLOW, u"maxSpeed", "362"},
        {u"SetUrl", Case::Call, Variant(u"rtsp://127.0.0.1/a"), com::S_OK, u"", ""},
        {u"SetMulticastUrl", Case::Call, Variant(u"rtsp://127.0.0.1/b"), com::S_OK, u"", ""},
        {u"SetHttpUrl", Case::Call, Variant(u"http://127.0.0.1/c"), com::S_OK, u"", ""},
        {u"SetHttpUrl", Case::Call, Variant(u"http://127.0.0.1/d"), com::S_OK, u"", ""},
        {u"SetCameraName", Case::Call, Variant(name300), com::S_OK, u"", ""},
        {u"Pause", Case::Call, Variant(), com::S_OK, u"", ""},
        {u"Stop", Case::Call, Variant(), com::S_OK, u"", ""},
        {u"Play", Case::Call, Variant(), com::S_OK, u"", ""},
    };
    // Order matters because state carries over between rows. Mic goes Disable, then Enable, and a
    // later Disable still reads "Enable". ClickAndCenter likewise stays "Real" after "None".
    // ConnectionMode keeps "Static" when given "Manual". Language keeps 12 when given "".
    for (const Case& c : cases) {
        // Members repeat, so each failure is labelled with both the member and its argument.
        SCOPED_TRACE(com::to_utf8(c.member) + " " + c.arg.to_utf8());
        if (c.how == Case::Put) {
            EXPECT_EQ(put(c.member, c.arg), c.hr);
        } else {
            std::vector<Variant> args;
            // An empty Variant means the method takes no argument, as with Pause, Stop and Play.
            if (!c.arg.empty()) args.push_back(c.arg);
            EXPECT_EQ(call(c.member, args), c.hr);
        }
        // Rows with no read member check only the HRESULT.
        if (!c.read.empty()) {
            EXPECT_EQ(get_text(c.read), c.expect);
        }
    }
    // The camera zoom wins over the digital zoom only once the window initialises.
    EXPECT_EQ(get_text(u"DigitalZoom"), "Enable");
}

TEST_F(PlayerTest, TextPutsLogTheirPairsAndTheSwitchesTheirValue) {
    load({}, false);
    // Capture starts after load, so only the three puts below are compared.
    trace::Capture capture;
    put(u"Mic", Variant(u"Enable"));
    put(u"ClickAndCenter", Variant(u"Emulate"));
    // The numeric minMag put writes nothing: the exact list below has entries only for the two
    // text puts.
    put(u"minMag", Variant(int16_t(3)));
    // Each text put writes its name with "Put", then "name: value", then "Put End", each line
    // ending in a tab and a newline.
    const std::vector<std::string> expected = {"Mic Put\t\n", "Mic: Enable\t\n", "Mic Put End\t\n",
                                               "ClickAndCenter Put\t\n", "ClickAndCenter: Emulate\t\n",
                                               "ClickAndCenter Put End\t\n"};
    EXPECT_EQ(capture.texts(), expected);
}

TEST_F(PlayerTest, InitialisationEventsAndOrderOfWork) {
    // Capture begins before load, so the initialisation and destruction traces are both recorded.
    trace::Capture capture;
    // Both zooms are enabled and the control is activated, so the camera zoom's window-time
    // override applies.
    load({{"DigitalZoom", "Enable"}, {"ControlZoom", "Enable"}});
    // A second sink connected later hears the next event after the first one.
    std::vector<std::pair<int, com::test::Call>> log;
    // The second sink tags its calls 1 and writes them to the local log.
    auto second = com::make_object<com::test::Sink>(kIAPlayerEventsIid, &log, 1);
    ComPtr<com::IConnectionPoint> point;
    ASSERT_EQ(control_.as<com::IConnectionPointContainer>()->FindConnectionPoint(kIAPlayerEventsIid, &point),
              com::S_OK);
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(second->unknown(), &cookie), com::S_OK);
    // Each event the first sink hears is copied into log with tag 0, so log shows the order in
    // which the two sinks were reached.
    sink_->on_call = [&] { log.push_back({0, events_.back().second}); };
    point = nullptr;  // the point holds the control

    // Initialisation ended with DZoomMagChanged(1.0) then ModeChanged(0), as methods with the
    // user's default locale.
    ASSERT_GE(events_.size(), 2u);
    EXPECT_EQ(events_[0].second.id, kEventDZoomMagChanged);
    EXPECT_EQ(events_[0].second.args, std::vector<Variant>{Variant(1.0)});
    EXPECT_EQ(events_[1].second.id, kEventModeChanged);
    EXPECT_EQ(events_[1].second.args, std::vector<Variant>{Variant(int32_t(0))});
    EXPECT_EQ(events_[0].second.lcid, 0x0400u);
    EXPECT_EQ(events_[0].second.flags, com::DISPATCH_METHOD);
    // DigitalZoom was given "Enable" but reads "Disable", because ControlZoom's "Enable" overrides
    // it once the window initialises.
    EXPECT_EQ(get_text(u"DigitalZoom"), "Disable");

    // The snapshot button's id with notify code 0, which counts as a click.
    win::send_message(dialog_, win::WM_COMMAND, win::make_wparam(kIdSnapshot, 0), 0);
    win::send_message(dialog_, win::WM_COMMAND, win::make_wparam(kIdSnapshot, 1), 0);  // not a click
    // Only one click happened, heard first by the sink advised first (tag 0) and then by the
    // second (tag 1).
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].first, 0);
    EXPECT_EQ(log[1].first, 1);
    EXPECT_EQ(log[1].second.id, kEventSnapshotClicked);
    EXPECT_TRUE(log[1].second.args.empty());

    // Releasing here writes the destruction traces while capture is still recording.
    release();
    // The logged steps, in order, among everything else written.
    const std::vector<std::string> steps = {
        "Timer wnd: ", "Init metric) width: ", "Init) width: ", "Init) ClientSite", "Timer Start  ? ",
        "Timer Start***", "Init Done", "IE pointer release", "MicThread deleted", "SessinInfo deleted",
        "PlaybackEng deleted", "StrmEng deleted"};
    // The steps must appear in this order as prefixes of captured lines, with other lines in
    // between allowed. Example: if "Init Done" is never written, next stops at 6 and the failure
    // names that step.
    size_t next = 0;
    for (const std::string& text : capture.texts())
        if (next < steps.size() && text.rfind(steps[next], 0) == 0) ++next;
    EXPECT_EQ(next, steps.size()) << "missing from here on: " << (next < steps.size() ? steps[next] : "");
}

TEST_F(PlayerTest, PropertiesRoundTripThroughThePropertyBag) {
    // "minSpeed" is given unparsable text, and "URL" is given though Save does not write it.
    load({{"_cx", "9000"},
          {"_cy", "7000"},
          {"DisplayMode", "Enlarge"},
          {"Mic", "Enable"},
          {"ControlTarget", "nphControlCamera"},
          {"Language", "7"},
          {"ClickAndCenter", "Real"},
          {"maxMag", "1500"},
          {"minSpeed", "bad"},
          {"TwoWay", "Enable"},
          {"URL", "http://ignored/"}},
         false);
    auto saved = com::make_object<com::PropertyBag>();
    // Both flags are passed as true to Save.
    ASSERT_EQ(control_.as<com::IPersistPropertyBag>()->Save(saved.get(), true, true), com::S_OK);
    std::vector<std::string> names;
    for (const auto& [name, value] : saved->entries()) names.push_back(com::to_utf8(name));
    // The saved order is fixed and covers members not given as PARAMs, such as ConnectionMode and
    // maxSpeed, but not URL.
    const std::vector<std::string> order = {"_cx",         "_cy",      "DisplayMode",    "ConnectionMode",
                                            "Mic",         "DigitalZoom", "ControlTarget", "Language",
                                            "ClickAndCenter", "ControlZoom", "minMag",     "maxMag",
                                            "minSpeed",    "maxSpeed", "TwoWay"};
    EXPECT_EQ(names, order);
    // Reads one saved entry as text; a missing entry fails the test.
    auto value = [&](std::u16string_view name) {
        Variant v;
        EXPECT_EQ(saved->Read(name, &v), com::S_OK);
        return v.to_utf8();
    };
    EXPECT_EQ(value(u"_cx"), "9000");
    EXPECT_EQ(value(u"DisplayMode"), "Enlarge");
    EXPECT_EQ(value(u"Mic"), "Enable");
    // DigitalZoom was not given, so it saves its default.
    EXPECT_EQ(value(u"DigitalZoom"), "Disable");
    EXPECT_EQ(value(u"ControlTarget"), "nphControlCamera");
    EXPECT_EQ(value(u"Language"), "7");
    EXPECT_EQ(value(u"ClickAndCenter"), "Real");
    EXPECT_EQ(value(u"maxMag"), "1500");
    EXPECT_EQ(value(u"minSpeed"), "5");  // the refused value left the default
    // TwoWay was loaded as "Enable" yet saves as empty text.
    EXPECT_EQ(value(u"TwoWay"), "");

    // A second control loaded from what the first saved saves the same.
    auto second = create();
    ASSERT_EQ(second.as<com::IPersistPropertyBag>()->Load(saved.get()), com::S_OK);
    auto again = com::make_object<com::PropertyBag>();
    ASSERT_EQ(second.as<com::IPersistPropertyBag>()->Save(again.get(), true, true), com::S_OK);
    // Names, order and values must all match, so loading saved values must not change any of them.
    EXPECT_EQ(again->entries(), saved->entries());
}

TEST_F(PlayerTest, SafeForScriptingOnlyOnceTheContainerSaysSo) {
    load({}, false);
    auto safety = control_.as<com::IObjectSafety>();
    ASSERT_TRUE(safety);
    uint32_t supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(kIAPlayerIid, &supported, &enabled), com::S_OK);
    // Supported is 3 for the control's own interface.
    EXPECT_EQ(supported, 3u);
    // Nothing is enabled until the container sets it.
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(com::IDispatch::iid, 3, 1), com::S_OK);
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(com::IDispatch::iid, &supported, &enabled), com::S_OK);
    EXPECT_EQ(enabled, 1u);
    // Bit 4 lies outside the supported 3, so the request fails with E_FAIL.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(com::IDispatch::iid, 4, 4), com::E_FAIL);
    const com::Guid unknown = com::make_guid("{11111111-2222-3333-4444-555555555555}");
    // An interface the control does not know is refused by both Get and Set with E_NOINTERFACE.
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(unknown, &supported, &enabled), com::E_NOINTERFACE);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(unknown, 1, 1), com::E_NOINTERFACE);
}

// Play and Pause answer S_FALSE when the engine refuses; the browser's stop command stops the
// session for good.
TEST_F(PlayerTest, PlayPauseAndTheBrowsersStop) {
    load({});
    // After this the engine is in state 3.
    start_playing();
    EXPECT_EQ(call(u"Play"), com::S_FALSE);  // playing already
    // Pause moves the engine from 3 to 4.
    EXPECT_EQ(call(u"Pause"), com::S_OK);
    EXPECT_EQ(call(u"Pause"), com::S_FALSE);  // paused already
    // Play is accepted from 4 and returns to 3.
    EXPECT_EQ(call(u"Play"), com::S_OK);
    auto target = control_.as<com::IOleCommandTarget>();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->Exec(nullptr, 22, 0, nullptr, nullptr), com::S_OK);  // another command: nothing
    // A tick gives any queued work a chance to run before checking that Close was not asked for.
    tick();
    EXPECT_FALSE(parts_.called("Close"));
    // An arbitrary command group; the stop command is honoured under it all the same.
    const com::Guid group = com::make_guid("{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(target->Exec(&group, com::OLECMDID_STOP, 0, nullptr, nullptr), com::S_OK);
    // Close reaches the engine only as the clock advances, so the test ticks until it appears.
    ASSERT_TRUE(tick_until([&] { return parts_.called("Close"); }));
    ASSERT_TRUE(tick_until([&] { return !win::is_window_visible(item(kIdSpeaker)); }));
    // Cleared so that any engine built from now on can be seen.
    parts_.engine_made = false;
    // Play still answers S_OK after the stop.
    EXPECT_EQ(call(u"Play"), com::S_OK);
    // Twenty ticks, or 2 s of manual clock, without a new engine show that the session stays
    // stopped.
    for (int i = 0; i < 20; ++i) tick();
    EXPECT_FALSE(parts_.engine_made);
}

}  // namespace
}  // namespace cam::player::test
