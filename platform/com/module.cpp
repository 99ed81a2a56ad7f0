/*
 * Implements the library side of the object model. get_class_object makes a fresh ClassFactory for
 * each request, and the factory forwards creation to the class's CreateFn. can_unload_now reads
 * the module counts. register_server and unregister_server write or delete the class, ProgID and
 * type library keys under the classes root through a Writer that keeps the first failure.
 * image_path finds the library's own file so that the records can point at it.
 */
#include "platform/com/module.h"
#include "platform/com/typeinfo.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace cam::com {
namespace {

// LockServer moves the module lock count, so can_unload_now answers S_FALSE while any lock is
// held.
class ClassFactory final : public Object<ClassFactory, IClassFactory> {
public:
    explicit ClassFactory(CreateFn create) : create_(create) {}

    HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(iid, out);
    }
    HRESULT LockServer(bool lock) override {
        ModuleCounts::lock(lock);
        return S_OK;
    }

private:
    CreateFn create_;
};

using settings::Key;
using settings::Status;

// Collects the first failure of a run of store calls.
struct Writer {
    const settings::Store& store;
    bool ok = true;

    Key key(const std::string& path) {
        Key k;
        // After the first failure no further keys are created, and an empty Key comes back.
        if (ok && store.create_key(path, k) != Status::ok) ok = false;
        return k;
    }
    void text(const std::string& path, std::string_view name, std::string_view value) {
        Key k = key(path);
        // Each text call opens or creates its key afresh and writes one named value; the name ""
        // is the key's default value.
        if (ok && k.write_text(name, value) != Status::ok) ok = false;
    }
    void remove(const std::string& path) {
        Status s = store.delete_key(path);
        // not_found counts as success, so removing a key that was never written leaves ok true.
        // remove runs even after an earlier failure.
        if (s != Status::ok && s != Status::not_found) ok = false;
    }
};

// Whether the ProgID key names `clsid` now.
bool progid_names(const settings::Store& store, const std::string& progid, const Guid& clsid) {
    Key k;
    std::string text;
    // Reads the default value of the ProgID's CLSID subkey; a missing key or value gives false, so
    // unregister leaves that ProgID in place.
    if (store.open_key(progid_key(progid) + "\\CLSID", k) != Status::ok || k.read_text("", text) != Status::ok) {
        return false;
    }
    return Guid::parse(text) == clsid;
}

void register_progid(Writer& w, const ClassRecord& r, const std::string& progid, bool versioned) {
    std::string key = progid_key(progid);
    w.remove(key);
    w.text(key, "", r.description);
    w.text(key + "\\CLSID", "", r.clsid.format());
    // Only the version-independent ProgID gets CurVer, naming the versioned one, e.g.
    // "flowlink.mp4Player" → CurVer "flowlink.mp4Player.1".
    if (!versioned) w.text(key + "\\CurVer", "", r.progid);
}

