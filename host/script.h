#pragma once
// The page's script, as far as the host runs it: simple statements that call a control's method
// or set one of its properties through the control's automation interface, by name:
//
//     Player.SetHttpUrl("http://cam/mpeg4");     id.Method(arg, ...);
//     Player.DisplayMode = "Enlarge";            id.Property = value;
//
// with string ('...' or "..."), integer, decimal and boolean (true / false) literals as
// arguments. "document." or "window." (and "document.all.") may stand in front of the id.
// Statements end at ";" or at the end of a line outside parentheses. Comments (// ..., /* ... */,
// and the "<!--" / "-->" lines that hide script from old browsers) are read past. Anything else
// (declarations, conditions, function bodies, expressions) is a statement the host skips; the
// parser says why.
//
// Event handlers run the same statements when a control fires the event; the handler's parameter
// names stand for the event's arguments (as call arguments or as an assigned value):
//
//     <SCRIPT FOR="Player" EVENT="DisplayWndClicked(x, y)"> Other.Point(x, y); </SCRIPT>
//     function Player_ModeChanged(mode) { Other.Mode = mode; }
//     function Player::DZoomMagChanged(mag) { ... }
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/variant.h"

namespace cam::host {

inline constexpr std::size_t kMaxScriptArgs = 32;
inline constexpr std::size_t kMaxStatementText = 200;  // of the text kept for traces

struct Statement {
    enum class Kind { call, assign, skipped };
    Kind kind = Kind::skipped;
    std::string object;  // the control's id
    std::string member;  // method or property name
    std::vector<com::Variant> args;  // call arguments, or the assigned value
    std::vector<std::string> refs;   // per argument: the handler parameter it stands for, or ""
    std::string text;    // the statement as written (cut to kMaxStatementText)
    std::string reason;  // why a skipped statement is skipped
    std::size_t line = 0;  // 1-based, within the script text
};

// `params`: the names that may stand for values (a handler's parameters).
std::vector<Statement> parse_script(std::string_view text, std::span<const std::string> params = {});

inline constexpr std::size_t kMaxHandlers = 256;  // per page

struct EventHandler {
    std::string object;  // the control's id
    std::string event;   // the event's name
    std::vector<std::string> params;
    std::vector<Statement> body;
    std::size_t line = 0;  // 1-based line where the body starts, within the script text
};

// A SCRIPT block's "for" and "event" attributes ("DisplayWndClicked(x, y)" or a bare name) with
// its text as the body; nullopt when the attributes do not name a control and an event.
std::optional<EventHandler> parse_event_attributes(std::string_view object, std::string_view event,
                                                   std::string_view text);
// The handlers a script declares as functions "Ctl_Event(...)" or "Ctl::Event(...)" at its top
// level, in the order written; other functions are not handlers.
std::vector<EventHandler> parse_handlers(std::string_view text);

// A value as a script would write it: strings quoted (with \" \\ \n \r \t and \xHH escapes),
// integers in decimal, doubles with up to 15 significant digits, booleans true / false, an empty
// value as nothing.
std::string format_value(const com::Variant& value);

}  // namespace cam::host
