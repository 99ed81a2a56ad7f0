// SDL2 audio: the default output and capture devices of the driver SDL_AUDIODRIVER selects
// (pulseaudio, pipewire, alsa; dummy and disk for machines without a sound card).
#include <SDL.h>

#include <mutex>

#include "platform/sound/backend.h"

namespace cam::sound {
namespace {

// SDL's audio subsystem is started and stopped under one lock; each open device holds one
// reference to it.
std::mutex& sdl_mutex() {
    static std::mutex m;
    return m;
}

void SDLCALL play(void* feed, Uint8* stream, int len) { static_cast<OutputFeed*>(feed)->pull(stream, size_t(len)); }
void SDLCALL record(void* feed, Uint8* stream, int len) { static_cast<InputFeed*>(feed)->push(stream, size_t(len)); }

class SdlStream : public Stream {
public:
    explicit SdlStream(SDL_AudioDeviceID device) : device_(device) {}
    ~SdlStream() override {
        std::lock_guard lock(sdl_mutex());
        SDL_CloseAudioDevice(device_);  // waits for SDL's audio thread: no callback after this
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

private:
    SDL_AudioDeviceID device_;
};

Result open_device(bool capture, const Format& format, void* feed, std::unique_ptr<Stream>& out) {
    Result missing = capture ? Result::no_input_device : Result::no_output_device;
    std::lock_guard lock(sdl_mutex());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        set_last_error_detail(SDL_GetError());
        return missing;
    }
    SDL_AudioSpec want{};
    want.freq = int(format.rate);
    want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = Uint8(format.channels);
    // About 20 ms per period.
    Uint16 samples = 256;
    while (samples < format.rate / 50 && samples < 8192) samples = Uint16(samples * 2);
    want.samples = samples;
    want.callback = capture ? record : play;
    want.userdata = feed;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts when the hardware wants another format.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, &have, 0);
    if (device == 0) {
        set_last_error_detail(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return missing;
    }
    out = std::make_unique<SdlStream>(device);
    SDL_PauseAudioDevice(device, 0);
    return Result::ok;
}

class SdlDriver : public Driver {
public:
    const char* name() const override { return "sdl"; }
    Result open_output(const Format& format, OutputFeed& feed, std::unique_ptr<Stream>& out) override {
        return open_device(false, format, &feed, out);
    }
    Result open_input(const Format& format, InputFeed& feed, std::unique_ptr<Stream>& out) override {
        return open_device(true, format, &feed, out);
    }
};

}  // namespace

std::shared_ptr<Driver> make_sdl_driver() { return std::make_shared<SdlDriver>(); }

}  // namespace cam::sound
