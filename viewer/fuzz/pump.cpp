// Fuzzes the stream block with what a camera may send: the bytes arrive in pieces whose sizes come
// from the input's first bytes, the painter takes the picture now and then, and the stream ends
// with a flush. Every picture handed out must lie within the receive buffer's capacity and the
// buffer must never hold more than it has room for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "viewer/stream_buffer.h"

using cam::viewer::StreamBuffer;

namespace {

void check_frame(const StreamBuffer& buffer) {
    if (!buffer.frame_ready()) return;
    const int length = buffer.frame_length();
    if (length <= 0 || size_t(length) > StreamBuffer::kReceiveCapacity) std::abort();
    // Touch both ends so ASan sees a read outside the frame.
    volatile uint8_t edge = buffer.frame()[0];
    edge = buffer.frame()[length - 1];
    (void)edge;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Header: four piece sizes (the pieces cycle through them), one byte of painter pattern and
    // one byte that repeats the body (to reach the buffer's capacity without huge inputs).
    constexpr size_t kHeader = 6;
    if (size < kHeader) return 0;
    size_t pieces[4];
    for (int i = 0; i < 4; ++i) {
        // Mostly small pieces; a top bit asks for a large one.
        pieces[i] = data[i] & 0x80 ? size_t(data[i] & 0x7F) * 8192 + 1 : size_t(data[i]) + 1;
    }
    const uint8_t painter = data[4];
    const size_t repeats = 1 + (data[5] & 0x0F);
    data += kHeader;
    size -= kHeader;

    static StreamBuffer buffer;  // 512 kB receive area: made once, reset per input
    buffer.reset_session();

    const size_t total = size * repeats;
    size_t offset = 0;
    unsigned step = 0;
    while (offset < total) {
        const size_t want = std::min({pieces[step % 4], total - offset, buffer.receive_room()});
        if (want == 0) std::abort();  // the buffer must always leave room to receive into
        uint8_t* area = buffer.receive_area();
        for (size_t i = 0; i < want; ++i) area[i] = data[(offset + i) % size];
        offset += want;
        buffer.take_received(want);
        if (buffer.held() > StreamBuffer::kReceiveCapacity) std::abort();
        check_frame(buffer);
        // The painter takes the picture when its bit for this step is set.
        if (painter & (1u << (step % 8))) buffer.set_frame_ready(false);
        ++step;
    }
    buffer.flush_frame();
    if (buffer.held() > StreamBuffer::kReceiveCapacity) std::abort();
    check_frame(buffer);
    return 0;
}
