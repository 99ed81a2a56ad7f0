#pragma once
// A control library: its classes, their class factories, the registration records it writes into
// the per-user settings store, and the four entry points it exports:
//
//   HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** out);
//   HRESULT DllCanUnloadNow();      // S_OK when no object of the library lives and no lock is held
//   HRESULT DllRegisterServer();    // writes the records of every class
//   HRESULT DllUnregisterServer();  // removes them
//
// A library lists its classes in a static table and defines the entry points with one line:
//
//   const cam::com::ClassEntry kClasses[] = {{&kPlayerRecord, &cam::com::create_instance<Player>}};
//   CAM_COM_ENTRY_POINTS(kClasses)
//
// Link the library with cam_control_library() (CMake), which keeps the object model's symbols
// inside the library so that each library counts its own objects.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/base.h"
#include "platform/settings/settings.h"

namespace cam::com {

struct IClassFactory : IUnknown {
    static constexpr Guid iid = make_guid("{00000001-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    // A new instance as interface `iid`. Aggregation is not supported (CLASS_E_NOAGGREGATION).
    virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    // Keeps the library loaded (true) or lets it go again (false).
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

struct TypeLibDesc;

// What the registration records say about one class.
struct ClassRecord {
    Guid clsid{};
    std::string description{};                // the class's name, e.g. "flowlink Class"
    std::string progid{};                     // version-dependent, e.g. "flowlink.mp4Player.1"
    std::string version_independent_progid{}; // e.g. "flowlink.mp4Player"; empty: none
    std::string threading_model = "Apartment";
    bool control = false;       // the "Control" mark
    bool insertable = false;    // the "Insertable" mark
    bool programmable = false;  // the "Programmable" mark
    std::string misc_status{};                                 // default value; empty: none
    std::vector<std::pair<uint32_t, uint32_t>> misc_status_by_aspect{};  // aspect, OLEMISC_ bits
    int toolbox_bitmap = 0;  // resource id of the 32-bit toolbox bitmap; 0: none
    Guid typelib{};            // null: none
    std::string typelib_version{};  // e.g. "1.0"
    // The type library registered along with the class (its records under TypeLib: the
    // description and the library file); null: none.
    const TypeLibDesc* type_library = nullptr;
};

// The per-user classes root of the settings store and the key names below it.
inline constexpr const char* kClassesRoot = "Software\\Classes";
std::string clsid_key(const Guid& clsid);  // "Software\Classes\CLSID\{...}"
std::string progid_key(std::string_view progid);
std::string typelib_key(const Guid& typelib);  // "Software\Classes\TypeLib\{...}"

using CreateFn = HRESULT (*)(const Guid& iid, void** out);

struct ClassEntry {
    const ClassRecord* record;
    CreateFn create;
};

// The creation function of a class that is default-constructible.
template <class T>
HRESULT create_instance(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<T> object = make_object<T>();
    return object->unknown()->QueryInterface(iid, out);
}

// Entry point names and types, for the loader.
inline constexpr const char* kGetClassObjectName = "DllGetClassObject";
inline constexpr const char* kCanUnloadNowName = "DllCanUnloadNow";
inline constexpr const char* kRegisterServerName = "DllRegisterServer";
inline constexpr const char* kUnregisterServerName = "DllUnregisterServer";
using GetClassObjectFn = HRESULT (*)(const Guid* clsid, const Guid* iid, void** out);
using CanUnloadNowFn = HRESULT (*)();
using RegisterServerFn = HRESULT (*)();
using UnregisterServerFn = HRESULT (*)();

namespace module {

// A class factory for `clsid`; CLASS_E_CLASSNOTAVAILABLE when the library has no such class.
HRESULT get_class_object(std::span<const ClassEntry> classes, const Guid& clsid, const Guid& iid, void** out);
HRESULT can_unload_now();
// Writes (replacing earlier ones) / removes the records of every class into `store`. Unregister
// leaves a ProgID alone that now names another class. SELFREG_E_CLASS when the store fails.
HRESULT register_server(std::span<const ClassEntry> classes, const std::string& library_path,
                        const settings::Store& store);
HRESULT unregister_server(std::span<const ClassEntry> classes, const settings::Store& store);
// The absolute path of the loaded image that holds `address`; empty when it cannot be told.
std::string image_path(const void* address);

}  // namespace module
}  // namespace cam::com

#define CAM_COM_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the four entry points of a control library over its class table.
#define CAM_COM_ENTRY_POINTS(classes)                                                                      \
    CAM_COM_EXPORT cam::com::HRESULT DllGetClassObject(const cam::com::Guid* clsid, const cam::com::Guid* iid, \
                                                       void** out) {                                       \
        if (!clsid || !iid) return cam::com::E_INVALIDARG;                                                 \
        return cam::com::module::get_class_object(classes, *clsid, *iid, out);                             \
    }                                                                                                      \
    CAM_COM_EXPORT cam::com::HRESULT DllCanUnloadNow() { return cam::com::module::can_unload_now(); }      \
    CAM_COM_EXPORT cam::com::HRESULT DllRegisterServer() {                                                 \
        std::string path = cam::com::module::image_path(reinterpret_cast<const void*>(&DllRegisterServer));  \
        if (path.empty()) return cam::com::SELFREG_E_CLASS;                                                \
        return cam::com::module::register_server(classes, path, cam::settings::Store());                   \
    }                                                                                                      \
    CAM_COM_EXPORT cam::com::HRESULT DllUnregisterServer() {                                               \
        return cam::com::module::unregister_server(classes, cam::settings::Store());                       \
    }
