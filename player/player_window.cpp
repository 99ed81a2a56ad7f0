// The player's control dialog: its initialisation, the widgets (display window, speaker and
// microphone buttons, volume slider, status bar), the layout, the 100 ms tick, the availability
// messages, digital and camera zoom by mouse and wheel, and click-and-center through the browser.
// All of it runs on the control's window thread.
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/trace/trace.h"
#include "player/aplayer.h"

namespace cam::player {

using trace::tracef_line;
using widgets::from_colorref;

namespace {

// The length of the volume slider's thumb, in pixels.
constexpr int kSliderThumbLength = 20;
constexpr int kZoomTextTicks = 20;     // the zoom text stays 2 s after the last wheel notch
// At the 100 ms tick, the buffering text is refreshed once a second.
constexpr int kStatusRefreshTicks = 10;

// Sleeping blocks the control's window thread, so no messages or ticks run meanwhile.
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Icon i is taken from columns i*16 to i*16+15 of a strip of 16-pixel squares; for icon 2, pixel
// x=3 reads column 35. Pixels equal to kIconTransparent become fully transparent (0). All others
// get alpha 0xFF.
widgets::Icon icon_from(const Picture& strip, int index) {
    widgets::Icon icon;
    icon.width = icon.height = 16;
    icon.argb.resize(256);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const gfx::Color c = strip.at(index * 16 + x, y);
            icon.argb[size_t(y * 16 + x)] = c == kIconTransparent ? 0u : (0xFF000000u | c);
        }
    }
    return icon;
}

}  // namespace

// The rectangles are {left, top, right, bottom} in dialog units, written as origin plus size: the
// display is 130 by 100 at 11,27. The microphone button lacks WS_VISIBLE, and the frame item stays
// hidden. SS_NOTIFY makes display clicks arrive as WM_COMMAND with kIdDisplay.
const widgets::DialogTemplate& control_dialog_template() {
    using namespace widgets;
    static const DialogTemplate tmpl{
        .title = "",
        .rect = {0, 0, 215, 179},
        .style = WS_CHILD | DS_SETFONT | DS_CONTROL,
        .ex_style = WS_EX_CONTROLPARENT,
        .font_family = "MS Sans Serif",
        .point_size = 8,
        .items = {
            {std::string(kStaticClass), kIdDisplay, "", {11, 27, 11 + 130, 27 + 100},
             WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_CENTER},
            {std::string(kButtonClass), kIdSpeaker, "", {23, 1, 23 + 19, 1 + 16},
             WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW},
            {std::string(kTrackbarClass), kIdVolume, "Slider1", {43, 3, 43 + 57, 3 + 13},
             WS_CHILD | WS_VISIBLE | TBS_BOTH | TBS_NOTICKS | TBS_ENABLESELRANGE},
            {std::string(kButtonClass), kIdMic, "", {3, 1, 3 + 19, 1 + 16}, WS_CHILD | WS_TABSTOP | BS_OWNERDRAW},
            {std::string(kStaticClass), kIdFrame, "", {0, 135, 8, 135 + 44}, WS_CHILD, WS_EX_STATICEDGE},
        },
    };
    return tmpl;
}

// ---- Initialisation -------------------------------------------------------------------------

void APlayer::init_dialog(win::Handle dialog) {
    // 1. The timer's window.
    dialog_ = dialog;
    // dialog_ is set first: every later step and handler checks it.
    tracef_line("Timer wnd: %d", int(dialog));
    // 2. The status icons (bitmap 204, white transparent).
    const Picture strip = make_bitmap(kBitmapStatusIcons);
    // The strip must be exactly 64 by 16, four icons. Otherwise initialisation stops here, with
    // dialog_ set but no widgets, probe, timer or starting events.
    if (strip.width != 64 || strip.height != 16) {
        tracef_line("Failed to create image list\n");
        return;
    }
    // icons_made_ lets refresh_status show icons; until it is set, no icon appears.
    for (int i = 0; i < 4; ++i) icons_[size_t(i)] = icon_from(strip, i);
    icons_made_ = true;
    // 3. The widgets.
    create_widgets();
    // 4. The browser, for click-and-center.
    tracef_line("Init) ClientSite");
    // A browser is looked up only when none is held; Close clears it so that the next activation
    // finds it again.
    if (!browser_) browser_ = com::find_web_browser(site_.get());
    // 5. Camera zoom wins over digital zoom.
    if (digital_zoom_ && camera_zoom_) digital_zoom_ = false;
    // 6. The connection probe (its thread starts).
    sleep_ms(100);
    // The session learns the dialog, display and microphone handles before the probe is made. Per
    // the header, the parts' threads reach the control only by messages to that dialog.
    session_->set_windows({dialog_, display_, mic_});
    session_->create_probe();
    // 7. Idle widgets.
    show_play_widgets(false);
    // 8. The tick.
    tracef_line("Timer Start  ? ");
    if (!timer_running_) {
        // timer_running_ holds whether set_timer succeeded, so the later kill_timer calls are
        // attempted only for a timer that exists.
        timer_running_ = win::set_timer(dialog_, kTickTimerId, kTickPeriodMs);
        tracef_line("Timer Start***");
    }
    // 9. Done: the page learns the starting zoom and mode.
    tracef_line("Init Done");
    // The page starts from magnification 1.0 and mode 0, the values that the zoom handlers later
    // change.
    fire_zoom_mag(1.0);
    fire_mode(0);
    sleep_ms(50);
}

