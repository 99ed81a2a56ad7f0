/*
 * Tests of the settings store, each run in a fresh temporary folder whose "camlink" child is the
 * store's root. Tests build Store objects on that root, create or open keys, write and read
 * values, and check the returned Status. Several reopen through a second Store after the first is
 * gone, so the reads show what reached disk. Others inspect the folder tree or write the ".values"
 * file by hand to check the on-disk layout. The last test changes XDG_CONFIG_HOME and HOME and
 * restores them afterwards.
 */
#include "platform/settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace cam::settings {
namespace {

namespace fs = std::filesystem;

// Its last name holds ":", which the store accepts in key names.
constexpr const char* kRecord = "Software\\Quellmark\\NetworkCamera\\MJPEG\\cam:80";

// Each test gets its own folder; the store's root lies one level below it so that a name
// escaping the root would show up beside it.
class SettingsStore : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place and returns null on failure; root_ is not created here,
    // since the store makes it when first needed.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "settings_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        root_ = dir_ / "camlink";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Every file and folder below the test folder, relative to it.
    std::set<std::string> tree() const {
        std::set<std::string> out;
        // Paths are relative to dir_, so a well-behaved store yields only "camlink" and entries
        // below it; anything else means a name escaped the root.
        for (auto& e : fs::recursive_directory_iterator(dir_)) out.insert(fs::relative(e.path(), dir_).string());
        return out;
    }

    fs::path dir_, root_;
};

// The first block destroys its Key and Store before the second Store opens, so every read below
// comes from the file on disk.
TEST_F(SettingsStore, AlarmRecordSurvivesANewStoreAndFoldsCase) {
    {
        Store store(root_);
        Key key;
        ASSERT_EQ(store.create_key(kRecord, key), Status::ok);
        EXPECT_EQ(key.path(), kRecord);
        EXPECT_EQ(key.write_dword("Detect", 1), Status::ok);
        EXPECT_EQ(key.write_dword("PlayTime", 25), Status::ok);
        EXPECT_EQ(key.write_text("PlayFile", "/home/u/Sounds/alarm 1.wav"), Status::ok);
        // The largest 32-bit number, checking that the top of the range is accepted.
        EXPECT_EQ(key.write_dword("Motion", 0xFFFFFFFFu), Status::ok);
    }
    Store again(root_);
    Key key;
    // Every name differs in case from the written spelling, yet the key is found because names are
    // folded.
    ASSERT_EQ(again.open_key("SOFTWARE\\quellmark\\networkcamera\\mjpeg\\CAM:80", key), Status::ok);
    EXPECT_EQ(key.path(), kRecord);  // the spelling of the first writer
    uint32_t n = 0;
    std::string text;
    EXPECT_EQ(key.read_dword("detect", n), Status::ok);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(key.read_dword("PlayTime", n), Status::ok);
    EXPECT_EQ(n, 25u);
    EXPECT_EQ(key.read_text("PLAYFILE", text), Status::ok);
    EXPECT_EQ(text, "/home/u/Sounds/alarm 1.wav");
    // Updates the existing "Motion" entry in place, so values() still lists four entries in
    // first-written order and with the first spelling, now holding 7.
    EXPECT_EQ(key.write_dword("MOTION", 7), Status::ok);  // same value, first spelling kept

    std::vector<NamedValue> values;
    ASSERT_EQ(key.values(values), Status::ok);
    std::vector<NamedValue> expected = {{"Detect", Value::dword(1)},
                                        {"PlayTime", Value::dword(25)},
                                        {"PlayFile", Value::of_text("/home/u/Sounds/alarm 1.wav")},
                                        {"Motion", Value::dword(7)}};
    EXPECT_EQ(values, expected);
}

