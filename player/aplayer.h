/*
 * Declares the player control: one COM object that combines automation dispatch, class info, an
 * event connection point, property-bag persistence and object safety with the OLE command-target,
 * embedding and in-place interfaces. The same object is also the SessionView that its
 * SessionManager calls back into to change status text, play widgets and the display fit. Script
 * calls arrive through the IAPlayer accessors, which only store values in the page-settable
 * fields. Host calls arrive through the IOleObject and IOleInPlaceObject overrides. The private
 * dialog handlers then react to widget messages and timer ticks by updating the window-state
 * fields and driving the session, its engine and the camera-zoom state machine.
 */
#pragma once
// The player control's class, shared by its two halves: player_ctrl.cpp (what the page sees:
// IAPlayer, persistence, events, activation, construction and destruction) and player_window.cpp
// (the control dialog: widgets, layout, the 100 ms tick, zoom and click-and-center).
// Everything runs on the control's window thread.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/com.h"
#include "platform/widgets/widgets.h"
#include "player/display_input.h"
#include "player/player_ctrl.h"
#include "player/resources.h"
#include "player/session_manager.h"

namespace cam::player {

// Both enumerations give explicit integer values, so any code that stores or compares them as
// plain numbers depends on these values staying unchanged.
enum class DisplayMode { Normal = 0, Enlarge = 1 };
enum class ClickMode { Real = 0, Emulate = 1, None = 2 };

// A bitmap button's faces: the bitmap, and the second image shown while it is neither pressed
// nor under the mouse.
struct ButtonFace {
    enum class Second { None, Darker, Grey };
    Picture image;
    Picture second;
    bool has_second = false;
    void set(int bitmap_id, Second kind);
};

class APlayer final
    : public com::Object<APlayer, com::DispatchImpl<APlayer>, com::ProvideClassInfoImpl<APlayer>,
                         com::ConnectionPointContainerImpl<APlayer>, com::PersistPropertyBagImpl<APlayer>,
                         com::ObjectSafetyImpl<APlayer>, com::IOleCommandTarget, com::IOleObject,
                         com::IOleInPlaceObject>,
      public SessionView {
public:
    APlayer();
    ~APlayer() override;

    // ---- Declarations ----
    static const com::DispatchTable<APlayer>& dispatch_table();
    static const com::TypeDesc& dispatch_type() { return player_dispatch_type(); }
    static const com::TypeDesc& class_type() { return player_class_type(); }
    static const com::PropertyMap& property_map();
    static const com::Guid& class_id() { return kAPlayerClsid; }
    // The array size of 1 is the container's whole list of connection points, so events_ is the
    // only event source clients can find; a second event interface needs a larger array.
    std::array<com::ConnectionPoint*, 1> connection_points() { return {&events_}; }
    // Only kIAPlayerIid is answered here, and it gets the IDispatch base pointer, so IAPlayer
    // calls run through the same dispatch table as IDispatch; every other iid gets nullptr from
    // this hook.
    void* query_extra(const com::Guid& iid) {
        return iid == kIAPlayerIid ? static_cast<com::IDispatch*>(this) : nullptr;
    }
    com::IDispatch* property_dispatch() { return this; }
    // Returns a mutable reference, so the caller changes extent_ in place rather than working on a
    // copy.
    gfx::Size& himetric_extent() { return extent_; }

    // ---- IAPlayer ----
    com::HRESULT get_URL(com::Bstr* out);
    com::HRESULT put_URL(const com::Bstr& v);
    com::HRESULT put_CameraUrl(const com::Bstr& v);
    com::HRESULT SetUrl(const com::Bstr& url);
    com::HRESULT SetCameraName(const com::Bstr& name);
    com::HRESULT Play();
    com::HRESULT Pause();
    com::HRESULT Stop();
    com::HRESULT SetHttpUrl(const com::Bstr& url);
    com::HRESULT get_DisplayMode(com::Bstr* out);
    com::HRESULT put_DisplayMode(const com::Bstr& v);
    com::HRESULT get_ConnectionMode(com::Bstr* out);
    com::HRESULT put_ConnectionMode(const com::Bstr& v);
    com::HRESULT SetMulticastUrl(const com::Bstr& url);
    com::HRESULT get_Mic(com::Bstr* out);
    com::HRESULT put_Mic(const com::Bstr& v);
    com::HRESULT get_DigitalZoom(com::Bstr* out);
    com::HRESULT put_DigitalZoom(const com::Bstr& v);
    com::HRESULT get_ControlTarget(com::Bstr* out);
    com::HRESULT put_ControlTarget(const com::Bstr& v);
    com::HRESULT get_Language(com::Bstr* out);
    com::HRESULT put_Language(const com::Bstr& v);
    com::HRESULT get_ClickAndCenter(com::Bstr* out);
    com::HRESULT put_ClickAndCenter(const com::Bstr& v);
    com::HRESULT get_ControlZoom(com::Bstr* out);
    com::HRESULT put_ControlZoom(const com::Bstr& v);
    // These limit accessors read and write limits_ with no range or ordering check; the comma
    // expression stores the value and then yields S_OK. For example, put_minMag(5000) leaves
    // min_mag above the default max_mag of 4200.
    com::HRESULT get_minMag(int16_t* out) { return *out = limits_.min_mag, com::S_OK; }
    com::HRESULT put_minMag(int16_t v) { return limits_.min_mag = v, com::S_OK; }
    com::HRESULT get_maxMag(int16_t* out) { return *out = limits_.max_mag, com::S_OK; }
    com::HRESULT put_maxMag(int16_t v) { return limits_.max_mag = v, com::S_OK; }
    com::HRESULT get_minSpeed(int16_t* out) { return *out = limits_.min_speed, com::S_OK; }
    com::HRESULT put_minSpeed(int16_t v) { return limits_.min_speed = v, com::S_OK; }
    com::HRESULT get_maxSpeed(int16_t* out) { return *out = limits_.max_speed, com::S_OK; }
    com::HRESULT put_maxSpeed(int16_t v) { return limits_.max_speed = v, com::S_OK; }
    com::HRESULT get_TwoWay(com::Bstr* out);
    com::HRESULT put_TwoWay(const com::Bstr& v);

    // ---- IOleCommandTarget ----
    com::HRESULT QueryStatus(const com::Guid*, std::span<com::OleCmd>) override { return com::S_OK; }
    com::HRESULT Exec(const com::Guid*, uint32_t id, uint32_t, const com::Variant*, com::Variant*) override;

    // ---- IOleObject ----
    com::HRESULT SetClientSite(com::IOleClientSite* site) override;
    com::HRESULT GetClientSite(com::ComPtr<com::IOleClientSite>* out) override;
    com::HRESULT SetExtent(uint32_t aspect, const gfx::Size& himetric) override;
    com::HRESULT GetExtent(uint32_t aspect, gfx::Size* himetric) override;
    com::HRESULT DoVerb(int32_t verb, com::IOleClientSite* site, com::WindowHandle parent,
                        const gfx::Rect& position) override;
    com::HRESULT Close(uint32_t) override;
    com::HRESULT GetMiscStatus(uint32_t aspect, uint32_t* status) override;

    // ---- IOleInPlaceObject ----
    com::HRESULT GetWindow(com::WindowHandle* out) override;
    com::HRESULT InPlaceDeactivate() override;
    com::HRESULT SetObjectRects(const gfx::Rect& position, const gfx::Rect&) override;

    // ---- SessionView ----
    SessionSettings settings() const override;
    void set_status_text(const std::string& text) override;
    void refresh_status() override;
    void show_play_widgets(bool playing) override;
    void fit_display() override;
    void clear_status_extra() override;

private:
    // ---- The control dialog (player_window.cpp) ----
    std::optional<win::LResult> on_dialog(win::Handle dialog, uint32_t msg, win::WParam wp, win::LParam lp);
    win::LResult on_display(win::Handle window, uint32_t msg, win::WParam wp, win::LParam lp);
    void init_dialog(win::Handle dialog);
    void create_widgets();
    void on_size(int w, int h);
    void fit_display_window(int w, int h);
    void divide_status_bar(int w);
    void on_tick();
    void tick_work();
    void on_command(int id);
    void on_resize_video(int w, int h);
    void on_permission(int value);
    void on_mic_permission(int value);
    void hide_when_nothing_allowed();
    void on_volume_scroll();
    void set_volume(int position);
    void toggle_mic();
    void toggle_speaker();
    void on_wheel(int delta);
    void on_zoom_shift();
    void on_zoom_mode(int enter);
    void on_click_center(int x, int y);
    void draw_button(const widgets::DrawItem& item);
    win::LResult draw_slider(widgets::CustomDraw& cd);
    void set_display_cursor(std::optional<int> id);
    void fire_zoom_mag(double value);
    void fire_mode(int mode);
    gfx::Point display_cursor() const;
    // Checks session_ before dereferencing it, so this gives false rather than faulting when there
    // is no session manager.
    bool playing() const { return session_ && session_->play_state() == kPlayPlaying; }
    // Yields nullptr when there is no session manager, and it passes on whatever current_engine()
    // returns; callers must handle a null engine either way.
    SessionEngine* engine() const { return session_ ? session_->current_engine() : nullptr; }
    void destroy_dialog();

    // The single connection point listed by connection_points().
    com::ConnectionPoint events_;
    // The storage behind himetric_extent().
    gfx::Size extent_;

    // Page-settable values.
    DisplayMode display_mode_ = DisplayMode::Normal;
    int connection_mode_ = kConnectionAuto;
    bool mic_allowed_ = false;
    bool digital_zoom_ = false;
    std::string control_target_;
    int32_t language_ = 0;
    // Starts at None, so the click mode does nothing until the page sets ClickAndCenter.
    ClickMode click_mode_ = ClickMode::None;
    bool camera_zoom_ = false;
    struct {
        // Defaults are a magnification range of 100 to 4200 and a speed range of 5 to 362. With
        // these speeds, camera_zoom_speed(30, 362, 5) gives trunc(362 * 30 * 0.02) = trunc(217.2)
        // = 217.
        int16_t min_mag = 100, max_mag = 4200, min_speed = 5, max_speed = 362;
    } limits_;
    std::string camera_name_ = "Network Camera";

    // Window state.
    bool speaker_on_ = true;
    bool sound_allowed_ = true;
    bool mic_on_ = false;
    bool speaker_muted_by_mic_ = false;
    int volume_ = kVolumeDefault;
    bool zoom_mode_ = false;
    int zoom_rate_ = 0;
    CameraZoom camera_zoom_state_;
    int status_countdown_ = 10;
    int zoom_text_countdown_ = 8;
    bool dragging_ = false;
    bool timer_running_ = false;
    bool was_playing_ = false;
    // nullopt means no display cursor id has been chosen; set_display_cursor takes the same
    // optional.
    std::optional<int> display_cursor_id_;

    // The session manager (exists from construction).
    std::unique_ptr<SessionManager> session_;

    // Drawing.
    widgets::FontRef status_font_;
    std::array<widgets::Icon, 4> icons_;
    bool icons_made_ = false;
    // -1 is outside icons_' index range 0 to 3 and marks that no icon has been selected yet.
    int current_icon_ = -1;
    ButtonFace mic_face_, speaker_face_;

    // Site, window and widgets.
    com::ComPtr<com::IOleClientSite> site_;
    com::ComPtr<com::IOleInPlaceSite> in_place_site_;
    com::ComPtr<com::IWebBrowser2> browser_;
    // Starts as a 300 by 450 rectangle at the origin.
    gfx::Rect position_ = gfx::Rect::from_xywh(0, 0, 300, 450);
    // Handles of 0 mean the dialog or that widget has not been created.
    win::Handle dialog_ = 0;
    win::Handle display_ = 0;
    win::Handle speaker_ = 0;
    win::Handle mic_ = 0;
    win::Handle slider_ = 0;
    widgets::StatusBar status_;
    int top_height_ = 0;
    win::Handler display_base_;
};

}  // namespace cam::player
