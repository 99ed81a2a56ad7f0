#pragma once
// The alarm-sound settings dialog (dialog 209) the audio control's settings button opens: whether
// the live view sounds an alarm for this camera, which WAV file, for how long, and which
// detections count (motion, sensor, alarm inputs 1 and 2). It shows only the rows the camera has,
// in the page's language, and saves the per-camera alarm record the live view's alarm watch reads
// ("Software\Quellmark\NetworkCamera\MJPEG\<host>:<port>" in the per-user settings store).
//
// Threads: everything runs on the calling window thread; the dialog is modal (a nested loop keeps
// the thread's other windows and timers going) and returns when the user saves or cancels.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/settings/settings.h"
#include "platform/window/window.h"

namespace cam::audio {

// Runs the dialog over `parent` (the control's window) with the user's default settings store.
// language: the page's language code (0 English, 1 Japanese ... 14 Korean; others English);
// sensor and alarm_mask (bit 0 alarm input 1, bit 1 alarm input 2) from the camera's sensor-check
// answer. Returns 1 when saved, 2 when cancelled, -1 when the dialog could not be shown.
int RunAlarmSoundDialog(win::Handle parent, int language, const std::string& host, int port, bool sensor,
                        uint32_t alarm_mask);

class AlarmSoundDialog {
 public:
  // What the camera and page give the dialog.
  struct Camera {
    int language = 0;
    std::string host;
    int port = 80;
    bool sensor = false;
    uint32_t alarm_mask = 0;
  };

  // store: where the record is read and written (outlives the dialog).
  AlarmSoundDialog(const settings::Store& store, Camera camera);

  // Whether an installed font can show a language's texts (language as fontconfig names it, a
  // sample of its texts); tests replace it to act out a machine without such a font.
  using FontCheck = std::function<bool(std::string_view language, std::string_view sample)>;
  void set_font_check(FontCheck check) { font_check_ = std::move(check); }

  // Modal over `parent`: 1 saved, 2 cancelled, -1 not shown.
  int Run(win::Handle parent);

  // The language whose texts the dialog shows: the camera's, or English when no installed font
  // can show it. Known once Run has opened the dialog.
  int shown_language() const { return shown_language_; }

 private:
  friend struct AlarmDialogRun;
  const settings::Store& store_;
  Camera camera_;
  FontCheck font_check_;
  int shown_language_ = 0;
};

}  // namespace cam::audio