TEST_F(SettingsStore, MissingAndMistypedValuesAreToldApart) {
    Store store(root_);
    Key key;
    // A failed open leaves the handle closed.
    EXPECT_EQ(store.open_key(kRecord, key), Status::not_found);  // nothing created yet
    EXPECT_FALSE(key.is_open());
    ASSERT_EQ(store.create_key(kRecord, key), Status::ok);
    ASSERT_EQ(key.write_dword("Detect", 1), Status::ok);
    ASSERT_EQ(key.write_text("PlayFile", "a.wav"), Status::ok);

    // Sentinel contents, so the later checks prove that failed reads leave their outputs
    // untouched.
    uint32_t n = 99;
    std::string text = "unchanged";
    EXPECT_EQ(key.read_dword("Sensor", n), Status::not_found);
    EXPECT_EQ(key.read_text("Detect", text), Status::wrong_type);
    EXPECT_EQ(key.read_dword("PlayFile", n), Status::wrong_type);
    EXPECT_EQ(n, 99u);
    EXPECT_EQ(text, "unchanged");

    // A write may change a value's type; deleting makes it missing.
    ASSERT_EQ(key.write_text("Detect", "on"), Status::ok);
    EXPECT_EQ(key.read_dword("Detect", n), Status::wrong_type);
    // A differently cased name deletes "Detect"; a second delete then reports not_found instead of
    // ok.
    EXPECT_EQ(key.delete_value("detect"), Status::ok);
    EXPECT_EQ(key.read_text("Detect", text), Status::not_found);
    EXPECT_EQ(key.delete_value("Detect"), Status::not_found);

    Key sub;
    EXPECT_EQ(key.open_key("Nothing", sub), Status::not_found);
    // A default Key has fd_ of -1, and a write through it reports io_error rather than deleted or
    // bad_name.
    EXPECT_EQ(Key().write_dword("x", 1), Status::io_error);  // a closed handle
}

TEST_F(SettingsStore, TextsAndValueNamesKeepEveryByte) {
    // Each text pairs with the name at the same index; together they hold "=", "%", newlines,
    // backslashes, an inner NUL, non-ASCII bytes and a long run, all of which the percent-encoded
    // file must carry.
    const std::string texts[] = {
        "",
        "a=b%41 c\n\td\r\\e",
        "C:\\Program Files\\alarm.wav",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.wav",
        std::string("nul\0inside", 10),
        std::string(5000, 'x'),
    };
    // Unlike key names, value names may be empty or hold "=", "\\" or a newline; a NUL inside a
    // name is refused below.
    const std::string names[] = {"", "with space", "a=b", "%20", "line\nfeed", "back\\slash"};
    {
        Store store(root_);
        Key key;
        ASSERT_EQ(store.create_key("T", key), Status::ok);
        for (size_t i = 0; i < std::size(names); ++i) ASSERT_EQ(key.write_text(names[i], texts[i]), Status::ok) << i;
    }
    Key key;
    ASSERT_EQ(Store(root_).open_key("t", key), Status::ok);
    for (size_t i = 0; i < std::size(names); ++i) {
        std::string text;
        EXPECT_EQ(key.read_text(names[i], text), Status::ok) << i;
        EXPECT_EQ(text, texts[i]) << i;
    }
    EXPECT_EQ(key.write_text(std::string("a\0b", 3), "x"), Status::bad_name);
    // Both limits are inclusive: one byte over either gives too_large, while exactly kMaxValueName
    // and kMaxText bytes are accepted.
    EXPECT_EQ(key.write_text(std::string(kMaxValueName + 1, 'n'), "x"), Status::too_large);
    EXPECT_EQ(key.write_text("big", std::string(kMaxText + 1, 't')), Status::too_large);
    EXPECT_EQ(key.write_text(std::string(kMaxValueName, 'n'), std::string(kMaxText, 't')), Status::ok);
}

