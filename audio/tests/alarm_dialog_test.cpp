// The alarm-sound settings dialog run headless as a user meets it: its texts and font in each
// language (a PNG of each kept under artifacts/ for a person to look at), the rows a camera has,
// the record read into the items, browsing, saving what the live view's alarm watch reads, and
// the warnings that keep the dialog open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/alarm_dialog.h"
#include "audio/wav.h"
#include "platform/gfx/png.h"
#include "platform/widgets/widgets.h"
#ifdef CAM_WITH_VIEWER
#include "viewer/alarm_watch.h"
#endif

namespace cam::audio {
namespace {

namespace fs = std::filesystem;
using namespace cam::win;
using namespace cam::widgets;

// The settings record for cam.example:8080, the host and port every Run here passes unless a case
// gives its own host. Its name is the fixed prefix plus "host:port", which the warnings test
// rebuilds to look under other hosts.
constexpr const char* kRecord = "Software\\Quellmark\\NetworkCamera\\MJPEG\\cam.example:8080";
// Id of the owner window's timer. Its ticks drive the scripted steps while the modal dialog runs
// its own message loop.
constexpr uintptr_t kScriptTimer = 77;

// The top-level window holding the keyboard focus: the dialog, or a message box over it.
Handle ActiveTop() { return get_focus() ? get_top_level(get_focus()) : 0; }

// Sends a left press and release at (4, 4), which lands inside the control and gives one whole
// click.
void Click(Handle control) {
  inject_mouse_button(control, MouseButton::Left, true, 4, 4);
  inject_mouse_button(control, MouseButton::Left, false, 4, 4);
}

// Both events go to whatever holds the focus at that moment. For a message box, Return answers
// with its default button.
void PressKey(int vk) {
  inject_key(get_focus(), vk, true);
  inject_key(get_focus(), vk, false);
}

// Collects the text of each direct child. For a message box this includes the message line, which
// Contains then searches.
std::vector<std::string> ChildTexts(Handle window) {
  std::vector<std::string> texts;
  for (Handle c : get_children(window)) texts.push_back(get_window_text(c));
  return texts;
}

bool Contains(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

// Each test gets a fresh temporary folder, a settings store kept under it, three WAV files and a
// headless window system with an owner window.
class AlarmDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id, so two runs of the binary at once do not share
    // files. Anything left over from an earlier run is removed first.
    dir_ = fs::temp_directory_path() / ("alarm_dialog_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sounds");
    store_.emplace(dir_ / "config");
    // The beep is 8,000 bytes of 16-bit mono at 8 kHz: 4,000 samples, 0.5 s. The long file is
    // 96,000 bytes of 8-bit mono: 12 s, over the 10-second limit the German warning states.
    good_wav_ = WriteWav("sounds/beep.wav", PcmFormat(1, 8000, 16), 8000);      // 0.5 s
    long_wav_ = WriteWav("sounds/long.wav", PcmFormat(1, 8000, 8), 12 * 8000);  // 12 s
    WavFormat adpcm = PcmFormat(1, 8000, 4);
    // The format tag is changed so the file fails the dialog's PCM check, which gives the
    // "compressed" warning case.
    adpcm.format_tag = 0x11;
    compressed_wav_ = WriteWav("sounds/adpcm.wav", adpcm, 400);

    // A headless backend keeps the windows in memory, yet still lets snapshot draw them.
    ASSERT_TRUE(init(BackendKind::Headless));
    WindowSpec spec;
    spec.rect = {0, 0, 800, 600};
    // The owner's window procedure runs Tick on the script timer and passes every message, that
    // one included, to default_proc.
    spec.handler = [this](Handle h, uint32_t msg, WParam wp, LParam lp) -> LResult {
      if (msg == WM_TIMER && wp == kScriptTimer) Tick();
      return default_proc(h, msg, wp, lp);
    };
    top_ = create_window(spec);
    ASSERT_NE(top_, 0u);
    // Replaces the open-file dialog: each call's options are kept for later checks, and the answer
    // is whatever choose_ holds at that moment.
    set_file_dialog_hook([this](const OpenFileOptions& o) -> std::optional<std::string> {
      browsed_.push_back(o);
      return choose_;
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it is removed before the window system shuts down.
    set_file_dialog_hook(nullptr);
    shutdown();
    fs::remove_all(dir_);
  }

  // The file body is `bytes` zero bytes (silence), wrapped in the header BuildWav makes for the
  // format. Returns the full path.
  std::string WriteWav(const std::string& name, const WavFormat& format, size_t bytes) {
    const std::vector<uint8_t> file = BuildWav(format, std::vector<uint8_t>(bytes, 0));
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return (dir_ / name).string();
  }

  // Creates the record if needed and writes each value. The ASSERTs end only this helper, not the
  // test.
  void Store(const std::vector<settings::NamedValue>& values) {
    settings::Key key;
    ASSERT_EQ(store_->create_key(kRecord, key), settings::Status::ok);
    for (const auto& v : values) ASSERT_EQ(key.write(v.name, v.value), settings::Status::ok);
  }
  // Returns an empty list when the record cannot be opened, so a missing record and an empty one
  // compare the same.
  std::vector<settings::NamedValue> Stored(const std::string& path = kRecord) {
    settings::Key key;
    std::vector<settings::NamedValue> values;
    if (store_->open_key(path, key) == settings::Status::ok) key.values(values);
    return values;
  }

  // Runs the dialog modally; each step runs on a timer tick of the owner while the dialog (or a
  // message box over it) is open, and is tried again on the next tick until it returns true. The
  // first step runs once the dialog has the focus (dialog_ is set then).
  using Step = std::function<bool()>;
  // Returns the id the dialog ended with: 1 after OK and 2 after Cancel in these tests. The step
  // state is reset so one test can call Run several times.
  int Run(AlarmSoundDialog::Camera camera, std::vector<Step> steps,
          AlarmSoundDialog::FontCheck font_check = nullptr) {
    AlarmSoundDialog dialog(*store_, std::move(camera));
    if (font_check) dialog.set_font_check(std::move(font_check));
    steps_ = std::move(steps);
    next_ = 0;
    ticks_ = 0;
    dialog_ = 0;
    set_timer(top_, kScriptTimer, 5);
    // Blocks until the dialog ends. The 5 ms timer on top_ keeps firing from inside the dialog's
    // modal loop, which is where the steps run.
    const int result = dialog.Run(top_);
    kill_timer(top_, kScriptTimer);
    shown_language_ = dialog.shown_language();
    // next_ reaching the step count means every step returned true before the dialog closed.
    EXPECT_EQ(next_, steps_.size()) << "every step ran";
    EXPECT_FALSE(is_window(dialog_));
    return result;
  }
  // 2,000 ticks of 5 ms is the 10 s allowed. After that the dialog is cancelled so the test fails
  // rather than hangs.
  void Tick() {
    if (++ticks_ > 2000 && dialog_) {  // 10 s: give up rather than hang
      ADD_FAILURE() << "step " << next_ << " never finished";
      end_dialog(dialog_, IDCANCEL);
      return;
    }
    // Until a top-level window other than the owner holds the focus, no step runs. The first such
    // window is taken as the dialog.
    if (!dialog_) {
      const Handle active = ActiveTop();
      if (active == 0 || active == top_) return;
      dialog_ = active;
    }
    // At most one step runs per tick, and a step that returns false is tried again on the next
    // tick. Each step therefore sees what the messages from the step before it did.
    if (next_ < steps_.size() && steps_[next_]()) ++next_;
  }

  Handle Item(int id) const { return get_dlg_item(dialog_, id); }
  std::string Text(int id) const { return get_dlg_item_text(dialog_, id); }
  ComboBox List(int id) const { return ComboBox(Item(id)); }
  // An item's place in pixels for a place in dialog units.
  gfx::Rect Pixels(gfx::Rect dlu) const {
    map_dialog_rect(dialog_, dlu);
    return dlu;
  }

  // Steps: press a button; wait for a message box and answer it after noting what it said.
  Step ClickStep(int id) {
    // Always done at once. The click's results are checked by a later step.
    return [this, id] {
      Click(Item(id));
      return true;
    };
  }
  struct Box {
    std::string caption;
    std::vector<std::string> texts;
    gfx::FontSpec font;
  };
  // Waits until the focused top-level window is neither the dialog, the owner nor none, that is, a
  // message box. It then records the caption, texts and current message-box font before answering
  // with Return.
  Step AnswerBox(Box* seen) {
    return [this, seen] {
      const Handle box = ActiveTop();
      if (box == dialog_ || box == top_ || box == 0) return false;
      seen->caption = get_window_text(box);
      seen->texts = ChildTexts(box);
      seen->font = message_box_font();
      PressKey(VK_RETURN);
      return true;
    };
  }
  // After the box closes, waits for the focus to return to the dialog before checking where it
  // landed.
  Step BackInDialog() {
    return [this] { return ActiveTop() == dialog_; };
  }

  fs::path dir_;
  std::optional<settings::Store> store_;
  std::string good_wav_, long_wav_, compressed_wav_;
  Handle top_ = 0;
  Handle dialog_ = 0;
  // Read by the file dialog hook at each browse, so a step can change it between two browses.
  std::optional<std::string> choose_;  // what the file dialog answers
  std::vector<OpenFileOptions> browsed_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  int ticks_ = 0;
  int shown_language_ = -1;
};

// Pixels darker than mid-grey within a rectangle of the dialog: drawn text.
int Ink(const gfx::Surface& shot, const gfx::Rect& r) {
  int n = 0;
  // The rectangle is clipped to the snapshot, so any part outside the surface adds nothing.
  for (int y = std::max(0, r.top); y < std::min(shot.height(), r.bottom); ++y)
    for (int x = std::max(0, r.left); x < std::min(shot.width(), r.right); ++x) {
      const gfx::Color c = shot.pixel(x, y);
      n += ((c >> 16) & 0xFF) < 100 && ((c >> 8) & 0xFF) < 100 && (c & 0xFF) < 100;
    }
  return n;
}

// For each language code: the dialog's texts, the 10 time entries, a 15-pixel font of the
// language's family and charset, and visible ink in drawn items. A PNG of each is kept.
TEST_F(AlarmDialog, EachLanguageShowsItsTextsInItsFont) {
  struct Case {
    int code;
    const char* tag;
    const char* family;
    gfx::Charset charset;
    const char* play_sound;  // item 204
    const char* enable;      // radio 202
    const char* disable;     // radio 203
    const char* one_second;  // first entry of the time list
    const char* rising;      // second entry of an alarm list
    const char* alarm;       // item 210 of a camera with a sensor
    const char* cancel;
  } cases[] = {
      {0, "en", "Arial", gfx::Charset::Ansi, "Play Sound on Detection", "Enable", "Disable", "1 s",
       "Rising: GND to Open (High).", "Alarm: Alarm enable condition", "Cancel"},
      {1, "ja", "MS UI Gothic", gfx::Charset::ShiftJis, "検知音再生", "有効", "無効", "1 秒", "立上り(開放)",
       "アラーム: 検知する信号", "戻る"},
      {5, "it", "Arial", gfx::Charset::Ansi, "Riproduci suono a rilevamento", "Attiva", "Disattiva", "1 sec",
       "Ascesa: da Terra a Aperto (alto).", "Allarme: Condizione di attivazione allarme", "Annulla"},
      {7, "fr", "Arial", gfx::Charset::Ansi, "Emettre un son lors de la détection", "Activer", "Désactiver", "1 s",
       "Montée : Masse à Ouvert (Élevé)", "Alarme: Alarme en état activé", "Annuler"},
      {9, "de", "Arial", gfx::Charset::Ansi, "Akkustisches Signal bei Erkennung", "Aktivieren", "Deaktivieren", "1 s",
       "Steigend: Masse auf Offen (High).", "Alarm: Bedingeng für Alarmaktivierung", "Abbrechen"},
      {11, "es", "Arial", gfx::Charset::Ansi, "Reproducir sonido ante detección", "Habilitar", "Deshabilitar", "1 s",
       "En subida: MASA a Abierta (Elevada).", "Alarma: Alarma en condición habilitada", "Canceler"},
      {12, "zh", "SimSun", gfx::Charset::Gb2312, "播放检测音", "有效", "无效", "1 秒", "升(开路)", "警报: 检测信号",
       "取消"},
      {13, "ru", "Arial", gfx::Charset::Russian, "Воспроизводить звук при детекции.", "Активировать",
       "Деактивировать", "1 сек.", "Повышение: с GND в \"Открыто\" (высокий уровень)",
       "Сигнал тревоги : Состояние активации сигналов тревоги", "Отмена"},
      // The first choice turns the sound on in Korean too.
      {14, "ko", "Gulim", gfx::Charset::Hangul, "감지음 재생", "유효", "무효", "1 초", "개방(GND to Open)",
       "알람: 감지신호", "취소"},
  };
  const fs::path artifacts = fs::path(CAM_BINARY_DIR) / "artifacts";
  fs::create_directories(artifacts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // The camera arguments are language code, host, port, whether it has a sensor, and the alarm
    // mask. With a sensor and mask 3, every row is present.
    const int result = Run({c.code, "cam.example", 8080, true, 3}, {
        [&] {
          // The caption stays English, followed by host:port, in every language.
          EXPECT_EQ(get_window_text(dialog_), "Play Sound on Detection (cam.example:8080)");
          EXPECT_EQ(Text(204), c.play_sound);
          EXPECT_EQ(Text(202), c.enable);
          EXPECT_EQ(Text(203), c.disable);
          EXPECT_EQ(List(211).count(), 10);
          EXPECT_EQ(List(211).text(0), c.one_second);
          EXPECT_EQ(List(212).text(1), c.rising);
          EXPECT_EQ(Text(210), c.alarm);
          EXPECT_EQ(Text(IDCANCEL), c.cancel);
          // Items from several rows and the OK button must all carry the same language font.
          for (int id : {204, 202, 207, 211, 213, IDOK}) {
            const FontRef font = get_window_font(Item(id));
            EXPECT_TRUE(font && font->spec().family == c.family && font->spec().charset == c.charset &&
                        font->spec().pixel_height == 15)
                << id;
          }
          // Forces a paint before the snapshot, so the surface holds the drawn text.
          update_window(dialog_);
          const gfx::Surface shot = snapshot(dialog_);
          EXPECT_GT(Ink(shot, get_window_rect(Item(204))), 20) << "the row's text is drawn";
          EXPECT_GT(Ink(shot, get_window_rect(Item(IDOK))), 10) << "the button's text is drawn";
          EXPECT_TRUE(gfx::write_png(shot, (artifacts / ("alarm_dialog_" + std::string(c.tag) + ".png")).string()));
          return true;
        },
        ClickStep(IDCANCEL),
    });
    // 2 is Cancel's id: the dialog ended through the Cancel click.
    EXPECT_EQ(result, 2);
    EXPECT_EQ(shown_language_, c.code);
  }
  // Codes without texts of their own show English.
  for (int code : {2, 10, 15, -1}) {
    Run({code, "cam.example", 8080, false, 0}, {[&] { return Text(204) == "Play Sound on Detection"; },
                                                 ClickStep(IDCANCEL)});
    EXPECT_EQ(shown_language_, 0) << code;
  }
}

// The font check gets the language tag and a sample text. Refusing "ko" makes the whole dialog
// English in Arial, Ansi, and shown_language() reports 0.
TEST_F(AlarmDialog, WithoutAFontForTheLanguageTheDialogIsEnglish) {
  std::vector<std::string> asked;
  const int result = Run(
      {14, "cam.example", 8080, false, 1},
      {[&] {
         EXPECT_EQ(Text(204), "Play Sound on Detection");
         EXPECT_EQ(Text(202), "Enable");
         EXPECT_EQ(List(212).text(2), "Falling: Open (High) to GND.");
         const FontRef font = get_window_font(Item(204));
         EXPECT_TRUE(font && font->spec().family == "Arial" && font->spec().charset == gfx::Charset::Ansi);
         return true;
       },
       ClickStep(IDCANCEL)},
      [&](std::string_view language, std::string_view sample) {
        asked.push_back(std::string(language));
        // The sample contains the same item-204 text as the Korean row of the table above.
        EXPECT_NE(sample.find("감지음 재생"), std::string_view::npos);
        return language != "ko";
      });
  EXPECT_EQ(result, 2);
  EXPECT_EQ(shown_language_, 0);
  // The check is asked exactly once, and only for the camera's language.
  EXPECT_EQ(asked, std::vector<std::string>{"ko"});
}

// Bit 0 of the mask shows row 209/212 and bit 1 shows row 210/213. Each shown row, the sensor row
// included, pushes what follows down 34 dialog units. So the buttons sit at 138, 172, 206 or 240
// for 0 to 3 rows, and the height is 20 more.
TEST_F(AlarmDialog, OnlyTheCamerasRowsShowAndTheRestMoveUp) {
  struct Case {
    bool sensor;
    uint32_t mask;
    int sensor_top, alarm1_top, alarm2_top;  // label tops in dialog units; -1 hidden
    const char* alarm2_text;
    int buttons_top, height;
  } cases[] = {
      {true, 3, 129, 163, 197, "Alarm: Alarm enable condition", 240, 260},
      {false, 0, -1, -1, -1, "Alarm2: Alarm enable condition", 138, 158},  // buttons under the motion row
      {true, 2, 129, -1, 163, "Alarm: Alarm enable condition", 206, 226},  // sensor and alarm input 1
      {false, 3, -1, 129, 163, "Alarm2: Alarm enable condition", 206, 226},
      {false, 2, -1, -1, 129, "Alarm2: Alarm enable condition", 172, 192},
      {true, 1, 129, 163, -1, "Alarm: Alarm enable condition", 206, 226},
      {true, 0, 129, -1, -1, "Alarm: Alarm enable condition", 172, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sensor " << c.sensor << " mask " << c.mask);
    Run({0, "cam.example", 8080, c.sensor, c.mask}, {
        [&] {
          const struct {
            int label, list, top;
            int list_width;
          } rows[] = {{216, 217, c.sensor_top, 116}, {209, 212, c.alarm1_top, 235}, {210, 213, c.alarm2_top, 235}};
          for (const auto& r : rows) {
            EXPECT_EQ(is_window_visible(Item(r.label)), r.top >= 0) << r.label;
            EXPECT_EQ(is_window_visible(Item(r.list)), r.top >= 0) << r.list;
            if (r.top < 0) continue;
            EXPECT_EQ(get_window_rect(Item(r.label)), Pixels({7, r.top, r.label == 216 ? 187 : 262, r.top + 12}));
            const gfx::Rect list = get_window_rect(Item(r.list));
            // Each list's top sits 17 units below its label's top, wherever the row moved to.
            EXPECT_EQ(list.top, Pixels({20, r.top + 17, 20, r.top + 17}).top);
            EXPECT_EQ(list.width(), Pixels({20, 0, 20 + r.list_width, 0}).width());
            // Item 215, the motion list, never moves. A moved combo box must keep the same closed
            // height and not take its dropped-down size.
            EXPECT_EQ(list.height(), get_window_rect(Item(215)).height()) << "a moved list stays closed";
          }
          // The second alarm row reads "Alarm:" when the camera has a sensor and "Alarm2:" when it
          // does not.
          EXPECT_EQ(Text(210), c.alarm2_text);
          EXPECT_TRUE(is_window_visible(Item(214)) && is_window_visible(Item(215)));
          EXPECT_EQ(get_window_rect(Item(IDOK)), Pixels({188, c.buttons_top, 238, c.buttons_top + 12}));
          EXPECT_EQ(get_window_rect(Item(IDCANCEL)), Pixels({263, c.buttons_top, 313, c.buttons_top + 12}));
          // The client height tracks the rows: 20 units below the buttons' top.
          EXPECT_EQ(get_client_rect(dialog_).height(), Pixels({0, 0, 321, c.height}).height());
          return true;
        },
        ClickStep(IDCANCEL),
    });
  }
}

// Values are read in the order Detect, PlayTime, PlayFile, Motion, Sensor, AlarmSignal1,
// AlarmSignal2. The first missing or unusable one stops the reading, and everything after it keeps
// its initial value.
TEST_F(AlarmDialog, TheRecordIsReadInOrderUntilAValueIsMissing) {
  using settings::Value;
  // 1 + 300 + 4 = 305 characters, longer than a PlayFile the record holds.
  const std::string long_path = "/" + std::string(300, 'a') + ".wav";
  struct Case {
    const char* what;
    std::vector<settings::NamedValue> stored;
    bool on;
    std::string file;
    // The seconds index is PlayTime minus one, clamped. PlayTime 2 shows index 1 and PlayTime 3
    // shows index 2. PlayTime 0 shows index 0, and PlayTime 25 shows index 9, the last of 10.
    int seconds, motion, sensor, alarm1, alarm2;  // list selections
  } cases[] = {
      {"no record: the initial values, 5 s", {}, false, "", 4, 0, 0, 0, 0},
      {"PlayTime 0 shows as 1 s", {{"Detect", Value::dword(1)}, {"PlayTime", Value::dword(0)}}, true, "", 0, 0, 0, 0, 0},
      {"PlayTime missing shows as 5 s", {{"Detect", Value::dword(1)}}, true, "", 4, 0, 0, 0, 0},
      {"all values, out-of-range ones brought in",
       {{"Detect", Value::dword(7)}, {"PlayTime", Value::dword(25)}, {"PlayFile", Value::of_text("/s/a.wav")},
        {"Motion", Value::dword(3)}, {"Sensor", Value::dword(1)}, {"AlarmSignal1", Value::dword(2)},
        {"AlarmSignal2", Value::dword(1)}},
       true, "/s/a.wav", 9, 0, 1, 2, 1},
      {"an alarm value without a list entry shows as not used",
       {{"Detect", Value::dword(0)}, {"PlayTime", Value::dword(2)}, {"PlayFile", Value::of_text("/s/a.wav")},
        {"Motion", Value::dword(1)}, {"Sensor", Value::dword(1)}, {"AlarmSignal1", Value::dword(255)},
        {"AlarmSignal2", Value::dword(2)}},
       false, "/s/a.wav", 1, 1, 1, 0, 2},
      {"a missing Motion ends the reading",
       {{"Detect", Value::dword(1)}, {"PlayTime", Value::dword(3)}, {"PlayFile", Value::of_text("/s/a.wav")},
        {"Sensor", Value::dword(1)}},
       true, "/s/a.wav", 2, 0, 0, 0, 0},
      {"a path longer than the record holds counts as missing",
       {{"Detect", Value::dword(1)}, {"PlayTime", Value::dword(3)}, {"PlayFile", Value::of_text(long_path)},
        {"Motion", Value::dword(1)}},
       true, "", 2, 0, 0, 0, 0},
      {"a number stored as text counts as missing", {{"Detect", Value::of_text("1")}}, false, "", 4, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from no record. Storing an empty list still creates an empty key, which
    // Stored() reads back as empty.
    store_->delete_key(kRecord);
    Store(c.stored);
    Run({0, "cam.example", 8080, true, 3}, {
        [&] {
          EXPECT_EQ(is_dlg_button_checked(dialog_, 202), c.on ? BST_CHECKED : BST_UNCHECKED);
          EXPECT_EQ(is_dlg_button_checked(dialog_, 203), c.on ? BST_UNCHECKED : BST_CHECKED);
          EXPECT_EQ(Text(207), c.file);
          EXPECT_EQ(List(211).cur_sel(), c.seconds);
          EXPECT_EQ(List(215).cur_sel(), c.motion);
          EXPECT_EQ(List(217).cur_sel(), c.sensor);
          EXPECT_EQ(List(212).cur_sel(), c.alarm1);
          EXPECT_EQ(List(213).cur_sel(), c.alarm2);
          return true;
        },
        ClickStep(IDCANCEL),
    });
    // Closing with Cancel leaves the record exactly as it was stored, whatever the dialog showed.
    EXPECT_EQ(Stored(), c.stored) << "cancel writes nothing";
  }
}

TEST_F(AlarmDialog, SaveWritesTheRecordTheAlarmWatchReads) {
  // A camera with a sensor and alarm input 1 reports mask 2: one alarm row, stored as the second.
  Store({{"Detect", settings::Value::dword(0)}, {"PlayTime", settings::Value::dword(4)},
         {"PlayFile", settings::Value::of_text(compressed_wav_)}});
  // The first browse answers with a 305-character path. The field then still shows the stored
  // compressed file, as the next step checks.
  choose_ = "/" + std::string(300, 'a') + ".wav";  // longer than the record holds: not taken
  const int result = Run({0, "cam.example", 8080, true, 2}, {
      ClickStep(202),
      ClickStep(206),
      [&] {
        EXPECT_EQ(Text(207), compressed_wav_);
        choose_ = good_wav_;
        return true;
      },
      ClickStep(206),
      [&] {
        EXPECT_EQ(Text(207), good_wav_);
        List(211).set_cur_sel(2);
        List(215).set_cur_sel(1);
        List(217).set_cur_sel(1);
        // Index 2 on the time list is saved as PlayTime 3. List 213 is the only alarm row shown
        // for mask 2, and it is saved as AlarmSignal2.
        List(213).set_cur_sel(2);
        return true;
      },
      ClickStep(IDOK),
  });
  EXPECT_EQ(result, 1);
  // Both browses start in the sounds folder, the folder of the file shown in the field at the
  // time.
  ASSERT_EQ(browsed_.size(), 2u);
  for (const OpenFileOptions& o : browsed_) {
    EXPECT_EQ(o.filter, "Wave File(*.wav)|*.wav||");
    EXPECT_EQ(o.default_ext, "wav");
    EXPECT_EQ(o.initial_dir, (dir_ / "sounds").string()) << "the shown file's folder";
    EXPECT_TRUE(o.file_must_exist && o.path_must_exist && o.hide_read_only);
  }
  using settings::Value;
  // Detect becomes 1 from the Enable click. The hidden alarm row 212 writes no AlarmSignal1.
  const std::vector<settings::NamedValue> expected = {
      {"Detect", Value::dword(1)}, {"PlayTime", Value::dword(3)},  {"PlayFile", Value::of_text(good_wav_)},
      {"Motion", Value::dword(1)}, {"Sensor", Value::dword(1)},    {"AlarmSignal2", Value::dword(2)},
  };
  EXPECT_EQ(Stored(), expected);

#ifdef CAM_WITH_VIEWER
  // An alarm sound that only records the path it was asked to load, so the test can read back
  // which file the watch took from the record.
  struct Loaded : viewer::AlarmSound {
    std::string path;
    bool load(const std::string& p) override {
      path = p;
      return true;
    }
    void play() override {}
    void stop() override {}
  } sound;
  viewer::AlarmWatch watch(*store_, sound);
  viewer::CameraCapabilities caps;
  caps.has_sensor = true;
  caps.alarm_bits = 2;
  caps.viewer_page = true;
  EXPECT_EQ(watch.read_settings("cam.example", 8080, caps), 0);
  EXPECT_TRUE(watch.detecting());
  // PlayTime 3 comes back as 3 seconds, matching the index-plus-one rule the dialog used when
  // saving.
  EXPECT_EQ(watch.play_seconds(), 3u);
  EXPECT_EQ(sound.path, good_wav_);
  viewer::WavSound wav;
  EXPECT_TRUE(viewer::load_wav_file(good_wav_, wav)) << "the file that passed the check loads";
#endif
}

// Each case presses OK, answers the warning box, and checks that the focus returns to a given item
// and that no record is written under the case's host.
TEST_F(AlarmDialog, WarningsKeepTheDialogOpenAndWriteNothing) {
  struct Case {
    const char* what;
    int language;
    std::string host;
    std::optional<std::string> file;  // chosen by browsing; none: the path stays empty
    const char* caption;
    const char* text;
    gfx::Charset charset;
    int focus;
  } cases[] = {
      {"compressed", 1, "cam.example", compressed_wav_, "Error", "PCM形式のWAVファイルを選択してください。",
       gfx::Charset::ShiftJis, 206},
      {"no file chosen, even with the sound off", 0, "cam.example", std::nullopt, "Error",
       "Please select the WAV file of the PCM form.", gfx::Charset::Ansi, 206},
      {"12 seconds", 9, "cam.example", long_wav_, "Error", "Die Wiedergabezeit dieser Datei liegt über 10 Sekunden",
       gfx::Charset::Ansi, 206},
      {"a record name the store refuses", 13, "bad/host", good_wav_, "Error",
       "Информация не может быть сохранена. Закройте окно и попробуйте снова.", gfx::Charset::Russian, IDCANCEL},
  };
  const gfx::FontSpec usual = message_box_font();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    choose_ = c.file;
    Box box;
    std::vector<Step> steps;
    // Browse is clicked only when the case has a file. Otherwise the path stays empty, and OK
    // warns even though Disable, the initial choice, is on.
    if (c.file) steps.push_back(ClickStep(206));
    for (Step s : {ClickStep(IDOK), AnswerBox(&box), BackInDialog()}) steps.push_back(s);
    steps.push_back([&] {
      EXPECT_EQ(get_focus(), Item(c.focus));
      return true;
    });
    steps.push_back(ClickStep(IDCANCEL));
    EXPECT_EQ(Run({c.language, c.host, 8080, false, 0}, steps), 2);
    EXPECT_EQ(box.caption, c.caption);
    EXPECT_TRUE(Contains(box.texts, c.text));
    // The box font is one fixed family for every language, with the charset of the dialog's
    // language.
    EXPECT_EQ(box.font.family, "Microsoft Sans Serif");
    EXPECT_EQ(box.font.charset, c.charset);
    // The message-box font is switched only for the warning. After the box it must be back to what
    // it was before the tests.
    EXPECT_EQ(message_box_font().family, usual.family) << "set back afterwards";
    EXPECT_EQ(message_box_font().charset, usual.charset);
    // Nothing is written under the case's host, even where the store accepts that record name.
    EXPECT_TRUE(Stored(std::string("Software\\Quellmark\\NetworkCamera\\MJPEG\\") + c.host + ":8080").empty());
  }
}

}  // namespace
}  // namespace cam::audio
