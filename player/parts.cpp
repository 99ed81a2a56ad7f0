#include "player/parts.h"

#include <optional>

#include "audio/mic_session.h"
#include "platform/trace/trace.h"
#include "platform/window/window.h"

namespace cam::player {
namespace {

// The audio session's microphone half behind the sender's operations. Its hooks reach the
// control only through messages posted to the control window and its microphone button.
class AudioMicSender final : public MicSender {
public:
    AudioMicSender(const audio::AudioAddress& address, const MicSenderArgs& args)
        : session_(address, args.control_window, hooks(args)) {}
    void SetUser(const char* user) override { session_.SetUser(user ? user : ""); }
    void SetPassword(const char* password) override { session_.SetPassword(password ? password : ""); }
    int Talk(int on) override { return session_.Talk(on != 0); }

private:
    static audio::MicSessionHooks hooks(const MicSenderArgs& args) {
        audio::MicSessionHooks h;
        const win::Handle control = args.control_window, button = args.mic_button;
        h.post_message = [control](int message) { win::post_message(control, uint32_t(message), 0, 0); };
        h.click_mic_button = [button] {
            win::post_message(button, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::make_lparam(1, 1));
            win::post_message(button, win::WM_LBUTTONUP, 0, win::make_lparam(1, 1));
        };
        h.log = [](const char* text) { trace::tracef_line("%s", text); };
        return h;
    }

    audio::MicSession session_;
};

std::optional<audio::AudioAddress> split_camera_url(const std::string& url) {
    audio::AudioAddress a;
    std::string rest;
    if (url.rfind("http://", 0) == 0) {
        a.scheme = "http";
        rest = url.substr(7);
    } else if (url.rfind("https://", 0) == 0) {
        a.scheme = "https";
        rest = url.substr(8);
    } else {
        return std::nullopt;
    }
    const size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    const std::string tail = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = host.rfind(':'), bracket = host.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || bracket < colon)) {
        a.port = host.substr(colon + 1);
        host.resize(colon);
    } else {
        a.port = a.scheme == "https" ? "443" : "80";
    }
    if (host.empty() || a.port.empty()) return std::nullopt;
    a.host = host;
    const size_t question = tail.find('?');
    a.path = tail.substr(0, question);
    if (question != std::string::npos) a.query = tail.substr(question + 1);
    return a;
}

}  // namespace

std::unique_ptr<MicSender> make_mic_sender(const MicSenderArgs& args) {
    const std::optional<audio::AudioAddress> address = split_camera_url(args.url);
    if (!address) return nullptr;
    return std::make_unique<AudioMicSender>(*address, args);
}

SessionFactory library_parts() {
    SessionFactory f;
    f.mic = make_mic_sender;
    return f;
}

}  // namespace cam::player
