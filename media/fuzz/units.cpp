// Arbitrary access units into the MPEG-4 and H.263 stream decoders (drawing into a headless
// window through the renderer) and the G.726 stream decoder (into an audio output without a
// device, which hands every block straight back).
//
// Input: byte 0 picks the decoder (low two bits: 0 MPEG-4, 1 H.263, 2 G.726, 3 all three in
// turn); then units, each a 16-bit little-endian length, a 16-bit time stamp step and the bytes.
// A length beyond the input takes the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "media/audio_output.h"
#include "media/renderer.h"
#include "media/stream_decoder.h"
#include "platform/sound/sound.h"
#include "platform/window/window.h"

namespace {

using namespace cam;

struct Setup {
    Setup() {
        av_log_set_level(AV_LOG_QUIET);
        win::init(win::BackendKind::Headless);
        win::WindowSpec spec;
        spec.rect = gfx::Rect::from_xywh(0, 0, 200, 150);
        window = win::create_window(spec);
        sound::set_driver(std::make_shared<sound::MemoryDriver>(sound::MemoryDriver::Options{false, false, 10}));
    }
    win::Handle window = 0;
};

media::StreamDecoder* video_decoder(uint32_t codec) {
    media::VideoCodecParams params;
    params.codec = codec;
    params.width = 176;
    params.height = 144;
    const media::DecoderRequest request{media::kKindVideo, &params};
    media::StreamDecoder* d = nullptr;
    media::CreateStreamDecoder(&d, &request);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 1) return 0;
    const int pick = data[0] & 3;
    ++data, --size;

    // A picture buffer smaller than most pictures the bytes may announce, and one larger.
    const int w = (size > 0 && (data[0] & 1)) ? 96 : 352, h = w * 3 / 4;
    const media::RenderParams block = media::MakeRenderParams(uint16_t(w), uint16_t(h), setup.window);
    media::VideoOutput* renderer = nullptr;
    media::CreateRenderer(&block, setup.window, w, h, &renderer);
    media::AudioOutput* sound = nullptr;
    const media::AudioFormat format;
    media::CreateAudioOutput(&format, &sound);

    media::StreamDecoder* decoders[3] = {};
    if (pick == 0 || pick == 3) decoders[0] = video_decoder(media::kCodecMpeg4Sp);
    if (pick == 1 || pick == 3) decoders[1] = video_decoder(media::kCodecH263);
    if (pick == 2 || pick == 3) {
        media::AudioCodecParams params;
        params.codec = media::kCodecG726;
        const media::DecoderRequest request{media::kKindAudio, &params};
        media::CreateStreamDecoder(&decoders[2], &request);
    }
    const media::OutputLink video_link{renderer, nullptr, 0}, audio_link{nullptr, sound, 4};
    for (int i = 0; i < 3; ++i)
        if (decoders[i]) decoders[i]->ops.set_output(decoders[i], i < 2 ? &video_link : &audio_link);

    uint32_t time = 0;
    int turn = 0;
    while (size >= 4) {
        uint16_t length, step;
        std::memcpy(&length, data, 2);
        std::memcpy(&step, data + 2, 2);
        data += 4, size -= 4;
        if (length > size) length = uint16_t(size);
        time += step;
        const media::AccessUnit unit{time, length, data, time / 2};
        media::StreamDecoder* d = pick == 3 ? decoders[turn++ % 3] : decoders[pick];
        if (d) d->ops.decode(d, &unit);
        if (d && pick != 2 && (step & 1)) d->ops.redraw(d);
        data += length, size -= length;
    }
    for (media::StreamDecoder* d : decoders)
        if (d) d->ops.destroy(d);
    if (sound) sound->ops.destroy(sound);
    if (renderer) renderer->ops.destroy(renderer);
    return 0;
}