void APlayer::create_widgets() {
    // The child handles are found by the template's ids. top_height_ is the speaker button's
    // height plus 2 pixels: the row above the display.
    display_ = win::find_child(dialog_, kIdDisplay);
    speaker_ = win::find_child(dialog_, kIdSpeaker);
    mic_ = win::find_child(dialog_, kIdMic);
    slider_ = win::find_child(dialog_, kIdVolume);
    top_height_ = win::get_client_rect(speaker_).height() + 2;

    const gfx::Rect client = win::get_client_rect(dialog_);
    tracef_line("Init metric) width: %d height: %d", client.width(), client.height());
    // The status bar is not in the template; it is created here as a child of the dialog.
    status_ = widgets::StatusBar::create(dialog_);
    status_.set_min_height(kStatusHeight);
    // The parts are laid out for the current client width; on_size lays them out again after each
    // resize.
    divide_status_bar(client.width());
    status_.set_bk_color(from_colorref(kStatusColor));
    if (status_font_) widgets::set_window_font(status_.handle(), status_font_);

    // Both faces start without a second image, so they draw the same whether hot or not.
    mic_face_.set(kBitmapMicOff, ButtonFace::Second::None);
    win::set_focus(mic_);
    speaker_face_.set(kBitmapSpeakerOn, ButtonFace::Second::None);
    win::set_focus(speaker_);

    // The display window reports its mouse input to the dialog.
    display_base_ = win::set_handler(display_, [this](win::Handle h, uint32_t msg, win::WParam wp, win::LParam lp) {
        return on_display(h, msg, wp, lp);
    });

    widgets::Trackbar slider(slider_);
    slider.set_thumb_length(kSliderThumbLength);
    win::set_window_cursor(slider_, make_cursor(kCursorPlaying));
    // The slider runs from -18 to 8 decibels, and its thumb starts at the stored volume.
    slider.set_range(kVolumeMin, kVolumeMax);
    slider.set_pos(volume_);

    // All three stay hidden until show_play_widgets(true).
    win::show_window(mic_, false);
    win::show_window(speaker_, false);
    win::show_window(slider_, false);
    fit_display_window(client.width(), client.height());
    tracef_line("Init) width: %d height: %d", client.width(), client.height());
}

// ---- Messages -------------------------------------------------------------------------------

