// The file-open dialog: a test hook, zenity when it is installed and windows are on screen, or our
// own modal dialog (folder path, list of folders and matching files, file-name field, filter
// drop-down, Open and Cancel).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/widgets/dialog.h"

// get_open_file_name first calls a hook installed by set_file_dialog_hook; it copies the hook
// under a mutex. Otherwise it resolves a starting folder and tries zenity, which is spawned with
// environ and read through a pipe while the owner's windows keep running. If zenity is missing or
// fails, it runs a modal dialog built from chooser_template, driven by a Chooser that is shared
// with the dialog procedure. Chooser keeps the current folder, refills the list from it, and
// stores the chosen path for the caller once Open accepts a file.
extern char** environ;

namespace cam::widgets {
namespace fs = std::filesystem;

namespace {

// Guards g_hook, which set_file_dialog_hook and get_open_file_name may use from different threads.
std::mutex g_hook_mu;
FileDialogHook g_hook;

// Strips ASCII whitespace from both ends; an all-space input gives an empty string.
std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(uint8_t(s[a]))) ++a;
    while (b > a && std::isspace(uint8_t(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// Case-insensitive match, one byte at a time, where '?' matches any byte. On a mismatch after a
// '*', it goes back to the position after the star and lets the star take one more name byte.
// "*.txt" matches "a.TXT": the star first takes nothing, then grows until ".txt" lines up.
bool glob_match(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || std::tolower(uint8_t(pat[p])) == std::tolower(uint8_t(name[n])))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

// ---- zenity -------------------------------------------------------------------------------------

std::string find_in_path(const std::string& program) {
    // Tries each PATH entry in order, skips empty entries, and returns the first executable match,
    // or an empty string.
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;
        const std::string full = dir + "/" + program;
        if (::access(full.c_str(), X_OK) == 0) return full;
    }
    return {};
}

// zenity is tried only with the SDL backend and a non-empty DISPLAY or WAYLAND_DISPLAY.
bool display_available() {
    if (win::backend_kind() != win::BackendKind::Sdl) return false;
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// nullopt: zenity is not there or did not run; otherwise its answer (nullopt inside: cancelled).
std::optional<std::optional<std::string>> run_zenity(const OpenFileOptions& o, const fs::path& dir) {
    // An empty path means the outer nullopt, and the caller falls back to the built-in dialog.
    const std::string zenity = display_available() ? find_in_path("zenity") : std::string();
    if (zenity.empty()) return std::nullopt;
    // The trailing slash marks dir as a folder rather than a file name.
    std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + o.title, "--filename=" + dir.string() + "/"};
    for (const FileFilter& f : parse_file_filter(o.filter)) {
        // Each filter becomes "description | pattern pattern ...".
        std::string a = "--file-filter=" + f.description + " |";
        for (const std::string& p : f.patterns) a += " " + p;
        args.push_back(a);
    }
    // argv points into the strings in args, so args must outlive posix_spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps the pipe out of the child; adddup2 still gives it the write end as its
    // stdout.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, zenity.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }

    // The answer is read on a thread while this one keeps its windows alive.
    std::string out;
    int status = -1;
    std::atomic<bool> done{false};
    const Handle owner_top = o.owner ? win::get_top_level(o.owner) : 0;
    // Reads until end of file, keeping output only while under 64 KiB. Then it reaps the child
    // (retrying on EINTR), sets done, and posts WM_NULL to wake the owner's modal loop.
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) {
                if (out.size() < 65536) out.append(buf, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        done.store(true);
        if (owner_top) win::post_message(owner_top, win::WM_NULL);
    });
    // The owner is re-enabled afterwards only if this call disabled it.
    const bool disable = owner_top && win::is_window_enabled(owner_top);
    if (disable) win::enable_window(owner_top, false);
    // Without an owner no loop runs, and join waits for zenity. When run_modal_loop returns false,
    // zenity gets SIGTERM so the reader can finish.
    if (owner_top && !win::run_modal_loop([&] { return done.load(); })) ::kill(pid, SIGTERM);
    reader.join();
    ::close(fds[0]);
    if (disable) win::enable_window(owner_top, true);

    // Exit status 1 counts as cancel; any other failure, including a killed zenity, returns the
    // outer nullopt, so the built-in dialog opens instead.
    if (!WIFEXITED(status)) return std::nullopt;
    if (WEXITSTATUS(status) == 1) return std::optional<std::string>{};
    if (WEXITSTATUS(status) != 0) return std::nullopt;
    const std::string path = trim(out);
    std::error_code ec;
    // Empty output, or a missing file when file_must_exist is set, counts as cancel.
    if (path.empty() || (o.file_must_exist && !fs::is_regular_file(path, ec))) return std::optional<std::string>{};
    return std::optional<std::string>{path};
}

// ---- Our own dialog -----------------------------------------------------------------------------

constexpr int kPathId = 1101, kListId = 1120, kTypeId = 1136, kNameId = 1152;
// Item data tags that tell list entries apart, so open_item does not need to parse the shown text.
constexpr uintptr_t kFile = 0, kFolder = 1, kUp = 2;
// Caps the directory entries read per fill; skipped hidden entries count too.
constexpr size_t kMaxEntries = 10000;

// State of one built-in dialog run; handle is its message entry point.
struct Chooser {
    OpenFileOptions opt;
    std::vector<FileFilter> filters;
    fs::path dir;
    std::string result;

    // Null when no filter is selected, and fill then lists every file.
    const std::vector<std::string>* patterns(Handle dlg) const {
        const int i = ComboBox(get_dlg_item(dlg, kTypeId)).cur_sel();
        return i >= 0 && size_t(i) < filters.size() ? &filters[size_t(i)].patterns : nullptr;
    }

    // Lists folders first, then files, each sorted case-insensitively, and skips names that start
    // with '.'. "[..]" comes first unless dir has no relative part, as at the root.
    void fill(Handle dlg) {
        set_dlg_item_text(dlg, kPathId, dir.string());
        const ListBox list(get_dlg_item(dlg, kListId));
        list.reset_content();
        std::vector<std::string> folders, files;
        std::error_code ec;
        size_t seen = 0;
        // A read error ends the listing, and entries read so far are still shown.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end && seen < kMaxEntries; it.increment(ec), ++seen) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::error_code e2;
            if (it->is_directory(e2)) folders.push_back(name);
            else if (!patterns(dlg) || matches_file_filter(name, *patterns(dlg))) files.push_back(name);
        }
        auto by_name = [](const std::string& a, const std::string& b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                return std::tolower(uint8_t(x)) < std::tolower(uint8_t(y));
            });
        };
        std::sort(folders.begin(), folders.end(), by_name);
        std::sort(files.begin(), files.end(), by_name);
        if (dir.has_relative_path()) list.set_item_data(list.add_string("[..]"), kUp);
        for (const std::string& f : folders) list.set_item_data(list.add_string("[" + f + "]"), kFolder);
        for (const std::string& f : files) list.set_item_data(list.add_string(f), kFile);
    }

    // weakly_canonical resolves ".." and links; a target that is not a folder leaves everything
    // unchanged. A successful move clears the name field.
    void go_to(Handle dlg, const fs::path& to) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(to, ec);
        if (ec || !fs::is_directory(c, ec)) return;
        dir = c;
        set_dlg_item_text(dlg, kNameId, "");
        fill(dlg);
    }

    // Opens a folder item; false for a file item.
    bool open_item(Handle dlg, int index) {
        const ListBox list(get_dlg_item(dlg, kListId));
        const uintptr_t kind = list.item_data(index);
        if (kind == kUp) go_to(dlg, dir.parent_path());
        else if (kind == kFolder) {
            const std::string t = list.text(index);
            go_to(dlg, dir / t.substr(1, t.size() - 2));
        } else {
            return false;
        }
        return true;
    }

    // Open: a folder opens, a file that passes the checks ends the dialog.
    void accept(Handle dlg) {
        // With no typed name, Open acts on the selected list item; a selected file does nothing
        // here.
        const std::string name = trim(get_dlg_item_text(dlg, kNameId));
        if (name.empty()) {
            const int sel = ListBox(get_dlg_item(dlg, kListId)).cur_sel();
            if (sel >= 0) open_item(dlg, sel);
            return;
        }
        fs::path path(name);
        // Relative names are taken from the folder being shown.
        if (path.is_relative()) path = dir / path;
        std::error_code ec;
        if (fs::is_directory(path, ec)) return go_to(dlg, path);
        // The default extension is added only when the name has none: "report" with "txt" gives
        // "report.txt".
        if (path.extension().empty() && !opt.default_ext.empty()) path += "." + opt.default_ext;
        if (opt.path_must_exist && !fs::is_directory(path.parent_path(), ec)) {
            message_box(dlg, path.string() + "\nPath does not exist.\nCheck the path and try again.", opt.title,
                        MB_OK | MB_ICONWARNING);
            return;
        }
        if (opt.file_must_exist && !fs::is_regular_file(path, ec)) {
            message_box(dlg, path.filename().string() + "\nFile not found.\nCheck the file name and try again.", opt.title,
                        MB_OK | MB_ICONWARNING);
            return;
        }
        // lexically_normal removes "." and ".." parts left by typed relative names.
        result = path.lexically_normal().string();
        end_dialog(dlg, IDOK);
    }

    // Returns nullopt for messages it leaves to the caller of the dialog procedure, such as
    // Cancel.
    std::optional<LResult> handle(Handle dlg, uint32_t msg, WParam wp) {
        if (msg == win::WM_INITDIALOG) {
            const ComboBox types(get_dlg_item(dlg, kTypeId));
            for (const FileFilter& f : filters) types.add_string(f.description);
            // filter_index counts from 1 and is clamped: 0 selects the first filter, 5 with two
            // filters selects the second.
            if (!filters.empty()) types.set_cur_sel(std::clamp(opt.filter_index, 1, int(filters.size())) - 1);
            fill(dlg);
            win::set_focus(get_dlg_item(dlg, kNameId));
            return 0;
        }
        if (msg != win::WM_COMMAND) return std::nullopt;
        const int id = win::loword(wp), code = win::hiword(wp);
        if (id == kListId && code == LBN_SELCHANGE) {
            const ListBox list(get_dlg_item(dlg, kListId));
            const int sel = list.cur_sel();
            // Selecting a folder clears the name, so Open then acts on the selection instead of a
            // stale file name.
            set_dlg_item_text(dlg, kNameId, list.item_data(sel) == kFile ? list.text(sel) : std::string());
            return 0;
        }
        if (id == kListId && code == LBN_DBLCLK) {
            const int sel = ListBox(get_dlg_item(dlg, kListId)).cur_sel();
            // A double-click on a folder opens it; on a file it tries to accept.
            if (sel >= 0 && !open_item(dlg, sel)) accept(dlg);
            return 0;
        }
        if (id == kTypeId && code == CBN_SELCHANGE) {
            // A new filter refills the list for the same folder.
            fill(dlg);
            return 0;
        }
        if (id == IDOK && code == BN_CLICKED) {
            accept(dlg);
            return 0;
        }
        return std::nullopt;
    }
};

