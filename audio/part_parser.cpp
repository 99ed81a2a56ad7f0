#include "audio/part_parser.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <string_view>

namespace cam::audio {

namespace {

constexpr std::string_view kBoundary = "--myboundary";
// Only the first 255 characters of a header line are looked at.
constexpr size_t kLineExamined = 255;

bool StartsWithNoCase(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && strncasecmp(text.data(), word.data(), word.size()) == 0;
}

std::string_view SkipSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

// The text after the first `mark` of the line, spaces skipped; false without the mark.
bool ValueAfter(std::string_view line, char mark, std::string_view& value) {
    const size_t at = line.find(mark);
    if (at == std::string_view::npos) return false;
    value = SkipSpaces(line.substr(at + 1));
    return true;
}

// A decimal length as the camera writes it. A negative value counts as 0 and a huge one is held
// at INT_MAX: a length must never move the part's end before its start or past any buffer.
int ReadLength(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) value = INT_MAX;
    }
    return negative ? 0 : int(value);
}

// "Input:disable;Output:enable": two items around the first ";", each name ":" state. A state
// that is neither "disable..." nor "enable..." ends the line's processing.
void ReadPermission(std::string_view value, AudioPartHeader& header) {
    const size_t semicolon = value.find(';');
    if (semicolon == std::string_view::npos) return;
    const std::string_view items[2] = {value.substr(0, semicolon), value.substr(semicolon + 1)};
    for (std::string_view item : items) {
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view state = SkipSpaces(item.substr(colon + 1));
        int permission;
        if (state.starts_with("disable"))
            permission = 0;
        else if (state.starts_with("enable"))
            permission = 1;
        else
            return;
        const std::string_view name = item.substr(0, colon);
        if (name.starts_with("Output"))
            header.output_permission = permission;
        else if (name.starts_with("Input"))
            header.input_permission = permission;
    }
}

void CopyCut(std::string_view value, char* out, size_t capacity) {
    const size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
}

// One header line; true when it switches the stream to raw mode.
bool ReadHeaderLine(std::string_view line, AudioPartHeader& header) {
    std::string_view value;
    if (StartsWithNoCase(line, "content-length")) {
        if (ValueAfter(line, ':', value)) header.content_length = ReadLength(value);
    } else if (StartsWithNoCase(line, "content-type")) {
        if (ValueAfter(line, ':', value)) {
            CopyCut(value, header.content_type, sizeof header.content_type);
            if (strcasecmp(header.content_type, "audio/g726") == 0) return true;
        }
    } else if (StartsWithNoCase(line, "x-Permission")) {
        if (ValueAfter(line, '=', value)) ReadPermission(value, header);
    } else if (StartsWithNoCase(line, "x-Control")) {
        if (ValueAfter(line, '=', value)) CopyCut(value.substr(0, 5), header.control, sizeof header.control);
    }
    return false;
}

// The first "--myboundary" (any case) that lies wholly inside the text.
size_t FindBoundary(const char* text, size_t fill) {
    size_t at = 0;
    while (at + 1 < fill) {
        const void* dash = std::memchr(text + at, '-', fill - 1 - at);
        if (!dash) break;
        at = size_t(static_cast<const char*>(dash) - text);
        if (text[at + 1] == '-' && fill - at >= kBoundary.size() &&
            strncasecmp(text + at, kBoundary.data(), kBoundary.size()) == 0)
            return at;
        ++at;
    }
    return std::string_view::npos;
}

// The CR LF ending the line that starts at `from`; npos when it has not come yet.
size_t FindLineEnd(const char* text, size_t from, size_t fill) {
    while (from < fill) {
        const void* cr = std::memchr(text + from, '\r', fill - from);
        if (!cr) break;
        const size_t at = size_t(static_cast<const char*>(cr) - text);
        if (at + 1 < fill && text[at + 1] == '\n') return at;
        from = at + 1;
    }
    return std::string_view::npos;
}

}  // namespace

PartScan ScanPart(const uint8_t* data, size_t fill, AudioPartHeader& header) {
    header = AudioPartHeader{};
    if (fill > size_t(INT_MAX)) fill = size_t(INT_MAX);
    const char* text = reinterpret_cast<const char*>(data);
    const size_t boundary = FindBoundary(text, fill);
    if (boundary == std::string_view::npos) return PartScan::kNoBoundary;
    header.boundary = int(boundary);

    // The boundary line itself reads as a line to ignore; the first empty line ends the header.
    size_t line_start = boundary;
    for (;;) {
        const size_t line_end = FindLineEnd(text, line_start, fill);
        if (line_end == std::string_view::npos) return PartScan::kIncomplete;
        if (line_end == line_start) {
            header.body_start = int(line_end + 2);
            break;
        }
        const size_t length = line_end - line_start;
        const std::string_view line(text + line_start, length < kLineExamined ? length : kLineExamined);
        if (ReadHeaderLine(line, header)) return PartScan::kRawSwitch;
        line_start = line_end + 2;
    }
    if (header.content_length < 0) return PartScan::kIncomplete;
    if (fill - size_t(header.body_start) < size_t(header.content_length)) return PartScan::kIncomplete;
    return PartScan::kComplete;
}

AudioStreamBuffer::Step AudioStreamBuffer::Parse() {
    if (fill_ <= 2) return {};
    return mode_ == kRaw ? ParseRaw() : ParseMultipart();
}

AudioStreamBuffer::Step AudioStreamBuffer::ParseMultipart() {
    Step step;
    switch (ScanPart(receive_, fill_, step.header)) {
        case PartScan::kRawSwitch:
            // What followed that header line in the buffer is not taken as audio.
            fill_ = 0;
            mode_ = kRaw;
            step.kind = Step::kRawSwitch;
            return step;
        case PartScan::kComplete: {
            step.kind = Step::kPart;
            const size_t start = size_t(step.header.body_start);
            const size_t length = size_t(step.header.content_length);
            if (length > 0) {
                if (backlog_size_ + length < kBacklogCapacity) {
                    std::memcpy(backlog_ + backlog_size_, receive_ + start, length);
                    backlog_size_ += length;
                } else {
                    backlog_size_ = 0;
                    step.backlog_dropped = true;
                }
            }
            RemoveReceived(start + length);
            return step;
        }
        case PartScan::kNoBoundary:
        case PartScan::kIncomplete:
            // Nothing can be read into a full buffer, so a part that is not complete now never
            // will be (a header without "content-length", or a body larger than the buffer).
            if (fill_ == kReceiveCapacity) step.kind = Step::kStuck;
            return step;
    }
    return step;
}

AudioStreamBuffer::Step AudioStreamBuffer::ParseRaw() {
    Step step;
    step.kind = Step::kRaw;
    if (backlog_size_ + fill_ >= kBacklogCapacity) {
        backlog_size_ = 0;
        step.backlog_dropped = true;
    } else {
        std::memcpy(backlog_ + backlog_size_, receive_, fill_);
        backlog_size_ += fill_;
    }
    fill_ = 0;
    return step;
}

void AudioStreamBuffer::RemoveReceived(size_t n) {
    if (n >= fill_) {
        fill_ = 0;
        return;
    }
    std::memmove(receive_, receive_ + n, fill_ - n);
    fill_ -= n;
}

void AudioStreamBuffer::drop_backlog_front(size_t n) {
    if (n >= backlog_size_) {
        backlog_size_ = 0;
        return;
    }
    std::memmove(backlog_, backlog_ + n, backlog_size_ - n);
    backlog_size_ -= n;
}

}  // namespace cam::audio
