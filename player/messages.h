#pragma once
// The player's window messages: the streaming engine's (posted from its threads to the control
// dialog; EMP_WM_RESIZE sent) and the player's own, sent by the session manager and by the
// dialog's widgets. All are handled on the dialog's window thread.
#include <cstdint>

#include "media/stream_engine.h"
#include "platform/window/window.h"

namespace cam::player {

using media::EMP_WM_API_ERROR;     // 1 open failed, else API failure
using media::EMP_WM_API_SUCCESS;   // the transaction's code
using media::EMP_WM_NET_ERROR;     // 1 network buffer failed
using media::EMP_WM_PERMISSION;    // sound and microphone availability
using media::EMP_WM_RESIZE;        // video width, height (sent)
using media::EMP_WM_STREAM_STATE;  // 2 stopped, 0 interrupted, 1 resumed

inline constexpr uint32_t EMP_WM_MIC_PERMISSION = win::WM_USER + 106;  // microphone availability
inline constexpr uint32_t EMP_WM_CLICK_CENTER = win::WM_USER + 110;
inline constexpr uint32_t EMP_WM_DZOOM_MODE = win::WM_USER + 111;      // 1 enter, 0 leave zoom mode
inline constexpr uint32_t EMP_WM_DZOOM_SHIFT = win::WM_USER + 112;

static_assert(EMP_WM_API_ERROR == 0x465 && EMP_WM_STREAM_STATE == 0x468 && EMP_WM_RESIZE == 1034);

}  // namespace cam::player
