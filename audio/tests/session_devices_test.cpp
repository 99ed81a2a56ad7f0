// The session's small parts: the level gate's table edges, the microphone ring's wrap and drop
// rules, the talk step's threshold, and the sound output and microphone on the in-memory card.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/g726.h"
#include "audio/level_gate.h"
#include "audio/session.h"
#include "audio/wave_capture.h"
#include "audio/wave_player.h"
#include "platform/sound/sound.h"

namespace cam::audio {
namespace {

using namespace std::chrono_literals;

// A block of 16-bit samples whose largest magnitude is `peak` (negative: the sample is negative).
std::vector<uint8_t> Block(int peak) {
    // The 64 bytes are 32 samples, all zero except sample 5 (bytes 10 and 11), so the block's peak
    // magnitude is |peak|. Block(-300) stores 0xFED4 as D4, FE.
    std::vector<uint8_t> pcm(64, 0);
    const int16_t sample = int16_t(peak);
    pcm[10] = uint8_t(sample & 0xFF);
    pcm[11] = uint8_t((sample >> 8) & 0xFF);
    return pcm;
}

TEST(LevelGate, LevelsByBacklog) {
    // Each level's upper edge belongs to it: 1999 is level 0, 2000 through 4000 are level 1 and
    // 4001 is level 2. Any backlog above 14000 gives −1.
    const std::pair<size_t, int> levels[] = {{0, 0},     {1999, 0},  {2000, 1},  {4000, 1},  {4001, 2},
                                             {6000, 2},  {6001, 3},  {10000, 4}, {10001, 5}, {12001, 6},
                                             {14000, 6}, {14001, -1}, {20000, -1}};
    for (auto [backlog, level] : levels) EXPECT_EQ(LevelGate::Level(backlog), level) << backlog;
}

TEST(LevelGate, OpensAndClosesAtTheTableValues) {
    struct Case {
        const char* name;
        bool open_before;
        size_t backlog;
        int peak;
        bool plays, open_after;
    } cases[] = {
        {"level 0 stays shut below 256", false, 1999, 255, false, false},
        {"level 0 opens at 256", false, 1999, 256, true, true},
        {"a negative sample counts by its size", false, 0, -300, true, true},
        {"2000 bytes is level 1: 256 is not enough", false, 2000, 256, false, false},
        {"level 1 opens at 512", false, 4000, 512, true, true},
        {"4001 bytes is level 2", false, 4001, 512, false, false},
        {"level 6 shut just below 16384", false, 14000, 16383, false, false},
        {"level 6 opens at 16384", false, 14000, 16384, true, true},
        {"above 14000 a silent block plays, gate stays shut", false, 14001, 0, true, false},
        {"above 14000 a silent block plays, gate stays open", true, 20000, 0, true, true},
        {"open gate plays above the closing value", true, 1000, 129, true, true},
        {"open gate closes at the closing value", true, 1000, 128, false, false},
        {"open gate closes at level 3's value", true, 7000, 1024, false, false},
        {"open gate stays open at level 3 above it", true, 7000, 1025, true, true},
    };
    // Each case uses a fresh gate, so the cases do not affect one another. A closed gate opens
    // when the peak is at or above its level's opening value. An open gate stays open only while
    // the peak is strictly above its closing value, for example 129 but not 128 at level 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelGate gate;
        if (c.open_before) {
            const auto loud = Block(32767);
            // The full-scale block at backlog 0 opens the gate. ASSERT stops the whole test if
            // even that fails.
            ASSERT_TRUE(gate.Pass(loud.data(), loud.size(), 0));
        }
        const auto block = Block(c.peak);
        EXPECT_EQ(gate.Pass(block.data(), block.size(), c.backlog), c.plays);
        EXPECT_EQ(gate.open(), c.open_after);
    }
}

TEST(CaptureRing, WrapAndDropRules) {
    // Each step puts or reads n bytes (bytes numbered on from the last put) and checks whether
    // the put was kept, what is available and where the positions are.
    struct Op {
        char what;  // 'p' put, 'r' read
        size_t n;
        bool kept;
        size_t available, read, write;
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
    } cases[] = {
        {"plain put and read", {{'p', 2000, true, 2000, 0, 2000}, {'r', 500, true, 1500, 500, 2000}}},
        {"a put that would end exactly at the end with the reader at 0 is dropped",
         {{'p', 78000, true, 78000, 0, 78000}, {'p', 2000, false, 78000, 0, 78000}, {'p', 1999, true, 79999, 0, 79999}}},
        {"a put wraps around the end",
         {{'p', 78000, true, 78000, 0, 78000}, {'r', 78000, true, 0, 78000, 78000}, {'p', 4000, true, 4000, 78000, 2000},
          {'r', 4000, true, 0, 2000, 2000}}},
        {"a wrap that would meet the reader is dropped, one byte less is kept",
         {{'p', 1000, true, 1000, 0, 1000}, {'r', 1000, true, 0, 1000, 1000}, {'p', 78000, true, 78000, 1000, 79000},
          {'p', 2000, false, 78000, 1000, 79000}, {'p', 1999, true, 79999, 1000, 999},
          {'p', 1, false, 79999, 1000, 999}}},
        {"behind the reader: up to one byte short of it",
         {{'p', 79000, true, 79000, 0, 79000}, {'r', 5000, true, 74000, 5000, 79000}, {'p', 3000, true, 77000, 5000, 2000},
          {'p', 3000, false, 77000, 5000, 2000}, {'p', 2999, true, 79999, 5000, 4999}}},
    };
    // Puts are all or nothing, and the write position may never catch up to the read position.
    // With 80,000-byte positions, that means at most 79,999 bytes are held: 78,000 + 2,000 is
    // refused, while 78,000 + 1,999 is kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRing ring;
        uint32_t next_put = 0, next_read = 0;
        for (size_t i = 0; i < c.ops.size(); ++i) {
            const Op& op = c.ops[i];
            SCOPED_TRACE("step " + std::to_string(i));
            std::vector<uint8_t> bytes(op.n);
            if (op.what == 'p') {
                // Byte k of the stream is k·7 in 8 bits. A refused put rolls next_put back, so the
                // next put goes on from the same number.
                for (auto& b : bytes) b = uint8_t(next_put++ * 7);
                EXPECT_EQ(ring.Put(bytes.data(), op.n), op.kept);
                if (!op.kept) next_put -= uint32_t(op.n);
            } else {
                ASSERT_EQ(ring.Read(bytes.data(), op.n), op.n);
                // What comes out is what went in, in order, across the wrap.
                for (size_t k = 0; k < op.n; ++k) ASSERT_EQ(bytes[k], uint8_t(next_read++ * 7)) << k;
            }
            EXPECT_EQ(ring.Available(), op.available);
            EXPECT_EQ(ring.read_position(), op.read);
            EXPECT_EQ(ring.write_position(), op.write);
        }
    }
}

