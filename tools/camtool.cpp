/*
 * Runs the camtool command line by sending its first word to the matching entry in kGroups, which
 * gets the remaining words and whose exit status is returned as it is. A help word prints the
 * group list to out with status 0. An empty command line or an unknown group prints the list to
 * err with status 2.
 */
#include "tools/camtool.h"

#include <string_view>

namespace cam::tools {
namespace {

struct Group {
  std::string_view name;
  std::string_view summary;
  int (*run)(Args args, std::ostream& out, std::ostream& err);
};

// The play entry exists only when CAM_TOOL_PLAY is defined, and Usage and the lookup both read
// this one array.
constexpr Group kGroups[] = {
    {"g726", "G.726 audio: decode camera audio to WAV, encode WAV for the camera, ITU test files", RunG726},
    {"alarm", "the alarm sound of a camera's live view: set, show, clear; make a beep WAV", RunAlarm},
    {"trust", "camera certificates accepted on first use: list, forget", RunTrust},
#ifdef CAM_TOOL_PLAY
    {"play", "an RTSP stream through the MPEG-4 player's engine: messages, pictures, sound, snapshot", RunPlay},
#endif
};

void Usage(std::ostream& to) {
  to << "usage: camtool GROUP COMMAND [ARGUMENTS...]\n\ngroups:\n";
  for (const Group& group : kGroups) to << "  " << group.name << "  " << group.summary << "\n";
  to << "\n'camtool GROUP' lists the commands of a group.\n";
}

}  // namespace

int RunCamtool(Args args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    Usage(err);
    return 2;
  }
  if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    Usage(out);
    return 0;
  }
  for (const Group& group : kGroups) {
    // subspan(1) drops the group's name, so each group sees its command as args[0].
    if (args[0] == group.name) return group.run(args.subspan(1), out, err);
  }
  err << "camtool: unknown group '" << args[0] << "'\n\n";
  Usage(err);
  return 2;
}

}  // namespace cam::tools
