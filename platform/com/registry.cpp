/*
 * Maps a class name to its registration records in the settings store and loads the named
 * in-process library with dlopen. ClassRegistry::find accepts class id text or a ProgID. A ProgID
 * is first turned into a class id by clsid_from_progid, and the class id's key then supplies the
 * library path and the other ClassLocation fields. Loader::get_class_object runs find, then load,
 * then asks the library for its IClassFactory; create_instance goes on to create an object from
 * that factory. Opened libraries stay in libraries_ until free_unused sees can_unload_now return
 * S_OK. register_library and unregister_library open the library, run one entry point and close
 * it, without touching any Loader's list.
 */
#include "platform/com/registry.h"

#include <dlfcn.h>

#include <cstdlib>

namespace cam::com {
namespace {

using settings::Key;
using settings::Status;

// Gives nullopt when either opening the key or reading its text fails, so callers cannot tell a
// missing key from an unreadable value.
std::optional<std::string> default_text(const settings::Store& store, const std::string& path) {
    Key k;
    std::string text;
    if (store.open_key(path, k) != Status::ok || k.read_text("", text) != Status::ok) return std::nullopt;
    return text;
}

bool key_exists(const settings::Store& store, const std::string& path) {
    Key k;
    return store.open_key(path, k) == Status::ok;
}

// Decimal text to uint32. Ten characters is the length of 4294967295, so strtoull cannot overflow.
// The range check rejects "4294967296", and the end check rejects trailing text such as "12a".
std::optional<uint32_t> number_text(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 10) return std::nullopt;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text->c_str(), &end, 10);
    if (*end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
    return uint32_t(v);
}

// dlerror returns null when nothing failed since the last call, so callers clear it before dlopen
// to get this attempt's message.
std::string dl_error() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

}  // namespace

std::optional<Guid> ClassRegistry::clsid_from_progid(std::string_view progid) const {
    // A ProgID that is not a valid key path is rejected before it is joined into a key.
    if (progid.empty() || settings::check_path(progid) != Status::ok) return std::nullopt;
    std::string key = progid_key(progid);
    // When CLSID exists but does not parse, the result is nullopt and CurVer is not consulted.
    if (auto text = default_text(store_, key + "\\CLSID")) return Guid::parse(*text);
    // A version-independent ProgID without its own class id: follow CurVer once.
    auto current = default_text(store_, key + "\\CurVer");
    if (!current || current->empty() || settings::check_path(*current) != Status::ok) return std::nullopt;
    // Only one CurVer hop is taken, so records that point back at each other cannot loop.
    if (auto text = default_text(store_, progid_key(*current) + "\\CLSID")) return Guid::parse(*text);
    return std::nullopt;
}

std::optional<ClassLocation> ClassRegistry::find(const Guid& clsid) const {
    std::string key = clsid_key(clsid);
    auto library = default_text(store_, key + "\\InprocServer32");
    // Without a non-empty InprocServer32 path the class counts as unregistered, even if its other
    // subkeys exist.
    if (!library || library->empty()) return std::nullopt;
    ClassLocation loc;
    loc.clsid = clsid;
    loc.library = *library;
    loc.progid = default_text(store_, key + "\\ProgID").value_or("");
    Key server;
    // The result of read_text is ignored; threading_model is meant to be empty when the value is
    // absent.
    if (store_.open_key(key + "\\InprocServer32", server) == Status::ok) server.read_text("ThreadingModel", loc.threading_model);
    loc.control = key_exists(store_, key + "\\Control");
    auto content = number_text(default_text(store_, key + "\\MiscStatus\\1"));
    // The aspect-1 (content) value comes first, so a record with MiscStatus "0" and MiscStatus\1
    // "131473" yields 131473. Non-numeric aspect text falls through to the default value.
    loc.misc_status = content ? *content : number_text(default_text(store_, key + "\\MiscStatus")).value_or(0);
    return loc;
}