DialogTemplate chooser_template(const std::string& title) {
    DialogTemplate t;
    t.title = title;
    // Coordinates here are left, top, right and bottom.
    t.rect = {0, 0, 280, 186};
    const uint32_t child = WS_CHILD | WS_VISIBLE;
    t.items = {
        {std::string(kStaticClass), 0, "Look in:", {7, 8, 50, 18}, child},
        {std::string(kStaticClass), kPathId, "", {52, 6, 273, 18}, child | SS_PATHELLIPSIS | SS_CENTERIMAGE | SS_NOPREFIX,
         WS_EX_STATICEDGE},
        {std::string(kListBoxClass), kListId, "", {7, 22, 273, 142}, child | WS_TABSTOP | LBS_NOTIFY, WS_EX_CLIENTEDGE},
        {std::string(kStaticClass), 0, "File name:", {7, 150, 57, 160}, child},
        {std::string(kEditClass), kNameId, "", {60, 147, 212, 160}, child | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
        {std::string(kStaticClass), 0, "Files of type:", {7, 168, 57, 178}, child},
        {std::string(kComboBoxClass), kTypeId, "", {60, 165, 212, 230}, child | WS_TABSTOP | CBS_DROPDOWNLIST},
        {std::string(kButtonClass), IDOK, "Open", {220, 147, 273, 161}, child | WS_TABSTOP | BS_DEFPUSHBUTTON},
        {std::string(kButtonClass), IDCANCEL, "Cancel", {220, 165, 273, 179}, child | WS_TABSTOP},
    };
    return t;
}

}  // namespace

