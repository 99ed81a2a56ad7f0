/*
 * Turns camhost's argument list into a CommandLine and holds the usage text shown with errors and
 * for --help. Arguments are read left to right into a local CommandLine, which is moved into *out
 * only when parsing succeeds, so a failure leaves *out as it was. A "--" option may carry its
 * value after "=" or in the next argument. parse_seconds checks times and parse_point checks click
 * points. Rules that span options (a password needs a user; a page or a library is needed) are
 * checked after the loop unless help was asked for.
 */
#include "host/options.h"

#include <charconv>
#include <cmath>

namespace cam::host {

const char kUsage[] =
    "usage: camhost [--headless] [--run-for SECONDS] [--snapshot SECONDS:FILE.png]...\n"
    "               [--stop-at SECONDS]... [--click SECONDS:[ID:]X,Y]... [--print-navigations]\n"
    "               [--user NAME [--password PASSWORD]] [--no-netrc] [--insecure]\n"
    "               [--properties ID] [--register LIBRARY]... [--unregister LIBRARY]...\n"
    "               [PAGE-URL-OR-FILE]\n"
    "  --headless           no screen window; credentials from --user/--password or ~/.netrc\n"
    "  --run-for SECONDS    quit after that time (headless default: once the page settled and\n"
    "                       the last snapshot or stop was done)\n"
    "  --snapshot T:FILE    write a PNG of the window T seconds after the page loaded\n"
    "  --stop-at SECONDS    send the browser's stop command to every control then (Escape does\n"
    "                       it at any time)\n"
    "  --click T:[ID:]X,Y   a left click T seconds after the page loaded, at X,Y in the window or\n"
    "                       inside the control ID\n"
    "  --print-navigations  print each navigation the controls ask for\n"
    "  --user, --password   answer the credentials prompt with these\n"
    "  --no-netrc           do not read ~/.netrc\n"
    "  --insecure           accept server certificates that cannot be verified\n"
    "  --properties ID      open the property pages of the control with that id once the page\n"
    "                       loaded (Alt+Enter opens those of the focused control at any time)\n"
    "  --register LIB       run the control library's registration entry point\n"
    "  --unregister LIB     run its unregistration entry point\n";

namespace {

// The whole text must be one decimal number from 0 to 1e6: "1.5" passes, "1.5s" fails the end
// check, "inf" and "nan" fail isfinite, and "" fails from_chars. On failure *out is not written.
bool parse_seconds(const std::string& text, double* out) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < 0 || v > 1e6) return false;
    *out = v;
    return true;
}

// "X,Y" with both whole numbers from 0 to 65535.
bool parse_point(const std::string& text, int* x, int* y) {
    // Only the first comma splits, so "1,2,3" leaves "2,3" for y, which fails the end check.
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    // from_chars takes no leading "+" or white space; a negative number parses but fails the range
    // test.
    auto number = [](std::string_view t, int* out) {
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *out);
        return ec == std::errc() && end == t.data() + t.size() && *out >= 0 && *out <= 65535;
    };
    return number(std::string_view(text).substr(0, comma), x) && number(std::string_view(text).substr(comma + 1), y);
}

}  // namespace

