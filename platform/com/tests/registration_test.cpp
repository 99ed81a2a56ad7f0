// Registration records, lookup and loading of a control library through them.
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/testctl/testctl.h"
#include "platform/com/tests/fixture.h"

namespace cam::com {
namespace {

namespace tc = testctl;
using settings::Key;
using settings::Status;

// Returns distinct markers for a missing key and a missing value, so a failed expectation shows
// which was absent. An empty name reads the key's default value.
std::string text_at(const settings::Store& store, const std::string& path, const std::string& name = "") {
    Key k;
    std::string text;
    if (store.open_key(path, k) != Status::ok) return "<no key>";
    if (k.read_text(name, text) != Status::ok) return "<no value>";
    return text;
}

bool has_key(const settings::Store& store, const std::string& path) {
    Key k;
    return store.open_key(path, k) == Status::ok;
}

TEST(ComRegistration, RegisterLookUpCreateAndUnregister) {
    test::TempConfig config;
    settings::Store store = config.store();
    // The canonical path is used because the InprocServer32 record must equal it exactly.
    const std::string lib = std::filesystem::canonical(CAM_TESTCTL_PATH).string();

    ASSERT_EQ(Loader::register_library(lib), S_OK);

    // The records of the control class.
    const std::string clsid = tc::kControlClsid.format();
    const std::string key = "Software\\Classes\\CLSID\\" + clsid;
    EXPECT_EQ(text_at(store, key), "camtest TestCtl Class");
    EXPECT_EQ(text_at(store, key + "\\ProgID"), "camtest.TestCtl.1");
    EXPECT_EQ(text_at(store, key + "\\VersionIndependentProgID"), "camtest.TestCtl");
    EXPECT_EQ(text_at(store, key + "\\InprocServer32"), lib);
    EXPECT_EQ(text_at(store, key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    // These marker keys are checked only for existence, not for any value.
    for (const char* mark : {"Control", "Insertable", "Programmable"}) {
        EXPECT_TRUE(has_key(store, key + "\\" + mark)) << mark;
    }
    EXPECT_EQ(text_at(store, key + "\\MiscStatus"), "0");
    EXPECT_EQ(text_at(store, key + "\\MiscStatus\\1"), "131473");
    EXPECT_EQ(text_at(store, key + "\\ToolboxBitmap32"), lib + ", 101");
    EXPECT_EQ(text_at(store, key + "\\TypeLib"), tc::kTypeLib.format());
    EXPECT_EQ(text_at(store, key + "\\Version"), "1.0");
    EXPECT_EQ(text_at(store, "Software\\Classes\\camtest.TestCtl.1"), "camtest TestCtl Class");
    EXPECT_EQ(text_at(store, "Software\\Classes\\camtest.TestCtl.1\\CLSID"), clsid);
    EXPECT_EQ(text_at(store, "Software\\Classes\\camtest.TestCtl\\CLSID"), clsid);
    EXPECT_EQ(text_at(store, "Software\\Classes\\camtest.TestCtl\\CurVer"), "camtest.TestCtl.1");
    // The plain class carries no control marks.
    const std::string helper = "Software\\Classes\\CLSID\\" + tc::kHelperClsid.format();
    EXPECT_EQ(text_at(store, helper + "\\InprocServer32"), lib);
    EXPECT_FALSE(has_key(store, helper + "\\Control"));

    // Lookup by every name a page may use.
    ClassRegistry registry(store);
    // Names tried: the versioned ProgID, the version-independent one in other case, the braced
    // CLSID, and "clsid:" followed by the 36 characters inside the braces. Each resolves to the
    // same record, which reports the versioned ProgID.
    for (const std::string& name : {std::string("camtest.TestCtl.1"), std::string("CAMTEST.TESTCTL"), clsid,
                                    "clsid:" + clsid.substr(1, 36)}) {
        auto loc = registry.find(name);
        ASSERT_TRUE(loc) << name;
        EXPECT_EQ(loc->clsid, tc::kControlClsid);
        EXPECT_EQ(loc->library, lib);
        EXPECT_EQ(loc->progid, "camtest.TestCtl.1");
        EXPECT_EQ(loc->threading_model, "Apartment");
        EXPECT_TRUE(loc->control);
        EXPECT_EQ(loc->misc_status, tc::kMiscStatus);
    }
    EXPECT_FALSE(registry.find("camtest.Nothing.1"));
    // Text shaped like a path is not found.
    EXPECT_FALSE(registry.find("..\\..\\etc"));

    // Create instances through the library, and let it go once they are gone.
    {
        // Two classes from one library give a loaded count of 1, so the library is loaded once.
        Loader loader(registry);
        ComPtr<IDispatch> control, adder;
        ASSERT_EQ(loader.create("camtest.TestCtl", &control), S_OK) << loader.last_error();
        ASSERT_EQ(loader.create(tc::kHelperProgId, &adder), S_OK) << loader.last_error();
        EXPECT_EQ(loader.loaded_count(), 1u);
        Variant sum;
        EXPECT_EQ(invoke_by_name(adder.get(), u"add", DISPATCH_METHOD, std::vector<Variant>{Variant(2), Variant(40)}, &sum), S_OK);
        EXPECT_EQ(sum, Variant(int32_t(42)));
        EXPECT_TRUE(control.as<IOleObject>());

        // A factory held, or a server lock, keeps the library loaded too.
        ComPtr<IClassFactory> factory;
        // A held factory keeps the library loaded after both objects are gone. A LockServer(true)
        // still does after that factory is released. Only after the lock is taken off and the
        // second factory dropped does free_unused unload it.
        ASSERT_EQ(loader.get_class_object(tc::kControlProgId, &factory), S_OK);
        control = nullptr;
        adder = nullptr;
        EXPECT_EQ(loader.free_unused(), 0u);
        factory->LockServer(true);
        factory = nullptr;
        EXPECT_EQ(loader.free_unused(), 0u);
        ASSERT_EQ(loader.get_class_object(tc::kControlProgId, &factory), S_OK);
        factory->LockServer(false);
        factory = nullptr;
        EXPECT_EQ(loader.free_unused(), 1u);
        EXPECT_EQ(loader.loaded_count(), 0u);
    }

    // Unregistering removes the class keys and both ProgIDs. Lookup and creation then fail with
    // REGDB_E_CLASSNOTREG.
    ASSERT_EQ(Loader::unregister_library(lib), S_OK);
    EXPECT_FALSE(has_key(store, key));
    EXPECT_FALSE(has_key(store, helper));
    EXPECT_FALSE(has_key(store, "Software\\Classes\\camtest.TestCtl.1"));
    EXPECT_FALSE(has_key(store, "Software\\Classes\\camtest.TestCtl"));
    EXPECT_FALSE(registry.find("camtest.TestCtl.1"));
    EXPECT_FALSE(registry.find(clsid));
    Loader loader(registry);
    ComPtr<IDispatch> none;
    EXPECT_EQ(loader.create(tc::kControlProgId, &none), REGDB_E_CLASSNOTREG);
}

// The version-independent ProgID is left alone when it points to another CLSID; the versioned
// ProgID is still removed.
TEST(ComRegistration, UnregisterLeavesAProgIdThatNowNamesAnotherClass) {
    test::TempConfig config;
    settings::Store store = config.store();
    const std::string lib = std::filesystem::canonical(CAM_TESTCTL_PATH).string();
    ASSERT_EQ(Loader::register_library(lib), S_OK);

    // Another library took over the version-independent name.
    Key k;
    ASSERT_EQ(store.create_key("Software\\Classes\\camtest.TestCtl\\CLSID", k), Status::ok);
    ASSERT_EQ(k.write_text("", "{5E1A0000-0000-0000-0000-0000000000FF}"), Status::ok);

    ASSERT_EQ(Loader::unregister_library(lib), S_OK);
    EXPECT_EQ(text_at(store, "Software\\Classes\\camtest.TestCtl\\CLSID"), "{5E1A0000-0000-0000-0000-0000000000FF}");
    EXPECT_FALSE(has_key(store, "Software\\Classes\\camtest.TestCtl.1"));
}

// Four failures get four codes: an unknown name, a missing file, a library that loads but is not a
// control library, and the test library asked for a class it does not provide. out stays null
// throughout.
TEST(ComRegistration, LoaderFailuresAreToldApart) {
    test::TempConfig config;
    settings::Store store = config.store();
    auto record = [&](const Guid& clsid, const std::string& library) {
        Key k;
        ASSERT_EQ(store.create_key(clsid_key(clsid) + "\\InprocServer32", k), Status::ok);
        ASSERT_EQ(k.write_text("", library), Status::ok);
    };
    constexpr Guid kMissing = make_guid("{5E1A0000-0000-0000-0000-000000000010}");
    constexpr Guid kNotAControlLibrary = make_guid("{5E1A0000-0000-0000-0000-000000000011}");
    constexpr Guid kWrongClass = make_guid("{5E1A0000-0000-0000-0000-000000000012}");
    record(kMissing, "/nonexistent/camtestctl.so");
    record(kNotAControlLibrary, "libm.so.6");
    record(kWrongClass, std::filesystem::canonical(CAM_TESTCTL_PATH).string());

    Loader loader{ClassRegistry(store)};
    ComPtr<IUnknown> out;
    EXPECT_EQ(loader.create("camtest.Unknown.1", &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(loader.create(kMissing.format(), &out), CO_E_DLLNOTFOUND);
    EXPECT_FALSE(loader.last_error().empty());
    EXPECT_EQ(loader.create(kNotAControlLibrary.format(), &out), CO_E_ERRORINDLL);
    EXPECT_EQ(loader.create(kWrongClass.format(), &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(out);
    EXPECT_EQ(Loader::register_library("/nonexistent/camtestctl.so"), CO_E_DLLNOTFOUND);
}

}  // namespace
}  // namespace cam::com
