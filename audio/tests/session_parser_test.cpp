// The audio stream parser: one table of streams, each fed in many different chunkings (one parse
// step after every piece, as the session's receive step does), must give the same parts, the
// same permissions and control words, the same backlog and the same mode.
#include "audio/part_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cam::audio {
namespace {

// With with_length false, no Content-Length is written, so a test can supply its own header or
// leave it out.
std::string Part(const std::string& headers, const std::string& body, bool with_length = true) {
    std::string part = "--myboundary\r\n" + headers;
    if (with_length) part += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return part + "\r\n" + body;
}

std::string Bytes(size_t n, char first) {
    std::string s(n, '\0');
    // The bytes cycle through 23 values starting at `first`.
    for (size_t i = 0; i < n; ++i) s[i] = char(first + i % 23);
    return s;
}

struct Outcome {
    std::vector<std::string> events;
    std::string backlog;  // backlog, then what is still in the receive buffer
    int mode = AudioStreamBuffer::kMultipart;
    // The number of stream bytes already committed when the parse step reported the raw switch.
    size_t fed_at_raw_switch = 0;
};

std::string Describe(const AudioStreamBuffer::Step& step) {
    switch (step.kind) {
        case AudioStreamBuffer::Step::kRawSwitch: return "raw";
        case AudioStreamBuffer::Step::kStuck: return "stuck";
        case AudioStreamBuffer::Step::kPart: {
            std::string text = "part";
            const AudioPartHeader& h = step.header;
            // "Idle" is the default control word and −1 means no permission, so neither is shown.
            if (std::string(h.control) != "Idle") text += " ctl=" + std::string(h.control);
            if (h.input_permission >= 0) text += " in=" + std::to_string(h.input_permission);
            if (h.output_permission >= 0) text += " out=" + std::to_string(h.output_permission);
            if (step.backlog_dropped) text += " dropped";
            return text;
        }
        default: return "";
    }
}

// Feeds the stream in pieces of the given sizes (cycled), one parse step after each piece,
// then steps until nothing more happens.
Outcome Feed(const std::string& stream, const std::vector<size_t>& pieces) {
    AudioStreamBuffer buffer;
    Outcome out;
    size_t fed = 0;
    size_t piece = 0;
    bool stuck = false;
    auto step = [&] {
        const AudioStreamBuffer::Step s = buffer.Parse();
        if (s.kind == AudioStreamBuffer::Step::kRawSwitch) out.fed_at_raw_switch = fed;
        if (s.kind == AudioStreamBuffer::Step::kStuck) stuck = true;
        if (s.kind == AudioStreamBuffer::Step::kRaw && s.backlog_dropped) out.events.push_back("raw dropped");
        const std::string text = Describe(s);
        if (!text.empty()) out.events.push_back(text);
        return s.kind;
    };
    while (fed < stream.size() && !stuck) {
        // n can be 0 when the buffer has no room. The following parse step must then free room or
        // report kStuck.
        const size_t n = std::min({pieces[piece++ % pieces.size()], stream.size() - fed, buffer.receive_room()});
        std::copy_n(stream.data() + fed, n, buffer.receive_area());
        buffer.commit(n);
        fed += n;
        step();
    }
    // After all bytes are fed, the loop keeps stepping until no parts remain. It stops at kRaw
    // because raw bytes need no further parsing.
    for (int i = 0; i < 100 && !stuck; ++i) {
        const auto kind = step();
        if (kind == AudioStreamBuffer::Step::kNone || kind == AudioStreamBuffer::Step::kRaw) break;
    }
    out.backlog.assign(reinterpret_cast<const char*>(buffer.backlog()), buffer.backlog_size());
    // In raw mode the bytes still in the receive buffer are audio too, so they count with the
    // backlog.
    if (buffer.mode() == AudioStreamBuffer::kRaw)
        out.backlog.append(reinterpret_cast<const char*>(buffer.received()), buffer.fill());
    out.mode = buffer.mode();
    return out;
}

struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> events;
    std::string backlog;  // for raw streams: the raw bytes the camera sent after the header
    int mode = AudioStreamBuffer::kMultipart;
};

