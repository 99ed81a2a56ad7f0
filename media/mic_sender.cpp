/*
 * Turns a camera URL into the microphone session's address, then builds the session with hooks
 * that reach the player's windows only through posted messages and log through the trace.
 */
#include "media/mic_sender.h"

#include "camlink/request.h"
#include "platform/trace/trace.h"

namespace cam::media {

namespace {

// The session's address from the sender's URL; false when it names no camera.
bool MicAddress(std::string_view url, audio::AudioAddress& out) {
    camlink::CameraUrl split;
    if (camlink::splitCameraUrl(url, split) != 0) return false;
    const std::string_view rest = split.rest;
    // The path is everything before the first '?', the query everything after it:
    // "/nphAudio?Mode=Mixed" gives path "/nphAudio" and query "Mode=Mixed"; with no '?', substr
    // takes the whole rest.
    const std::size_t question = rest.find('?');
    out.scheme = split.secure ? "https" : "http";
    out.host = split.host;
    out.port = std::to_string(split.port);
    out.path = std::string(rest.substr(0, question));
    // An empty path still requests "/".
    if (out.path.empty()) out.path = "/";
    out.query = question == std::string_view::npos ? std::string() : std::string(rest.substr(question + 1));
    return true;
}

}  // namespace

std::unique_ptr<MicSender> MicSender::Create(std::string_view url, Windows windows,
                                             audio::AudioSessionOptions options) {
    audio::AudioAddress address;
    if (!MicAddress(url, address)) return nullptr;
    // Plain new, since the constructor is private and std::make_unique could not call it.
    return std::unique_ptr<MicSender>(new MicSender(address, windows, std::move(options)));
}

MicSender::MicSender(const audio::AudioAddress& address, Windows windows, audio::AudioSessionOptions options)
    : session_(address, windows.control, Hooks(windows), std::move(options)) {}

audio::MicSessionHooks MicSender::Hooks(Windows windows) {
    audio::MicSessionHooks hooks;
    hooks.post_message = [control = windows.control](int message) {
        win::post_message(control, uint32_t(message), 0, 0);
    };
    hooks.click_mic_button = [button = windows.mic_button] {
        // Press then release, both at client point (0, 0), so the button sees a whole click.
        win::post_message(button, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::make_lparam(0, 0));
        win::post_message(button, win::WM_LBUTTONUP, 0, win::make_lparam(0, 0));
    };
    hooks.log = [](const char* text) { trace::tracef_line("%s", text); };
    return hooks;
}

}  // namespace cam::media
