/*
 * Loads a PCM WAV file and plays it in a loop on a sound output until it is stopped. load reads
 * and checks the file, keeps its samples and opens the output in the file's format, with on_device
 * as the device callback. play prepares one header over the whole sample buffer and writes it.
 * Each time the device returns that header as done while the state is still playing, on_device
 * writes it again, so the sound repeats. stop and close set the state back to ready before
 * resetting the device, so a header the reset hands back is not written again. state_ is atomic
 * because the callback reads it.
 */
#include "viewer/alarm_player.h"

#include "platform/trace/trace.h"

namespace cam::viewer {

AlarmPlayer::~AlarmPlayer() { close(); }

void AlarmPlayer::close() {
    if (!output_) return;
    // Ready before the reset: the done event that the reset causes must not write the header
    // again.
    state_ = kReady;
    output_->reset();
    output_->unprepare(header_);
    output_->close();
    output_.reset();
    samples_.clear();
    state_ = kClosed;
}

bool AlarmPlayer::load(const std::string& path) {
    close();
    WavSound wav;
    std::string why;
    if (!load_wav_file(path, wav, &why)) {
        trace::tracef("alarm sound \"%s\" not loaded: %s", path.c_str(), why.c_str());
        return false;
    }
    // An empty data chunk, or one longer than the header's 32-bit length can hold, is refused
    // without a trace line.
    if (wav.samples.empty() || wav.samples.size() > UINT32_MAX) return false;
    sound::Format format;
    format.rate = wav.sample_rate;
    format.channels = wav.channels;
    format.bits = wav.bits_per_sample;
    if (!format.valid()) {
        trace::tracef("alarm sound \"%s\" not loaded: %u Hz, %u channels, %u bits cannot be played", path.c_str(),
                      unsigned(format.rate), unsigned(format.channels), unsigned(format.bits));
        return false;
    }
    // If the open fails, the samples are dropped again and the state is closed, so loaded() stays
    // false.
    samples_ = std::move(wav.samples);
    std::unique_ptr<sound::Output> output;
    const sound::Result opened = sound::Output::open(
        format, [this](sound::OutputEvent event, sound::Header* header) { on_device(event, header); }, output);
    if (opened != sound::Result::ok) {
        trace::tracef("alarm sound: no output device (%s)", sound::error_text(opened));
        samples_.clear();
        state_ = kClosed;
        return false;
    }
    output_ = std::move(output);
    return true;
}

void AlarmPlayer::on_device(sound::OutputEvent event, sound::Header* header) {
    switch (event) {
        case sound::OutputEvent::open: state_ = kReady; break;
        case sound::OutputEvent::close: state_ = kClosed; break;
        case sound::OutputEvent::done:
            // Still playing: the loop starts over until stop().
            if (state_.load() == kPlaying && header == &header_) output_->write(header_);
            break;
    }
}

void AlarmPlayer::play() {
    // Play does nothing unless the output is open and the player is ready, so calling play while
    // already playing is a no-op.
    if (!output_ || state_.load() != kReady) return;
    header_.data = samples_.data();
    header_.length = uint32_t(samples_.size());
    header_.loops = kLoops;
    header_.flags = sound::kBeginLoop | sound::kEndLoop;
    if (output_->prepare(header_) != sound::Result::ok) return;
    // Playing before the write: a header that comes back at once is written again.
    state_ = kPlaying;
    // If the write fails, the state goes back to ready, so a later play can try again.
    if (output_->write(header_) != sound::Result::ok) state_ = kReady;
}

void AlarmPlayer::stop() {
    if (!output_) return;
    state_ = kReady;
    output_->reset();
}

}  // namespace cam::viewer