std::optional<ClassLocation> ClassRegistry::find(std::string_view name) const {
    std::string_view id = name;
    // The prefix is stripped only when more follows it. If the rest does not parse as a class id,
    // the full original name is then tried as a ProgID.
    if (id.size() > 6 && (id.substr(0, 6) == "clsid:" || id.substr(0, 6) == "CLSID:")) id.remove_prefix(6);
    if (auto clsid = Guid::parse(id)) return find(*clsid);
    if (auto clsid = clsid_from_progid(name)) return find(*clsid);
    return std::nullopt;
}

Loader::~Loader() {
    free_unused();
}

HRESULT Loader::load(const std::string& path, Library** out) {
    // Reuse is decided by an exact path string match. The pointer handed out stays valid only
    // until libraries_ next grows or shrinks.
    for (Library& lib : libraries_) {
        if (lib.path == path) {
            *out = &lib;
            return S_OK;
        }
    }
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here rather than at first call, and RTLD_LOCAL keeps
    // the library's symbols out of the global namespace.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        last_error_ = dl_error();
        return CO_E_DLLNOTFOUND;
    }
    Library lib;
    lib.path = path;
    lib.handle = handle;
    lib.get_class_object = reinterpret_cast<GetClassObjectFn>(dlsym(handle, kGetClassObjectName));
    lib.can_unload_now = reinterpret_cast<CanUnloadNowFn>(dlsym(handle, kCanUnloadNowName));
    // Both entry points are required: without can_unload_now, free_unused could never decide to
    // close the library.
    if (!lib.get_class_object || !lib.can_unload_now) {
        last_error_ = path + ": no class object entry points";
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    libraries_.push_back(lib);
    *out = &libraries_.back();
    return S_OK;
}

HRESULT Loader::get_class_object(std::string_view name, ComPtr<IClassFactory>* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto loc = registry_.find(name);
    if (!loc) {
        last_error_ = "class not registered: " + std::string(name);
        return REGDB_E_CLASSNOTREG;
    }
    Library* lib = nullptr;
    if (HRESULT hr = load(loc->library, &lib); failed(hr)) return hr;
    // The clsid from the record is the one passed, and the factory pointer is written straight
    // into out.
    HRESULT hr = lib->get_class_object(&loc->clsid, &IClassFactory::iid, out->put_void());
    if (failed(hr)) last_error_ = loc->library + ": no class object for " + loc->clsid.format();
    return hr;
}

HRESULT Loader::create_instance(std::string_view name, const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IClassFactory> factory;
    if (HRESULT hr = get_class_object(name, &factory); failed(hr)) return hr;
    // No outer object is passed, so the instance is never aggregated. The factory reference is
    // released on return.
    return factory->CreateInstance(nullptr, iid, out);
}

size_t Loader::free_unused() {
    size_t freed = 0;
    for (auto it = libraries_.begin(); it != libraries_.end();) {
        // A library is closed only after it reports it can unload. erase returns the next element,
        // so the loop never skips one.
        if (it->can_unload_now() == S_OK) {
            dlclose(it->handle);
            it = libraries_.erase(it);
            ++freed;
        } else {
            ++it;
        }
    }
    return freed;
}

namespace {

// Opens its own handle whether or not a Loader already holds the library, and always closes it
// before returning.
HRESULT run_entry(const std::string& path, const char* entry, std::string* error) {
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) *error = dl_error();
        return CO_E_DLLNOTFOUND;
    }
    auto fn = reinterpret_cast<RegisterServerFn>(dlsym(handle, entry));
    HRESULT hr = fn ? fn() : CO_E_ERRORINDLL;
    if (!fn && error) *error = path + ": no entry point " + entry;
    dlclose(handle);
    return hr;
}

}  // namespace

HRESULT Loader::register_library(const std::string& path, std::string* error) {
    return run_entry(path, kRegisterServerName, error);
}

HRESULT Loader::unregister_library(const std::string& path, std::string* error) {
    return run_entry(path, kUnregisterServerName, error);
}

}  // namespace cam::com
