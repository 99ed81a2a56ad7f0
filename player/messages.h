#pragma once
// The player's window messages: posted by the streaming engine (its threads) to the control
// dialog, sent by the session manager and by the dialog's own widgets. All are handled on the
// dialog's window thread.
#include <cstdint>

#include "platform/window/window.h"

namespace cam::player {

inline constexpr uint32_t EMP_WM_RESIZE = win::WM_USER + 10;          // video width, height (sent)
inline constexpr uint32_t EMP_WM_API_ERROR = win::WM_USER + 101;      // 1 open failed, else API failure
inline constexpr uint32_t EMP_WM_API_SUCCESS = win::WM_USER + 102;    // the transaction's code
inline constexpr uint32_t EMP_WM_NET_ERROR = win::WM_USER + 103;      // 1 network buffer failed
inline constexpr uint32_t EMP_WM_STREAM_STATE = win::WM_USER + 104;   // 2 stopped, 0 interrupted, 1 resumed
inline constexpr uint32_t EMP_WM_PERMISSION = win::WM_USER + 105;     // sound and microphone availability
inline constexpr uint32_t EMP_WM_MIC_PERMISSION = win::WM_USER + 106; // microphone availability
inline constexpr uint32_t EMP_WM_CLICK_CENTER = win::WM_USER + 110;
inline constexpr uint32_t EMP_WM_DZOOM_MODE = win::WM_USER + 111;     // 1 enter, 0 leave zoom mode
inline constexpr uint32_t EMP_WM_DZOOM_SHIFT = win::WM_USER + 112;

static_assert(EMP_WM_API_ERROR == 0x465 && EMP_WM_STREAM_STATE == 0x468 && EMP_WM_RESIZE == 1034);

}  // namespace cam::player
