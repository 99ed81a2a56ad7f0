// Text forms of the simulator's settings: faults, scripts and sensor-check replies, shared by the
// command line, the control pages and the tests.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "sim.h"

namespace cam::sim {
namespace {

struct KindName {
  FaultKind kind;
  std::string_view name;
};
// The same table maps both ways: kind to name in fault_kind_name, and name to kind in parse_fault.
constexpr KindName kKinds[] = {
    {FaultKind::None, "none"},         {FaultKind::Cut, "cut"},
    {FaultKind::Stall, "stall"},       {FaultKind::Garbage, "garbage"},
    {FaultKind::Oversize, "oversize"}, {FaultKind::Unauthorized, "401"},
    {FaultKind::NotFound, "404"},      {FaultKind::Unavailable, "503"},
    {FaultKind::Drip, "drip"},         {FaultKind::Handshake, "handshake"},
};

// It always returns false, so callers can return its result directly.
bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
  // The whole text must be the number. For example, "12x" and "" fail, and a minus sign fails for
  // unsigned types.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Splits "a=1,b=2" (or '&', or spaces) into key/value views.
template <typename F>
bool for_each_item(std::string_view text, std::string_view separators, std::string* error, F f) {
  while (!text.empty()) {
    std::size_t end = text.find_first_of(separators);
    std::string_view item = text.substr(0, end);
    // With no separator left, the rest of the text is the last item.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Doubled separators, as in "a=1,,b=2", produce empty items that are skipped.
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    std::string_view key = item.substr(0, eq);
    // An item without '=' has an empty value.
    std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    if (!f(key, value)) {
      // A message the callback already set is kept; this generic one is used only when none was.
      if (error && error->empty()) *error = "bad item '" + std::string(item) + "'";
      return false;
    }
  }
  return true;
}

bool parse_flag(std::string_view value, std::optional<bool>& out) {
  if (value == "1" || value == "on") out = true;
  else if (value == "0" || value == "off") out = false;
  else return false;
  return true;
}

bool parse_level(std::string_view value, std::optional<int>& out) {
  int v = 0;
  // Values are limited to 0..255 because they end up in uint8_t fields.
  if (!parse_number(value, v) || v < 0 || v > 255) return false;
  out = v;
  return true;
}

bool parse_time(std::string_view value, std::chrono::milliseconds& out) {
  double scale = 1000.0;
  // A trailing "ms" means milliseconds, while "s" or no suffix means seconds. So "1.5" gives 1500
  // ms, "2s" gives 2000 and "250ms" gives 250.
  if (value.size() > 2 && value.substr(value.size() - 2) == "ms") {
    scale = 1.0;
    value.remove_suffix(2);
  } else if (!value.empty() && value.back() == 's') {
    value.remove_suffix(1);
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // !(v >= 0) also rejects NaN, and the upper bound rejects infinity.
  if (ec != std::errc() || ptr != value.data() + value.size() || !(v >= 0) || v > 1e9)
    return false;
  out = std::chrono::milliseconds(static_cast<long long>(std::llround(v * scale)));
  return true;
}

}  // namespace

std::string_view fault_kind_name(FaultKind kind) {
  for (const KindName& k : kKinds)
    if (k.kind == kind) return k.name;
  // A kind missing from the table is named "none".
  return "none";
}

std::optional<Fault> parse_fault(std::string_view text, std::string* error) {
  Fault fault;
  bool have_kind = false;
  // Items may be separated by ',' or '&', so a query-string form parses too.
  bool ok = for_each_item(text, ",&", error, [&](std::string_view key, std::string_view value) {
    if (key == "kind") {
      for (const KindName& k : kKinds)
        if (k.name == value) {
          fault.kind = k.kind;
          have_kind = true;
          return true;
        }
      return false;
    }
    if (key == "path") {
      fault.path = std::string(value);
      // A path is accepted only if it starts with '/'.
      return !value.empty() && value.front() == '/';
    }
    if (key == "after") return parse_number(value, fault.after);
    // size is capped at 64 MiB, and count must be -1 or more.
    if (key == "size") return parse_number(value, fault.size) && fault.size <= 64u * 1024 * 1024;
    if (key == "interval") return parse_number(value, fault.interval_ms) && fault.interval_ms >= 0;
    if (key == "count") return parse_number(value, fault.count) && fault.count >= -1;
    return false;
  });
  if (!ok) return std::nullopt;
  // kind is the one required key. Every other field keeps its default.
  if (!have_kind) {
    fail(error, "fault without kind=");
    return std::nullopt;
  }
  return fault;
}

std::uint8_t FrameStatus::status_byte() const {
  // 0x80 is set when sensor or alarm1 is set, and 0x40 when alarm2 is. For example, alarm1 with
  // alarm2 gives 0xC0.
  return static_cast<std::uint8_t>(((sensor || alarm1) ? 0x80 : 0) | (alarm2 ? 0x40 : 0));
}

std::optional<std::vector<ScriptEvent>> parse_script(std::string_view text, std::string* error) {
  std::vector<ScriptEvent> events;
  while (!text.empty()) {
    // Events are separated by newlines or ';', and '#' starts a comment that runs to the end of
    // that event.
    std::size_t end = text.find_first_of("\n;");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    ScriptEvent event;
    bool have_time = false;
    bool ok = for_each_item(line, " \t\r", error, [&](std::string_view key, std::string_view value) {
      // A later t= on the same line replaces an earlier one.
      if (key == "t") return have_time = parse_time(value, event.at);
      // level2 and level1 are accepted as other names for motion and threshold.
      if (key == "motion" || key == "level2") return parse_level(value, event.motion);
      if (key == "threshold" || key == "level1") return parse_level(value, event.threshold);
      if (key == "sensor") return parse_flag(value, event.sensor);
      if (key == "alarm1") return parse_flag(value, event.alarm1);
      if (key == "alarm2") return parse_flag(value, event.alarm2);
      return false;
    });
    if (!ok) return std::nullopt;
    if (!have_time) {
      fail(error, "event without t=: '" + std::string(line) + "'");
      return std::nullopt;
    }
    events.push_back(event);
  }
  // The stable sort keeps events with equal times in their written order.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScriptEvent& a, const ScriptEvent& b) { return a.at < b.at; });
  return events;
}

void apply_event(const ScriptEvent& event, FrameStatus& status) {
  // Only fields the event sets are changed; the rest of the status stays as it was.
  if (event.sensor) status.sensor = *event.sensor;
  if (event.alarm1) status.alarm1 = *event.alarm1;
  if (event.alarm2) status.alarm2 = *event.alarm2;
  if (event.threshold) status.threshold = static_cast<std::uint8_t>(*event.threshold);
  if (event.motion) status.motion = static_cast<std::uint8_t>(*event.motion);
}

std::optional<SensorCheckReply> parse_sensor_check(std::string_view text, std::string* error) {
  SensorCheckReply reply;
  bool ok = for_each_item(text, ",", error, [&](std::string_view key, std::string_view value) {
    // Items are bare words, so any value makes the item invalid. "none" is accepted and changes
    // nothing.
    if (!value.empty()) return false;
    if (key == "sensor") reply.sensor = true;
    else if (key == "alarm1") reply.alarm1 = true;
    else if (key == "alarm2") reply.alarm2 = true;
    else if (key == "return") reply.return_line = true;
    else if (key == "404") reply.status = 404;
    else if (key != "none") return false;
    return true;
  });
  if (!ok) return std::nullopt;
  return reply;
}

}  // namespace cam::sim
