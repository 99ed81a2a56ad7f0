#pragma once
// What a sound system fills in. The core (Output, Input) owns each device's queue, loops, pause,
// position, volume and callback thread; a backend only moves bytes: an output stream pulls the
// next bytes to play, an input stream pushes what it captured. Adding a sound system means one
// more Driver beside the SDL2 and in-memory ones, and nothing else.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/sound/types.h"

namespace cam::sound {

// The core's side of an open output device.
class OutputFeed {
public:
    // Fills `len` bytes with what plays next (silence when nothing is queued or playback is
    // paused). Runs on the backend's audio thread.
    virtual void pull(uint8_t* out, size_t len) = 0;
    // Returns when every header completed so far has been through the callback.
    virtual void sync() = 0;

protected:
    ~OutputFeed() = default;
};

// The core's side of an open input device.
class InputFeed {
public:
    // Takes `len` captured bytes. Runs on the backend's audio thread.
    virtual void push(const uint8_t* data, size_t len) = 0;
    virtual void sync() = 0;

protected:
    ~InputFeed() = default;
};

// One open device of a backend. Its destructor stops it: once it returns, the feed is never
// called again.
class Stream {
public:
    virtual ~Stream() = default;
};

class Driver {
public:
    virtual ~Driver() = default;
    virtual const char* name() const = 0;
    // Open the default device in `format` (exactly: the backend converts if the hardware differs)
    // and start moving bytes at once. Fails with no_output_device / no_input_device (with
    // set_last_error_detail) when there is no device to open.
    virtual Result open_output(const Format& format, OutputFeed& feed, std::unique_ptr<Stream>& out) = 0;
    virtual Result open_input(const Format& format, InputFeed& feed, std::unique_ptr<Stream>& out) = 0;
};

// SDL2 audio: the default device of whatever SDL_AUDIODRIVER selects.
std::shared_ptr<Driver> make_sdl_driver();

}  // namespace cam::sound
