// Dispatch tables, type descriptions, connection points and property persistence, in process.
#include <gtest/gtest.h>

#include <array>

#include "platform/com/com.h"
#include "platform/com/tests/fixture.h"

namespace cam::com {
namespace {

using test::Call;
using test::Sink;

// Identifiers private to these tests: the player's dual interface, its event interface and its
// class. FindConnectionPoint is later asked for kIid to show that an interface which is not a
// source gets refused.
constexpr Guid kIid = make_guid("{5E1A0000-0000-0000-0000-000000000001}");
constexpr Guid kEvents = make_guid("{5E1A0000-0000-0000-0000-000000000002}");
constexpr Guid kClsid = make_guid("{5E1A0000-0000-0000-0000-000000000003}");

// Travels through dispatch as a 32-bit integer, as the type description test checks for member 3.
enum class Mode : int32_t { normal = 0, enlarge = 1 };

// A small player-like object behind a dual interface: text, 16-bit and enumeration properties,
// a read-only one, methods.
struct IPlayer : IDispatch {
    // The id the object answers for IPlayer; the first test checks that it yields the same pointer
    // as IDispatch.
    static constexpr Guid iid = kIid;
    using Base = IDispatch;
    virtual HRESULT get_Name(Bstr* v) = 0;
    virtual HRESULT put_Name(const Bstr& v) = 0;
    virtual HRESULT get_minMag(int16_t* v) = 0;
    virtual HRESULT put_minMag(int16_t v) = 0;
    virtual HRESULT get_Mode(Mode* v) = 0;
    virtual HRESULT put_Mode(Mode v) = 0;
    virtual HRESULT get_Version(int32_t* v) = 0;
    virtual HRESULT Play() = 0;
    virtual HRESULT Join(const Bstr& text, int32_t n, Bstr* out) = 0;
};

// Combines the dispatch table below, one connection point and property-bag persistence. The bases
// reach this object's data through the hooks defined here (dispatch_table, property_map, class_id,
// property_dispatch, himetric_extent, connection_points, on_properties_loaded).
class Player final : public Object<Player, DispatchImpl<Player, IPlayer>, ConnectionPointContainerImpl<Player>,
                                   PersistPropertyBagImpl<Player>> {
public:
    // The connection point is given its owner and the event interface it serves; Advise accepts
    // only sinks that answer kEvents.
    Player() : events_(this, kEvents) {}

    static const DispatchTable<IPlayer>& dispatch_table() {
        using namespace dispatch;
        // One entry per accessor: a property's getter and putter share a dispatch id, so Invoke
        // picks between them by its flags. Version has no putter and so is read-only. Join's
        // parameter names feed the type description, and the nine entries become the nine
        // functions the description test counts.
        static const DispatchTable<IPlayer> table{kIid, "IPlayer", "Player", {
            getter<&IPlayer::get_Name>("Name", 1),
            putter<&IPlayer::put_Name>("Name", 1),
            getter<&IPlayer::get_minMag>("minMag", 18),
            putter<&IPlayer::put_minMag>("minMag", 18),
            getter<&IPlayer::get_Mode>("Mode", 3),
            putter<&IPlayer::put_Mode>("Mode", 3),
            getter<&IPlayer::get_Version>("Version", 4),
            method<&IPlayer::Play>("Play", 5),
            method<&IPlayer::Join>("Join", 6, {"text", "n"}),
        }};
        return table;
    }
    static const PropertyMap& property_map() {
        // Load and Save walk these entries in this order: the extent's two halves first, then each
        // named property by dispatch id. So the saved bag lists _cx, _cy, minMag, Name, Mode, and
        // bag names are matched against these ignoring case.
        static const PropertyMap map{PropertyMap::extent_x(), PropertyMap::extent_y(), PropertyMap::property("minMag", 18),
                                     PropertyMap::property("Name", 1), PropertyMap::property("Mode", 3)};
        return map;
    }
    static const Guid& class_id() { return kClsid; }
    // Persistence reads and writes properties through this dispatch interface. So a PARAM goes
    // through the same put and conversions as a script assignment, and a refused put only skips
    // that entry.
    IDispatch* property_dispatch() { return this; }
    // Returned by reference, so loading _cx or _cy writes straight into extent and leaves the
    // other half as it was when absent.
    gfx::Size& himetric_extent() { return extent; }
    std::array<ConnectionPoint*, 1> connection_points() { return {&events_}; }
    // Called after a load; the persistence test expects one call per Load.
    void on_properties_loaded() { ++loads; }

    HRESULT get_Name(Bstr* v) override { return *v = name, S_OK; }
    HRESULT put_Name(const Bstr& v) override { return name = v, S_OK; }
    HRESULT get_minMag(int16_t* v) override { return *v = min_mag, S_OK; }
    HRESULT put_minMag(int16_t v) override { return min_mag = v, S_OK; }
    HRESULT get_Mode(Mode* v) override { return *v = mode, S_OK; }
    HRESULT put_Mode(Mode v) override { return mode = v, S_OK; }
    HRESULT get_Version(int32_t* v) override { return *v = 7, S_OK; }
    // Counts every call, then returns S_OK the first time (also setting playing) and S_FALSE while
    // already playing. The test shows Invoke hands this result back unchanged.
    HRESULT Play() override { return ++plays, playing ? S_FALSE : (playing = true, S_OK); }
    HRESULT Join(const Bstr& text, int32_t n, Bstr* out) override {
        // The text followed by n in decimal, e.g. "cam" and 42 give "cam42".
        return *out = text + to_wide(std::to_string(n)), S_OK;
    }

    ConnectionPoint events_;
    Bstr name;
    int16_t min_mag = 100;
    Mode mode = Mode::normal;
    bool playing = false;
    int plays = 0, loads = 0;
    // A default extent that Load changes only where the bag has _cx or _cy.
    gfx::Size extent{7938, 11906};
};

// Invoke with the default locale; the arguments go by value so a braced list can be passed
// directly.
HRESULT call(IDispatch* d, DispId id, uint16_t flags, std::vector<Variant> args, Variant* result = nullptr) {
    return d->Invoke(id, LOCALE_USER_DEFAULT, flags, args, result);
}

TEST(ComDispatch, NamesResolveIgnoringCaseAndInvokeConvertsArguments) {
    ComPtr<Player> p = make_object<Player>();
    ASSERT_TRUE(p.as<IPlayer>());  // the dual interface answers its own id and IDispatch's
    EXPECT_EQ(static_cast<void*>(p.as<IPlayer>().get()), static_cast<void*>(p.as<IDispatch>().get()));
    // The three spellings differ only in case, and all must resolve to 18.
    for (const char16_t* name : {u"minMag", u"MINMAG", u"minmag"}) {
        DispId id = 0;
        EXPECT_EQ(p->GetIDsOfNames(name, &id), S_OK);
        EXPECT_EQ(id, 18);
    }
    DispId id = 0;
    EXPECT_EQ(p->GetIDsOfNames(u"minMagnitude", &id), DISP_E_UNKNOWNNAME);
    // A failed lookup also writes DISPID_UNKNOWN over the caller's 0.
    EXPECT_EQ(id, DISPID_UNKNOWN);

    // A put converts text as a script assignment would; a get returns the stored type.
    Variant v;
    // The text "4200" is converted to the putter's 16-bit type, within -32768..32767.
    EXPECT_EQ(call(p.get(), 18, DISPATCH_PROPERTYPUT, {Variant(u"4200")}), S_OK);
    EXPECT_EQ(call(p.get(), 18, DISPATCH_PROPERTYGET, {}, &v), S_OK);
    EXPECT_EQ(v, Variant(int16_t(4200)));
    // A 16-bit value is widened to the enumeration's 32-bit type; 1 is Mode::enlarge.
    EXPECT_EQ(call(p.get(), 3, DISPATCH_PROPERTYPUT, {Variant(int16_t(1))}), S_OK);
    EXPECT_EQ(p->mode, Mode::enlarge);
    // Combined method and get flags, as script callers send them, still select the getter, and the
    // enumeration comes back as a 32-bit integer.
    EXPECT_EQ(call(p.get(), 3, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &v), S_OK);
    EXPECT_EQ(v, Variant(int32_t(1)));

    // Methods: positional arguments in order, the member's own result passed through.
    EXPECT_EQ(call(p.get(), 6, DISPATCH_METHOD, {Variant(u"cam"), Variant(u"42")}, &v), S_OK);
    // Join's second argument was the text "42", converted to int32_t 42 before the call.
    EXPECT_EQ(v, Variant(u"cam42"));
    EXPECT_EQ(call(p.get(), 5, DISPATCH_METHOD, {}), S_OK);
    // The second Play returns S_FALSE since playing is already set; passing a result Variant does
    // not change that.
    EXPECT_EQ(call(p.get(), 5, DISPATCH_METHOD, {}, &v), S_FALSE);
    EXPECT_EQ(p->plays, 2);

    // Failures leave the object as it was.
    struct Bad {
        DispId id;
        uint16_t flags;
        std::vector<Variant> args;
        HRESULT hr;
    } bad[] = {
        {18, DISPATCH_PROPERTYPUT, {Variant(u"40000")}, DISP_E_OVERFLOW},
        {18, DISPATCH_PROPERTYPUT, {Variant(u"many")}, DISP_E_TYPEMISMATCH},
        {18, DISPATCH_PROPERTYPUT, {}, DISP_E_BADPARAMCOUNT},
        {6, DISPATCH_METHOD, {Variant(u"only one")}, DISP_E_BADPARAMCOUNT},
        {4, DISPATCH_PROPERTYPUT, {Variant(int32_t(8))}, DISP_E_MEMBERNOTFOUND},  // read-only
        {5, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},                      // a method is no property
        {99, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},
    };
    // Each case must fail before the member runs. 40000 overflows int16_t and "many" is no number.
    // A put without its value, or Join with one of two arguments, has the wrong count. Version (4)
    // has no putter, Play (5) has no getter, and 99 is not in the table.
    for (const Bad& b : bad) {
        EXPECT_EQ(call(p.get(), b.id, b.flags, b.args), b.hr) << b.id;
    }
    // Still the value of the earlier put, and Play was not reached again, so no failing case
    // changed state.
    EXPECT_EQ(p->min_mag, 4200);
    EXPECT_EQ(p->plays, 2);

    // invoke_by_name resolves the name first, ignoring case, then invokes; Version always reports
    // 7.
    EXPECT_EQ(invoke_by_name(p.get(), u"version", DISPATCH_PROPERTYGET, {}, &v), S_OK);
    EXPECT_EQ(v, Variant(int32_t(7)));
}

TEST(ComDispatch, TheTableDescribesItsMembers) {
    ComPtr<Player> p = make_object<Player>();
    ComPtr<ITypeInfo> info;
    // The description comes from the dispatch table. Its nine functions are the nine entries, with
    // a property's getter and putter counted separately.
    ASSERT_EQ(p->GetTypeInfo(&info), S_OK);
    const TypeDesc* type = nullptr;
    ASSERT_EQ(info->GetTypeDesc(&type), S_OK);
    EXPECT_EQ(type->guid, kIid);
    ASSERT_EQ(type->funcs.size(), 9u);

    // find looks a function up by dispatch id and invoke kind, since one id can have both a getter
    // and a putter.
    const FuncDesc* join = type->find(6, InvokeKind::method);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->name, "Join");
    ASSERT_EQ(join->params.size(), 2u);
    EXPECT_EQ(join->params[0].name, "text");
    // Parameter and result types follow the C++ signature: Bstr gives VT_BSTR, int32_t gives
    // VT_I4, and the Bstr* out-parameter becomes the result.
    EXPECT_EQ(join->params[0].type, VT_BSTR);
    EXPECT_EQ(join->params[1].type, VT_I4);
    EXPECT_EQ(join->result, VT_BSTR);

