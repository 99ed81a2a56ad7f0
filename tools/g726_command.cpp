// camtool g726: the camera's G.726 audio from and to files.
//   decode       packed codes -> 32000 Hz 16-bit mono WAV (what the audio control plays)
//   encode       8000 Hz 16-bit mono PCM WAV -> packed codes (what the microphone path sends)
//   ulaw-decode  ITU test files: codes -> µ-law (the core decoder)
//   ulaw-encode  ITU test files: µ-law -> codes (the core encoder)
// Every input is read and checked whole before anything is written, and output goes through a
// temporary file, so a failed command leaves no file and an existing file as it was.
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/g726.h"
#include "audio/wav.h"
#include "tools/camtool.h"
#include "tools/files.h"

namespace cam::tools {
namespace {

using audio::G726Decoder;
using audio::G726Encoder;
using audio::G726State;
using Bytes = std::vector<uint8_t>;

constexpr char kUsage[] =
    "usage: camtool g726 COMMAND ARGUMENTS\n"
    "\n"
    "  decode [--volume DB] CODES OUT.wav\n"
    "      Packed G.726 32 kbit/s codes (two per byte, the earlier sample in the low nibble) to a\n"
    "      32000 Hz 16-bit mono WAV, as the audio control plays them. DB: listening volume, a whole\n"
    "      number of decibels (default 0).\n"
    "  encode IN.wav CODES\n"
    "      A 16-bit PCM mono 8000 Hz WAV to packed codes, as the microphone path sends them (through\n"
    "      µ-law). With an odd number of samples the last one is left out.\n"
    "  ulaw-decode CODES.i OUT.o\n"
    "      The core decoder with µ-law output on files of the ITU test sequence format (16-bit\n"
    "      little-endian words, one value each): 4-bit codes in, µ-law bytes out.\n"
    "  ulaw-encode IN.m CODES.i\n"
    "      The core encoder with µ-law input on such files: µ-law bytes in, 4-bit codes out.\n"
    "\n"
    "The coder starts from its reset state. Nothing is written when a command fails.\n";

// The WAV sizes are 32-bit: each code byte becomes 16 bytes of PCM.
constexpr size_t kMaxCodeBytes = (UINT32_MAX - 45) / 16;
// Bound on the WAV that encode reads: 1 GiB.
constexpr size_t kMaxWavBytes = size_t{1} << 30;
// Bound on ITU word files: 256 MiB, that is 128 Mi words.
constexpr size_t kMaxWordFileBytes = size_t{1} << 28;

// Reports a runtime failure prefixed with the group and command names and returns status 1. It
// holds a reference to err, so it must not outlive that stream.
struct Failure {
  std::ostream& err;
  std::string command;
  int operator()(const std::string& message) const {
    err << "camtool g726 " << command << ": " << message << "\n";
    return 1;
  }
};

// Wrong usage: prints the message and then the whole g726 usage text, and returns status 2.
int UsageError(std::ostream& err, const std::string& message) {
  err << "camtool g726: " << message << "\n\n" << kUsage;
  return 2;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Used in error messages. A non-PCM tag is shown by number, e.g. "format 3, 1 channel(s), 8000 Hz,
// 16 bits".
std::string Describe(const audio::WavFormat& f) {
  std::string text = f.format_tag == audio::kWavFormatPcm ? "PCM" : "format " + std::to_string(f.format_tag);
  return text + ", " + std::to_string(f.channels) + " channel(s), " + std::to_string(f.samples_per_sec) + " Hz, " +
         std::to_string(f.bits_per_sample) + " bits";
}

int Decode(Args args, std::ostream& out, const Failure& fail) {
  int db = 0;
  std::vector<std::string> paths;
  // --volume may come before, between or after the paths. Every other word counts as a path, so
  // exactly two are required.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--volume") {
      if (++i == args.size()) return UsageError(fail.err, "--volume needs a value");
      const std::string& text = args[i];
      // from_chars takes a leading minus but no plus, and the end check rejects trailing text such
      // as "6dB".
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), db);
      if (ec != std::errc() || end != text.data() + text.size()) {
        return UsageError(fail.err, "--volume needs a whole number of decibels, not '" + text + "'");
      }
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.size() != 2) return UsageError(fail.err, "decode needs CODES and OUT.wav");