std::optional<win::LResult> APlayer::on_dialog(win::Handle dialog, uint32_t msg, win::WParam wp, win::LParam lp) {
    // std::nullopt hands a message on to the dialog's default handling; a value ends it.
    switch (msg) {
        case win::WM_INITDIALOG: init_dialog(dialog); return 0;
        // WM_SIZE carries the width in the low word of lp and the height in the high word.
        case win::WM_SIZE: on_size(win::loword(uintptr_t(lp)), win::hiword(uintptr_t(lp))); return 0;
        case win::WM_ERASEBKGND: {
            auto* target = reinterpret_cast<const win::PaintTarget*>(lp);
            if (!target || !target->surface) return 1;
            const gfx::Rect c = win::get_client_rect(dialog);
            // Only the area above the status bar is filled; the status bar paints its own bottom
            // kStatusHeight pixels.
            target->fill({0, 0, c.width(), c.height() - kStatusHeight}, from_colorref(kDialogColor));
            return 1;
        }
        case widgets::WM_CTLCOLORDLG:
        case widgets::WM_CTLCOLORSTATIC:
        case widgets::WM_CTLCOLORBTN: {
            auto* colors = reinterpret_cast<widgets::ControlColors*>(wp);
            // The slider gets its own background, and every other child the dialog's colour. The
            // && slider_ keeps a zero slider handle from matching a zero lp.
            if (colors) colors->background = from_colorref(win::Handle(lp) == slider_ && slider_ ? kSliderBackColor
                                                                                                   : kDialogColor);
            return 1;
        }
        case win::WM_TIMER:
            // Only the tick timer, id 1, is acted on.
            if (wp == kTickTimerId) on_tick();
            return 0;
        case win::WM_DESTROY:
            // The tick stops as the dialog goes, whether destroy_dialog or the site destroyed it.
            if (timer_running_) win::kill_timer(dialog, kTickTimerId);
            timer_running_ = false;
            return std::nullopt;
        case win::WM_NCDESTROY:
            // After destroy_dialog the handles are already zero and dialog_ no longer matches.
            // This clears them when the window is destroyed another way.
            if (dialog == dialog_) dialog_ = display_ = speaker_ = mic_ = slider_ = 0;
            return std::nullopt;
        case win::WM_COMMAND:
            // Only notification code 0 acts: a button click, or a display click through SS_NOTIFY.
            if (win::hiword(wp) == 0) on_command(win::loword(wp));
            return 0;
        case win::WM_DRAWITEM: {
            auto* item = reinterpret_cast<const widgets::DrawItem*>(lp);
            if (!item) return 0;
            draw_button(*item);
            return 1;
        }
        case win::WM_NOTIFY: {
            auto* hdr = reinterpret_cast<widgets::NotifyHeader*>(lp);
            // Only the volume slider's custom-draw requests are drawn here; every other
            // notification returns 0.
            if (hdr && hdr->code == widgets::NM_CUSTOMDRAW && hdr->from == slider_ && slider_) {
                return draw_slider(*reinterpret_cast<widgets::CustomDraw*>(lp));
            }
            return 0;
        }
        case win::WM_HSCROLL:
            if (win::Handle(lp) == slider_ && slider_) on_volume_scroll();
            return 0;
        case win::WM_MOUSEWHEEL: on_wheel(win::get_wheel_delta_wparam(wp)); return 0;
        // These messages come from the session's parts. Per the header, EMP_WM_RESIZE is sent and
        // the others are posted.
        case EMP_WM_RESIZE: on_resize_video(int(wp), int(lp)); return 0;
        case EMP_WM_PERMISSION: on_permission(int(wp)); return 0;
        case EMP_WM_MIC_PERMISSION: on_mic_permission(int(wp)); return 0;
        case EMP_WM_CLICK_CENTER: on_click_center(win::get_x_lparam(lp), win::get_y_lparam(lp)); return 0;
        case EMP_WM_DZOOM_MODE: on_zoom_mode(int(wp)); return 0;
        case EMP_WM_DZOOM_SHIFT: on_zoom_shift(); return 0;
        // Session-state messages go to the session manager with their wp only; lp is not passed
        // on.
        case EMP_WM_API_ERROR:
        case EMP_WM_API_SUCCESS:
        case EMP_WM_NET_ERROR:
        case EMP_WM_STREAM_STATE:
            if (session_) session_->handle_message(msg, wp);
            return 0;
        default: return std::nullopt;
    }
}

// The display window's mouse input, sent on to the dialog.
win::LResult APlayer::on_display(win::Handle window, uint32_t msg, win::WParam wp, win::LParam lp) {
    const win::Handle dialog = dialog_;
    switch (msg) {
        // A left click is sent on with its own wp and lp as the click position, then also reaches
        // the base handler.
        case win::WM_LBUTTONDOWN:
            tracef_line("Clicked Pic");
            if (dialog) win::send_message(dialog, EMP_WM_CLICK_CENTER, wp, lp);
            break;
        // A right press starts a drag: one shift to set the rate from the cursor, then zoom mode.
        // Returning 0 keeps the press from the base handler.
        case win::WM_RBUTTONDOWN:
            if (!dragging_ && dialog) {
                dragging_ = true;
                win::send_message(dialog, EMP_WM_DZOOM_SHIFT, wp, lp);
                win::send_message(dialog, EMP_WM_DZOOM_MODE, 1);
            }
            return 0;
        case win::WM_MOUSEMOVE:
            // Taking focus on every move keeps wheel input routed through the display window.
            if (win::get_focus() != window) win::set_focus(window);
            if (dragging_ && dialog) {
                // The button's live state is checked, so a right button released where no
                // WM_RBUTTONUP arrives still ends the drag and leaves zoom mode.
                if (win::get_async_key_state(win::VK_RBUTTON)) {
                    win::send_message(dialog, EMP_WM_DZOOM_SHIFT, wp, lp);
                } else {
                    dragging_ = false;
                    win::send_message(dialog, EMP_WM_DZOOM_MODE, 0);
                }
            }
            break;
        case win::WM_RBUTTONUP:
            // Each release leaves zoom mode, whether or not a drag had started.
            dragging_ = false;
            if (dialog) win::send_message(dialog, EMP_WM_DZOOM_MODE, 0);
            return 0;
        case win::WM_SETCURSOR:
            // When no cursor id is set, the message goes on to the base handler.
            if (display_cursor_id_) {
                win::set_cursor(make_cursor(*display_cursor_id_));
                return 1;
            }
            break;
        default: break;
    }
    return display_base_ ? display_base_(window, msg, wp, lp) : win::default_proc(window, msg, wp, lp);
}

// ---- Layout ---------------------------------------------------------------------------------