std::vector<Case> Cases() {
    // a is 300 bytes and b is 700.
    const std::string a = Bytes(300, 'a'), b = Bytes(700, 'A'), raw = Bytes(5000, '0');
    const std::string http_head =
        "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n";
    return {
        {"two parts after the reply head and stray bytes",
         http_head + "junk-\r\n" + Part("Content-Type: audio/basic\r\n", a) + "\r\n" +
             Part("content-type: audio/basic\r\n", b),
         {"part", "part"}, a + b},
        {"header names and boundary in any case",
         Part("CONTENT-TYPE: audio/basic\r\nX-PERMISSION: =Input:enable;Output:enable\r\n", a).replace(2, 10, "MyBoundary"),
         {"part in=1 out=1"}, a},
        {"permission: both items",
         Part("x-Permission: =Input:disable;Output:enable\r\n", a), {"part in=0 out=1"}, a},
        {"permission without a semicolon changes nothing",
         Part("x-Permission: =Input:enable\r\n", a), {"part"}, a},
        {"permission with a space after the semicolon sets only the first",
         Part("x-Permission: =Input:disable; Output:enable\r\n", a), {"part in=0"}, a},
        {"permission: a state that is neither ends the line",
         Part("x-Permission: = Output:maybe;Input:enable\r\n", a), {"part"}, a},
        {"permission: items in either order, states with more after them",
         Part("x-Permission: =Output:disabled;Input:enabled\r\n", a), {"part in=1 out=0"}, a},
        {"control word Stop", Part("x-Control: =Stop\r\n", a), {"part ctl=Stop"}, a},
        {"control word cut to five characters", Part("x-Control: = Stopping\r\n", ""), {"part ctl=Stopp"}, ""},
        {"only the first 255 characters of a line count",
         Part("x-Control: =" + std::string(243, ' ') + "Stop\r\n", "") +
             Part("x-Control: =" + std::string(239, ' ') + "Stop\r\n", ""),
         {"part ctl=", "part ctl=Stop"}, ""},
        {"empty body, then a body", Part("", "") + Part("", a), {"part", "part"}, a},
        {"a negative length counts as 0: its bytes go as stray bytes before the next part",
         Part("Content-Length: -5\r\n", "", false) + b + Part("", a), {"part", "part"}, a},
        {"a part not complete yet is left alone",
         Part("", a) + Part("", b).substr(0, 400), {"part"}, a},
        {"raw switch: the rest is bare G.726, no more parts read",
         Part("Content-Type: audio/g726\r\n", "", false) + raw + Part("x-Control: =Stop\r\n", a),
         {"raw"}, "", AudioStreamBuffer::kRaw},
        {"raw switch on the header line, before the part is complete",
         "--myboundary\r\ncontent-type:   AUDIO/G726\r\n" + raw, {"raw"}, "", AudioStreamBuffer::kRaw},
        {"backlog at 19,999 bytes keeps both parts",
         Part("", Bytes(10000, 'a')) + Part("", Bytes(9999, 'b')), {"part", "part"},
         Bytes(10000, 'a') + Bytes(9999, 'b')},
        {"backlog reaching 20,000 bytes is dropped with the part",
         Part("", Bytes(10000, 'a')) + Part("", Bytes(10000, 'b')) + Part("", a),
         {"part", "part dropped", "part"}, a},
        {"a header without a length fills the buffer: stuck",
         Part("Content-Type: audio/basic\r\n", "", false) + Bytes(400, 'x') + Part("", Bytes(9000, 'a')) +
             Part("", Bytes(9000, 'b')),
         {"stuck"}, ""},
        {"a body larger than the buffer: stuck",
         Part("Content-Length: 99999999999\r\n", "", false) + Bytes(17000, 'x'), {"stuck"}, ""},
        {"no boundary at all: stuck once the buffer is full", Bytes(17000, 'x'), {"stuck"}, ""},
    };
}

TEST(AudioStreamParser, EveryChunkingGivesTheSameParts) {
    // {1 << 20} feeds as much as the buffer takes at once. The small and mixed sizes split
    // boundaries, header lines and bodies at every position.
    const std::vector<std::vector<size_t>> chunkings = {
        {1 << 20}, {1}, {2}, {3}, {7}, {13, 1, 250}, {64}, {1000}, {4096, 5, 1}, {16384},
    };
    for (const Case& c : Cases()) {
        for (const auto& pieces : chunkings) {
            SCOPED_TRACE(std::string(c.name) + ", first piece " + std::to_string(pieces[0]));
            const Outcome out = Feed(c.stream, pieces);
            EXPECT_EQ(out.events, c.events);
            EXPECT_EQ(out.mode, c.mode);
            if (c.mode == AudioStreamBuffer::kRaw) {
                // What was in the buffer at the switch is dropped; everything after is audio.
                ASSERT_GT(out.fed_at_raw_switch, 0u);
                EXPECT_EQ(out.backlog, c.stream.substr(out.fed_at_raw_switch));
            } else {
                EXPECT_EQ(out.backlog, c.backlog);
            }
        }
    }
}

// Raw bytes that would bring the backlog to 20,000 are dropped together with it.
TEST(AudioStreamParser, RawBacklogCap) {
    AudioStreamBuffer buffer;
    const std::string head = "--myboundary\r\nContent-Type: audio/g726\r\n\r\n";
    std::copy(head.begin(), head.end(), buffer.receive_area());
    buffer.commit(head.size());
    ASSERT_EQ(buffer.Parse().kind, AudioStreamBuffer::Step::kRawSwitch);
    auto feed = [&](size_t n) {
        std::fill_n(buffer.receive_area(), n, 0x55);
        buffer.commit(n);
        return buffer.Parse();
    };
    // 16,000 + 3,999 = 19,999 bytes are kept. Three more make 20,002, so the whole backlog and the
    // new bytes are dropped, leaving both the backlog and the fill at 0.
    EXPECT_FALSE(feed(16000).backlog_dropped);
    EXPECT_FALSE(feed(3999).backlog_dropped);
    EXPECT_EQ(buffer.backlog_size(), 19999u);
    const auto step = feed(3);
    EXPECT_TRUE(step.backlog_dropped);
    EXPECT_EQ(buffer.backlog_size(), 0u);
    EXPECT_EQ(buffer.fill(), 0u);
}

}  // namespace
}  // namespace cam::audio
