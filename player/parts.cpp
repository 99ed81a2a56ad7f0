#include "player/parts.h"

#include "media/mic_sender.h"
#include "media/stream_engine.h"
#include "media/zoom_control.h"

namespace cam::player {
namespace {

// The streaming engine behind the session's interface.
class MediaEngine final : public SessionEngine {
public:
    bool Init(win::Handle window) override { return engine_.Init(window) != 0; }
    bool OpenUrl(const char* url, int kind, win::Handle video) override {
        return engine_.OpenUrl(url, uint32_t(kind), video) != 0;
    }
    bool Play() override { return engine_.Play() != 0; }
    bool Pause() override { return engine_.Pause() != 0; }
    bool Stop() override { return engine_.Stop() != 0; }
    bool Close() override { return engine_.Close() != 0; }
    uint32_t GetState() override { return engine_.GetState(); }
    uint32_t GetBufferPos() override { return engine_.GetBufferPos(); }
    void SetVolume(int level_db) override { engine_.SetVolume(level_db); }
    void SetMute(int flag) override { engine_.SetMute(uint32_t(flag), 0); }
    int DisplayCurrentFrame() override { return engine_.DisplayCurrentFrame(); }
    void ZoomIn(int step) override { engine_.ZoomIn(step); }
    void ZoomOut(int step) override { engine_.ZoomOut(step); }
    void ShowZoomText(int flag) override { engine_.ShowZoomText(flag); }
    bool GetZoomCenter(int* x, int* y) override { return engine_.GetZoomCenter(x, y) != 0; }
    bool GetZoom(int* value) override { return engine_.GetZoom(value) != 0; }
    void SetZoomCenter(int x, int y) override { engine_.SetZoomCenter(x, y); }
    bool GetVideoSize(int* width, int* height) override { return engine_.GetVideoSize(width, height) != 0; }
    void SetCredentials(const char* user, const char* password) override { engine_.SetCredentials(user, password); }
    void SetProxyAddress(const void* block, std::size_t length) override { engine_.SetProxyAddress(block, length); }

private:
    media::StreamEngine engine_;
};

// The media pipeline's microphone sender behind the session's interface.
class MediaMicSender final : public MicSender {
public:
    explicit MediaMicSender(std::unique_ptr<media::MicSender> sender) : sender_(std::move(sender)) {}
    void SetUser(const char* user) override { sender_->SetUser(user); }
    void SetPassword(const char* password) override { sender_->SetPassword(password); }
    int Talk(int on) override { return sender_->Talk(on); }

private:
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

std::unique_ptr<MicSender> make_mic_sender(const MicSenderArgs& args) {
    auto sender = media::MicSender::Create(args.url, {args.control_window, args.mic_button});
    if (!sender) return nullptr;
    return std::make_unique<MediaMicSender>(std::move(sender));
}

std::unique_ptr<ZoomSender> make_zoom_sender(int max_speed, int min_speed, int tele_mag, int wide_mag) {
    return std::make_unique<MediaZoomSender>(max_speed, min_speed, tele_mag, wide_mag);
}

std::unique_ptr<SessionEngine> make_engine() { return std::make_unique<MediaEngine>(); }

SessionFactory library_parts() {
    SessionFactory f;
    f.engine = make_engine;
    f.mic = make_mic_sender;
    f.zoom = make_zoom_sender;
    return f;
}

}  // namespace cam::player
