#pragma once
// The stream block of a Motion-JPEG session: the receive buffer the window thread fills from the
// socket, the splitter that cuts whole JPEG pictures out of the camera's server push at the
// "--myboundary" markers, and the single slot holding the latest picture until it is painted.
//
// The camera sends one long body of parts, each
//   "--myboundary" LF "Content-type: image/jpeg" LF LF <JPEG> LF
// The splitter compares a 39-byte template of exactly that marker and header; after the stream
// ended (flush) it looks for the bare 12-byte "--myboundary". Part headers with CR LF line ends or
// extra header lines are accepted as well. A server whose answer names another boundary
// ("boundary=ffmpeg") is split on "--" and that name the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cam::viewer {

class StreamBuffer {
public:
    static constexpr size_t kReceiveCapacity = 512000;
    static constexpr int kTemplateCapacity = 100;
    static constexpr std::string_view kStartTemplate = "--myboundary\nContent-type: image/jpeg\n\n";
    static constexpr std::string_view kBareMarker = "--myboundary";
    // Longest part header (marker line and header lines) taken when it is not the exact template.
    static constexpr int kMaxPartHeader = 1024;

    // Where a split found a picture. start/consumed are -1 when nothing was found.
    struct Split {
        int start = -1;
        int consumed = -1;
        int frame_length = 0;
        int state = 0;
    };

    // What a receive did to the buffer.
    enum class Take {
        Nothing,       // no whole picture yet
        Frame,         // a picture was copied into the frame slot (frame_ready() is now set)
        Dropped,       // a picture was cut but the slot was still full: the picture is lost
        Resynchronised // a part outgrew the receive buffer: its bytes were dropped
    };

    StreamBuffer();

    // Code 0: the stream path. Code 15: the credential line "Authorization: Basic " + text
    // (left empty when the text is empty).
    void set_string(int code, std::string_view text);
    const std::string& stream_path() const { return stream_path_; }
    const std::string& credential_line() const { return credential_line_; }

    // A new session starts from an empty buffer with the start template.
    void reset_session();
    // The boundary the stream's answer names; "myboundary" (or none) keeps the start template.
    // Longer than 70 characters: ignored. Called before the first bytes of the stream.
    void set_boundary(std::string_view boundary);
    std::string_view bare_marker() const { return bare_marker_; }
    // Frame length, held bytes and parser state back to 0.
    void reset_counters();

    // Cuts the bytes with parser state `state` (0 start, 1 after the first picture, 2 and 3 for
    // the end-of-stream split). Reads only bytes[0, available) though the scan covers [0, length].
    Split split(const uint8_t* bytes, int length, int available, int state);

    // The room the next receive may fill.
    uint8_t* receive_area() { return receive_.data() + held_; }
    size_t receive_room() const { return kReceiveCapacity - held_; }
    // Accounts n bytes just received into receive_area() and cuts at most one picture.
    Take take_received(size_t n);
    // The stream ended: cut what is held as one last picture. True when one was stored.
    bool flush_frame();

    bool frame_ready() const { return frame_ready_; }
    void set_frame_ready(bool ready) { frame_ready_ = ready; }
    const uint8_t* frame() const { return frame_.data(); }
    int frame_length() const { return int(frame_.size()); }

    size_t held() const { return held_; }
    int parser_state() const { return parser_state_; }
    int marker_length() const { return marker_length_; }
    std::string_view marker_template() const { return {template_, size_t(marker_length_)}; }

private:
    bool matches_template(const uint8_t* bytes, int at, int available) const;
    // A "--myboundary" marker with a header other than the template; returns the header's end or -1.
    int loose_header_end(const uint8_t* bytes, int at, int available) const;
    void store_frame(const uint8_t* bytes, int length);

    std::string stream_path_;
    std::string credential_line_;

    std::vector<uint8_t> frame_;
    bool frame_ready_ = false;
    char template_[kTemplateCapacity] = {};
    int marker_length_ = 0;
    std::string bare_marker_{kBareMarker};
    bool loose_markers_ = true;  // until the end-of-data split: other part headers are taken too
    std::vector<uint8_t> receive_;
    size_t held_ = 0;
    int parser_state_ = 0;
};

// The two-level meter and flags a camera puts in a JPEG comment segment of each picture.
struct FrameComment {
    uint8_t flags = 0;      // the top two bits of the comment's first data byte
    uint8_t level1 = 255;   // 0..20; 255: no meter
    uint8_t level2 = 255;
};

// Reads the comment (FF FE, segment length at least 14, the frame reaching byte 17 of the segment)
// into `comment`. Returns false and leaves `comment` as it was when there is none.
bool read_frame_comment(const uint8_t* frame, size_t length, FrameComment& comment);

}  // namespace cam::viewer
