#pragma once
// Finding and loading controls: the host knows a control only by its registration records.
// ClassRegistry reads them (ProgID or class id to library path and class id); Loader opens the
// library, asks it for the class factory and creates instances, and lets libraries go again when
// they say they can unload.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/base.h"
#include "platform/com/module.h"
#include "platform/settings/settings.h"

namespace cam::com {

struct ClassLocation {
    Guid clsid;
    std::string progid;           // the version-dependent ProgID the class record names
    std::string library;          // the in-process server's path
    std::string threading_model;  // "Apartment", or empty when the record gives none
    bool control = false;         // the class carries the "Control" mark
    uint32_t misc_status = 0;     // for the content aspect: its own value, else the default, else 0
};

class ClassRegistry {
public:
    explicit ClassRegistry(settings::Store store = settings::Store()) : store_(std::move(store)) {}

    // `name` is a class id ("{...}", braces optional, or with a "clsid:" prefix as a page writes it)
    // or a ProgID (version-dependent, or version-independent through its CLSID or CurVer).
    // Nullopt when the records do not lead to a class with a library.
    std::optional<ClassLocation> find(std::string_view name) const;
    std::optional<ClassLocation> find(const Guid& clsid) const;
    std::optional<Guid> clsid_from_progid(std::string_view progid) const;

    const settings::Store& store() const { return store_; }

private:
    settings::Store store_;
};

class Loader {
public:
    explicit Loader(ClassRegistry registry = ClassRegistry()) : registry_(std::move(registry)) {}
    // Lets go of every library that can unload now; one that still has live objects stays loaded
    // (its code must outlive them).
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // REGDB_E_CLASSNOTREG when the records do not name the class, CO_E_DLLNOTFOUND when the
    // library does not load, CO_E_ERRORINDLL when it lacks the entry points, else the library's
    // answer. last_error() tells more.
    HRESULT get_class_object(std::string_view name, ComPtr<IClassFactory>* out);
    HRESULT create_instance(std::string_view name, const Guid& iid, void** out);
    template <Interface T>
    HRESULT create(std::string_view name, ComPtr<T>* out) {
        if (!out) return E_POINTER;
        return create_instance(name, T::iid, out->put_void());
    }

    // Asks each loaded library whether it can unload and closes those that can; returns how many.
    size_t free_unused();
    size_t loaded_count() const { return libraries_.size(); }
    const ClassRegistry& registry() const { return registry_; }
    const std::string& last_error() const { return last_error_; }

    // Loads the library at `path` and runs its register (or unregister) entry point, as a setup
    // tool does; the library is closed again afterwards.
    static HRESULT register_library(const std::string& path, std::string* error = nullptr);
    static HRESULT unregister_library(const std::string& path, std::string* error = nullptr);

private:
    struct Library {
        std::string path;
        void* handle = nullptr;
        GetClassObjectFn get_class_object = nullptr;
        CanUnloadNowFn can_unload_now = nullptr;
    };
    HRESULT load(const std::string& path, Library** out);

    ClassRegistry registry_;
    std::vector<Library> libraries_;
    std::string last_error_;
};

}  // namespace cam::com
