// camtool g726 on files in a temporary folder: outputs against the codec itself, and failures
// that leave the output path as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/g726.h"
#include "audio/wav.h"
#include "tools/camtool.h"

namespace cam::tools {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Seeded, so the same seed always gives the same bytes. Each byte is the low 8 bits of one draw.
Bytes Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// The layout of the tool's ITU word files: two bytes per value, low byte first.
Bytes Words(const std::vector<int>& values) {
  Bytes out;
  for (int v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

class G726Tool : public ::testing::Test {
 protected:
  // mkdtemp makes a new folder for each test, so no two tests share files.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "g726_tool_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void Put(const std::string& name, const Bytes& bytes) const {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  Bytes Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Runs camtool with the words given; file names that exist in the folder are made absolute.
  int Run(std::vector<std::string> args) {
    for (std::string& a : args) {
      // Every word with a dot that does not start with '-' becomes a path in the folder, whether
      // it exists or not. "-6" stays a value, and words without a dot are left as they are.
      if (a.find('.') != std::string::npos && a[0] != '-') a = Path(a);
    }
    std::ostringstream out, err;
    int status = RunCamtool(args, out, err);
    out_ = out.str();
    err_ = err.str();
    return status;
  }

  fs::path dir_;
  std::string out_, err_;
};

TEST_F(G726Tool, DecodeWritesTheDecoderOutputAsA32kHzWav) {
  Bytes codes = Random(1500, 1);  // more than one 512-byte block, and a partial last block
  Put("in.g726", codes);
  // "-6" starts with '-', so Run leaves it as the volume value.
  ASSERT_EQ(Run({"g726", "decode", "--volume", "-6", "in.g726", "out.wav"}), 0) << err_;

  audio::G726Decoder decoder;
  decoder.SetVolume(-6);
  Bytes pcm(codes.size() * 16);
  // The expected PCM comes from one Decode call on all the codes. Matching it shows that the
  // command's 512-byte blocks make no difference.
  decoder.Decode(codes, pcm);
  Bytes file = Get("out.wav");
  audio::WavView view;
  ASSERT_EQ(audio::ParseWav(file, &view), audio::WavError::kOk);
  EXPECT_EQ(view.format, audio::PcmFormat(1, 32000, 16));
  EXPECT_EQ(Bytes(view.data.begin(), view.data.end()), pcm);
  // 1500 code bytes hold 3000 codes.
  EXPECT_NE(out_.find("3000 codes"), std::string::npos) << out_;
}

TEST_F(G726Tool, EncodeWritesTheWholeCodeBytesOfAn8kHzWav) {
  // 2002 bytes make 1001 samples.
  Bytes samples = Random(2 * 1001, 2);  // an odd number of samples
  Put("in.wav", audio::BuildWav(audio::PcmFormat(1, 8000, 16), samples));
  ASSERT_EQ(Run({"g726", "encode", "in.wav", "out.g726"}), 0) << err_;

  audio::G726Encoder encoder;
  Bytes codes(501);
  // The encoder fills only 500 of the 501 bytes given, and the file must equal those 500.
  ASSERT_EQ(encoder.Encode(samples, codes), 500);
  codes.resize(500);
  EXPECT_EQ(Get("out.g726"), codes);
  EXPECT_NE(err_.find("odd number of samples"), std::string::npos);
}

TEST_F(G726Tool, UlawCommandsRunTheCoreOnWordFiles) {
  std::vector<int> ulaw, codes;
  for (uint8_t b : Random(600, 3)) ulaw.push_back(b);
  // Masked to 4 bits, so every value is a valid code.
  for (uint8_t b : Random(600, 4)) codes.push_back(b & 0x0F);
  // Separate states, each starting from reset, as the tool uses one fresh state per command.
  audio::G726State encoder, decoder;
  std::vector<int> want_codes, want_ulaw;
  for (int u : ulaw) want_codes.push_back(encoder.EncodeSample(u, audio::kG726CodingUlaw));
  for (int c : codes) want_ulaw.push_back(decoder.DecodeCode(c, audio::kG726CodingUlaw));

  Put("in.m", Words(ulaw));
  Put("in.i", Words(codes));
  ASSERT_EQ(Run({"g726", "ulaw-encode", "in.m", "out.i"}), 0) << err_;
  ASSERT_EQ(Run({"g726", "ulaw-decode", "in.i", "out.o"}), 0) << err_;
  EXPECT_EQ(Get("out.i"), Words(want_codes));
  EXPECT_EQ(Get("out.o"), Words(want_ulaw));
}

TEST_F(G726Tool, ReproducesTheItuSequences) {
  // Without the ITU sequences the test is skipped, not failed.
  fs::path itu = fs::path(CAM_SOURCE_DIR) / ".." / "shared" / "testdata" / "g726";
  if (!fs::is_directory(itu)) GTEST_SKIP() << "ITU G.726 sequences not found in " << itu.string() << ": skipped";
  struct Case {
    const char* command;
    const char* input;
    const char* expected;
  };
  // Names such as i32 have no dot, and these paths are absolute, so RunCamtool is called directly
  // instead of through Run.
  for (Case c : {Case{"ulaw-encode", "nrm.m", "rn32fm.i"}, Case{"ulaw-decode", "i32", "ri32fm.o"}}) {
    std::ostringstream out, err;
    std::string result = Path("result");
    ASSERT_EQ(RunCamtool(std::vector<std::string>{"g726", c.command, (itu / c.input).string(), result}, out, err), 0)
        << err.str();
    std::ifstream want(itu / c.expected, std::ios::binary);
    EXPECT_EQ(Get("result"), Bytes((std::istreambuf_iterator<char>(want)), std::istreambuf_iterator<char>()))
        << c.command << " " << c.input;
  }
}

TEST_F(G726Tool, FailuresSayWhyAndLeaveTheOutputAlone) {
  Bytes pcm = Random(400, 5);
  Bytes truncated = audio::BuildWav(audio::PcmFormat(1, 8000, 16), pcm);
  truncated.resize(truncated.size() - 10);
  // 3 data bytes cannot hold whole 16-bit samples.
  Bytes odd = audio::BuildWav(audio::PcmFormat(1, 8000, 16), Bytes(3));  // 16-bit samples in 3 bytes
  Bytes float_wav = audio::BuildWav(audio::PcmFormat(1, 8000, 16), pcm);
  // Byte 20 is the low byte of the format tag in a canonical WAV header, so 3 makes the file
  // non-PCM.
  float_wav[20] = 3;
  Put("stereo.wav", audio::BuildWav(audio::PcmFormat(2, 8000, 16), pcm));
  Put("16k.wav", audio::BuildWav(audio::PcmFormat(1, 16000, 16), pcm));
  Put("8bit.wav", audio::BuildWav(audio::PcmFormat(1, 8000, 8), pcm));
  Put("float.wav", float_wav);
  Put("truncated.wav", truncated);
  Put("odd.wav", odd);
  Put("text.wav", Bytes{'h', 'e', 'l', 'l', 'o'});
  // 3 bytes: one and a half words.
  Put("odd.i", Bytes{1, 0, 2});
  // Word 2 is 16, just past the 4-bit range.
  Put("big.i", Words({1, 2, 16, 3}));
  // Word 1 is 0x100, 256, one past the largest µ-law byte.
  Put("big.m", Words({0xFF, 0x100}));

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"g726", "decode", "missing.g726", "out.x"}, 1, "cannot open"},
      {{"g726", "encode", "missing.wav", "out.x"}, 1, "No such file"},
      {{"g726", "encode", "stereo.wav", "out.x"}, 1, "2 channel(s), 8000 Hz, 16 bits; it must be PCM, 1 channel"},
      {{"g726", "encode", "16k.wav", "out.x"}, 1, "16000 Hz"},
      {{"g726", "encode", "8bit.wav", "out.x"}, 1, "8 bits"},
      {{"g726", "encode", "float.wav", "out.x"}, 1, "format 3"},
      {{"g726", "encode", "truncated.wav", "out.x"}, 1, "truncated"},
      {{"g726", "encode", "odd.wav", "out.x"}, 1, "truncated"},
      {{"g726", "encode", "text.wav", "out.x"}, 1, "not a WAV file"},
      {{"g726", "ulaw-decode", "odd.i", "out.x"}, 1, "truncated: 3 bytes"},
      {{"g726", "ulaw-decode", "big.i", "out.x"}, 1, "word 2 is 16, not a 4-bit code"},
      {{"g726", "ulaw-encode", "big.m", "out.x"}, 1, "word 1 is 256, not a µ-law byte"},
      {{"g726", "decode", "--volume", "loud", "big.i", "out.x"}, 2, "whole number of decibels"},
      {{"g726", "decode", "big.i"}, 2, "decode needs CODES and OUT.wav"},
      {{"g726", "transcode", "big.i", "out.x"}, 2, "unknown command 'transcode'"},
      {{"g726"}, 2, "usage: camtool g726"},
      {{"mp3"}, 2, "unknown group 'mp3'"},
  };
  for (const Case& c : cases) {
    // out.x holds "old" again before each case, and the case must leave it so.
    Put("out.x", Bytes{'o', 'l', 'd'});
    EXPECT_EQ(Run(c.args), c.status) << c.args[1];
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    EXPECT_EQ(Get("out.x"), (Bytes{'o', 'l', 'd'})) << c.args[1];
  }
  // 11 files were put in the folder above. A temporary file left behind by AtomicFile would raise
  // the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 11);  // no temporary files left
}

TEST_F(G726Tool, TheProgramListsItsGroupsAndPassesOnTheStatus) {
  EXPECT_EQ(Run({"help"}), 0);
  EXPECT_NE(out_.find("g726"), std::string::npos);
  // Runs the built program to check that main turns the status into the process exit code.
  std::string camtool = std::string(CAM_BINARY_DIR) + "/bin/camtool";
  std::string command = camtool + " g726 encode " + Path("missing.wav") + " " + Path("x") + " 2>/dev/null";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The failed encode must not create its output file.
  EXPECT_FALSE(fs::exists(Path("x")));
}

}  // namespace
}  // namespace cam::tools