void register_class(Writer& w, const ClassRecord& r, const std::string& library_path) {
    std::string key = clsid_key(r.clsid);
    w.remove(key);  // no stale marks of an earlier registration stay behind
    w.text(key, "", r.description);
    if (!r.progid.empty()) {
        w.text(key + "\\ProgID", "", r.progid);
        register_progid(w, r, r.progid, true);
    }
    if (!r.version_independent_progid.empty()) {
        w.text(key + "\\VersionIndependentProgID", "", r.version_independent_progid);
        register_progid(w, r, r.version_independent_progid, false);
    }
    w.text(key + "\\InprocServer32", "", library_path);
    w.text(key + "\\InprocServer32", "ThreadingModel", r.threading_model);
    // Marks are bare keys with no value.
    if (r.control) w.key(key + "\\Control");
    if (r.insertable) w.key(key + "\\Insertable");
    if (r.programmable) w.key(key + "\\Programmable");
    if (!r.misc_status.empty()) w.text(key + "\\MiscStatus", "", r.misc_status);
    for (auto [aspect, bits] : r.misc_status_by_aspect) {
        // Each aspect gets its own subkey, e.g. aspect 1 with bits 16 gives MiscStatus\1 = "16".
        w.text(key + "\\MiscStatus\\" + std::to_string(aspect), "", std::to_string(bits));
    }
    if (r.toolbox_bitmap != 0) {
        // e.g. "/opt/x/libp.so" with bitmap 1 gives "/opt/x/libp.so, 1".
        w.text(key + "\\ToolboxBitmap32", "", library_path + ", " + std::to_string(r.toolbox_bitmap));
    }
    if (!r.typelib.is_null()) {
        w.text(key + "\\TypeLib", "", r.typelib.format());
        if (!r.typelib_version.empty()) w.text(key + "\\Version", "", r.typelib_version);
    }
    if (const TypeLibDesc* lib = r.type_library) {
        const std::string lib_key = typelib_key(lib->guid) + "\\" + lib->version();
        w.text(lib_key, "", lib->doc);
        w.text(lib_key + "\\0\\linux", "", library_path);
        w.text(lib_key + "\\FLAGS", "", "0");
        const size_t slash = library_path.rfind('/');
        // HELPDIR is the library's directory: "/opt/x/libp.so" → "/opt/x"; a path with no slash
        // gives an empty value.
        w.text(lib_key + "\\HELPDIR", "", slash == std::string::npos ? std::string() : library_path.substr(0, slash));
    }
}

}  // namespace

std::string clsid_key(const Guid& clsid) { return std::string(kClassesRoot) + "\\CLSID\\" + clsid.format(); }
// e.g. progid_key("a.b") → "Software\Classes\a.b".
std::string progid_key(std::string_view progid) { return std::string(kClassesRoot) + "\\" + std::string(progid); }
std::string typelib_key(const Guid& typelib) { return std::string(kClassesRoot) + "\\TypeLib\\" + typelib.format(); }

namespace module {

HRESULT get_class_object(std::span<const ClassEntry> classes, const Guid& clsid, const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (const ClassEntry& c : classes) {
        // Entries that lack a record or a create function are skipped, and the first entry with
        // the clsid wins.
        if (c.record && c.create && c.record->clsid == clsid) {
            ComPtr<ClassFactory> factory = make_object<ClassFactory>(c.create);
            return factory->QueryInterface(iid, out);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE while any object or any lock remains.
HRESULT can_unload_now() { return ModuleCounts::objects() == 0 && ModuleCounts::locks() == 0 ? S_OK : S_FALSE; }

HRESULT register_server(std::span<const ClassEntry> classes, const std::string& library_path,
                        const settings::Store& store) {
    Writer w{store};
    // A failure in one class does not stop the loop, but later key and text writes become no-ops;
    // removals still run.
    for (const ClassEntry& c : classes) {
        if (c.record) register_class(w, *c.record, library_path);
    }
    return w.ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregister_server(std::span<const ClassEntry> classes, const settings::Store& store) {
    Writer w{store};
    for (const ClassEntry& c : classes) {
        if (!c.record) continue;
        const ClassRecord& r = *c.record;
        // A ProgID is removed only while it still names this class, so one that has been taken
        // over by another class survives.
        for (const std::string& progid : {r.progid, r.version_independent_progid}) {
            if (!progid.empty() && progid_names(store, progid, r.clsid)) w.remove(progid_key(progid));
        }
        w.remove(clsid_key(r.clsid));
        // Removes the whole type library key, with every version under it.
        if (r.type_library) w.remove(typelib_key(r.type_library->guid));
    }
    return w.ok ? S_OK : SELFREG_E_CLASS;
}

std::string image_path(const void* address) {
    Dl_info info{};
    // dladdr returns 0 when the address lies in no loaded image; a missing or empty file name also
    // gives an empty result.
    if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    // realpath with a null buffer allocates the result with malloc, which is why the pointer is
    // freed with std::free.
    std::unique_ptr<char, decltype(&std::free)> full(realpath(info.dli_fname, nullptr), &std::free);
    return full ? std::string(full.get()) : std::string();
}

}  // namespace module
}  // namespace cam::com