// "Text|*.txt;*.log|All|*.*" gives two filters. Parsing stops at an empty description or at a
// description with no bar after it; empty patterns are dropped.
std::vector<FileFilter> parse_file_filter(std::string_view filter) {
    std::vector<FileFilter> out;
    while (!filter.empty()) {
        const size_t bar = filter.find('|');
        const std::string description(filter.substr(0, bar));
        if (description.empty() || bar == std::string_view::npos) break;
        filter.remove_prefix(bar + 1);
        const size_t end = filter.find('|');
        std::string_view pats = filter.substr(0, end);
        filter = end == std::string_view::npos ? std::string_view() : filter.substr(end + 1);
        FileFilter f;
        f.description = description;
        while (!pats.empty()) {
            const size_t semi = pats.find(';');
            std::string p = trim(pats.substr(0, semi));
            if (!p.empty()) f.patterns.push_back(std::move(p));
            pats = semi == std::string_view::npos ? std::string_view() : pats.substr(semi + 1);
        }
        out.push_back(std::move(f));
    }
    return out;
}

bool matches_file_filter(std::string_view name, const std::vector<std::string>& patterns) {
    for (const std::string& p : patterns)
        if (p == "*.*" || glob_match(p, name)) return true;
    return false;
}

FileDialogHook set_file_dialog_hook(FileDialogHook hook) {
    std::lock_guard lk(g_hook_mu);
    // Installs the new hook and returns the previous one.
    std::swap(g_hook, hook);
    return hook;
}