void APlayer::on_size(int w, int h) {
    tracef_line("WM_SIZE: width=%d height=%d", w, h);
    // Before create_widgets there is no status bar, and a WM_SIZE then changes nothing.
    if (!status_.handle()) return;
    // The status bar is resized by forwarding WM_SIZE; the font is reapplied without a redraw, and
    // the colour again, before the display and parts are laid out.
    win::send_message(status_.handle(), win::WM_SIZE, 0, win::make_lparam(w, h));
    if (status_font_) widgets::set_window_font(status_.handle(), status_font_, false);
    status_.set_bk_color(from_colorref(kStatusColor));
    fit_display_window(w, h);
    divide_status_bar(w);
    win::invalidate(dialog_);
}

// Status bar parts: the icon (0..20), the text (to 50 pixels from the right), an empty end.
void APlayer::divide_status_bar(int w) {
    if (!status_.handle()) return;
    // The texts of parts 1 and 2 are saved first and written back after the parts change.
    const std::string text1 = status_.text(1), text2 = status_.text(2);
    // Part edges: the icon runs to x=20 and the text to 50 pixels short of the right edge; -1
    // stretches the last part to the end. For example, w=320 gives a text part from 20 to 270.
    status_.set_parts({20, w - 50, -1});
    status_.set_text(0, "", widgets::SBT_NOBORDERS);
    status_.set_text(1, text1, widgets::SBT_NOBORDERS);
    status_.set_text(2, text2, widgets::SBT_NOBORDERS);
}

void APlayer::fit_display_window(int w, int h) {
    tracef_line("Adjust DisplayWnd called with width = %d, height = %d", w, h);
    if (w == 32767 && h == 32767) {
        w = 192;
        h = 144;
    }
    if (!display_) return;
    // The display sits under the top row and above the status bar, at least 0 pixels tall. For
    // example, h=200 with top_height_ 24 gives 200-20-24 = 156.
    const int height = std::max(0, h - kStatusHeight - top_height_);
    win::move_window(display_, gfx::Rect::from_xywh(0, top_height_, w, height));
    tracef_line("Adjust DisplayWnd called with width = %d, height = %d", w, height);
    tracef_line("Adjust DisplayWnd called with width = %d, height = %d nX = %d nY = %d", w, height, 0, top_height_);
}

// The display is refitted to the dialog's current client size, which does nothing before a dialog
// exists.
void APlayer::fit_display() {
    if (!dialog_) return;
    const gfx::Rect c = win::get_client_rect(dialog_);
    fit_display_window(c.width(), c.height());
}

// The engine knows the video's size: in Normal mode the control takes it (plus the top row and
// the status bar); in Enlarge mode it keeps its size.
void APlayer::on_resize_video(int w, int h) {
    // In Normal mode the control takes the video's size plus the top row and status bar. For
    // example, 320 by 240 video with top_height_ 24 gives 320 by 284, which becomes the extent,
    // position_ and OnPosRectChange, so that the site can resize it.
    if (display_mode_ == DisplayMode::Normal) {
        const int width = w, height = h + top_height_ + kStatusHeight;
        tracef_line("EMP_WM_RESIZE: width=%d, height=%d", width, height);
        SetExtent(com::DVASPECT_CONTENT, {com::himetric_from_pixels(width), com::himetric_from_pixels(height)});
        position_ = gfx::Rect::from_xywh(position_.left, position_.top, width, height);
        tracef_line("m_rcPos l:%d r:%d t:%d b:%d", position_.left, position_.right, position_.top, position_.bottom);
        if (in_place_site_) in_place_site_->OnPosRectChange(position_);
        fit_display_window(width, height);
    } else {
        fit_display();
    }
    if (dialog_) win::invalidate(dialog_);
}

// ---- Status bar -----------------------------------------------------------------------------

void APlayer::set_status_text(const std::string& text) {
    // Part 1 carries the camera name and buffering text; nothing is written before the status bar
    // exists.
    if (status_.handle()) status_.set_text(1, text, widgets::SBT_NOBORDERS);
}

void APlayer::clear_status_extra() {
    if (status_.handle()) status_.set_text(2, "", widgets::SBT_NOBORDERS);
}

// The icon follows the engine's state; without an engine the text goes too.
void APlayer::refresh_status() {
    // Engine states other than these four leave no icon.
    SessionEngine* e = engine();
    int icon = -1;
    if (e) {
        switch (e->GetState()) {
            case kEngineReady: icon = kIconReady; break;
            case kEnginePlaying: icon = kIconPlaying; break;
            case kEnginePaused: icon = kIconPaused; break;
            case kEngineInterrupted: icon = kIconInterrupted; break;
            default: break;
        }
    } else {
        set_status_text("");
    }
    // Until the icons are made, no icon is shown whatever the state.
    current_icon_ = icons_made_ ? icon : -1;
    if (status_.handle()) status_.set_icon(0, current_icon_ >= 0 ? &icons_[size_t(current_icon_)] : nullptr);
}