  Bytes codes;
  std::string error;
  // kMaxCodeBytes keeps codes.size() * 16 within the 32-bit WAV size, so the cast below cannot
  // wrap.
  if (!ReadWholeFile(paths[0], kMaxCodeBytes, &codes, &error)) return fail(error);

  G726Decoder decoder;
  decoder.SetVolume(db);
  AtomicFile file(paths[1]);
  // Each byte holds two codes, and each code becomes four 16-bit samples at 32000 Hz: 2 × 4 × 2 =
  // 16 bytes. For 1500 code bytes the header declares 24000 data bytes.
  auto pcm_bytes = static_cast<uint32_t>(codes.size() * 16);
  // The header goes first with the final data size, which is known before decoding.
  if (!file.Open(&error) || !file.Write(audio::BuildWavHeader(audio::PcmFormat(1, 32000, 16), pcm_bytes), &error)) {
    return fail(error);
  }
  constexpr size_t kBlock = 512;  // as the audio session decodes
  Bytes pcm(kBlock * 16);
  for (size_t at = 0; at < codes.size(); at += kBlock) {
    // The last block may be shorter. For 1500 bytes the blocks are 512, 512 and 476.
    std::span<const uint8_t> block = std::span<const uint8_t>(codes).subspan(at, std::min(kBlock, codes.size() - at));
    // n is the number of PCM bytes the decoder produced, and only that prefix of pcm is written.
    int n = decoder.Decode(block, pcm);
    if (!file.Write(std::span<const uint8_t>(pcm).first(static_cast<size_t>(n)), &error)) return fail(error);
  }
  if (!file.Commit(&error)) return fail(error);
  // The input runs at 4000 bytes per second (8000 codes per second). For example, 1500 bytes give
  // 3000 codes, 12000 samples and 0.375 s.
  out << "decoded " << codes.size() * 2 << " codes to " << codes.size() * 8 << " samples at 32000 Hz ("
      << static_cast<double>(codes.size()) / 4000.0 << " s) in " << Quoted(paths[1]) << "\n";
  return 0;
}

// The WAV is read and checked whole and encoded in one call, and the output is written only at the
// end.
int Encode(Args args, std::ostream& out, const Failure& fail) {
  if (args.size() != 2) return UsageError(fail.err, "encode needs IN.wav and CODES");
  Bytes wav;
  std::string error;
  if (!ReadWholeFile(args[0], kMaxWavBytes, &wav, &error)) return fail(error);
  audio::WavView view;
  if (audio::WavError e = audio::ParseWav(wav, &view); e != audio::WavError::kOk) {
    return fail(Quoted(args[0]) + ": " + audio::WavErrorText(e));
  }
  // Only PCM, mono, 8000 Hz, 16-bit passes. Any other value fails with status 1 and names the
  // format actually found.
  if (!(view.format == audio::PcmFormat(1, 8000, 16))) {
    return fail(Quoted(args[0]) + " is " + Describe(view.format) + "; it must be PCM, 1 channel, 8000 Hz, 16 bits");
  }
  // An odd data length cannot hold whole 16-bit samples, so it is refused, not trimmed.
  if (view.data.size() % 2) {
    return fail(Quoted(args[0]) + " is truncated: its samples end in the middle of a 16-bit sample");
  }
  size_t samples = view.data.size() / 2;
  // One byte per two samples, rounded up, e.g. room for 501 bytes for 1001 samples.
  Bytes codes((samples + 1) / 2);
  G726Encoder encoder;
  int whole = encoder.Encode(view.data, codes);
  // Trimmed to the whole bytes the encoder reports. For 1001 samples the file gets 500 bytes and
  // the last sample is dropped.
  codes.resize(static_cast<size_t>(whole));
  if (!WriteWholeFile(args[1], codes, &error)) return fail(error);
  // This note goes to err, and the status stays 0.
  if (samples % 2) fail.err << "camtool g726 encode: note: odd number of samples, the last one is left out\n";
  // The duration counts every input sample, the dropped one included.
  out << "encoded " << samples - samples % 2 << " samples (" << static_cast<double>(samples) / 8000.0 << " s) to "
      << codes.size() << " bytes in " << Quoted(args[1]) << "\n";
  return 0;
}