std::optional<std::string> get_open_file_name(const OpenFileOptions& options) {
    FileDialogHook hook;
    {
        std::lock_guard lk(g_hook_mu);
        // The hook is copied under the lock and called outside it, so the hook itself can call
        // set_file_dialog_hook.
        hook = g_hook;
    }
    if (hook) return hook(options);

    std::error_code ec;
    fs::path dir = options.initial_dir.empty() ? fs::path() : fs::path(options.initial_dir);
    // A missing or invalid initial folder falls back to the working directory.
    if (dir.empty() || !fs::is_directory(dir, ec)) dir = fs::current_path(ec);
    dir = fs::weakly_canonical(dir, ec);

    // An outer value means zenity answered, whether with a path or with a cancel.
    if (auto answer = run_zenity(options, dir)) return *answer;

    // The chooser is held by the procedure's lambda and by this function, so result can still be
    // read after the dialog ends.
    auto chooser = std::make_shared<Chooser>();
    chooser->opt = options;
    chooser->filters = parse_file_filter(options.filter);
    chooser->dir = dir;
    const intptr_t r = dialog_box(chooser_template(options.title), options.owner,
                                  [chooser](Handle dlg, uint32_t msg, WParam wp, LParam) { return chooser->handle(dlg, msg, wp); });
    // Any result other than IDOK, including 0 on WM_QUIT, means no file.
    if (r != IDOK) return std::nullopt;
    return chooser->result;
}

}  // namespace cam::widgets