TEST_F(SettingsStore, NamesFromTheNetworkStayInsideTheStore) {
    Store store(root_);
    Key root;
    ASSERT_EQ(store.create_key("", root), Status::ok);
    // Empty segments from a leading, trailing or doubled "\\", "." and "..", "/", NUL, control
    // characters, DEL and a 256-byte name must all be refused by check_path and by every create,
    // open and delete entry point.
    const std::string refused[] = {
        "..", "../x", "..\\x", "x\\..", ".", "a/b", "/etc", "/etc\\passwd", std::string("a\0b", 3),
        "\\a", "a\\", "a\\\\b", "tab\there", "bell\x07", "del\x7f", std::string(kMaxKeyName + 1, 'h'),
    };
    for (const std::string& name : refused) {
        Key key;
        EXPECT_EQ(check_path(name), Status::bad_name) << name;
        EXPECT_EQ(store.create_key(name, key), Status::bad_name) << name;
        EXPECT_EQ(root.create_key(name, key), Status::bad_name) << name;
        EXPECT_EQ(store.open_key(name, key), Status::bad_name) << name;
        EXPECT_EQ(store.delete_key(name), Status::bad_name) << name;
        EXPECT_FALSE(key.is_open());
    }
    // Only the root folder made by create_key("") exists, so no refused call created anything.
    EXPECT_EQ(tree(), std::set<std::string>{"camlink"});

    // Host names, IPv6 literals and odd characters are stored under escaped folder names.
    const std::string accepted[] = {"cam:80", "[::1]:8080", "fe80::1%eth0:80", "a b", "...", ".values",
                                    ".hidden", "x%2Fy", "*?<>|\"'", "\xe3\x82\xab\xe3\x83\xa1\xe3\x83\xa9",
                                    std::string(kMaxKeyName, 'h')};
    for (const std::string& name : accepted) {
        Key key;
        ASSERT_EQ(store.create_key(std::string("Cams\\") + name, key), Status::ok) << name;
        ASSERT_EQ(key.write_text("Name", name), Status::ok) << name;
    }
    Key cams;
    ASSERT_EQ(Store(root_).open_key("cams", cams), Status::ok);
    std::vector<std::string> listed;
    ASSERT_EQ(cams.subkeys(listed), Status::ok);
    // Compared as sets because subkeys() sorts by folded spelling, not by the order the names were
    // created in.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              std::set<std::string>(std::begin(accepted), std::end(accepted)));
    for (const std::string& name : accepted) {
        Key key;
        std::string text;
        ASSERT_EQ(cams.open_key(name, key), Status::ok) << name;
        EXPECT_EQ(key.read_text("Name", text), Status::ok);
        EXPECT_EQ(text, name);
    }
    // Each entry must lie under "camlink" with no "." or ".." component, so escaping kept every
    // accepted name inside the root.
    for (const std::string& entry : tree()) {
        fs::path p(entry);
        EXPECT_EQ(*p.begin(), "camlink") << entry;
        for (const auto& part : p) EXPECT_TRUE(part != "." && part != "..") << entry;
    }
}

TEST_F(SettingsStore, DeletingAKeyTakesItsSubkeysAndInvalidatesHandles) {
    Store store(root_);
    Key inner, reg;
    ASSERT_EQ(store.create_key("Software\\Classes\\CLSID\\{1234}\\InprocServer32", inner), Status::ok);
    ASSERT_EQ(inner.write_text("", "/usr/lib/viewlink.so"), Status::ok);
    ASSERT_EQ(inner.write_text("ThreadingModel", "Apartment"), Status::ok);
    ASSERT_EQ(store.create_key("Software\\Classes\\CLSID\\{1234}\\Control", reg), Status::ok);
    ASSERT_EQ(store.create_key("Software\\Classes\\CLSID\\{5678}", reg), Status::ok);

    Key clsid;
    ASSERT_EQ(store.open_key("Software\\Classes\\CLSID", clsid), Status::ok);
    std::vector<std::string> subs;
    ASSERT_EQ(clsid.subkeys(subs), Status::ok);
    // Only direct children are listed, sorted by folded spelling.
    EXPECT_EQ(subs, (std::vector<std::string>{"{1234}", "{5678}"}));

    EXPECT_EQ(clsid.delete_key("{1234}"), Status::ok);
    // The key is already gone, so a second delete reports not_found.
    EXPECT_EQ(clsid.delete_key("{1234}"), Status::not_found);
    ASSERT_EQ(clsid.subkeys(subs), Status::ok);
    EXPECT_EQ(subs, std::vector<std::string>{"{5678}"});
    Key gone;
    EXPECT_EQ(store.open_key("Software\\Classes\\CLSID\\{1234}\\InprocServer32", gone), Status::not_found);

    // The handle still open on the deleted key neither reads nor brings the key back.
    std::string text;
    // inner was opened on a subkey of the deleted key, and it reports deleted as well.
    EXPECT_EQ(inner.read_text("ThreadingModel", text), Status::deleted);
    EXPECT_EQ(inner.write_text("ThreadingModel", "Both"), Status::deleted);
    EXPECT_EQ(inner.create_key("Sub", gone), Status::deleted);
    // The refused write and create through inner did not bring back the folders of the deleted
    // parent.
    EXPECT_EQ(store.open_key("Software\\Classes\\CLSID\\{1234}", gone), Status::not_found);

    // A differently cased name deletes the whole tree; an empty path is refused, so the root stays
    // and is all that remains.
    EXPECT_EQ(store.delete_key("SOFTWARE"), Status::ok);
    EXPECT_EQ(store.delete_key(""), Status::bad_name);
    EXPECT_EQ(tree(), std::set<std::string>{"camlink"});
}

