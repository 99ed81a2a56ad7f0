#include "viewer/stream_buffer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cam::viewer {

StreamBuffer::StreamBuffer() : receive_(kReceiveCapacity) { reset_session(); }

void StreamBuffer::set_string(int code, std::string_view text) {
    if (code == 0) {
        stream_path_.assign(text);
    } else if (code == 15) {
        credential_line_.clear();
        if (!text.empty()) credential_line_ = "Authorization: Basic " + std::string(text);
    }
}

void StreamBuffer::reset_session() {
    frame_.clear();
    frame_ready_ = false;
    held_ = 0;
    parser_state_ = 0;
    std::memset(template_, 0, sizeof template_);
    std::memcpy(template_, kStartTemplate.data(), kStartTemplate.size());
    marker_length_ = int(kStartTemplate.size());
    bare_marker_ = kBareMarker;
    loose_markers_ = true;
    credential_line_.clear();
}

void StreamBuffer::set_boundary(std::string_view boundary) {
    if (boundary.empty() || boundary == kBareMarker.substr(2) || boundary.size() > 70) return;
    bare_marker_ = "--" + std::string(boundary);
    const std::string start = bare_marker_ + "\nContent-type: image/jpeg\n\n";
    std::memset(template_, 0, sizeof template_);
    std::memcpy(template_, start.data(), start.size());
    marker_length_ = int(start.size());
    loose_markers_ = true;
}

void StreamBuffer::reset_counters() {
    frame_.clear();
    held_ = 0;
    parser_state_ = 0;
}

bool StreamBuffer::matches_template(const uint8_t* bytes, int at, int available) const {
    if (at < 0 || at + marker_length_ > available) return false;
    return std::memcmp(bytes + at, template_, size_t(marker_length_)) == 0;
}

int StreamBuffer::loose_header_end(const uint8_t* bytes, int at, int available) const {
    const int limit = std::min(available, at + kMaxPartHeader);
    int i = at + int(bare_marker_.size());
    if (i > limit || std::memcmp(bytes + at, bare_marker_.data(), bare_marker_.size()) != 0) return -1;
    // The rest of the marker line: nothing but an optional CR before its LF.
    if (i < limit && bytes[i] == '\r') ++i;
    if (i >= limit || bytes[i] != '\n') return -1;
    ++i;
    // Header lines "Name: value" up to an empty line; at least one line.
    int lines = 0;
    while (i < limit) {
        int eol = i;
        while (eol < limit && bytes[eol] != '\n') ++eol;
        if (eol >= limit) return -1;  // header not complete yet
        const int text_end = (eol > i && bytes[eol - 1] == '\r') ? eol - 1 : eol;
        if (text_end == i) return lines > 0 ? eol + 1 : -1;
        if (!std::memchr(bytes + i, ':', size_t(text_end - i))) return -1;
        ++lines;
        i = eol + 1;
    }
    return -1;
}

namespace {

// The last index at or before `from` whose byte is '-', CR or LF (the only bytes the backward
// scan acts on), or -1. Sixteen bytes at a time where the processor allows.
int previous_mark(const uint8_t* bytes, int from) {
    int a = from;
#if defined(__SSE2__)
    const __m128i dash = _mm_set1_epi8('-'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; a >= 15; a -= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + a - 15));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dash), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, lf));
        const unsigned mask = unsigned(_mm_movemask_epi8(hits));
        if (mask != 0) return a - 15 + (31 - __builtin_clz(mask));
    }
#endif
    for (; a >= 0; --a)
        if (bytes[a] == '-' || bytes[a] == '\r' || bytes[a] == '\n') return a;
    return -1;
}

}  // namespace