TEST(TalkStep, SendsOnlyAboveTheThreshold) {
    CaptureRing ring;
    // The same buffer supplies the 4,096-byte put and the later 1-byte put.
    std::vector<uint8_t> pcm(4097, 0x11);
    ASSERT_TRUE(ring.Put(pcm.data(), 4096));
    uint8_t block[kTalkBlock];
    EXPECT_EQ(TakeTalkBlock(ring, block, kTalkBlock), 0u) << "4096 bytes wait";
    ASSERT_TRUE(ring.Put(pcm.data(), 1));
    // At 4,096 bytes nothing is taken; at 4,097, kTalkBlock bytes are taken and 897 remain, so
    // kTalkBlock is 3,200. At one code per four bytes, that encodes to 800 codes.
    ASSERT_EQ(TakeTalkBlock(ring, block, kTalkBlock), kTalkBlock);
    G726Encoder encoder;
    uint8_t codes[kTalkBlock / 4 + 1];
    EXPECT_EQ(encoder.Encode(std::span(block, kTalkBlock), std::span(codes, sizeof codes)), 800);
    EXPECT_EQ(TakeTalkBlock(ring, block, kTalkBlock), 0u) << "897 bytes left";
}

struct MemoryCard : ::testing::Test {
    // Each test gets a fresh in-memory card, which is removed afterwards so other tests do not see
    // it.
    void SetUp() override { sound::set_driver(card); }
    void TearDown() override { sound::set_driver(nullptr); }
    std::shared_ptr<sound::MemoryDriver> card = std::make_shared<sound::MemoryDriver>();
};