// While playing the speaker and the slider show (the microphone too when allowed) and the
// display has the playing cursor; otherwise they hide and the display has no cursor of its own.
void APlayer::show_play_widgets(bool playing) {
    // Without a dialog only the cursor and the status texts change, and those calls check their
    // own handles.
    if (dialog_) {
        win::show_window(speaker_, playing);
        win::show_window(slider_, playing);
        win::show_window(mic_, playing && mic_allowed_);
    }
    // Not playing, the display gets no cursor of its own, so WM_SETCURSOR falls through to the
    // base handler.
    set_display_cursor(playing ? std::optional<int>(kCursorPlaying) : std::nullopt);
    set_status_text("");
    clear_status_extra();
}

void APlayer::set_display_cursor(std::optional<int> id) { display_cursor_id_ = id; }

// ---- The tick -------------------------------------------------------------------------------

void APlayer::on_tick() {
    // tick_work can return early, but the check below runs on every tick. So the idle widgets come
    // back once, on the tick that playing ends.
    tick_work();
    // A session that closed leaves the widgets of the idle player.
    const bool now_playing = playing();
    if (was_playing_ && !now_playing) show_play_widgets(false);
    was_playing_ = now_playing;
}

void APlayer::tick_work() {
    SessionEngine* e = engine();
    if (!e) {
        // 1. No engine: the display shows grey.
        if (display_) {
            win::DrawScope scope(display_);
            if (scope.valid()) scope.target().fill(win::get_client_rect(display_), from_colorref(kIdleDisplayColor));
        }
        session_->step();
        return;
    }
    // 2. The zoom text goes off when its countdown ends.
    if (zoom_text_countdown_ > 0 && --zoom_text_countdown_ == 0) e->ShowZoomText(0);
    // 3. Every tenth tick: a buffering percentage while interrupted (no session step then).
    if (--status_countdown_ <= 0) {
        // The countdown restarts at 10, so this branch runs every tenth tick.
        status_countdown_ = kStatusRefreshTicks;
        // Returning here also skips both zooms on that tick.
        if (playing() && e->GetState() == kEngineInterrupted) {
            const uint32_t percent = e->GetBufferPos();
            // A value above 100 blanks the text. Otherwise 42, for example, reads
            // "\tBuffering...(42%)", where the leading tab centres it in the status part.
            set_status_text(percent > 100 ? std::string() : trace::format_bounded(64, "\tBuffering...(%u%%)", percent));
            return;
        }
        // When not buffering, part 2 is cleared; the camera name in part 1 stays.
        clear_status_extra();
    }
    // 4. The camera zoom.
    if (camera_zoom_ && session_->zoom_sender()) camera_zoom_state_.tick(*session_->zoom_sender());
    // 5. The digital zoom while the mouse drives it.
    if (digital_zoom_ && zoom_mode_) {
        // A rate of 1 or more zooms in, and a negative rate is passed to ZoomOut as it is; a rate
        // of 0 only reads the magnification.
        if (zoom_rate_ >= 1) e->ZoomIn(zoom_rate_);
        else if (zoom_rate_ < 0) e->ZoomOut(zoom_rate_);
        // m is the magnification times 100: 250 fires 2.5. From 101 to 999, zooming goes on. At
        // 100 or 1000 and above, the rate is zeroed as at a limit. Below 100 nothing is fired. A
        // failed GetZoom falls through to the step.
        int m = 0;
        if (e->GetZoom(&m)) {
            if (m >= 100) fire_zoom_mag(m / 100.0);
            if (m > 100 && m < 1000) {
                session_->step();
                return;
            }
            // At a limit: stop zooming and show the steady cursor again.
            zoom_rate_ = 0;
            // Posting rather than sending lets the cursor change after this tick. With the rate
            // now 0, zoom mode re-enters with the steady cursor.
            if (dialog_) win::post_message(dialog_, EMP_WM_DZOOM_MODE, 1);
        }
    }
    // 6. One step of the session.
    session_->step();
}

// ---- Commands -------------------------------------------------------------------------------

void APlayer::on_command(int id) {
    switch (id) {
        case kIdMic: toggle_mic(); break;
        case kIdSpeaker: toggle_speaker(); break;
        // The click takes focus for the dialog. The page hears of it, with the cursor in the
        // display window, only while the session plays and the engine is in its playing state.
        case kIdDisplay: {
            if (dialog_) win::set_focus(dialog_);
            SessionEngine* e = engine();
            if (playing() && e && e->GetState() == kEnginePlaying) {
                const gfx::Point p = display_cursor();
                events_.fire(kEventDisplayWndClicked, {com::Variant(int32_t(p.x)), com::Variant(int32_t(p.y))});
            }
            break;
        }
        case kIdSnapshot: events_.fire(kEventSnapshotClicked); break;
        // Any engine state other than playing means Play; no engine means nothing happens.
        case kIdPlayPause:
            if (SessionEngine* e = engine()) {
                if (e->GetState() != kEnginePlaying) Play();
                else Pause();
            }
            break;
        case kIdStopCmd: Stop(); break;
        // Resume goes straight to the engine, and only while the session plays and the engine is
        // ready or paused.
        case kIdResume:
            if (SessionEngine* e = engine(); e && playing()) {
                const uint32_t s = e->GetState();
                if (s == kEngineReady || s == kEnginePaused) e->Play();
            }
            break;
        default: break;
    }
}

