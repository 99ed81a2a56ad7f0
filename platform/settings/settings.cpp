#include "platform/settings/settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace cam::settings {
namespace {

constexpr const char* kValuesFile = ".values";
constexpr const char* kMagic = "camlink-settings 1";
// A ".values" file larger than this is not read (nothing the store writes comes near it).
constexpr off_t kMaxFileSize = 64 << 20;

thread_local int t_errno = 0;

Status io_error(int err) {
    t_errno = err;
    return Status::io_error;
}

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// An exclusive lock on a key's directory through an open file description of its own, so that
// two threads using one Key exclude each other as two processes do.
class DirLock {
public:
    explicit DirLock(int dir) : fd_(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!fd_.ok()) {
            err_ = errno;
            return;
        }
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                err_ = errno;
                fd_.reset();
                return;
            }
        }
    }
    bool ok() const { return fd_.ok(); }
    int error() const { return err_; }

private:
    Fd fd_;  // closing it releases the lock
    int err_ = 0;
};

char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = fold(c);
    return out;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

void append_escaped_byte(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes both escapes below; nullopt for a broken escape.
std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Directory name of a key name that passed check_name(): its folded spelling, with every byte
// outside a small safe set percent-encoded and a leading "." encoded, so that the store's own
// files (which start with ".") never clash with a key.
std::string dir_name(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(fold(name[i]));
        bool safe = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80 ||
                    (c == '.' && i > 0) || c == '-' || c == '_' || c == ':' || c == '@' || c == '+' ||
                    c == ',' || c == '=' || c == '[' || c == ']';
        if (safe) out.push_back(char(c));
        else append_escaped_byte(out, c);
    }
    return out;
}

// Names and texts inside a ".values" line: whitespace, controls, "%" and "=" are encoded.
std::string line_escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '%' || c == '=') append_escaped_byte(out, c);
        else out.push_back(ch);
    }
    return out;
}

Status check_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxKeyName || name == "." || name == "..") return Status::bad_name;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '/') return Status::bad_name;
    }
    return Status::ok;
}

// Splits a path at "\"; every part must pass check_name(). An empty path gives no parts.
Status split_path(std::string_view path, std::vector<std::string_view>& parts) {
    parts.clear();
    if (path.empty()) return Status::ok;
    size_t start = 0;
    while (true) {
        size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (Status s = check_name(part); s != Status::ok) return s;
        parts.push_back(part);
        if (end == std::string_view::npos) return Status::ok;
        start = end + 1;
    }
}

Status check_value_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return Status::bad_name;
    if (name.size() > kMaxValueName) return Status::too_large;
    return Status::ok;
}

std::string join(const std::string& base, std::string_view name) {
    return base.empty() ? std::string(name) : base + "\\" + std::string(name);
}

// The parsed ".values" file of one key.
struct KeyFile {
    std::string display;  // empty when the file did not say
    std::vector<NamedValue> values;

    NamedValue* find(std::string_view name) {
        for (auto& v : values)
            if (same_name(v.name, name)) return &v;
        return nullptr;
    }
};

// Whether `dir` (an open key directory) has been removed.
Status check_alive(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) return io_error(errno);
    return st.st_nlink == 0 ? Status::deleted : Status::ok;
}

void parse_line(std::string_view line, KeyFile& kf) {
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view kind = line.substr(0, sp), rest = line.substr(sp + 1);
    if (kind == "key") {
        if (auto d = unescape(rest); d && check_name(*d) == Status::ok) kf.display = *d;
        return;
    }
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return;
    auto name = unescape(rest.substr(0, eq));
    auto data = unescape(rest.substr(eq + 1));
    if (!name || !data || check_value_name(*name) != Status::ok || kf.find(*name)) return;
    if (kind == "dword") {
        if (data->empty() || data->size() > 10) return;
        uint64_t n = 0;
        for (char c : *data) {
            if (c < '0' || c > '9') return;
            n = n * 10 + uint64_t(c - '0');
        }
        if (n > 0xFFFFFFFFull) return;
        kf.values.push_back({*name, Value::dword(uint32_t(n))});
    } else if (kind == "text") {
        if (data->size() > kMaxText) return;
        kf.values.push_back({*name, Value::of_text(std::move(*data))});
    }
    // Other kinds are from a newer store; they are skipped.
}