bool parse_command_line(const std::vector<std::string>& args, CommandLine* out, std::string* error) {
    CommandLine cl;
    // Returns false so that each branch can end with "return fail(...)"; error may be null.
    auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inline_value;
        // Only "--" arguments are split at "=": "--run-for=5" becomes "--run-for" with value "5".
        // "-h=1" is not split and so is reported as an unknown option, and "--user=" gives an
        // empty user name.
        if (arg.rfind("--", 0) == 0) {
            if (std::size_t eq = arg.find('='); eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        // "--headless=yes" fails here. --help does not go through flag, so "--help=x" is accepted.
        auto flag = [&](bool* target) {
            if (inline_value) return fail(arg + " takes no value");
            *target = true;
            return true;
        };
        // Takes the next argument even when it starts with "-", so "--user --headless" makes
        // "--headless" the user name.
        auto value = [&](std::string* v) {
            if (inline_value) {
                *v = *inline_value;
                return true;
            }
            if (i + 1 >= args.size()) return fail(arg + " needs a value");
            *v = args[++i];
            return true;
        };
        std::string v;
        double seconds = 0;
        bool no_netrc = false;
        // Help does not end the loop, so "--help --bogus" still fails with an unknown option.
        if (arg == "--help" || arg == "-h") {
            cl.help = true;
        } else if (arg == "--headless") {
            if (!flag(&cl.headless)) return false;
        } else if (arg == "--print-navigations") {
            if (!flag(&cl.print_navigations)) return false;
        } else if (arg == "--insecure") {
            if (!flag(&cl.insecure)) return false;
        } else if (arg == "--no-netrc") {
            // no_netrc is scratch, used only so that flag() rejects an inline value.
            if (!flag(&no_netrc)) return false;
            cl.netrc = false;
        } else if (arg == "--run-for") {
            if (!value(&v)) return false;
            if (!parse_seconds(v, &seconds)) return fail("bad time for --run-for: " + v);
            // A repeated --run-for keeps the last value, while --stop-at, --click and --snapshot
            // add up.
            cl.run_for = seconds;
        } else if (arg == "--stop-at") {
            if (!value(&v)) return false;
            if (!parse_seconds(v, &seconds)) return fail("bad time for --stop-at: " + v);
            cl.stop_at.push_back(seconds);
        } else if (arg == "--click") {
            if (!value(&v)) return false;
            TimedClick click;
            // For "2.5:cam1:10,20" first is 3 and last is 8, so control is "cam1", the time comes
            // from "2.5" and the point from "10,20". "2:a:b:1,2" gives control "a:b", and
            // "2.5:10,20" has one colon and no control.
            const std::size_t first = v.find(':'), last = v.rfind(':');
            if (first != last) click.control = v.substr(first + 1, last - first - 1);
            // With no colon, first and last are both npos, so no control is taken and the npos
            // test rejects the value; "2::1,2" is rejected for its empty control.
            if (first == std::string::npos || !parse_seconds(v.substr(0, first), &click.seconds) ||
                (first != last && click.control.empty()) || !parse_point(v.substr(last + 1), &click.x, &click.y)) {
                return fail("--click wants SECONDS:X,Y or SECONDS:ID:X,Y, not " + v);
            }
            cl.clicks.push_back(click);
        } else if (arg == "--snapshot") {
            if (!value(&v)) return false;
            std::size_t colon = v.find(':');
            // Only the first colon splits, so "1:a:b.png" writes "a:b.png". A colon at the end
            // leaves no file name and is rejected.
            if (colon == std::string::npos || colon + 1 >= v.size() || !parse_seconds(v.substr(0, colon), &seconds)) {
                return fail("--snapshot wants SECONDS:FILE.png, not " + v);
            }
            cl.snapshots.emplace_back(seconds, v.substr(colon + 1));
        } else if (arg == "--user") {
            if (!value(&v)) return false;
            cl.user = v;
        } else if (arg == "--password") {
            if (!value(&v)) return false;
            cl.password = v;
        } else if (arg == "--properties") {
            if (!value(&v)) return false;
            if (v.empty()) return fail("--properties needs a control's id");
            cl.properties = v;
        } else if (arg == "--register") {
            if (!value(&v)) return false;
            cl.register_libraries.push_back(v);
        } else if (arg == "--unregister") {
            if (!value(&v)) return false;
            cl.unregister_libraries.push_back(v);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option " + arg);
        } else if (!cl.page.empty()) {
            return fail("more than one page: " + cl.page + " and " + arg);
        } else {
            cl.page = arg;
        }
    }
    // Help skips the page and password checks, so "--help" alone succeeds.
    if (cl.help) {
        *out = std::move(cl);
        return true;
    }
    // Checked after the loop, so the order of --user and --password does not matter.
    if (cl.password && !cl.user) return fail("--password needs --user");
    if (cl.page.empty() && cl.register_libraries.empty() && cl.unregister_libraries.empty()) {
        return fail("no page given");
    }
    *out = std::move(cl);
    return true;
}

}  // namespace cam::host
