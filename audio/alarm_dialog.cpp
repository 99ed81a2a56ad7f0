#include "audio/alarm_dialog.h"

#include <algorithm>
#include <array>
#include <memory>

#include "audio/alarm_file_check.h"
#include "audio/alarm_texts.h"
#include "platform/widgets/widgets.h"

namespace cam::audio {
namespace {

namespace w = widgets;

// The record the live view's alarm watch reads: this prefix, then "<host>:<port>".
constexpr const char* kRecordKey = "Software\\Quellmark\\NetworkCamera\\MJPEG\\";
constexpr size_t kMaxPlayFile = 260;
constexpr int kFontPixels = 15;
constexpr uint32_t kSecondsShownWhenUnset = 5;

enum ItemId : int {
  kPlaySoundLabel = 204,
  kEnable = 202,
  kDisable = 203,
  kSoundFileLabel = 205,
  kPath = 207,
  kBrowse = 206,
  kPlaybackTimeLabel = 208,
  kPlayTime = 211,
  kMotionLabel = 214,
  kMotion = 215,
  kSensorLabel = 216,
  kSensor = 217,
  kAlarm1Label = 209,
  kAlarm1 = 212,
  kAlarm2Label = 210,
  kAlarm2 = 213,
};

// The rows under the motion row, each a label over a list, 34 dialog units apart; rows the camera
// lacks are left out and the rest move up into the free places.
constexpr int kRowPitch = 34;
struct OptionalRow {
  int label;
  int list;
};
constexpr std::array<OptionalRow, 3> kOptionalRows = {{{kSensorLabel, kSensor}, {kAlarm1Label, kAlarm1}, {kAlarm2Label, kAlarm2}}};

w::DialogTemplate DialogLayout(const std::string& title) {
  using namespace w;
  const uint32_t child = WS_CHILD | WS_VISIBLE;
  const uint32_t label = child | SS_LEFT | SS_NOPREFIX;
  const uint32_t list = child | CBS_DROPDOWNLIST | WS_TABSTOP | WS_GROUP;
  const uint32_t button = child | WS_TABSTOP | WS_GROUP;
  const std::string kStatic(kStaticClass), kButton(kButtonClass), kCombo(kComboBoxClass);
  // x, y, width, height in dialog units as the layout gives them.
  auto at = [](int x, int y, int cx, int cy) { return gfx::Rect{x, y, x + cx, y + cy}; };
  DialogTemplate t;
  t.title = title;
  t.rect = {0, 0, 321, 260};
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
  // Only for the layout's units; the items get the language's font when the dialog opens.
  t.font_family = "Arial";
  t.point_size = 9;
  t.items = {
      {kStatic, kPlaySoundLabel, "", at(7, 7, 145, 12), label},
      {kButton, kEnable, "", at(155, 7, 70, 12), child | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
      {kButton, kDisable, "", at(230, 7, 80, 12), child | BS_AUTORADIOBUTTON},
      {kStatic, kSoundFileLabel, "", at(7, 25, 205, 12), label | WS_GROUP},
      {kStatic, kPath, "", at(7, 42, 247, 14), label | SS_PATHELLIPSIS | WS_BORDER},
      {kButton, kBrowse, "", at(254, 43, 60, 12), button | BS_PUSHBUTTON},
      {kStatic, kPlaybackTimeLabel, "", at(7, 61, 205, 12), label},
      {kCombo, kPlayTime, "", at(20, 78, 45, 53), list},
      {kStatic, kMotionLabel, "", at(7, 95, 180, 12), label},
      {kCombo, kMotion, "", at(20, 112, 116, 40), list},
      {kStatic, kSensorLabel, "", at(7, 129, 180, 12), label},
      {kCombo, kSensor, "", at(20, 146, 116, 40), list},
      {kStatic, kAlarm1Label, "", at(7, 163, 255, 12), label},
      {kCombo, kAlarm1, "", at(20, 180, 235, 58), list},
      {kStatic, kAlarm2Label, "", at(7, 197, 255, 12), label},
      {kCombo, kAlarm2, "", at(20, 214, 235, 64), list},
      {kButton, IDOK, "", at(188, 240, 50, 12), button | BS_DEFPUSHBUTTON},
      {kButton, IDCANCEL, "", at(263, 240, 50, 12), button | BS_PUSHBUTTON},
  };
  return t;
}

// The settings while the dialog is open, with their values before anything is read.
struct AlarmRecord {
  uint32_t detect = 0;
  uint32_t play_time = 0;  // 0: never read, shown as 5 seconds
  std::string play_file;
  uint32_t motion = 0;
  uint32_t sensor = 0;
  uint32_t alarm1 = 0;
  uint32_t alarm2 = 0;
};

// Reads in the record's order; the first missing value ends the reading and the rest keep their
// initial values. Each value opens the key anew, as the live view may be reading it meanwhile.
AlarmRecord ReadRecord(const settings::Store& store, const std::string& path, bool sensor, uint32_t mask) {
  AlarmRecord r;
  auto number = [&](const char* name, uint32_t* v) {
    settings::Key key;
    return store.open_key(path, key) == settings::Status::ok && key.read_dword(name, *v) == settings::Status::ok;
  };
  uint32_t v = 0;
  if (!number("Detect", &v)) return r;
  r.detect = v != 0;
  if (!number("PlayTime", &v)) return r;
  r.play_time = std::clamp<uint32_t>(v, 1, 10);
  {
    settings::Key key;
    std::string file;
    // A longer path than the record holds counts as missing, as it does for the live view.
    if (store.open_key(path, key) != settings::Status::ok || key.read_text("PlayFile", file) != settings::Status::ok ||
        file.size() > kMaxPlayFile)
      return r;
    r.play_file = std::move(file);
  }
  if (!number("Motion", &v)) return r;
  r.motion = v <= 1 ? v : 0;
  if (sensor) {
    if (!number("Sensor", &v)) return r;
    r.sensor = v <= 1 ? v : 0;
  }
  // An alarm value the list has no entry for shows as "not use" (and is saved as 0), never as
  // no selection.
  if (mask & 1) {
    if (!number("AlarmSignal1", &v)) return r;
    r.alarm1 = v <= 2 ? v : 0;
  }
  if (mask & 2) {
    if (!number("AlarmSignal2", &v)) return r;
    r.alarm2 = v <= 2 ? v : 0;
  }
  return r;
}

// Writes in the record's order, creating the key if needed; the first failure stops (what was
// written before it stays).
bool WriteRecord(const settings::Store& store, const std::string& path, const AlarmRecord& r, bool sensor,
                 uint32_t mask) {
  auto put = [&](auto&& write) {
    settings::Key key;
    settings::Status s = store.create_key(path, key);
    if (s == settings::Status::ok) s = write(key);
    return s == settings::Status::ok;
  };
  auto number = [&](const char* name, uint32_t v) { return put([&](settings::Key& k) { return k.write_dword(name, v); }); };
  return number("Detect", r.detect) && number("PlayTime", r.play_time) &&
         put([&](settings::Key& k) { return k.write_text("PlayFile", r.play_file); }) && number("Motion", r.motion) &&
         (!sensor || number("Sensor", r.sensor)) && (!(mask & 1) || number("AlarmSignal1", r.alarm1)) &&
         (!(mask & 2) || number("AlarmSignal2", r.alarm2));
}

// Every text of a language, for asking whether an installed font can show them all.
std::string AllTexts(const AlarmTexts& t) {
  std::string s;
  for (const char* text : {t.play_sound, t.enable, t.disable, t.sound_file, t.browse, t.playback_time, t.seconds_unit,
                           t.motion, t.sensor, t.alarm1, t.alarm2, t.alarm, t.use, t.not_use, t.rising, t.falling,
                           t.save, t.cancel, t.warning_caption, t.not_pcm_wav, t.too_long, t.save_failed})
    s += text;
  return s;
}

// The folder of a shown path (up to its last "/"); empty for the current directory.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// One opening of the dialog: its window, language and font.
struct AlarmDialogRun {
  explicit AlarmDialogRun(AlarmSoundDialog& o) : owner(o) {}

  AlarmSoundDialog& owner;
  const AlarmLanguage* language = nullptr;
  w::FontRef font;
  std::string record_path;
  bool sensor = false;
  uint32_t mask = 0;
  win::Handle dialog = 0;

  const AlarmTexts& texts() const { return language->texts; }
  win::Handle item(int id) const { return w::get_dlg_item(dialog, id); }
  w::ComboBox list(int id) const { return w::ComboBox(item(id)); }

  void Open() {
    w::set_window_font(dialog, font, false);
    for (win::Handle child : win::get_children(dialog)) w::set_window_font(child, font, false);
    SetTexts();
    Fill(ReadRecord(owner.store_, record_path, sensor, mask));
    PackRows();
  }

  void SetTexts() {
    const AlarmTexts& t = texts();
    const std::pair<int, const char*> items[] = {
        {kPlaySoundLabel, t.play_sound}, {kEnable, t.enable},           {kDisable, t.disable},
        {kSoundFileLabel, t.sound_file}, {kBrowse, t.browse},           {kPlaybackTimeLabel, t.playback_time},
        {kMotionLabel, t.motion},        {kSensorLabel, t.sensor},      {kAlarm1Label, t.alarm1},
        {kAlarm2Label, sensor ? t.alarm : t.alarm2},                    {w::IDOK, t.save},
        {w::IDCANCEL, t.cancel},         {kPath, ""},
    };
    for (const auto& [id, text] : items) w::set_dlg_item_text(dialog, id, text);
  }

  void Fill(const AlarmRecord& r) {
    const AlarmTexts& t = texts();
    w::check_radio_button(dialog, kEnable, kDisable, r.detect ? kEnable : kDisable);
    w::set_dlg_item_text(dialog, kPath, r.play_file);
    const w::ComboBox seconds = list(kPlayTime);
    for (int s = 1; s <= 10; ++s) seconds.add_string(std::to_string(s) + t.seconds_unit);
    const bool stored = r.play_time >= 1 && r.play_time <= 10;
    seconds.set_cur_sel(int(stored ? r.play_time : kSecondsShownWhenUnset) - 1);
    const std::pair<int, uint32_t> use_lists[] = {{kMotion, r.motion}, {kSensor, r.sensor}};
    for (const auto& [id, value] : use_lists) {
      const w::ComboBox l = list(id);
      l.add_string(t.not_use);
      l.add_string(t.use);
      l.set_cur_sel(int(value));
      l.set_dropped_width(language->motion_list_width);
    }
    const std::pair<int, uint32_t> alarm_lists[] = {{kAlarm1, r.alarm1}, {kAlarm2, r.alarm2}};
    for (const auto& [id, value] : alarm_lists) {
      const w::ComboBox l = list(id);
      l.add_string(t.not_use);
      l.add_string(t.rising);
      l.add_string(t.falling);
      l.set_cur_sel(int(value));
      l.set_dropped_width(language->alarm_list_width);
    }
  }

  // Moves an item down by dy dialog units (up when negative) from where the layout put it,
  // keeping its size: a drop-down list keeps its closed height and the height of its list.
  void MoveItem(int id, int dy) const {
    static const w::DialogTemplate layout = DialogLayout("");
    const auto placed = std::find_if(layout.items.begin(), layout.items.end(),
                                     [id](const w::DialogItem& i) { return i.id == id; });
    if (placed == layout.items.end()) return;
    gfx::Rect from{0, placed->rect.top, 0, placed->rect.top}, to = from.offset(0, dy);
    w::map_dialog_rect(dialog, from);
    w::map_dialog_rect(dialog, to);
    const gfx::Rect now = win::get_window_rect(item(id));
    win::move_window(item(id), now.offset(0, to.top - from.top));
  }

  void PackRows() {
    const bool present[] = {sensor, (mask & 1) != 0, (mask & 2) != 0};
    int slot = 0;
    for (size_t row = 0; row < kOptionalRows.size(); ++row) {
      const OptionalRow& r = kOptionalRows[row];
      if (!present[row]) {
        win::show_window(item(r.label), false);
        win::show_window(item(r.list), false);
        continue;
      }
      const int dy = (slot - int(row)) * kRowPitch;
      if (dy != 0) {
        MoveItem(r.label, dy);
        MoveItem(r.list, dy);
      }
      ++slot;
    }
    const int freed = (int(kOptionalRows.size()) - slot) * kRowPitch;
    if (freed == 0) return;
    MoveItem(w::IDOK, -freed);
    MoveItem(w::IDCANCEL, -freed);
    gfx::Rect size{0, 0, 321, 260 - freed};
    w::map_dialog_rect(dialog, size);
    const gfx::Rect now = win::get_window_rect(dialog);
    win::move_window(dialog, gfx::Rect::from_xywh(now.left, now.top, now.width(), size.height()));
  }

  void Browse() {
    w::OpenFileOptions o;
    o.owner = dialog;
    o.filter = "Wave File(*.wav)|*.wav||";
    o.default_ext = "wav";
    o.initial_dir = FolderOf(w::get_dlg_item_text(dialog, kPath));
    o.file_must_exist = true;
    o.path_must_exist = true;
    o.hide_read_only = true;
    const std::optional<std::string> chosen = w::get_open_file_name(o);
    // A path longer than the record holds is not taken (the live view could not load it).
    if (chosen && !chosen->empty() && chosen->size() <= kMaxPlayFile) w::set_dlg_item_text(dialog, kPath, *chosen);
  }

  // A message box in the language's own texts; the message-box font follows the language while
  // it is shown.
  void Warn(const char* text) {
    gfx::FontSpec localized = w::message_box_font();
    localized.family = "Microsoft Sans Serif";
    localized.charset = language->charset;
    const gfx::FontSpec previous = w::set_message_box_font(localized);
    w::message_box(dialog, text, texts().warning_caption, w::MB_OK | w::MB_ICONWARNING);
    w::set_message_box_font(previous);
  }

  int Selection(int id) const { return std::max(0, list(id).cur_sel()); }

  void Save() {
    AlarmRecord r;
    r.play_file = w::get_dlg_item_text(dialog, kPath);
    const int check = CheckAlarmSoundFile(r.play_file);
    if (check != kAlarmFileOk) {
      Warn(check == kAlarmFileTooLong ? texts().too_long : texts().not_pcm_wav);
      win::set_focus(item(kBrowse));
      return;
    }
    r.play_time = uint32_t(Selection(kPlayTime) + 1);
    r.motion = uint32_t(Selection(kMotion));
    r.sensor = uint32_t(Selection(kSensor));
    r.alarm1 = uint32_t(Selection(kAlarm1));
    r.alarm2 = uint32_t(Selection(kAlarm2));
    r.detect = w::is_dlg_button_checked(dialog, kEnable) == w::BST_CHECKED ? 1 : 0;
    if (!WriteRecord(owner.store_, record_path, r, sensor, mask)) {
      Warn(texts().save_failed);
      win::set_focus(item(w::IDCANCEL));
      return;
    }
    w::end_dialog(dialog, w::IDOK);
  }

  std::optional<win::LResult> OnMessage(win::Handle d, uint32_t msg, win::WParam wp) {
    if (msg == win::WM_INITDIALOG) {
      dialog = d;
      Open();
      return 1;  // the first tab stop gets the focus
    }
    if (msg != win::WM_COMMAND || win::hiword(wp) != w::BN_CLICKED) return std::nullopt;
    switch (win::loword(wp)) {
      case kBrowse:
        Browse();
        return 0;
      case w::IDOK:
        Save();
        return 0;
      default:
        return std::nullopt;  // Cancel closes without writing
    }
  }
};

AlarmSoundDialog::AlarmSoundDialog(const settings::Store& store, Camera camera)
    : store_(store), camera_(std::move(camera)), font_check_([](std::string_view language, std::string_view sample) {
        return gfx::can_show_language(language, sample);
      }) {}

int AlarmSoundDialog::Run(win::Handle parent) {
  AlarmDialogRun run(*this);
  run.sensor = camera_.sensor;
  run.mask = camera_.alarm_mask & 3;
  run.record_path = kRecordKey + camera_.host + ":" + std::to_string(camera_.port);

  // Without an installed font for the language, English in the Latin face.
  run.language = &AlarmLanguageFor(camera_.language);
  if (run.language->code != 0 &&
      !font_check_(gfx::charset_language(run.language->charset), AllTexts(run.language->texts)))
    run.language = &AlarmLanguageFor(0);
  shown_language_ = run.language->code;
  run.font = gfx::Font::open({run.language->font_family, run.language->charset, kFontPixels, 400, false});
  if (!run.font) run.font = w::default_gui_font();

  const std::string title = "Play Sound on Detection (" + camera_.host + ":" + std::to_string(camera_.port) + ")";
  const intptr_t result = w::dialog_box(DialogLayout(title), parent,
                                        [&run](win::Handle d, uint32_t msg, win::WParam wp, win::LParam) {
                                          return run.OnMessage(d, msg, wp);
                                        });
  if (result < 0) return -1;
  return result == w::IDOK ? 1 : 2;
}

int RunAlarmSoundDialog(win::Handle parent, int language, const std::string& host, int port, bool sensor,
                        uint32_t alarm_mask) {
  const settings::Store store;
  AlarmSoundDialog dialog(store, {language, host, port, sensor, alarm_mask});
  return dialog.Run(parent);
}

}  // namespace cam::audio