gfx::Point APlayer::display_cursor() const {
    if (!display_) return {0, 0};
    return win::get_cursor_pos(display_);
}

// Microphone and speaker are never on together: each switches the other off, and the speaker
// comes back when the microphone that silenced it goes off.
void APlayer::toggle_mic() {
    // The current sender is fetched each time; it is null after the availability messages delete
    // it.
    MicSender* sender = session_->mic_sender();
    if (mic_on_) {
        mic_on_ = false;
        // With no sender, switching off still resets the face and flags.
        if (sender) sender->Talk(0);
        mic_face_.set(kBitmapMicOff, ButtonFace::Second::None);
        if (mic_) win::invalidate(mic_);
        // The flag is cleared before the speaker comes back. mic_on_ is already false, so
        // toggle_speaker does not call toggle_mic in turn.
        if (speaker_muted_by_mic_) {
            speaker_muted_by_mic_ = false;
            toggle_speaker();
        }
    } else {
        // mic_on_ becomes true even without a sender; the button face then stays off.
        mic_on_ = true;
        if (sender) {
            sender->Talk(1);
            mic_face_.set(kBitmapMicOn, ButtonFace::Second::None);
            if (mic_) win::invalidate(mic_);
        }
        // The flag is set after toggle_speaker, whose off branch does not touch the microphone, so
        // turning the microphone off later brings the speaker back.
        if (speaker_on_) {
            toggle_speaker();
            speaker_muted_by_mic_ = true;
        }
    }
}

void APlayer::toggle_speaker() {
    // While sound is not allowed, the speaker neither switches nor redraws.
    if (!sound_allowed_) return;
    SessionEngine* e = engine();
    if (speaker_on_) {
        speaker_on_ = false;
        if (e) e->SetMute(1);
        speaker_face_.set(kBitmapSpeakerOff, ButtonFace::Second::None);
    } else {
        // The flag is cleared before toggle_mic. Otherwise its off branch would call
        // toggle_speaker again while this call is already turning the speaker on.
        if (mic_on_) {
            speaker_muted_by_mic_ = false;
            toggle_mic();
        }
        speaker_on_ = true;
        // Switching on unmutes by setting the last stored volume rather than by clearing the mute.
        if (e) e->SetVolume(volume_);
        speaker_face_.set(kBitmapSpeakerOn, ButtonFace::Second::None);
    }
    if (speaker_) win::invalidate(speaker_);
}

// The slider's minimum mutes without forgetting the volume; above it the position is the level.
void APlayer::on_volume_scroll() {
    // Anything above -18 becomes the new volume. At -18 the engine is muted but volume_ is kept:
    // after -5, dragging to -18 mutes, and turning the speaker on later restores -5.
    const int p = widgets::Trackbar(slider_).pos();
    tracef_line("Volume(nPos): %d", p);
    if (p > kVolumeMin) {
        volume_ = p;
        if (speaker_on_) set_volume(p);
    } else if (SessionEngine* e = engine()) {
        e->SetMute(1);
    }
}

// Nothing happens while sound is not allowed or when there is no engine.
void APlayer::set_volume(int position) {
    if (!sound_allowed_) return;
    if (SessionEngine* e = engine()) e->SetVolume(position);
}

// ---- Availability ---------------------------------------------------------------------------

void APlayer::on_permission(int value) {
    // 1 enables the speaker and slider but leaves sound_allowed_ as it is. Any other value
    // disallows sound; 2 also removes the microphone sender and disallows the microphone.
    if (value == 1) {
        if (speaker_) win::enable_window(speaker_, true);
        if (slider_) win::enable_window(slider_, true);
        hide_when_nothing_allowed();
        return;
    }
    tracef_line("Speaker Mute Set");
    sound_allowed_ = false;
    speaker_face_.set(kBitmapSpeakerOff, ButtonFace::Second::Darker);
    if (speaker_) win::enable_window(speaker_, false);
    if (slider_) win::enable_window(slider_, false);
    if (value == 2) {
        session_->delete_mic_sender();
        mic_allowed_ = false;
        tracef_line("record stop");
        mic_face_.set(kBitmapMicOff, ButtonFace::Second::Darker);
    }
    hide_when_nothing_allowed();
}

// 0 disables and greys the microphone button and deletes its sender, but leaves mic_allowed_ as it
// is; any other value enables the button.
void APlayer::on_mic_permission(int value) {
    if (value == 0) {
        tracef_line("Mic Mute Set");
        if (mic_) win::enable_window(mic_, false);
        session_->delete_mic_sender();
        tracef_line("record stop");
        mic_face_.set(kBitmapMicOff, ButtonFace::Second::Darker);
    } else if (mic_) {
        win::enable_window(mic_, true);
    }
    hide_when_nothing_allowed();
}

