#pragma once
// Stand-ins the stream decoder tests drive: an audio output that records what it is given, and a
// scripted video decoder that consumes what the test says.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "media/frame_output.h"
#include "media/stream_decoder.h"

namespace cam::media::test {

// Frames of 4000 mono samples that come back as soon as they are queued. Records each call as
// "queue:silent", "queue:sound", "set:1", "return".
struct RecordingAudioOutput : AudioOutput {
    explicit RecordingAudioOutput(int frame_count = 4, uint16_t samples = 4000) {
        storage.resize(size_t(frame_count));
        records.resize(size_t(frame_count));
        for (int i = 0; i < frame_count; ++i) {
            storage[size_t(i)].assign(size_t(samples) * 2, 0xAA);
            records[size_t(i)] = {storage[size_t(i)].data(), 32000, samples, 1};
            free.push_back(&records[size_t(i)]);
        }
        ops = {[](AudioOutput*) { return 0; },
               [](AudioOutput* self) -> AudioFrame* {
                   auto* o = static_cast<RecordingAudioOutput*>(self);
                   if (o->free.empty()) return nullptr;
                   AudioFrame* f = o->free.front();
                   o->free.pop_front();
                   std::memset(f->samples, 0xAA, size_t(f->samples_per_frame) * 2);  // old samples
                   return f;
               },
               [](AudioOutput* self, AudioFrame* f) {
                   auto* o = static_cast<RecordingAudioOutput*>(self);
                   o->calls.push_back("return");
                   o->free.push_back(f);
                   return 0;
               },
               [](AudioOutput* self, AudioFrame* f) {
                   auto* o = static_cast<RecordingAudioOutput*>(self);
                   const size_t n = size_t(f->samples_per_frame) * 2;
                   bool silent = true;
                   for (size_t i = 0; i < n; ++i) silent = silent && f->samples[i] == 0;
                   o->calls.push_back(silent ? "queue:silent" : "queue:sound");
                   o->queued.emplace_back(f->samples, f->samples + n);
                   o->free.push_back(f);
                   return 0;
               },
               [](AudioOutput* self, uint32_t id, intptr_t) {
                   static_cast<RecordingAudioOutput*>(self)->calls.push_back("set:" + std::to_string(id));
                   return 0;
               },
               [](AudioOutput* self, uint32_t id, uint32_t* out) {
                   if (id == 16) *out = static_cast<RecordingAudioOutput*>(self)->played_ms;
                   return -1;
               }};
    }
    std::vector<std::vector<uint8_t>> storage;
    std::vector<AudioFrame> records;
    std::deque<AudioFrame*> free;
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> queued;
    uint32_t played_ms = 0;
};

// A video decoder that consumes the amounts of its script in turn (the last one repeats) and
// answers with the script's results.
struct ScriptedDecoder : vdec::Decoder {
    struct Step {
        uint32_t consume;
        int result;
    };
    std::vector<Step> script;
    std::vector<uint32_t>* offered = nullptr;  // bytes offered at each call
    size_t at = 0;
    static vdec::Decoder* make(std::vector<Step> script, std::vector<uint32_t>* offered) {
        auto* d = new ScriptedDecoder;
        d->script = std::move(script);
        d->offered = offered;
        d->ops = {[](vdec::Decoder* self, const uint8_t*, uint32_t* length, vdec::Picture*) {
                      auto* s = static_cast<ScriptedDecoder*>(self);
                      const Step& step = s->script[std::min(s->at++, s->script.size() - 1)];
                      s->offered->push_back(*length);
                      *length = std::min(*length, step.consume);
                      return step.result;
                  },
                  nullptr, nullptr, nullptr, nullptr,
                  [](vdec::Decoder* self) {
                      delete static_cast<ScriptedDecoder*>(self);
                      return 0;
                  }};
        return d;
    }
};

// A renderer stand-in with a picture buffer of its own that counts draws.
struct CountingVideoOutput : VideoOutput {
    CountingVideoOutput() {
        planes.assign(16 * 16 * 3 / 2, 0);
        picture = {planes.data(), planes.data() + 256, planes.data() + 320, 16, 16};
        ops = {[](VideoOutput* self) -> PictureBuffer* {
                   auto* o = static_cast<CountingVideoOutput*>(self);
                   return o->has_buffer ? &o->picture : nullptr;
               },
               nullptr, nullptr,
               [](VideoOutput* self, const PictureBuffer*) {
                   ++static_cast<CountingVideoOutput*>(self)->draws;
                   return 0;
               },
               [](VideoOutput*, uint32_t, intptr_t) { return -5; }, [](VideoOutput*, uint32_t, void*) { return -5; },
               [](VideoOutput*) { return 0; }};
    }
    std::vector<uint8_t> planes;
    PictureBuffer picture;
    bool has_buffer = true;
    int draws = 0;
};

}  // namespace cam::media::test
