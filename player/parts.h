#pragma once
// The session parts of the control library: what each new player's session manager makes its
// streaming engine, microphone sender and zoom controller from. Tests install fakes instead
// (set_parts_maker); the library installs these when it loads.
#include "player/session_manager.h"

namespace cam::player {

// The streaming engine over the streaming library.
std::unique_ptr<SessionEngine> make_engine();

// The media pipeline's microphone sender for a base URL followed by "/nphAudio?Mode=Mixed" (null
// when the URL names no camera), and its zoom controller.
std::unique_ptr<MicSender> make_mic_sender(const MicSenderArgs& args);
std::unique_ptr<ZoomSender> make_zoom_sender(int max_speed, int min_speed, int tele_mag, int wide_mag);

// Every part the library has.
SessionFactory library_parts();

}  // namespace cam::player
