// The command-line tool for people who handle camera audio and debug cameras:
//   camtool GROUP COMMAND [ARGUMENTS...]
// Each group of commands lives in its own file and is listed in camtool.cpp. Commands print to
// the streams given and return the exit status: 0 done, 1 failed, 2 wrong usage.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace cam::tools {

using Args = std::span<const std::string>;

// args are the words after the program name.
int RunCamtool(Args args, std::ostream& out, std::ostream& err);

// The groups; args are the words after the group's name.
int RunG726(Args args, std::ostream& out, std::ostream& err);   // g726_command.cpp
int RunAlarm(Args args, std::ostream& out, std::ostream& err);  // alarm_command.cpp
int RunTrust(Args args, std::ostream& out, std::ostream& err);  // trust_command.cpp
int RunPlay(Args args, std::ostream& out, std::ostream& err);   // play_command.cpp (with the media pipeline)

}  // namespace cam::tools
