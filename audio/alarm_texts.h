#pragma once
// The alarm-sound settings dialog's texts, font and list widths for each of its nine languages,
// looked up by the page's language code. Codes without texts of their own (2, 3, 4, 6, 8, 10,
// 15 and up, negative ones) use English. Texts are UTF-8 and used exactly as written here, slips
// of the camera's own pages included, so that the dialog reads as those pages do.
//
// Constant data; any thread.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/gfx/font.h"

namespace cam::audio {

struct AlarmTexts {
  const char* play_sound;     // item 204
  const char* enable;         // radio 202
  const char* disable;        // radio 203
  const char* sound_file;     // item 205
  const char* browse;         // button 206
  const char* playback_time;  // item 208
  const char* seconds_unit;   // after "1" ... "10" in list 211
  const char* motion;         // item 214
  const char* sensor;         // item 216
  const char* alarm1;         // item 209
  const char* alarm2;         // item 210
  const char* alarm;          // item 210 when the camera has a sensor (it is then the only alarm row)
  const char* use;
  const char* not_use;
  const char* rising;         // GND to open
  const char* falling;        // open to GND
  const char* save;           // OK button
  const char* cancel;         // Cancel button
  const char* warning_caption;
  const char* not_pcm_wav;    // the file check said -1
  const char* too_long;       // the file check said -2
  const char* save_failed;    // writing the record failed
};

struct AlarmLanguage {
  int code;                 // the code the table is for (English: 0)
  std::string_view tag;     // "en", "ja", "it", "fr", "de", "es", "zh", "ru", "ko"
  const char* font_family;  // the face the dialog asks for
  gfx::Charset charset;
  int motion_list_width;    // dropped width in pixels of the motion and sensor lists
  int alarm_list_width;     // ... of the two alarm lists
  AlarmTexts texts;
};

// The table for a language code (English for codes without their own).
const AlarmLanguage& AlarmLanguageFor(int code);

// The nine tables, English first.
std::span<const AlarmLanguage> AlarmLanguages();

}  // namespace cam::audio
