// The ITU-T G.726 32 kbit/s µ-law test sequences, through the core steps from the reset state.
// The sequences live outside the project (../shared/testdata/g726 beside the source tree); without
// them these tests skip.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/g726.h"
#include "g726_suite.h"

namespace cam::audio {
namespace {

// The sequences are looked for in the parent of the source directory, not inside it.
std::filesystem::path SequenceDir() {
  return std::filesystem::path(CAM_SOURCE_DIR) / ".." / "shared" / "testdata" / "g726";
}

// One value per 16-bit little-endian word.
std::vector<int> ReadWords(const std::string& name) {
  // The whole file is read, and each word becomes low byte + (high byte << 8), in the range
  // 0..65535. A missing file yields no words and fails the emptiness check.
  std::ifstream file(SequenceDir() / name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(file.good() || file.eof()) << name;
  EXPECT_FALSE(bytes.empty()) << name;
  EXPECT_EQ(bytes.size() % 2, 0u) << name;
  std::vector<int> words(bytes.size() / 2);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  return words;
}

// Index of the first difference, or -1.
long FirstDifference(const std::vector<int>& got, const std::vector<int>& want) {
  // The loop runs to the longer length, so a length mismatch reports the first index that one side
  // lacks.
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    if (i >= got.size() || i >= want.size() || got[i] != want[i]) return static_cast<long>(i);
  }
  return -1;
}

// Pairs an input file name with the file that holds its expected output.
struct Sequence {
  const char* input;
  const char* expected;
};

class G726_SUITE(G726Conformance) : public ::testing::Test {
 protected:
  // Every test in this fixture is skipped when the directory is absent.
  void SetUp() override {
    if (!std::filesystem::is_directory(SequenceDir())) {
      GTEST_SKIP() << "ITU G.726 sequences not found in " << SequenceDir().string() << ": skipped";
    }
  }
};

TEST_F(G726_SUITE(G726Conformance), EncodingUlawReproducesTheCodeSequences) {
  for (Sequence seq : {Sequence{"nrm.m", "rn32fm.i"}, Sequence{"ovr.m", "rv32fm.i"}}) {
    SCOPED_TRACE(seq.input);
    G726State state;
    std::vector<int> codes;
    // Each sequence starts from a fresh state, and each µ-law word is encoded into a code.
    for (int ulaw : ReadWords(seq.input)) codes.push_back(state.EncodeSample(ulaw, kG726CodingUlaw));
    EXPECT_EQ(FirstDifference(codes, ReadWords(seq.expected)), -1);
  }
}

TEST_F(G726_SUITE(G726Conformance), DecodingToUlawReproducesTheOutputSequences) {
  for (Sequence seq :
       {Sequence{"rn32fm.i", "rn32fm.o"}, Sequence{"rv32fm.i", "rv32fm.o"}, Sequence{"i32", "ri32fm.o"}}) {
    SCOPED_TRACE(seq.input);
    G726State state;
    std::vector<int> ulaw;
    // Codes are decoded back to µ-law bytes, one word each, and compared in full.
    for (int code : ReadWords(seq.input)) ulaw.push_back(state.DecodeCode(code, kG726CodingUlaw));
    EXPECT_EQ(FirstDifference(ulaw, ReadWords(seq.expected)), -1);
  }
}

}  // namespace
}  // namespace cam::audio