void APlayer::hide_when_nothing_allowed() {
    tracef_line("Mic And Sp perm : %s, %s", mic_allowed_ ? "Mic Enabled" : "Mic Disable",
                sound_allowed_ ? "Snd Enable" : "Snd Disable");
    // The widgets are hidden only when both sound and the microphone are disallowed.
    if (!mic_allowed_ && !sound_allowed_ && dialog_) {
        win::show_window(mic_, false);
        win::show_window(speaker_, false);
        win::show_window(slider_, false);
    }
}

// ---- Zoom by mouse and wheel ----------------------------------------------------------------

void APlayer::on_zoom_shift() {
    if (!display_) return;
    const gfx::Point cursor = display_cursor();
    // drag_percent turns the cursor's height in the display into a percentage that sets the zoom
    // rate.
    const int p = drag_percent(cursor.y, win::get_client_rect(display_).height());
    if (camera_zoom_ && session_->zoom_sender()) {
        // Camera zoom sets the rate only when its state gives one.
        if (auto rate = camera_zoom_state_.shift(p, limits_.max_speed, limits_.min_speed)) zoom_rate_ = *rate;
        if (dialog_) win::post_message(dialog_, EMP_WM_DZOOM_MODE, 1);
    }
    if (digital_zoom_) {
        // Digital zoom has a dead band: -10 to 10 gives rate 0, while 25 stays 25. When both zooms
        // are on, this rate replaces the camera's.
        zoom_rate_ = (p >= -10 && p <= 10) ? 0 : p;
        if (dialog_) win::post_message(dialog_, EMP_WM_DZOOM_MODE, 1);
    }
}

void APlayer::on_zoom_mode(int enter) {
    // Nothing happens unless some zoom is on. A cursor outside the display's client area, bounds
    // inclusive, also ignores the message, in either direction.
    if (!digital_zoom_ && !camera_zoom_) return;
    if (!display_) return;
    const gfx::Point c = display_cursor();
    const gfx::Rect r = win::get_client_rect(display_);
    if (c.x < 0 || c.y < 0 || c.x > r.width() || c.y > r.height()) return;
    SessionEngine* e = engine();
    if (enter == 1) {
        if (digital_zoom_) {
            if (e) e->ShowZoomText(1);
            zoom_mode_ = true;
        }
        if (zoom_rate_ > 0) {
            set_display_cursor(kCursorZoomIn);
            tracef_line("Set to Dz(Tele)");
        } else if (zoom_rate_ < 0) {
            set_display_cursor(kCursorZoomOut);
            tracef_line("Set to Dz(Wide)");
        } else {
            set_display_cursor(kCursorZoomSteady);
            tracef_line("Set to Dz(Normal)");
        }
        // display_cursor_id_ was set just above, so it holds a value here. Setting the cursor now
        // shows it without waiting for the next WM_SETCURSOR.
        win::set_cursor(make_cursor(*display_cursor_id_));
        fire_mode(1);
        return;
    }
    tracef_line("Set to Normal");
    // Leaving camera zoom zeroes the rate only when its state says so; digital zoom always zeroes
    // it.
    if (camera_zoom_state_.leave()) zoom_rate_ = 0;
    if (digital_zoom_) {
        zoom_rate_ = 0;
        if (e) e->ShowZoomText(0);
    }
    fire_mode(0);
    set_display_cursor(kCursorPlaying);
    zoom_mode_ = false;
}

void APlayer::on_wheel(int delta) {
    SessionEngine* e = engine();
    // Camera zoom, when it has a sender and there is an engine, takes the wheel instead of digital
    // zoom.
    if (camera_zoom_ && session_->zoom_sender() && e) {
        camera_zoom_state_.wheel(delta, limits_.max_speed);
        return;
    }
    if (!digital_zoom_ || !e) return;
    tracef_line("val %d", delta);
    // The wheel delta is divided by 6, so a 120 notch zooms in by 20 and -120 zooms out by -20.
    if (delta > 0) e->ZoomIn(delta / 6);
    else e->ZoomOut(delta / 6);
    int m = 0;
    if (e->GetZoom(&m) && m >= 100) fire_zoom_mag(m / 100.0);
    e->ShowZoomText(1);
    // The zoom text stays up for 20 ticks after the last notch; tick_work counts them down.
    zoom_text_countdown_ = kZoomTextTicks;
}

void APlayer::fire_zoom_mag(double value) { events_.fire(kEventDZoomMagChanged, {com::Variant(value)}); }
void APlayer::fire_mode(int mode) { events_.fire(kEventModeChanged, {com::Variant(int32_t(mode))}); }

// ---- Click-and-center -----------------------------------------------------------------------

