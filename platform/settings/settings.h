#pragma once
// The per-user settings store: a tree of keys, each holding named values that are 32-bit numbers
// or texts. It keeps the alarm settings record ("Software\Quellmark\NetworkCamera\MJPEG\cam:80")
// and the controls' registration records.
//
// Paths are key names joined by "\". Key and value names are compared without regard to ASCII
// case and keep the spelling they were created with. A key name may hold any byte except NUL,
// control characters and "/", must not be "." or ".." and is at most 255 bytes; such names come
// from the network (a camera's host and port) and are refused with Status::bad_name, never
// followed outside the store. Other unusual characters are stored percent-encoded.
//
// On disk (root: $XDG_CONFIG_HOME/camlink, or ~/.config/camlink) each key is a directory named
// after its folded, escaped name, holding a ".values" text file:
//     camlink-settings 1
//     key <display name>
//     dword <value name>=<decimal>
//     text <value name>=<text>
// with names and texts percent-encoded. Every change rewrites the file through a temporary file
// and a rename, under an exclusive lock on the key's directory, so readers and other processes
// never see half a file and concurrent writers do not lose each other's values.
//
// A Key is an open handle (one owner, movable); it stays valid while the key exists and reports
// Status::deleted once the key has been deleted. Every call is safe from any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cam::settings {

enum class Status {
    ok = 0,
    not_found,   // no such key or value
    wrong_type,  // the value exists with the other type
    bad_name,    // a name the store refuses (see above)
    too_large,   // a value name over 16383 bytes or a text over 1 MiB
    deleted,     // the open key has been deleted
    io_error,    // the file system failed; last_errno() tells how
};
const char* status_text(Status s);

// The errno of this thread's last call that failed with Status::io_error.
int last_errno();

enum class Type { dword, text };

struct Value {
    Type type = Type::dword;
    uint32_t number = 0;  // for Type::dword
    std::string text;     // for Type::text

    static Value dword(uint32_t n) { return {Type::dword, n, {}}; }
    static Value of_text(std::string t) { return {Type::text, 0, std::move(t)}; }
    bool operator==(const Value&) const = default;
};

struct NamedValue {
    std::string name;  // as written
    Value value;
    bool operator==(const NamedValue&) const = default;
};

inline constexpr size_t kMaxKeyName = 255;
inline constexpr size_t kMaxValueName = 16383;
inline constexpr size_t kMaxText = 1 << 20;

// $XDG_CONFIG_HOME/camlink when XDG_CONFIG_HOME is an absolute path, else $HOME/.config/camlink
// (the password database's home when HOME is unset).
std::filesystem::path default_root();

// Ok when every "\"-separated name of `path` is a key name the store accepts (an empty path
// names the root key).
Status check_path(std::string_view path);

class Key {
public:
    Key() = default;
    ~Key();
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool is_open() const { return fd_ >= 0; }
    void close();
    // The key's path from the root as its names were first written ("" for the root).
    const std::string& path() const { return path_; }

    // Subkeys, relative to this key; `sub` may name several levels. create_key makes every
    // missing level.
    Status create_key(std::string_view sub, Key& out) const;
    Status open_key(std::string_view sub, Key& out) const;
    // Deletes the subkey with all its subkeys and values; an empty `sub` is refused (bad_name).
    Status delete_key(std::string_view sub) const;

    Status read(std::string_view name, Value& out) const;
    Status read_dword(std::string_view name, uint32_t& out) const;
    Status read_text(std::string_view name, std::string& out) const;
    Status write(std::string_view name, const Value& value) const;
    Status write_dword(std::string_view name, uint32_t value) const;
    Status write_text(std::string_view name, std::string_view text) const;
    Status delete_value(std::string_view name) const;

    // Names as written, sorted by their folded spelling.
    Status subkeys(std::vector<std::string>& out) const;
    // In the order they were first written.
    Status values(std::vector<NamedValue>& out) const;

private:
    friend class Store;

    int fd_ = -1;
    std::string path_;
};

class Store {
public:
    explicit Store(std::filesystem::path root = default_root());
    const std::filesystem::path& root() const { return root_; }

    // The same calls as Key's, from the root (created, mode 0700, when first needed).
    Status create_key(std::string_view path, Key& out) const;
    Status open_key(std::string_view path, Key& out) const;
    Status delete_key(std::string_view path) const;

private:
    Status open_root(Key& out, bool create) const;
    Status open_from_root(std::string_view path, Key& out, bool create) const;

    std::filesystem::path root_;
};

}  // namespace cam::settings