StreamBuffer::Split StreamBuffer::split(const uint8_t* bytes, int length, int available, int state) {
    Split result;
    result.state = state;
    const bool loose_markers = loose_markers_;

    // Backward scan: v[0], v[1] are the header ends of the later and the earlier part, v[2], v[3]
    // their marker positions. A header end seen before (above) a marker belongs to that marker.
    int v[4] = {0, 0, 0, 0};
    int k = 0;
    for (int a = previous_mark(bytes, std::min(length, available - 1)); a >= 0 && k < 2; a = previous_mark(bytes, a - 1)) {
        const uint8_t c = bytes[a];
        if (c == '-') {
            if (matches_template(bytes, a, available)) {
                v[k + 2] = a;
                ++k;
            } else if (loose_markers) {
                const int end = loose_header_end(bytes, a, available);
                if (end > 0) {
                    v[k] = end;
                    v[k + 2] = a;
                    ++k;
                }
            }
        } else if (c == '\r' || c == '\n') {
            if (a + 3 < available && std::memcmp(bytes + a, "\r\n\r\n", 4) == 0) {
                v[k] = a + 4;
            } else if (a + 1 < available && bytes[a] == '\n' && bytes[a + 1] == '\n') {
                v[k] = a + 2;
            }
        }
    }

    if (k == 2) {
        result.start = v[1];
        result.consumed = v[0];
        result.frame_length = v[2] - v[1] - 1;
        result.state = 1;
    } else if (k == 1 && state == 1) {
        result.start = 0;
        result.consumed = v[0];
        result.frame_length = v[2] - 1;
        result.state = 1;
    } else if ((k == 1 && state == 2) || (k == 0 && state == 3)) {
        // The stream ended: from now on the bare marker closes a picture.
        std::memset(template_, 0, sizeof template_);
        std::memcpy(template_, bare_marker_.data(), bare_marker_.size());
        marker_length_ = int(bare_marker_.size());
        loose_markers_ = false;
        int found = 0;
        for (int i = std::max(state == 3 ? 0 : v[0] - 1, 0); i <= length; ++i) {
            if (matches_template(bytes, i, available)) {
                found = i;
                break;
            }
        }
        result.consumed = 0;
        if (state == 3 && found > 0) {
            result.start = 0;
            result.frame_length = found - 1;
        } else if (state == 2 && found > v[0] + 1) {
            result.start = v[0];
            result.frame_length = found - v[0] - 1;
        } else {
            result.start = result.consumed = -1;
        }
    }
    return result;
}

void StreamBuffer::store_frame(const uint8_t* bytes, int length) {
    frame_.assign(bytes, bytes + length);
    frame_ready_ = true;
}

StreamBuffer::Take StreamBuffer::take_received(size_t n) {
    held_ = std::min(held_ + n, kReceiveCapacity);
    const int held = int(held_);
    if (held <= marker_length_) return Take::Nothing;

    Take taken = Take::Nothing;
    const Split cut = split(receive_.data(), held - marker_length_, held, parser_state_);
    parser_state_ = cut.state;
    if (cut.start >= 0 && cut.consumed > 0) {
        if (frame_ready_) {
            taken = Take::Dropped;
        } else if (cut.frame_length > 0 && cut.start + cut.frame_length <= held) {
            store_frame(receive_.data() + cut.start, cut.frame_length);
            taken = Take::Frame;
        }
        held_ -= size_t(cut.consumed);
        std::memmove(receive_.data(), receive_.data() + cut.consumed, held_);
    }

    // A part larger than the whole buffer would leave no room to receive into, and a receive of
    // no bytes looks like the camera closing. Drop the part and wait for the next two markers;
    // the tail is kept in case it holds the start of the next marker.
    if (held_ == kReceiveCapacity) {
        const size_t keep = size_t(kMaxPartHeader);
        std::memmove(receive_.data(), receive_.data() + held_ - keep, keep);
        held_ = keep;
        parser_state_ = 0;
        taken = Take::Resynchronised;
    }
    return taken;
}

bool StreamBuffer::flush_frame() {
    if (held_ == 0) return false;
    const int held = int(held_);
    const Split cut = split(receive_.data(), held, held, parser_state_ == 0 ? 2 : 3);
    parser_state_ = cut.state;
    if (cut.start < 0 || frame_ready_ || cut.frame_length <= 0 || cut.start + cut.frame_length > held) return false;
    store_frame(receive_.data() + cut.start, cut.frame_length);
    return true;
}

bool read_frame_comment(const uint8_t* frame, size_t length, FrameComment& comment) {
    if (length < 2) return false;
    for (const uint8_t* p = frame; (p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, length - 1 - size_t(p - frame))));
         ++p) {
        const size_t i = size_t(p - frame);
        if (frame[i + 1] != 0xFE) continue;
        // Only the first comment marker counts.
        if (i + 17 >= length) return false;
        const int segment_length = (frame[i + 2] << 8) | frame[i + 3];
        if (segment_length < 14) return false;
        comment.flags = frame[i + 4] & 0xC0;
        comment.level1 = std::min<uint8_t>(frame[i + 16], 20);
        comment.level2 = std::min<uint8_t>(frame[i + 17], 20);
        return true;
    }
    return false;
}

}  // namespace cam::viewer
