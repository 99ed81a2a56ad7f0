// The audio stream parser fed a byte stream in pieces: the first two bytes pick the piece sizes,
// the rest is the stream. A parse step follows each piece, as in the session's receive step, and
// the play and talk steps take bytes off the backlog now and then.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/part_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t small = size_t(data[0] % 64) + 1;
    const size_t large = size_t(data[1]) * 64 + 1;
    data += 2;
    size -= 2;
    static cam::audio::AudioStreamBuffer buffer;
    buffer = cam::audio::AudioStreamBuffer();
    size_t at = 0;
    for (int turn = 0; at < size; ++turn) {
        size_t n = (turn % 3 == 2) ? large : small;
        if (n > size - at) n = size - at;
        if (n > buffer.receive_room()) n = buffer.receive_room();
        std::memcpy(buffer.receive_area(), data + at, n);
        buffer.commit(n);
        at += n;
        const auto step = buffer.Parse();
        if (step.kind == cam::audio::AudioStreamBuffer::Step::kStuck) {
            buffer.clear_receive();
            buffer.clear_backlog();
        }
        if (step.kind == cam::audio::AudioStreamBuffer::Step::kPart) {
            // What a part leaves must be a sound header.
            if (step.header.body_start < 0 || step.header.content_length < 0) __builtin_trap();
            if (std::strlen(step.header.control) > 5 || std::strlen(step.header.content_type) > 19) __builtin_trap();
        }
        if (buffer.backlog_size() >= cam::audio::AudioStreamBuffer::kBacklogCapacity) __builtin_trap();
        if (turn % 5 == 4) buffer.drop_backlog_front(512);
    }
    return 0;
}