// The picture pans toward the click; what it cannot cover, the camera is asked to turn by,
// through the browser into the page's "Message" frame (Real mode only).
void APlayer::on_click_center(int x, int y) {
    tracef_line("Click x: %d, y: %d", x, y);
    SessionEngine* e = engine();
    // Nothing happens while the mode is None, without an engine or without a display. Each engine
    // query below also ends the click when it fails.
    if (click_mode_ == ClickMode::None || !e || !display_) return;
    int cx = 0, cy = 0, m = 0, W = 0, H = 0;
    if (!e->GetZoomCenter(&cx, &cy)) return;
    tracef_line("center(percent) x: %d y :%d", cx, cy);
    if (!e->GetZoom(&m)) return;
    const gfx::Rect r = win::get_client_rect(display_);
    tracef_line("disp width: %d height: %d", r.width(), r.height());
    if (!e->GetVideoSize(&W, &H)) return;
    // click_center turns the click, the display and video sizes, and the current centre and zoom
    // into a new centre, plus whether the click reached beyond the picture's edge.
    const std::optional<ClickCenter> c = click_center(x, y, r.width(), r.height(), cx, cy, m, W, H);
    if (!c) return;
    tracef_line("change center x: %d y :%d", c->center_x, c->center_y);
    e->SetZoomCenter(c->center_x, c->center_y);
    // The camera request needs all of these: a click beyond the edge, Real mode, a browser and a
    // control target.
    if (!c->beyond_edge || click_mode_ != ClickMode::Real || !browser_ || control_target_.empty()) return;
    // The camera's base address comes from the session's connection list and its last-used index;
    // an empty result sends nothing.
    const std::string base = camera_base_url(session_->connections(), session_->m_connLast);
    if (base.empty()) return;
    const std::string url = click_center_url(base, control_target_, W, H, *c, language_);
    // The request opens in the page's frame named "Message".
    const com::Variant frame(com::Bstr(u"Message"));
    browser_->Navigate(com::to_wide(url), nullptr, &frame, nullptr, nullptr);
}

// ---- Drawing --------------------------------------------------------------------------------

// A bitmap button over the dialog's colour: the second image while neither pressed nor under
// the mouse, pressed one pixel down and right.
void APlayer::draw_button(const widgets::DrawItem& item) {
    if (!item.painter) return;
    // kIdMic draws the microphone face; any other id draws the speaker's.
    const ButtonFace& face = item.ctl_id == kIdMic ? mic_face_ : speaker_face_;
    gfx::Painter& p = *item.painter;
    p.fill_rect(item.rect, from_colorref(kDialogColor));
    const bool pressed = item.item_state & widgets::ODS_SELECTED;
    const bool hot = item.item_state & widgets::ODS_HOTLIGHT;
    const Picture& pic = (face.has_second && !pressed && !hot) ? face.second : face.image;
    if (pic.empty()) return;
    // The image is centred and moves one pixel down and right while pressed. For example, a
    // 26-wide rectangle and a 16-wide image put it at left+5, or left+6 while pressed.
    const int x = item.rect.left + (item.rect.width() - pic.width) / 2 + (pressed ? 1 : 0);
    const int y = item.rect.top + (item.rect.height() - pic.height) / 2 + (pressed ? 1 : 0);
    // to_argb is given kButtonTransparent as the colour to leave out, so the dialog's fill shows
    // through.
    const std::vector<uint32_t> argb = to_argb(pic, kButtonTransparent);
    p.draw_argb({x, y}, {pic.width, pic.height}, argb);
}

// The slider in the player's colours: a dark channel and a gold thumb framed in navy.
win::LResult APlayer::draw_slider(widgets::CustomDraw& cd) {
    // In trackbar custom draw, prepaint asks for per-item notifications. At item prepaint, the
    // channel and thumb are painted here and their default drawing is skipped; every other part
    // draws as usual.
    if (cd.draw_stage == widgets::CDDS_PREPAINT) return widgets::CDRF_NOTIFYITEMDRAW;
    if (cd.draw_stage != widgets::CDDS_ITEMPREPAINT || !cd.painter) return widgets::CDRF_DODEFAULT;
    gfx::Painter& p = *cd.painter;
    if (cd.item_spec == widgets::TBCD_CHANNEL) {
        // The channel is filled with kSliderColors[2] and framed in kSliderColors[0], the same
        // frame the thumb gets.
        p.fill_rect(cd.rect, from_colorref(kSliderColors[2]));
        p.frame_rect(cd.rect, from_colorref(kSliderColors[0]));
        return widgets::CDRF_SKIPDEFAULT;
    }
    if (cd.item_spec == widgets::TBCD_THUMB) {
        p.fill_rect(cd.rect, from_colorref(kSliderColors[1]));
        p.frame_rect(cd.rect, from_colorref(kSliderColors[0]));
        return widgets::CDRF_SKIPDEFAULT;
    }
    return widgets::CDRF_DODEFAULT;
}

}  // namespace cam::player