    const FuncDesc* put = type->find(18, InvokeKind::propput);
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(put->params.size(), 1u);
    // The putter's value is its single parameter; the getter's pointer becomes its result.
    EXPECT_EQ(put->params[0].type, VT_I2);
    EXPECT_EQ(type->find(18, InvokeKind::propget)->result, VT_I2);
    EXPECT_EQ(type->find(3, InvokeKind::propget)->result, VT_I4);  // an enumeration travels as VT_I4
}

// A control whose type library declares members but whose dispatch table is empty.
class Silent final : public Object<Silent, DispatchImpl<Silent>> {
public:
    static const DispatchTable<Silent>& dispatch_table() {
        // An empty table of kind dispatch: Invoke and GetIDsOfNames on the object find nothing.
        static const DispatchTable<Silent> table{kIid, "_DSilent", "", {}, TypeKind::dispatch};
        return table;
    }
    // GetTypeInfo returns this description, as the lookup of aboutbox below shows. So the type
    // lists three members the object never serves.
    static const TypeDesc& dispatch_type() {
        static const TypeDesc type{.guid = kIid,
                                   .kind = TypeKind::dispatch,
                                   .name = "_DSilent",
                                   .funcs = {{"ReadyState", -525, InvokeKind::propget, {}, VT_I4},
                                             {"ImagePath", 2, InvokeKind::propput, {{"value", VT_BSTR, {}}}, VT_EMPTY},
                                             {"AboutBox", -552, InvokeKind::method, {}, VT_EMPTY}}};
        return type;
    }
};

TEST(ComDispatch, AnEmptyTableServesNothingThoughTheTypeDeclaresMembers) {
    ComPtr<Silent> s = make_object<Silent>();
    DispId id = 0;
    // Names resolve only against the table, not against the declared type.
    EXPECT_EQ(s->GetIDsOfNames(u"ImagePath", &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(s->GetIDsOfNames(u"AboutBox", &id), DISP_E_UNKNOWNNAME);
    Variant v;
    EXPECT_EQ(call(s.get(), 2, DISPATCH_PROPERTYPUT, {Variant(u"x")}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(call(s.get(), -525, DISPATCH_PROPERTYGET, {}, &v), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(call(s.get(), -552, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(s->GetTypeInfo(&info), S_OK);
    // The type info resolves names on its own, ignoring case, so a host can see a member that
    // Invoke refuses.
    EXPECT_EQ(info->GetIDsOfNames(u"aboutbox", &id), S_OK);  // declared, just not served
    EXPECT_EQ(id, -552);
}

TEST(ComEvents, SinksHearEventsInConnectionOrder) {
    ComPtr<Player> p = make_object<Player>();
    ComPtr<IConnectionPoint> cp;
    // The container offers a point only for the event interface; asking with the dual interface's
    // id fails.
    EXPECT_EQ(p->FindConnectionPoint(kIid, &cp), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(p->FindConnectionPoint(kEvents, &cp), S_OK);
    Guid iid;
    cp->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, kEvents);

    std::vector<std::pair<int, Call>> log;
    ComPtr<Sink> a = make_object<Sink>(kEvents, &log, 1);
    ComPtr<Sink> b = make_object<Sink>(kEvents, &log, 2);
    ComPtr<Sink> c = make_object<Sink>(kEvents, &log, 3);
    ComPtr<Sink> stranger = make_object<Sink>(kIid, &log, 4);
    // cs starts at 7 to show that a refused Advise zeroes the cookie.
    uint32_t ca = 0, cb = 0, cc = 0, cs = 7;
    // Advised in the order c, a, b, which is the order the log must show, not creation order.
    ASSERT_EQ(cp->Advise(c.get(), &cc), S_OK);
    ASSERT_EQ(cp->Advise(a.get(), &ca), S_OK);
    ASSERT_EQ(cp->Advise(b.get(), &cb), S_OK);
    // stranger answers only kIid, not the event interface, so it is refused.
    EXPECT_EQ(cp->Advise(stranger.get(), &cs), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cs, 0u);
    EXPECT_NE(ca, 0u);
    EXPECT_NE(ca, cb);

    p->events_.fire(7, {Variant(int32_t(10)), Variant(int32_t(20))});
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].first, 3);
    EXPECT_EQ(log[1].first, 1);
    EXPECT_EQ(log[2].first, 2);
    EXPECT_EQ(log[0].second.id, 7);
    // Events carry LOCALE_USER_DEFAULT (0x0400) and the method flag.
    EXPECT_EQ(log[0].second.lcid, 0x0400u);
    EXPECT_EQ(log[0].second.flags, DISPATCH_METHOD);
    EXPECT_EQ(log[2].second.args, (std::vector<Variant>{Variant(int32_t(10)), Variant(int32_t(20))}));

    // A sink that disconnects another from inside its handler does not disturb this round;
    // the next round goes without it.
    log.clear();
    // c is called first in each round, and in the next round it removes a while a is still
    // connected.
    c->on_call = [&] { cp->Unadvise(ca); };
    p->events_.fire(8, {Variant(1.0)});
    // a is still called in this round, so a round works on the connections as they stood when it
    // began.
    EXPECT_EQ(log.size(), 3u);
    log.clear();
    p->events_.fire(8, {Variant(2.0)});
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].first, 3);
    EXPECT_EQ(log[1].first, 2);
    c->on_call = nullptr;

    // a's cookie is already gone, and 0 is no cookie.
    EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(cb), S_OK);
    EXPECT_EQ(cp->Unadvise(cc), S_OK);
    log.clear();
    // With every sink removed, firing reaches nobody and does not fail.
    p->events_.fire(9);
    EXPECT_TRUE(log.empty());
}

TEST(ComEvents, TheConnectionPointHoldsItsOwner) {
    ComPtr<IConnectionPoint> cp;
    {
        ComPtr<Player> p = make_object<Player>();
        // Once p leaves the scope, only cp holds the player.
        p->FindConnectionPoint(kEvents, &cp);
    }
    // The player lives on through its connection point and still answers for it.
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
    ComPtr<IConnectionPoint> again;
    EXPECT_EQ(back->FindConnectionPoint(kEvents, &again), S_OK);
    // The container gives back the same point, so it is the same player.
    EXPECT_EQ(again.get(), cp.get());
}

TEST(ComPersist, APropertyBagTellsAbsentFromEmpty) {
    ComPtr<PropertyBag> bag = make_object<PropertyBag>();
    // add returns whether the name was new; the value stays text until read.
    EXPECT_TRUE(bag->add("ImagePath", "/nphMotionJpeg?Resolution=640x480"));
    EXPECT_TRUE(bag->add("RangeMode", ""));
    EXPECT_TRUE(bag->add("ImageWidth", "640"));
    // Duplicate names are found ignoring case, and the earlier value is kept.
    EXPECT_FALSE(bag->add("imagewidth", "320"));  // the first PARAM of a name counts

    Variant v;
    EXPECT_EQ(bag->Read(u"RangeMode", &v), S_OK);  // present and empty
    EXPECT_EQ(v, Variant(u""));
    Variant untouched(u"keep");
    // An absent name returns E_INVALIDARG and leaves the Variant untouched, unlike a present empty
    // one.
    EXPECT_EQ(bag->Read(u"ControlTarget", &untouched), E_INVALIDARG);  // absent
    EXPECT_EQ(untouched, Variant(u"keep"));

    // Names ignore case; the caller's type asks for a conversion.
    Variant width(int16_t(0));
    // The Variant's incoming type (VT_I2) selects the conversion, so "640" becomes int16_t 640.
    EXPECT_EQ(bag->Read(u"IMAGEWIDTH", &width), S_OK);
    EXPECT_EQ(width, Variant(int16_t(640)));
    Variant number(int16_t(0));
    // Text that is no number fails the conversion.
    EXPECT_EQ(bag->Read(u"ImagePath", &number), DISP_E_TYPEMISMATCH);

    // read_property reads with a requested type and returns nullopt when the name is absent.
    EXPECT_EQ(read_property(bag.get(), u"ImageWidth", VT_I4), Variant(int32_t(640)));
    EXPECT_EQ(read_property(bag.get(), u"ImageHeight", VT_I4), std::nullopt);
    EXPECT_EQ(read_property(bag.get(), u"RangeMode", VT_BSTR), Variant(u""));
}

TEST(ComPersist, ThePropertyMapLoadsThroughPutsAndSavesThroughGets) {
    ComPtr<Player> p = make_object<Player>();
    ComPtr<PropertyBag> page = make_object<PropertyBag>();
    // Only _cx is given, so the width changes and the height stays.
    page->add("_cx", "8467");
    page->add("minMag", "banana");  // refused by the put: skipped, the rest still loads
    page->add("Name", "");
    // The lower-case name still matches the map's Mode.
    page->add("mode", "1");
    p->name = u"before";

    ComPtr<IPersistPropertyBag> persist = p.as<IPersistPropertyBag>();
    ASSERT_TRUE(persist);
    // Load still succeeds though one entry is refused.
    ASSERT_EQ(persist->Load(page.get()), S_OK);
    EXPECT_EQ(p->extent, (gfx::Size{8467, 11906}));  // `_cy` absent: height kept
    EXPECT_EQ(p->min_mag, 100);
    EXPECT_EQ(p->name, u"");  // present and empty reaches the put
    EXPECT_EQ(p->mode, Mode::enlarge);
    EXPECT_EQ(p->loads, 1);

    ComPtr<PropertyBag> saved = make_object<PropertyBag>();
    ASSERT_EQ(persist->Save(saved.get(), true, true), S_OK);
    std::vector<std::pair<Bstr, Variant>> expected = {
        {u"_cx", Variant(uint32_t(8467))}, {u"_cy", Variant(uint32_t(11906))}, {u"minMag", Variant(int16_t(100))},
        {u"Name", Variant(u"")},           {u"Mode", Variant(int32_t(1))},
    };
    // The extent goes out as unsigned 32-bit, minMag as its 16-bit type, Mode as a 32-bit integer,
    // all in property map order.
    EXPECT_EQ(saved->entries(), expected);

    // What was saved loads back into a new object.
    ComPtr<Player> q = make_object<Player>();
    // Cleared so that both halves must come from the saved bag.
    q->extent = {};
    ASSERT_EQ(q.as<IPersistPropertyBag>()->Load(saved.get()), S_OK);
    EXPECT_EQ(q->extent, (gfx::Size{8467, 11906}));
    EXPECT_EQ(q->mode, Mode::enlarge);

    Guid clsid;
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kClsid);
}

// The always-safe form (the standard form is exercised through the test control).
class Safe final : public Object<Safe, DispatchImpl<Safe>, ObjectSafetyImpl<Safe, SafetyForm::always_safe>> {
public:
    static const DispatchTable<Safe>& dispatch_table() {
        // An empty dispatch table; the class only exposes the always-safe ObjectSafetyImpl.
        static const DispatchTable<Safe> table{kIid, "_DSafe", "", {}, TypeKind::dispatch};
        return table;
    }
};

TEST(ComSafety, TheAlwaysSafeFormAcceptsOnlyRequestsToBeSafe) {
    ComPtr<IObjectSafety> safety = make_object<Safe>().as<IObjectSafety>();
    ASSERT_TRUE(safety);
    struct Case {
        Guid iid;
        uint32_t mask, enabled;
        HRESULT hr;
    } cases[] = {
        {IDispatch::iid, 3, 3, S_OK},
        {IDispatch::iid, 1, 1, S_OK},
        {IDispatch::iid, 2, 3, S_OK},
        {IDispatch::iid, 0, 0, S_OK},
        {IDispatch::iid, 3, 1, E_FAIL},  // asks for "data" to be off
        {IDispatch::iid, 4, 4, E_FAIL},  // a bit beyond the two
        {IDispatch::iid, 5, 5, E_FAIL},
        {IPersistPropertyBag::iid, 1, 1, E_NOINTERFACE},
    };
    // Bits 1 and 2 are the only ones supported. The request passes when every mask bit is among
    // them and set in enabled, whatever enabled holds outside the mask. So 2/3 passes, 3/1 fails
    // since bit 2 is asked off, and 4/4 and 5/5 fail on bit 4. 0/0 asks for nothing, and an
    // interface the object lacks gets E_NOINTERFACE.
    for (const Case& c : cases) {
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(c.iid, c.mask, c.enabled), c.hr) << c.mask << "/" << c.enabled;
    }
    uint32_t supported = 0, enabled = 0;
    // In this form both supported bits report enabled, even for IUnknown.
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IUnknown::iid, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 3u);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IPersistPropertyBag::iid, &supported, &enabled), E_NOINTERFACE);
}

}  // namespace
}  // namespace cam::com
