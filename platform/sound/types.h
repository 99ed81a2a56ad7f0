#pragma once
// The values shared by the sound devices and their backends: results, PCM formats, headers.
#include <atomic>
#include <cstdint>
#include <string>

namespace cam::sound {

enum class Result {
    ok = 0,
    no_output_device,  // no sound output device (or it cannot be opened)
    no_input_device,   // no sound input device (or it cannot be opened)
    bad_format,        // rate, channels or bits not supported
    invalid_param,     // a header without data, or another bad argument
    unprepared,        // write or add of a header that is not prepared
    still_playing,     // the header (or, for close, some header) is still queued
    invalid_call,      // reset, stop or close from the device's own callback; a closed device
    device_error,      // the sound system failed after opening
};
// A short English text for the result, e.g. "no sound output device".
const char* error_text(Result r);
// The sound system's own words about this thread's last failed open ("" when it said nothing).
std::string last_error_detail();
void set_last_error_detail(std::string text);

// Linear PCM.
struct Format {
    uint32_t rate = 8000;   // samples per second
    uint16_t channels = 1;  // 1 or 2
    uint16_t bits = 16;     // 8 (unsigned) or 16 (signed, native order)

    uint32_t block_align() const { return uint32_t(channels) * bits / 8; }
    uint32_t bytes_per_second() const { return block_align() * rate; }
    // 1,000 … 192,000 samples per second, 1 or 2 channels, 8 or 16 bits.
    bool valid() const;
    bool operator==(const Format&) const = default;
};

// Header flags.
enum : uint32_t {
    kDone = 0x01,       // set when the device hands the header back
    kPrepared = 0x02,   // set by prepare, cleared by unprepare
    kBeginLoop = 0x04,  // output: this header starts a loop
    kEndLoop = 0x08,    // output: this header ends a loop
    kInQueue = 0x10,    // queued, owned by the device
};

// A buffer handed to a device. The caller owns it and its data, and must neither move nor change
// it between write/add and its return (flags and recorded are read and set across threads).
struct Header {
    uint8_t* data = nullptr;
    uint32_t length = 0;                // bytes
    std::atomic<uint32_t> recorded{0};  // input: bytes captured into it
    uintptr_t user = 0;                 // the caller's word
    std::atomic<uint32_t> flags{0};     // the k… flags; the caller sets kBeginLoop and kEndLoop
    uint32_t loops = 0;                 // output: times a loop plays (on the loop's first header)
};

}  // namespace cam::sound
