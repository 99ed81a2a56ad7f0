#pragma once
// The command line of camhost:
//
//   camhost [--headless] [--run-for SECONDS] [--snapshot SECONDS:FILE.png]... [--stop-at SECONDS]...
//           [--click SECONDS:[ID:]X,Y]... [--print-navigations] [--user NAME [--password PASSWORD]] [--no-netrc] [--insecure]
//           [--properties ID] [--register LIBRARY]... [--unregister LIBRARY]... [PAGE-URL-OR-FILE]
//
// Each option may also be written "--option=value". The page may be left out only when libraries
// are registered or unregistered.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cam::host {

// A left click at a time after the page loaded: at X,Y in the window, or inside the control ID.
struct TimedClick {
    double seconds = 0;
    std::string control;  // empty: window coordinates
    int x = 0, y = 0;
    friend bool operator==(const TimedClick&, const TimedClick&) = default;
};

struct CommandLine {
    bool help = false;
    bool headless = false;
    std::optional<double> run_for;
    std::vector<std::pair<double, std::string>> snapshots;
    std::vector<double> stop_at;
    std::vector<TimedClick> clicks;
    bool print_navigations = false;
    std::optional<std::string> user;
    std::optional<std::string> password;
    bool netrc = true;
    bool insecure = false;
    std::optional<std::string> properties;  // the control whose property pages open
    std::vector<std::string> register_libraries;
    std::vector<std::string> unregister_libraries;
    std::string page;
};

extern const char kUsage[];

// False with *error set for an unknown option, a missing or malformed value, or a missing page.
bool parse_command_line(const std::vector<std::string>& args, CommandLine* out, std::string* error);

}  // namespace cam::host