TEST_F(MemoryCard, PlayerQueuesThreeBuffersAndPlaysThemInOrder) {
    WavePlayer player;
    ASSERT_EQ(player.Open(), 0);
    // 32,000 Hz, one channel and 16 bits make 64,000 bytes per second.
    EXPECT_EQ(card->output_format(), (sound::Format{32000, 1, 16}));
    std::vector<uint8_t> written;
    for (int i = 0; i < 3; ++i) {
        // Two leading bytes are skipped by the offset of 2. The fill values 1, 2 and 3 tell the
        // three buffers apart.
        std::vector<uint8_t> block(8192 + 2, uint8_t(i + 1));
        ASSERT_EQ(player.Write(block.data(), 2, 8192), 8192);
        written.insert(written.end(), block.begin() + 2, block.end());
    }
    EXPECT_TRUE(player.queued());
    EXPECT_FALSE(player.HasFreeBuffer());
    // With all three buffers queued, a fourth write is refused with −1.
    EXPECT_EQ(player.Write(written.data(), 0, 16), -1);
    card->advance(400);  // 24,576 bytes at 64,000 bytes per second
    EXPECT_FALSE(player.queued());
    EXPECT_TRUE(player.HasFreeBuffer());
    const auto played = card->played();
    // The card may have played more than was written, so only the written length is compared.
    ASSERT_GE(played.size(), written.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), played.begin()));
    // One byte over kBufferSize is refused even though buffers are now free.
    EXPECT_EQ(player.Write(written.data(), 0, WavePlayer::kBufferSize + 1), -1);
    player.Close();
    EXPECT_EQ(player.Write(written.data(), 0, 16), -1);
    EXPECT_EQ(card->outputs_open(), 0);
}

TEST_F(MemoryCard, CaptureFillsTheRingThroughReArmedBuffers) {
    WaveCapture::set_rearm_ms_for_tests(5);
    WaveCapture capture;
    uint8_t out[16];
    EXPECT_EQ(capture.Read(out, sizeof out), -1) << "closed";
    ASSERT_EQ(capture.Open(), 0);
    std::vector<uint8_t> pcm(16000);
    // The i/256 term keeps the pattern from repeating every 256 bytes.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 13 + i / 256);
    card->feed_input(pcm.data(), pcm.size());
    // Two buffers of 125 ms each; the rest comes only as the re-arm thread queues them again.
    for (int i = 0; i < 8; ++i) {
        // Eight steps of 125 ms each make 1 s, and 16,000 bytes per second is 2,000 bytes per
        // buffer. Each step waits until both buffers are queued again before advancing the card.
        for (int wait = 0; wait < 2000 && capture.queued_buffers() < 2; ++wait) std::this_thread::sleep_for(1ms);
        card->advance(125);
    }
    ASSERT_EQ(capture.Available(), pcm.size());
    std::vector<uint8_t> got(pcm.size());
    ASSERT_EQ(capture.Read(got.data(), got.size()), int(pcm.size()));
    EXPECT_EQ(got, pcm);
    capture.Stop();
    EXPECT_EQ(capture.state(), WaveCapture::kClosed);
    EXPECT_EQ(card->inputs_open(), 0);
    WaveCapture::set_rearm_ms_for_tests(50);
}

TEST(NoSoundCard, OpenFailsCleanly) {
    // A card built with these options makes Open fail with −1 for both player and capture, and
    // leaves each one closed.
    sound::set_driver(std::make_shared<sound::MemoryDriver>(sound::MemoryDriver::Options{false, false, 10}));
    WavePlayer player;
    WaveCapture capture;
    EXPECT_EQ(player.Open(), -1);
    EXPECT_EQ(player.state(), WavePlayer::kClosed);
    EXPECT_EQ(capture.Open(), -1);
    EXPECT_EQ(capture.state(), WaveCapture::kClosed);
    sound::set_driver(nullptr);
}

}  // namespace
}  // namespace cam::audio
