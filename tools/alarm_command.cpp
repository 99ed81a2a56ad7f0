// camtool alarm: the per-camera alarm-sound record that the live view reads (which events sound,
// for how long, which WAV file), for testers and for people setting up a PC without the audio
// control's settings dialog.
//   set HOST:PORT --file F.wav [--play-time S] [--motion 0|1] [--sensor 0|1] [--alarm1 0|1|2] [--alarm2 0|1|2]
//   show HOST:PORT
//   clear HOST:PORT
//   tone OUT.wav [--seconds S] [--hz F]     a beep to use as the alarm sound
//   check F.wav                             whether the settings dialog takes the file
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "audio/alarm_file_check.h"
#include "audio/wav.h"
#include "platform/settings/settings.h"
#include "tools/camtool.h"
#include "tools/files.h"
#include "viewer/alarm_watch.h"

namespace cam::tools {
namespace {

// Printed after every usage error, and on its own when no command is given.
constexpr char kUsage[] =
    "usage: camtool alarm COMMAND ARGUMENTS\n"
    "\n"
    "  set HOST:PORT --file F.wav [--play-time S] [--motion 0|1] [--sensor 0|1]\n"
    "                [--alarm1 0|1|2] [--alarm2 0|1|2]\n"
    "      Sound F.wav (16-bit or 8-bit PCM) for S seconds (1 to 10, default 5) when the camera at\n"
    "      HOST:PORT detects motion (--motion 1, the default), while its sensor input is on\n"
    "      (--sensor 1), or when an alarm input turns on (1) or off (2). The sensor and alarm values\n"
    "      are written only when given, as for a camera that reports those inputs.\n"
    "  show HOST:PORT     print the record\n"
    "  clear HOST:PORT    remove the record (no alarm sound for that camera)\n"
    "  tone OUT.wav [--seconds S] [--hz F]\n"
    "      Write a beep (8000 Hz 16-bit mono, default 1 s at 880 Hz) to use as the alarm sound.\n"
    "  check F.wav        whether the audio control's settings dialog takes F.wav as the alarm\n"
    "                     sound (a PCM WAV file shorter than 10 s); exit status 0 when it does\n";

// Exit status 2 marks a usage error; failures while doing the work return 1.
int UsageError(std::ostream& err, const std::string& message) {
  err << "camtool alarm: " << message << "\n\n" << kUsage;
  return 2;
}

bool ParseNumber(const std::string& text, double* value) {
  const char* end = text.data() + text.size();
  // from_chars rejects leading spaces and a '+', and the end check rejects trailing text, so "5x"
  // or " 5" fail.
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

// HOST:PORT as the live view names its record (the host as the page gives it, IPv6 in brackets).
bool RecordPath(const std::string& camera, std::string* path) {
  // The last colon separates the port, so "[::1]:8080" gives host "[::1]" and port 8080; a bare
  // "[::1]" ends in ']' and is refused, as is an empty host.
  const size_t colon = camera.rfind(':');
  if (colon == std::string::npos || colon == 0 || camera.back() == ']') return false;
  double port = 0;
  // The port is parsed as a number and written back, so "080" names the same record as "80", while
  // "80.5" or "0" are refused.
  if (!ParseNumber(camera.substr(colon + 1), &port) || port < 1 || port > 65535 || port != std::floor(port))
    return false;
  *path = std::string(viewer::kAlarmSettingsKey) + camera.substr(0, colon) + ":" + std::to_string(int(port));
  // The composed path must still pass the settings store's own check.
  return settings::check_path(*path) == settings::Status::ok;
}

// --name value pairs after the positional words.
bool Options(Args args, size_t from, std::map<std::string, std::string>* out, std::string* bad) {
  // Arguments are taken two at a time; a word without "--" or an option with no value after it is
  // handed back through bad, and a repeated option keeps its last value.
  for (size_t i = from; i < args.size(); i += 2) {
    if (args[i].rfind("--", 0) != 0 || i + 1 >= args.size()) {
      *bad = args[i];
      return false;
    }
    (*out)[args[i].substr(2)] = args[i + 1];
  }
  return true;
}

int Set(Args args, std::ostream& out, std::ostream& err) {
  std::string path, bad;
  std::map<std::string, std::string> opts;
  if (args.empty() || !RecordPath(args[0], &path)) return UsageError(err, "set needs HOST:PORT");
  if (!Options(args, 1, &opts, &bad)) return UsageError(err, "unexpected '" + bad + "'");
  // Inclusive bounds for each numeric option; anything not listed here, except --file, is unknown.
  const std::map<std::string, std::pair<double, double>> ranges = {
      {"play-time", {1, 10}}, {"motion", {0, 1}}, {"sensor", {0, 1}}, {"alarm1", {0, 2}}, {"alarm2", {0, 2}}};
  // Only play-time and motion have defaults; sensor and the two alarm inputs enter the map, and so
  // the record, only when given.
  std::map<std::string, uint32_t> numbers = {{"play-time", 5}, {"motion", 1}};
  for (const auto& [name, value] : opts) {
    if (name == "file") continue;
    auto range = ranges.find(name);
    double v = 0;
    if (range == ranges.end()) return UsageError(err, "unknown option --" + name);
    // A value must be a whole number in range, so "--alarm1 1.5" or "--play-time 11" are refused.
    if (!ParseNumber(value, &v) || v < range->second.first || v > range->second.second || v != std::floor(v))
      return UsageError(err, "--" + name + " takes a whole number from " + std::to_string(int(range->second.first)) +
                                 " to " + std::to_string(int(range->second.second)));
    numbers[name] = uint32_t(v);
  }
  if (!opts.count("file")) return UsageError(err, "set needs --file F.wav");
  const std::string file = opts["file"];
  viewer::WavSound sound;
  std::string why;
  // The path length is checked before the file is opened, and load_wav_file must then accept it as
  // a sound.
  if (file.size() > 260) {
    err << "camtool alarm set: the file's path is longer than 260 bytes\n";
    return 1;
  }
  if (!viewer::load_wav_file(file, sound, &why)) {
    err << "camtool alarm set: " << file << ": " << why << "\n";
    return 1;
  }
  settings::Store store;
  settings::Key key;
  settings::Status s = store.create_key(path, key);
  // The same values, in the same order, as the audio control's settings dialog writes them.
  if (s == settings::Status::ok) s = key.write_dword("Detect", 1);
  if (s == settings::Status::ok) s = key.write_dword("PlayTime", numbers["play-time"]);
  if (s == settings::Status::ok) s = key.write_text("PlayFile", file);
  if (s == settings::Status::ok) s = key.write_dword("Motion", numbers["motion"]);
  if (s == settings::Status::ok && numbers.count("sensor")) s = key.write_dword("Sensor", numbers["sensor"]);
  if (s == settings::Status::ok && numbers.count("alarm1")) s = key.write_dword("AlarmSignal1", numbers["alarm1"]);
  if (s == settings::Status::ok && numbers.count("alarm2")) s = key.write_dword("AlarmSignal2", numbers["alarm2"]);
  if (s != settings::Status::ok) {
    err << "camtool alarm set: " << settings::status_text(s) << "\n";
    return 1;
  }
  out << "alarm sound for " << args[0] << ": " << file << ", " << numbers["play-time"] << " s\n";
  return 0;
}

int Show(Args args, std::ostream& out, std::ostream& err) {
  std::string path;
  if (args.size() != 1 || !RecordPath(args[0], &path)) return UsageError(err, "show needs HOST:PORT");
  settings::Store store;
  settings::Key key;
  std::vector<settings::NamedValue> values;
  // A missing record and an unreadable one both print as no alarm sound, and neither is an error.
  if (store.open_key(path, key) != settings::Status::ok || key.values(values) != settings::Status::ok) {
    out << "no alarm sound for " << args[0] << "\n";
    return 0;
  }
  for (const auto& v : values) {
    out << v.name << " = ";
    // Numeric values are printed as numbers, every other type as its text.
    if (v.value.type == settings::Type::dword) {
      out << v.value.number << "\n";
    } else {
      out << v.value.text << "\n";
    }
  }
  return 0;
}

int Clear(Args args, std::ostream& out, std::ostream& err) {
  std::string path;
  if (args.size() != 1 || !RecordPath(args[0], &path)) return UsageError(err, "clear needs HOST:PORT");
  const settings::Status s = settings::Store().delete_key(path);
  // A record that does not exist counts as cleared, so clearing twice succeeds.
  if (s != settings::Status::ok && s != settings::Status::not_found) {
    err << "camtool alarm clear: " << settings::status_text(s) << "\n";
    return 1;
  }
  out << "no alarm sound for " << args[0] << "\n";
  return 0;
}

int Tone(Args args, std::ostream& out, std::ostream& err) {
  std::string bad;
  std::map<std::string, std::string> opts;
  // The output file must come first; "--hz 440" alone is refused instead of being taken as a file
  // name.
  if (args.empty() || args[0].rfind("--", 0) == 0) return UsageError(err, "tone needs OUT.wav");
  if (!Options(args, 1, &opts, &bad)) return UsageError(err, "unexpected '" + bad + "'");
  double seconds = 1, hz = 880;
  for (const auto& [name, value] : opts) {
    double* target = name == "seconds" ? &seconds : name == "hz" ? &hz : nullptr;
    if (!target) return UsageError(err, "unknown option --" + name);
    if (!ParseNumber(value, target)) return UsageError(err, "--" + name + " takes a number");
  }
  // Checked after parsing, so defaults count too; zero seconds is refused.
  if (seconds <= 0 || seconds > 60 || hz < 20 || hz > 3900) return UsageError(err, "a tone of 0-60 s at 20-3900 Hz");
  const int rate = 8000;
  // For 1.5 s this is 12000 samples, or 24000 bytes at two bytes each.
  const size_t samples = size_t(seconds * rate);
  std::vector<uint8_t> pcm(samples * 2);
  for (size_t i = 0; i < samples; ++i) {
    const auto v = int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * double(i) / rate)));
    // Each sample is stored low byte first, as 16-bit PCM in a WAV file expects.
    pcm[2 * i] = uint8_t(v & 0xFF);
    pcm[2 * i + 1] = uint8_t((v >> 8) & 0xFF);
  }
  const std::vector<uint8_t> wav = audio::BuildWav(audio::PcmFormat(1, rate, 16), pcm);
  AtomicFile file(args[0]);
  std::string error;
  // error is set by whichever of Open, Write or Commit failed first.
  if (!file.Open(&error) || !file.Write(wav, &error) || !file.Commit(&error)) {
    err << "camtool alarm tone: " << error << "\n";
    return 1;
  }
  out << "wrote " << args[0] << "\n";
  return 0;
}

int Check(Args args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return UsageError(err, "check needs F.wav");
  // Exit status 0 only for a usable file; a file that is too long and any other rejection both
  // give 1.
  switch (audio::CheckAlarmSoundFile(args[0])) {
    case audio::kAlarmFileOk:
      out << args[0] << ": usable as the alarm sound\n";
      return 0;
    case audio::kAlarmFileTooLong:
      out << args[0] << ": plays for 10 seconds or more\n";
      return 1;
    default:
      out << args[0] << ": not a readable PCM WAV file\n";
      return 1;
  }
}

}  // namespace

int RunAlarm(Args args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& command = args[0];
  // subspan drops the command word, so each command sees its own arguments from index 0.
  if (command == "set") return Set(args.subspan(1), out, err);
  if (command == "show") return Show(args.subspan(1), out, err);
  if (command == "clear") return Clear(args.subspan(1), out, err);
  if (command == "tone") return Tone(args.subspan(1), out, err);
  if (command == "check") return Check(args.subspan(1), out, err);
  return UsageError(err, "unknown command '" + command + "'");
}

}  // namespace cam::tools
