#pragma once
// The session parts of the control library: what each new player's session manager makes its
// streaming engine, microphone sender and zoom controller from. Tests install fakes instead
// (set_parts_maker); the library installs these when it loads.
#include "player/session_manager.h"

namespace cam::player {

// The microphone sender over the microphone-only audio session, for a base URL followed by
// "/nphAudio?Mode=Mixed"; null when the URL cannot be split.
std::unique_ptr<MicSender> make_mic_sender(const MicSenderArgs& args);

// Every part the library has.
SessionFactory library_parts();

}  // namespace cam::player