// Four threads each write 40 distinct names to one key; all 160 must survive the locked rewrites,
// and no entry containing ".tmp" may be left behind.
TEST_F(SettingsStore, ConcurrentWritersLoseNothing) {
    Store store(root_);
    Key shared;
    ASSERT_EQ(store.create_key(kRecord, shared), Status::ok);
    constexpr int kThreads = 4, kValues = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Half the threads share one handle, the others open their own.
            Key own;
            // Odd threads open their own handle through a separate Store, so writes race both
            // through one shared handle and through separate handles.
            if (t % 2) {
                ASSERT_EQ(Store(root_).create_key(kRecord, own), Status::ok);
            }
            // All Key methods used here are const, so a const reference is enough for the shared
            // handle.
            const Key& key = t % 2 ? own : shared;
            for (int i = 0; i < kValues; ++i)
                ASSERT_EQ(key.write_dword("v" + std::to_string(t) + "_" + std::to_string(i), uint32_t(i)), Status::ok);
        });
    for (auto& th : threads) th.join();

    std::vector<NamedValue> values;
    ASSERT_EQ(shared.values(values), Status::ok);
    EXPECT_EQ(values.size(), size_t(kThreads * kValues));
    for (const auto& entry : tree()) EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
}

// After the header and key lines, each damaged line is dropped: a number above 32 bits, a negative
// number, a broken percent escape, a missing "=", an unknown type and a final line without
// newline. A repeated name keeps its first value.
TEST_F(SettingsStore, DamagedFileLinesAreSkipped) {
    Store store(root_);
    Key key;
    ASSERT_EQ(store.create_key("K", key), Status::ok);
    {
        // The folder is "k", the folded spelling of "K".
        std::ofstream out(root_ / "k" / ".values", std::ios::trunc);
        out << "camlink-settings 1\nkey K\n"
               "dword good=42\n"
               "dword toobig=4294967296\n"
               "dword minus=-1\n"
               "text broken%4=x\n"
               "text noequals\n"
               "qword later=1\n"
               "text fine=a%20b\n"
               "dword good=7\n"  // a repeated name: the first one counts
               "garbage";
    }
    std::vector<NamedValue> values;
    ASSERT_EQ(key.values(values), Status::ok);
    std::vector<NamedValue> expected = {{"good", Value::dword(42)}, {"fine", Value::of_text("a b")}};
    EXPECT_EQ(values, expected);
    // The next write leaves a clean file.
    ASSERT_EQ(key.write_dword("more", 1), Status::ok);
    std::ifstream in(root_ / "k" / ".values");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "camlink-settings 1\nkey K\ndword good=42\ntext fine=a%20b\ndword more=1\n");
}

TEST(SettingsRoot, FollowsXdgConfigHomeThenHome) {
    // The values are copied into strings before any setenv, since setenv may invalidate pointers
    // returned by getenv.
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* old_home = std::getenv("HOME");
    std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";

    ::setenv("HOME", "/home/tester", 1);
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
    EXPECT_EQ(default_root(), fs::path("/tmp/xdg/camlink"));
    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
    EXPECT_EQ(default_root(), fs::path("/home/tester/.config/camlink"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(default_root(), fs::path("/home/tester/.config/camlink"));

    // Restores the earlier state, leaving each variable unset if it was unset before.
    if (old_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
    else ::unsetenv("HOME");
}

}  // namespace
}  // namespace cam::settings