// Files of 16-bit little-endian words, each a value up to `max_value`.
bool ReadWords(const std::string& path, int max_value, const char* what, std::vector<int>* words, std::string* error) {
  Bytes bytes;
  if (!ReadWholeFile(path, kMaxWordFileBytes, &bytes, error)) return false;
  if (bytes.size() % 2) {
    *error = Quoted(path) + " is truncated: " + std::to_string(bytes.size()) + " bytes, not whole 16-bit words";
    return false;
  }
  words->resize(bytes.size() / 2);
  for (size_t i = 0; i < words->size(); ++i) {
    // The low byte comes first. The value is 0 to 65535 and never negative, so only the upper
    // bound needs checking.
    int value = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    if (value > max_value) {
      *error = Quoted(path) + ": word " + std::to_string(i) + " is " + std::to_string(value) + ", not " + what;
      return false;
    }
    (*words)[i] = value;
  }
  return true;
}

// The reverse of ReadWords: each value becomes two bytes, low byte first, keeping only its low 16
// bits.
Bytes Words(const std::vector<int>& values) {
  Bytes bytes;
  bytes.reserve(values.size() * 2);
  for (int v : values) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return bytes;
}

// ulaw-decode (decode: codes in, µ-law out) and ulaw-encode (µ-law in, codes out).
int CoreOnWords(Args args, std::ostream& out, const Failure& fail, bool decode) {
  if (args.size() != 2) return UsageError(fail.err, fail.command + " needs an input and an output file");
  std::vector<int> in;
  std::string error;
  // Codes must be 0 to 15, and µ-law values 0 to 255.
  if (!ReadWords(args[0], decode ? 15 : 255, decode ? "a 4-bit code" : "a µ-law byte", &in, &error)) {
    return fail(error);
  }
  // One state runs through the whole file from reset, so each output depends on every earlier
  // word.
  G726State state;
  std::vector<int> result;
  result.reserve(in.size());
  for (int value : in) {
    result.push_back(decode ? state.DecodeCode(value, audio::kG726CodingUlaw)
                            : state.EncodeSample(value, audio::kG726CodingUlaw));
  }
  // Output is written only after every word is processed, so a failure leaves no partial file.
  if (!WriteWholeFile(args[1], Words(result), &error)) return fail(error);
  out << (decode ? "decoded " : "encoded ") << in.size() << " words to " << Quoted(args[1]) << "\n";
  return 0;
}

}  // namespace

int RunG726(Args args, std::ostream& out, std::ostream& err) {
  // A bare "camtool g726" is wrong usage: the text goes to err with status 2. An explicit help
  // word prints to out with status 0.
  if (args.empty() || args[0] == "help" || args[0] == "--help") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string& command = args[0];
  // Failure carries the command name, so messages read "camtool g726 decode: ...".
  Failure fail{err, command};
  Args rest = args.subspan(1);
  if (command == "decode") return Decode(rest, out, fail);
  if (command == "encode") return Encode(rest, out, fail);
  if (command == "ulaw-decode") return CoreOnWords(rest, out, fail, true);
  if (command == "ulaw-encode") return CoreOnWords(rest, out, fail, false);
  return UsageError(err, "unknown command '" + command + "'");
}

}  // namespace cam::tools