// Reads the key file of `dir`; a missing file is an empty key. Lines the store does not
// understand are skipped.
Status read_key_file(int dir, KeyFile& kf) {
    kf = {};
    Fd f(::openat(dir, kValuesFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!f.ok()) return errno == ENOENT ? check_alive(dir) : io_error(errno);
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return io_error(errno);
    if (!S_ISREG(st.st_mode)) return io_error(EINVAL);
    if (st.st_size > kMaxFileSize) return io_error(EFBIG);
    std::string text;
    char buf[8192];
    while (true) {
        ssize_t n = ::read(f.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(errno);
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
        if (text.size() > size_t(kMaxFileSize)) return io_error(EFBIG);
    }
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        parse_line(rest.substr(0, nl), kf);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return Status::ok;
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Replaces the key file of `dir` (locked by the caller) through a temporary file and a rename.
Status write_key_file(int dir, const KeyFile& kf) {
    std::string text = std::string(kMagic) + "\n";
    text += "key " + line_escaped(kf.display) + "\n";
    for (const auto& v : kf.values) {
        text += v.value.type == Type::dword ? "dword " : "text ";
        text += line_escaped(v.name);
        text += '=';
        text += v.value.type == Type::dword ? std::to_string(v.value.number) : line_escaped(v.value.text);
        text += '\n';
    }
    static std::atomic<unsigned> counter{0};
    std::string tmp = std::string(kValuesFile) + ".tmp." + std::to_string(::getpid()) + "." +
                      std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    Fd f(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f.ok()) return errno == ENOENT ? Status::deleted : io_error(errno);
    if (!write_all(f.get(), text) || ::fdatasync(f.get()) != 0) {
        int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        return io_error(err);
    }
    f.reset();
    if (::renameat(dir, tmp.c_str(), dir, kValuesFile) != 0) {
        int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        return io_error(err);
    }
    return Status::ok;
}

// Read, change and write back the key file of `dir` under the key's lock.
template <class Change>
Status modify_key_file(int dir, Change change) {
    DirLock lock(dir);
    if (!lock.ok()) return io_error(lock.error());
    if (Status s = check_alive(dir); s != Status::ok) return s;
    KeyFile kf;
    if (Status s = read_key_file(dir, kf); s != Status::ok) return s;
    bool changed = false;
    if (Status s = change(kf, changed); s != Status::ok) return s;
    return changed ? write_key_file(dir, kf) : Status::ok;
}

Fd open_dir_at(int dir, const std::string& name) {
    return Fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Status open_error(int err) {
    return err == ENOENT ? Status::not_found : io_error(err);
}

// Opens (and with `create` makes) the keys of `parts` below `dir`. `display` gets the path as
// the keys spell it.
Status walk(int dir, const std::string& base, const std::vector<std::string_view>& parts, bool create, Fd& out,
            std::string& display) {
    Fd cur(::dup(dir));
    if (!cur.ok()) return io_error(errno);
    display = base;
    for (std::string_view part : parts) {
        std::string name = dir_name(part);
        Fd next = open_dir_at(cur.get(), name);
        if (!next.ok() && errno == ENOENT && create) {
            DirLock lock(cur.get());
            if (!lock.ok()) return io_error(lock.error());
            if (Status s = check_alive(cur.get()); s != Status::ok) return s;
            if (::mkdirat(cur.get(), name.c_str(), 0700) == 0) {
                // The new key records how its name is spelled (a value another thread or
                // process wrote into it meanwhile is kept).
                next = open_dir_at(cur.get(), name);
                if (!next.ok()) return io_error(errno);
                Status s = modify_key_file(next.get(), [&](KeyFile& kf, bool& changed) {
                    if (kf.display.empty()) {
                        kf.display = std::string(part);
                        changed = true;
                    }
                    return Status::ok;
                });
                if (s != Status::ok) return s;
            } else if (errno == EEXIST) {
                next = open_dir_at(cur.get(), name);
            } else {
                return io_error(errno);
            }
        }
        if (!next.ok()) {
            int err = errno;
            if (err == ENOENT && check_alive(cur.get()) == Status::deleted) return Status::deleted;
            return open_error(err);
        }
        KeyFile kf;
        if (Status s = read_key_file(next.get(), kf); s != Status::ok) return s;
        display = join(display, kf.display.empty() ? std::string(part) : kf.display);
        cur = std::move(next);
    }
    out = std::move(cur);
    return Status::ok;
}

// Removes everything inside `dir` (locked by the caller), depth first.
Status clear_dir(int dir) {
    Fd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.ok()) return io_error(errno);
    DIR* d = ::fdopendir(listing.get());
    if (d == nullptr) return io_error(errno);
    listing.release();
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.emplace_back(std::move(name), is_dir);
    }
    ::closedir(d);
    for (const auto& [name, is_dir] : entries) {
        if (is_dir) {
            Fd sub = open_dir_at(dir, name);
            if (!sub.ok()) return io_error(errno);
            DirLock lock(sub.get());
            if (!lock.ok()) return io_error(lock.error());
            if (Status s = clear_dir(sub.get()); s != Status::ok) return s;
            if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return io_error(errno);
        } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
            return io_error(errno);
        }
    }
    return Status::ok;
}

Status delete_below(int dir, const std::string& base, std::string_view sub) {
    std::vector<std::string_view> parts;
    if (Status s = split_path(sub, parts); s != Status::ok) return s;
    if (parts.empty()) return Status::bad_name;  // a key cannot delete itself, nor the root
    std::string_view last = parts.back();
    parts.pop_back();
    Fd parent;
    std::string display;
    if (Status s = walk(dir, base, parts, false, parent, display); s != Status::ok) return s;
    DirLock parent_lock(parent.get());
    if (!parent_lock.ok()) return io_error(parent_lock.error());
    std::string name = dir_name(last);
    Fd victim = open_dir_at(parent.get(), name);
    if (!victim.ok()) return open_error(errno);
    {
        DirLock lock(victim.get());
        if (!lock.ok()) return io_error(lock.error());
        if (Status s = clear_dir(victim.get()); s != Status::ok) return s;
        // Removed while still locked: a writer waiting for the lock then finds the key deleted.
        if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return open_error(errno);
    }
    return Status::ok;
}

}  // namespace

