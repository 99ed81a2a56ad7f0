#pragma once
// The camera's audio stream as the session receives it: multipart parts that each start at a
// "--myboundary" line and carry "content-type", "content-length", "x-Control" and "x-Permission"
// header lines, or, after a part of type "audio/g726", bare G.726 bytes. AudioStreamBuffer holds
// the receive buffer (16,384 bytes), the parse mode and the backlog of G.726 bytes waiting to be
// played (20,000 bytes); Parse() handles at most one part per call.
//
// Threads: the session thread only (the owner of the buffers); nothing here locks.
#include <cstddef>
#include <cstdint>

namespace cam::audio {

// One parse attempt's findings; filled anew each time.
struct AudioPartHeader {
    int boundary = -1;        // position of "--myboundary" in the receive buffer
    int body_start = -1;      // right after the empty line's CR LF
    int content_length = -1;  // -1: no "content-length" line
    char content_type[20] = {};
    char control[6] = "Idle";     // "x-Control", up to 5 characters
    int output_permission = -1;   // "x-Permission": -1 unknown, 0 disable, 1 enable
    int input_permission = -1;
};

enum class PartScan {
    kNoBoundary,  // no "--myboundary" yet
    kIncomplete,  // header or body not all here yet
    kRawSwitch,   // a "content-type: audio/g726" line: the rest is bare G.726
    kComplete,    // body_start + content_length bytes are here
};

// Looks for one part in data[0, fill). Reads nothing at or past fill.
PartScan ScanPart(const uint8_t* data, size_t fill, AudioPartHeader& header);

class AudioStreamBuffer {
public:
    static constexpr size_t kReceiveCapacity = 16384;
    static constexpr size_t kBacklogCapacity = 20000;
    enum Mode { kMultipart = 1, kRaw = 2 };

    struct Step {
        enum Kind {
            kNone,       // nothing handled (too few bytes, no boundary, or an incomplete part)
            kPart,       // a complete part: header tells its control word and permissions
            kRawSwitch,  // switched to raw mode; the receive buffer was emptied
            kRaw,        // raw bytes moved to the backlog (or dropped with it)
            kStuck,      // the receive buffer is full and holds no complete part: it never will
        };
        Kind kind = kNone;
        AudioPartHeader header;
        bool backlog_dropped = false;  // the backlog would have reached its cap and was emptied
    };

    // Receiving: read into receive_area(), at most receive_room() bytes, then commit the count.
    uint8_t* receive_area() { return receive_ + fill_; }
    size_t receive_room() const { return kReceiveCapacity - fill_; }
    void commit(size_t n) { fill_ += n <= receive_room() ? n : receive_room(); }
    size_t fill() const { return fill_; }
    // The bytes received and not parsed yet: fill() of them.
    const uint8_t* received() const { return receive_; }

    // One parse step (nothing while the buffer holds 2 bytes or fewer).
    Step Parse();

    Mode mode() const { return mode_; }
    void set_mode(Mode mode) { mode_ = mode; }

    const uint8_t* backlog() const { return backlog_; }
    size_t backlog_size() const { return backlog_size_; }
    // Removes n bytes (at most all) from the front of the backlog.
    void drop_backlog_front(size_t n);
    void clear_backlog() { backlog_size_ = 0; }
    void clear_receive() { fill_ = 0; }

private:
    Step ParseMultipart();
    Step ParseRaw();
    void RemoveReceived(size_t n);

    Mode mode_ = kMultipart;
    size_t fill_ = 0;
    size_t backlog_size_ = 0;
    uint8_t receive_[kReceiveCapacity];
    uint8_t backlog_[kBacklogCapacity];
};

}  // namespace cam::audio
