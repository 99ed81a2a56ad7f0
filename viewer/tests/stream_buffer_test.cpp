#include "viewer/stream_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace cam::viewer {
namespace {

using Bytes = std::string;

const Bytes kHeader = "--myboundary\nContent-type: image/jpeg\n\n";

// A JPEG-like payload: start-of-image, pseudo-random body (with stray LF LF pairs), end-of-image.
Bytes picture(int size, unsigned seed) {
    Bytes p = "\xFF\xD8\xFF";
    unsigned x = seed * 2654435761u + 1;
    while (int(p.size()) < size - 2) {
        x = x * 1103515245u + 12345u;
        char c = char(x >> 24);
        if (c == '-') c = '+';  // keep "--myboundary" out of the body
        p += c;
        if ((x & 0x3FF) == 7) p += "\n\n";
    }
    p += "\xFF\xD9";
    return p;
}

Bytes part(const Bytes& payload, const Bytes& header = kHeader) { return header + payload + "\n"; }

// Feeds the stream in chunks as the window thread would, taking each picture as the painter does.
struct Receiver {
    StreamBuffer buffer;
    std::vector<Bytes> frames;
    int dropped = 0;
    int resyncs = 0;
    bool paint_each = true;

    void feed(const Bytes& stream, size_t chunk) {
        for (size_t at = 0; at < stream.size();) {
            const size_t n = std::min({chunk, stream.size() - at, buffer.receive_room()});
            std::memcpy(buffer.receive_area(), stream.data() + at, n);
            at += n;
            switch (buffer.take_received(n)) {
                case StreamBuffer::Take::Frame: if (paint_each) take(); break;
                case StreamBuffer::Take::Dropped: ++dropped; break;
                case StreamBuffer::Take::Resynchronised: ++resyncs; break;
                case StreamBuffer::Take::Nothing: break;
            }
        }
    }
    void take() {
        frames.emplace_back(reinterpret_cast<const char*>(buffer.frame()), size_t(buffer.frame_length()));
        buffer.set_frame_ready(false);
    }
    void close() {
        if (buffer.flush_frame()) take();
    }
};

TEST(StreamBuffer, EveryPictureArrivesWhateverTheChunking) {
    std::vector<Bytes> pictures;
    Bytes stream;
    for (int i = 0; i < 5; ++i) {
        pictures.push_back(picture(5000 + i * 1700, unsigned(i)));
        stream += part(pictures.back());
    }
    stream += "--myboundary--\n";
    // Chunks smaller than a part: a receive never holds two markers, so no picture is skipped.
    for (size_t chunk : {size_t(1), size_t(3), size_t(38), size_t(39), size_t(40), size_t(64), size_t(4096)}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Receiver rx;
        rx.feed(stream, chunk);
        ASSERT_EQ(rx.frames.size(), 4u);  // the last picture waits for a following marker
        rx.close();                       // ... which the closing marker gives at the end
        ASSERT_EQ(rx.frames, pictures);
        EXPECT_EQ(rx.buffer.marker_template(), "--myboundary");
    }
}

// Bodies crowded with the bytes the backward scan stops at ('-', CR, LF, LF LF, CR LF CR LF, a
// marker's first letters), of every length modulo 16, so that the markers and header ends fall at
// every position within the scan's steps.
TEST(StreamBuffer, PicturesFullOfDashesAndLineEndsArriveWhole) {
    const char* pieces[] = {"-", "--", "--my", "--myboundar", "\n", "\n\n", "\r", "\r\n\r\n", "x", "\xFF"};
    std::vector<Bytes> pictures;
    Bytes stream;
    unsigned x = 7;
    for (int size = 60; size < 100; ++size) {
        Bytes p = "\xFF\xD8\xFF";
        while (int(p.size()) < size - 2) {
            x = x * 1103515245u + 12345u;
            p += pieces[(x >> 16) % std::size(pieces)];
        }
        p += "\xFF\xD9";
        pictures.push_back(p);
        stream += part(p);
    }
    stream += "--myboundary--\n";
    for (size_t chunk : {size_t(5), size_t(17), size_t(1) << 20}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Receiver rx;
        rx.paint_each = true;
        rx.feed(stream, chunk);
        rx.close();
        if (chunk > stream.size()) {
            // One receive holds every part: the first cut takes the last two markers only.
            ASSERT_EQ(rx.frames.size(), 2u);
            EXPECT_EQ(rx.frames[0], pictures[pictures.size() - 2]);
        } else {
            EXPECT_EQ(rx.frames, pictures);
        }
    }
}

TEST(StreamBuffer, SplitCases) {
    const Bytes a = picture(300, 1), b = picture(200, 2);
    // A marker is only taken once the bytes after its header reach past the template's length.
    const Bytes tail(40, 'z');
    struct Case {
        const char* name;
        Bytes before;  // fed first; its pictures are not looked at
        Bytes stream;
        bool expect_frame;
        Bytes frame;
        int state_after;
        size_t held_after;
    };
    const Case cases[] = {
        // No more than the marker length is never split.
        {"marker length only", "", kHeader, false, "", 0, kHeader.size()},
        // Two parts in one receive: the earlier picture; the later part stays from its header end.
        {"two parts", "", part(a) + part(b), true, a, 1, b.size() + 1},
        // After the first picture the buffer starts with picture data.
        {"state 1: picture then marker", part(b) + kHeader + a.substr(0, 50), a.substr(50) + "\n" + kHeader + tail,
         true, a, 1, tail.size()},
        // A picture without its trailing LF loses its last byte: the split stops one byte early.
        {"no LF before marker", "", kHeader + a + kHeader + tail, true, a.substr(0, a.size() - 1), 1, tail.size()},
        // A later header not yet followed by enough bytes is not taken (the state moves on).
        {"header too fresh", "", part(a) + kHeader + "xyz", false, "", 1, part(a).size() + kHeader.size() + 3},
        // One marker with state 0 waits for the next.
        {"one marker, state 0", "", part(a) + "--my", false, "", 0, part(a).size() + 4},
        // CR LF part headers and extra header lines.
        {"crlf headers", "",
         part(a, "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 300\r\n\r\n") +
             "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + b,
         true, a, 1, b.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver rx;
        rx.feed(c.before, 1 << 20);
        rx.frames.clear();
        rx.feed(c.stream, 1 << 20);
        if (c.expect_frame) {
            ASSERT_EQ(rx.frames.size(), 1u);
            EXPECT_EQ(rx.frames[0], c.frame);
        } else {
            EXPECT_TRUE(rx.frames.empty());
        }
        EXPECT_EQ(rx.buffer.parser_state(), c.state_after);
        EXPECT_EQ(rx.buffer.held(), c.held_after);
    }
}

TEST(StreamBuffer, PictureCutWhileAnotherWaitsIsLostButConsumed) {
    const Bytes a = picture(300, 3), b = picture(250, 4), c = picture(280, 5);
    Receiver rx;
    rx.paint_each = false;
    rx.feed(part(a) + part(b), 1 << 20);
    ASSERT_TRUE(rx.buffer.frame_ready());
    rx.feed(part(c), 1 << 20);
    EXPECT_EQ(rx.dropped, 1);
    EXPECT_EQ(rx.buffer.held(), c.size() + 1);
    rx.take();
    EXPECT_EQ(rx.frames, std::vector<Bytes>{a});
}

TEST(StreamBuffer, FlushAtPeerClose) {
    const Bytes a = picture(300, 6), b = picture(400, 7);
    {
        // State 1, held bytes with a bare marker at f > 0: a last picture of f - 1 bytes from 0.
        Receiver rx;
        rx.feed(part(a) + kHeader + b + "\n--myboundary--", 1 << 20);
        ASSERT_EQ(rx.frames.size(), 1u);
        rx.close();
        ASSERT_EQ(rx.frames.size(), 2u);
        EXPECT_EQ(rx.frames[1], b);
    }
    {
        // State 0 (no picture split yet): the part after the only marker, up to a bare marker.
        Receiver rx;
        rx.feed(part(a) + "--myboundary--", 1 << 20);
        ASSERT_TRUE(rx.frames.empty());
        rx.close();
        ASSERT_EQ(rx.frames.size(), 1u);
        EXPECT_EQ(rx.frames[0], a);
    }
    {
        // Nothing after the last header: no picture.
        Receiver rx;
        rx.feed(part(a) + kHeader + b, 1 << 20);
        rx.close();
        EXPECT_EQ(rx.frames.size(), 1u);
    }
}

TEST(StreamBuffer, OversizedPartIsDroppedAndStreamingGoesOn) {
    const Bytes big = picture(600000, 8);
    const Bytes a = picture(5000, 9), b = picture(6000, 10), c = picture(7000, 11);
    Receiver rx;
    rx.feed(part(a) + part(big) + part(b) + part(c) + kHeader + Bytes(40, 'z'), 65536);
    EXPECT_GE(rx.resyncs, 1);
    EXPECT_LT(rx.buffer.held(), StreamBuffer::kReceiveCapacity);
    // a arrives before the big part; after the resynchronisation b and c arrive again.
    ASSERT_GE(rx.frames.size(), 2u);
    EXPECT_EQ(rx.frames.front(), a);
    EXPECT_EQ(rx.frames.back(), c);
    EXPECT_EQ(std::count(rx.frames.begin(), rx.frames.end(), big), 0);
}

// A server that names another boundary is split on it, with its own part headers (CR LF, a
// length line); "myboundary" keeps the start template as it is, and so does a name too long.
TEST(StreamBuffer, BoundaryTheAnswerNames) {
    struct {
        const char* boundary;
        const char* header;
        std::string_view start_template;
    } cases[] = {
        {"ffmpeg", "--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: 1\r\n\r\n",
         "--ffmpeg\nContent-type: image/jpeg\n\n"},
        {"myboundary", "--myboundary\nContent-type: image/jpeg\n\n", StreamBuffer::kStartTemplate},
        {"", "--myboundary\nContent-type: image/jpeg\n\n", StreamBuffer::kStartTemplate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boundary);
        const std::vector<Bytes> pictures = {picture(3000, 1), picture(2500, 2), picture(4000, 3)};
        Bytes stream;
        for (const Bytes& p : pictures) stream += c.header + p + "\r\n";
        stream += "--" + Bytes(*c.boundary ? c.boundary : "myboundary") + "--\r\n";
        Receiver rx;
        rx.buffer.set_boundary(c.boundary);
        EXPECT_EQ(rx.buffer.marker_template(), c.start_template);
        rx.feed(stream, 700);
        rx.close();
        ASSERT_EQ(rx.frames.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(rx.frames[i], pictures[i] + "\r");
    }
    StreamBuffer buffer;
    buffer.set_boundary(std::string(71, 'b'));
    EXPECT_EQ(buffer.marker_template(), StreamBuffer::kStartTemplate);
}

TEST(StreamBuffer, CredentialLine) {
    StreamBuffer buffer;
    buffer.set_string(15, "dXNlcjpwYXNz");
    EXPECT_EQ(buffer.credential_line(), "Authorization: Basic dXNlcjpwYXNz");
    buffer.set_string(15, "");
    EXPECT_EQ(buffer.credential_line(), "");
    buffer.set_string(0, "?Resolution=640x480");
    EXPECT_EQ(buffer.stream_path(), "?Resolution=640x480");
}

TEST(FrameComment, ReadsLevelsAndFlags) {
    // Offsets count from the comment marker's FF: flags in byte 4, levels in bytes 16 and 17.
    auto frame_with_comment = [](int segment_length, int bytes_after_length) {
        Bytes f = "\xFF\xD8\xFF\xFE";
        f += char(segment_length >> 8);
        f += char(segment_length & 0xFF);
        Bytes seg(size_t(bytes_after_length), '\0');
        if (bytes_after_length > 0) seg[0] = char(0xC5);
        if (bytes_after_length > 12) seg[12] = 7;
        if (bytes_after_length > 13) seg[13] = 33;  // capped at 20
        return f + seg;
    };
    struct Case { int segment_length; int bytes_after_length; bool found; };
    const Case cases[] = {{14, 14, true}, {13, 14, false}, {14, 13, false}, {40, 30, true}};
    for (const Case& c : cases) {
        const Bytes f = frame_with_comment(c.segment_length, c.bytes_after_length);
        FrameComment comment;
        const bool found = read_frame_comment(reinterpret_cast<const uint8_t*>(f.data()), f.size(), comment);
        EXPECT_EQ(found, c.found) << c.segment_length << "/" << c.bytes_after_length;
        if (found) {
            EXPECT_EQ(comment.flags, 0xC0);
            EXPECT_EQ(comment.level1, 7);
            EXPECT_EQ(comment.level2, 20);
        } else {
            EXPECT_EQ(comment.level1, 255);
        }
    }
}

}  // namespace
}  // namespace cam::viewer