const char* status_text(Status s) {
    switch (s) {
        case Status::ok: return "ok";
        case Status::not_found: return "not found";
        case Status::wrong_type: return "value has another type";
        case Status::bad_name: return "name not allowed";
        case Status::too_large: return "name or value too large";
        case Status::deleted: return "key has been deleted";
        case Status::io_error: return "settings file error";
    }
    return "unknown";
}

int last_errno() { return t_errno; }

std::filesystem::path default_root() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "camlink";
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
        home = h;
    } else {
        passwd pw{};
        passwd* found = nullptr;
        char buf[4096];
        if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr) home = found->pw_dir;
    }
    if (home.empty()) home = "/";
    return std::filesystem::path(home) / ".config" / "camlink";
}

Status check_path(std::string_view path) {
    std::vector<std::string_view> parts;
    return split_path(path, parts);
}

// ---- Key ----

Key::~Key() { close(); }

Key::Key(Key&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

void Key::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

Status Key::create_key(std::string_view sub, Key& out) const {
    if (!is_open()) return io_error(EBADF);
    std::vector<std::string_view> parts;
    if (Status s = split_path(sub, parts); s != Status::ok) return s;
    Fd fd;
    std::string display;
    if (Status s = walk(fd_, path_, parts, true, fd, display); s != Status::ok) return s;
    out.close();
    out.fd_ = fd.release();
    out.path_ = std::move(display);
    return Status::ok;
}

Status Key::open_key(std::string_view sub, Key& out) const {
    if (!is_open()) return io_error(EBADF);
    std::vector<std::string_view> parts;
    if (Status s = split_path(sub, parts); s != Status::ok) return s;
    if (Status s = check_alive(fd_); s != Status::ok) return s;
    Fd fd;
    std::string display;
    if (Status s = walk(fd_, path_, parts, false, fd, display); s != Status::ok) return s;
    out.close();
    out.fd_ = fd.release();
    out.path_ = std::move(display);
    return Status::ok;
}

Status Key::delete_key(std::string_view sub) const {
    if (!is_open()) return io_error(EBADF);
    return delete_below(fd_, path_, sub);
}

Status Key::read(std::string_view name, Value& out) const {
    if (!is_open()) return io_error(EBADF);
    if (Status s = check_value_name(name); s != Status::ok) return s;
    if (Status s = check_alive(fd_); s != Status::ok) return s;
    KeyFile kf;
    if (Status s = read_key_file(fd_, kf); s != Status::ok) return s;
    const NamedValue* v = kf.find(name);
    if (v == nullptr) return Status::not_found;
    out = v->value;
    return Status::ok;
}

Status Key::read_dword(std::string_view name, uint32_t& out) const {
    Value v;
    if (Status s = read(name, v); s != Status::ok) return s;
    if (v.type != Type::dword) return Status::wrong_type;
    out = v.number;
    return Status::ok;
}

Status Key::read_text(std::string_view name, std::string& out) const {
    Value v;
    if (Status s = read(name, v); s != Status::ok) return s;
    if (v.type != Type::text) return Status::wrong_type;
    out = std::move(v.text);
    return Status::ok;
}

Status Key::write(std::string_view name, const Value& value) const {
    if (!is_open()) return io_error(EBADF);
    if (Status s = check_value_name(name); s != Status::ok) return s;
    if (value.type == Type::text && value.text.size() > kMaxText) return Status::too_large;
    Value stored = value.type == Type::dword ? Value::dword(value.number) : Value::of_text(value.text);
    return modify_key_file(fd_, [&](KeyFile& kf, bool& changed) {
        if (NamedValue* v = kf.find(name)) v->value = stored;  // keeps the name's first spelling
        else kf.values.push_back({std::string(name), stored});
        changed = true;
        return Status::ok;
    });
}

Status Key::write_dword(std::string_view name, uint32_t value) const { return write(name, Value::dword(value)); }

Status Key::write_text(std::string_view name, std::string_view text) const {
    if (text.size() > kMaxText) return Status::too_large;
    return write(name, Value::of_text(std::string(text)));
}

Status Key::delete_value(std::string_view name) const {
    if (!is_open()) return io_error(EBADF);
    if (Status s = check_value_name(name); s != Status::ok) return s;
    return modify_key_file(fd_, [&](KeyFile& kf, bool& changed) {
        NamedValue* v = kf.find(name);
        if (v == nullptr) return Status::not_found;
        kf.values.erase(kf.values.begin() + (v - kf.values.data()));
        changed = true;
        return Status::ok;
    });
}

Status Key::subkeys(std::vector<std::string>& out) const {
    out.clear();
    if (!is_open()) return io_error(EBADF);
    if (Status s = check_alive(fd_); s != Status::ok) return s;
    Fd listing(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.ok()) return io_error(errno);
    DIR* d = ::fdopendir(listing.get());
    if (d == nullptr) return io_error(errno);
    listing.release();
    std::vector<std::pair<std::string, std::string>> found;  // folded, display
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;  // the store's own files
        Fd sub = open_dir_at(fd_, name);
        if (!sub.ok()) continue;  // not a key, or deleted meanwhile
        KeyFile kf;
        if (read_key_file(sub.get(), kf) != Status::ok) continue;
        std::string display = kf.display;
        if (display.empty() || dir_name(display) != name) {
            auto raw = unescape(name);
            if (!raw || check_name(*raw) != Status::ok) continue;
            display = *raw;
        }
        found.emplace_back(folded(display), display);
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    for (auto& f : found) out.push_back(std::move(f.second));
    return Status::ok;
}

Status Key::values(std::vector<NamedValue>& out) const {
    out.clear();
    if (!is_open()) return io_error(EBADF);
    if (Status s = check_alive(fd_); s != Status::ok) return s;
    KeyFile kf;
    if (Status s = read_key_file(fd_, kf); s != Status::ok) return s;
    out = std::move(kf.values);
    return Status::ok;
}

// ---- Store ----

Store::Store(std::filesystem::path root) : root_(std::move(root)) {}

Status Store::open_root(Key& out, bool create) const {
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(root_, ec);
        if (ec) return io_error(ec.value());
        ::chmod(root_.c_str(), 0700);
    }
    Fd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) return open_error(errno);
    out.close();
    out.fd_ = fd.release();
    out.path_.clear();
    return Status::ok;
}

Status Store::open_from_root(std::string_view path, Key& out, bool create) const {
    if (Status s = check_path(path); s != Status::ok) return s;
    Key root;
    if (Status s = open_root(root, create); s != Status::ok) return s;
    if (path.empty()) {
        out = std::move(root);
        return Status::ok;
    }
    return create ? root.create_key(path, out) : root.open_key(path, out);
}

Status Store::create_key(std::string_view path, Key& out) const { return open_from_root(path, out, true); }

Status Store::open_key(std::string_view path, Key& out) const { return open_from_root(path, out, false); }

Status Store::delete_key(std::string_view path) const {
    if (Status s = check_path(path); s != Status::ok) return s;
    if (path.empty()) return Status::bad_name;
    Key root;
    if (Status s = open_root(root, false); s != Status::ok) return s;
    return root.delete_key(path);
}

}  // namespace cam::settings
