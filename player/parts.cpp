/*
 * Wraps the media library's microphone sender, zoom controller and stream engine in the session's
 * MicSender, ZoomSender and SessionEngine interfaces. Each wrapper owns its media object and
 * forwards calls with their arguments and results unchanged. library_parts gathers the three
 * makers into the SessionFactory that the session manager builds its parts from.
 */
#include "player/parts.h"

#include "media/mic_sender.h"
#include "media/stream_engine.h"
#include "media/zoom_control.h"

namespace cam::player {
namespace {

// The media pipeline's microphone sender behind the session's interface.
class MediaMicSender final : public MicSender {
public:
    explicit MediaMicSender(std::unique_ptr<media::MicSender> sender) : sender_(std::move(sender)) {}
    void SetUser(const char* user) override { sender_->SetUser(user); }
    void SetPassword(const char* password) override { sender_->SetPassword(password); }
    int Talk(int on) override { return sender_->Talk(on); }

private:
    // Never null when built through make_mic_sender, which rejects a failed creation; the
    // forwarding methods dereference it without a check.
    std::unique_ptr<media::MicSender> sender_;
};

// The camera's zoom controller behind the session's interface.
class MediaZoomSender final : public ZoomSender {
public:
    MediaZoomSender(int max_speed, int min_speed, int tele_mag, int wide_mag)
        : controller_(max_speed, min_speed, tele_mag, wide_mag) {}
    int SetUrl(const char* url, std::size_t length) override { return controller_.SetUrl(url, length); }
    int Zoom(int speed, int direction, int stop) override { return controller_.Zoom(speed, direction, stop); }

private:
    media::ZoomController controller_;
};

}  // namespace

// Returns nullptr when media::MicSender::Create yields nothing, so callers must cope with having
// no microphone sender. The control window and mic button go to the media sender alongside the
// URL.
std::unique_ptr<MicSender> make_mic_sender(const MicSenderArgs& args) {
    auto sender = media::MicSender::Create(args.url, {args.control_window, args.mic_button});
    if (!sender) return nullptr;
    return std::make_unique<MediaMicSender>(std::move(sender));
}

// Unlike the microphone maker, this has no failure path; the four limits reach the zoom controller
// in the same order.
std::unique_ptr<ZoomSender> make_zoom_sender(int max_speed, int min_speed, int tele_mag, int wide_mag) {
    return std::make_unique<MediaZoomSender>(max_speed, min_speed, tele_mag, wide_mag);
}

std::unique_ptr<SessionEngine> make_engine() { return std::make_unique<EngineAdapter<media::StreamEngine>>(); }

// The makers are stored as plain function pointers; any other member of SessionFactory keeps its
// default.
SessionFactory library_parts() {
    SessionFactory f;
    f.engine = make_engine;
    f.mic = make_mic_sender;
    f.zoom = make_zoom_sender;
    return f;
}

}  // namespace cam::player
