#pragma once
// Controls drawn by us on top of the windowing layer: push, default, owner-drawn, check-box and
// radio buttons, static texts, list boxes, drop-down lists, trackbars, status bars and a one-line
// edit field; dialogs laid out in dialog units, message boxes and the file-open dialog.
//
// Controls are windows driven by messages with the desktop's ids and values (BM_*, CB_*, LB_*,
// TBM_*, SB_*). They tell their parent what happened with messages sent on the owner thread:
// WM_COMMAND with make_wparam(id, code) and the control's handle (BN_CLICKED, CBN_SELCHANGE ...),
// WM_HSCROLL with make_wparam(TB_ code, position) from a trackbar, WM_DRAWITEM for owner-drawn
// buttons and WM_NOTIFY with NM_CUSTOMDRAW for a trackbar's custom drawing. Texts are UTF-8.
//
// Every control belongs to the thread that created it and lives until its window is destroyed
// (with its parent at the latest). The small classes below (Button, ComboBox, Trackbar ...) are
// views over a handle that send those messages; they may be used from any thread (send_message
// waits for the owner thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/bitmap.h"
#include "platform/gfx/font.h"
#include "platform/gfx/geometry.h"
#include "platform/gfx/painter.h"
#include "platform/window/window.h"

namespace cam::widgets {

using win::Handle;
using win::LParam;
using win::LResult;
using win::WParam;

// ---- Window styles (the desktop's bits) ---------------------------------------------------------
inline constexpr uint32_t WS_POPUP = 0x80000000, WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000,
                          WS_DISABLED = 0x08000000, WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000,
                          WS_SYSMENU = 0x00080000, WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000;
inline constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200, WS_EX_CONTROLPARENT = 0x00010000,
                          WS_EX_STATICEDGE = 0x00020000;
inline constexpr uint32_t DS_SETFONT = 0x40, DS_MODALFRAME = 0x80, DS_CONTROL = 0x400, DS_CENTER = 0x800;

// Buttons.
inline constexpr uint32_t BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2, BS_AUTOCHECKBOX = 0x3,
                          BS_RADIOBUTTON = 0x4, BS_AUTORADIOBUTTON = 0x9, BS_OWNERDRAW = 0xB, BS_TYPEMASK = 0xF;
// Static texts. An ellipsis style keeps the text on one line.
inline constexpr uint32_t SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_TYPEMASK = 0x1F, SS_NOPREFIX = 0x80,
                          SS_NOTIFY = 0x100, SS_CENTERIMAGE = 0x200, SS_SUNKEN = 0x1000, SS_ENDELLIPSIS = 0x4000,
                          SS_PATHELLIPSIS = 0x8000, SS_ELLIPSISMASK = 0xC000;
// Drop-down list (the only kind of combo box here) and list box.
inline constexpr uint32_t CBS_DROPDOWNLIST = 0x3, CBS_SORT = 0x100, CBS_HASSTRINGS = 0x200;
inline constexpr uint32_t LBS_NOTIFY = 0x1, LBS_SORT = 0x2, LBS_HASSTRINGS = 0x40;
// Trackbar (horizontal only).
inline constexpr uint32_t TBS_AUTOTICKS = 0x1, TBS_HORZ = 0x0, TBS_BOTTOM = 0x0, TBS_TOP = 0x4, TBS_BOTH = 0x8,
                          TBS_NOTICKS = 0x10, TBS_ENABLESELRANGE = 0x20, TBS_FIXEDLENGTH = 0x40, TBS_NOTHUMB = 0x80;
// Edit field. ES_PASSWORD shows a '*' for each character (the window text keeps what was typed).
inline constexpr uint32_t ES_PASSWORD = 0x20, ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800;

// ---- Messages -----------------------------------------------------------------------------------
using FontRef = std::shared_ptr<const gfx::Font>;

inline constexpr uint32_t WM_NEXTDLGCTL = 0x0028;    // wparam: 0 next, 1 previous tab stop
inline constexpr uint32_t WM_SETFONT = 0x0030;       // wparam: const FontRef*; lparam: 1 to redraw
inline constexpr uint32_t WM_GETFONT = 0x0031;       // wparam: FontRef* filled in; returns 1 when set
inline constexpr uint32_t WM_GETDLGCODE = 0x0087;    // returns DLGC_ bits
inline constexpr uint32_t WM_CTLCOLOREDIT = 0x0133;  // wparam: ControlColors* to adjust; lparam: control
inline constexpr uint32_t WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr uint32_t WM_CTLCOLORBTN = 0x0135;
inline constexpr uint32_t WM_CTLCOLORDLG = 0x0136;
inline constexpr uint32_t WM_CTLCOLORSTATIC = 0x0138;  // statics, check boxes, radios, trackbars

inline constexpr LResult DLGC_WANTARROWS = 0x1, DLGC_WANTTAB = 0x2, DLGC_WANTALLKEYS = 0x4, DLGC_HASSETSEL = 0x8,
                         DLGC_DEFPUSHBUTTON = 0x10, DLGC_UNDEFPUSHBUTTON = 0x20, DLGC_RADIOBUTTON = 0x40,
                         DLGC_WANTCHARS = 0x80, DLGC_STATIC = 0x100, DLGC_BUTTON = 0x2000;

// Dialog.
inline constexpr uint32_t DM_GETDEFID = win::WM_USER + 0;  // returns make_wparam(id, DC_HASDEFID)
inline constexpr uint32_t DM_SETDEFID = win::WM_USER + 1;  // wparam: id
inline constexpr int DC_HASDEFID = 0x534B;
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

// Buttons.
inline constexpr uint32_t BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_GETSTATE = 0x00F2, BM_SETSTATE = 0x00F3,
                          BM_SETSTYLE = 0x00F4, BM_CLICK = 0x00F5;
inline constexpr int BST_UNCHECKED = 0x0, BST_CHECKED = 0x1, BST_PUSHED = 0x4, BST_FOCUS = 0x8, BST_HOT = 0x200;
inline constexpr int BN_CLICKED = 0;
inline constexpr int STN_CLICKED = 0, STN_DBLCLK = 1;

// Drop-down list. Texts go in as const char* (lparam) and come out into a char buffer of
// CB_GETLBTEXTLEN + 1 bytes.
inline constexpr uint32_t CB_ADDSTRING = 0x0143, CB_DELETESTRING = 0x0144, CB_GETCOUNT = 0x0146,
                          CB_GETCURSEL = 0x0147, CB_GETLBTEXT = 0x0148, CB_GETLBTEXTLEN = 0x0149,
                          CB_INSERTSTRING = 0x014A, CB_RESETCONTENT = 0x014B, CB_SETCURSEL = 0x014E,
                          CB_SHOWDROPDOWN = 0x014F, CB_GETITEMDATA = 0x0150, CB_SETITEMDATA = 0x0151,
                          CB_GETDROPPEDCONTROLRECT = 0x0152, CB_SETITEMHEIGHT = 0x0153, CB_GETITEMHEIGHT = 0x0154,
                          CB_GETDROPPEDSTATE = 0x0157, CB_FINDSTRINGEXACT = 0x0158, CB_GETDROPPEDWIDTH = 0x015F,
                          CB_SETDROPPEDWIDTH = 0x0160;
inline constexpr LResult CB_ERR = -1;
inline constexpr int CBN_SELCHANGE = 1, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8,
                     CBN_SELENDOK = 9, CBN_SELENDCANCEL = 10;

// List box.
inline constexpr uint32_t LB_ADDSTRING = 0x0180, LB_INSERTSTRING = 0x0181, LB_DELETESTRING = 0x0182,
                          LB_RESETCONTENT = 0x0184, LB_SETCURSEL = 0x0186, LB_GETCURSEL = 0x0188,
                          LB_GETTEXT = 0x0189, LB_GETTEXTLEN = 0x018A, LB_GETCOUNT = 0x018B,
                          LB_GETTOPINDEX = 0x018E, LB_FINDSTRINGEXACT = 0x01A2, LB_SETTOPINDEX = 0x0197,
                          LB_GETITEMDATA = 0x0199, LB_SETITEMDATA = 0x019A, LB_GETITEMHEIGHT = 0x01A1;
inline constexpr LResult LB_ERR = -1;
inline constexpr int LBN_SELCHANGE = 1, LBN_DBLCLK = 2;

// Trackbar. Positions, ranges and sizes are signed; TBM_SETRANGE packs make_lparam(min, max).
inline constexpr uint32_t TBM_GETPOS = win::WM_USER, TBM_GETRANGEMIN = win::WM_USER + 1,
                          TBM_GETRANGEMAX = win::WM_USER + 2, TBM_SETPOS = win::WM_USER + 5,  // wparam: redraw
                          TBM_SETRANGE = win::WM_USER + 6, TBM_SETRANGEMIN = win::WM_USER + 7,
                          TBM_SETRANGEMAX = win::WM_USER + 8, TBM_SETSEL = win::WM_USER + 10,
                          TBM_SETSELSTART = win::WM_USER + 11, TBM_SETSELEND = win::WM_USER + 12,
                          TBM_GETSELSTART = win::WM_USER + 17, TBM_GETSELEND = win::WM_USER + 18,
                          TBM_SETTICFREQ = win::WM_USER + 20, TBM_SETPAGESIZE = win::WM_USER + 21,
                          TBM_GETPAGESIZE = win::WM_USER + 22, TBM_SETLINESIZE = win::WM_USER + 23,
                          TBM_GETLINESIZE = win::WM_USER + 24,
                          TBM_GETTHUMBRECT = win::WM_USER + 25,    // lparam: gfx::Rect*
                          TBM_GETCHANNELRECT = win::WM_USER + 26,  // lparam: gfx::Rect*
                          TBM_SETTHUMBLENGTH = win::WM_USER + 27, TBM_GETTHUMBLENGTH = win::WM_USER + 28;
// WM_HSCROLL codes (low word of wparam; the high word carries the position for the thumb codes).
inline constexpr int TB_LINEUP = 0, TB_LINEDOWN = 1, TB_PAGEUP = 2, TB_PAGEDOWN = 3, TB_THUMBPOSITION = 4,
                     TB_THUMBTRACK = 5, TB_TOP = 6, TB_BOTTOM = 7, TB_ENDTRACK = 8;

// Status bar. Right edges of the parts in pixels, -1 for "to the right end".
inline constexpr uint32_t SB_SETTEXT = win::WM_USER + 1,        // wparam: part | SBT_ flags; lparam: const char*
                          SB_GETTEXT = win::WM_USER + 2,        // lparam: char buffer (SB_GETTEXTLENGTH + 1)
                          SB_GETTEXTLENGTH = win::WM_USER + 3,  // returns make_wparam(length, SBT_ flags)
                          SB_SETPARTS = win::WM_USER + 4,       // wparam: count (1..256); lparam: const int*
                          SB_GETPARTS = win::WM_USER + 6,       // wparam: room; lparam: int* or 0; returns count
                          SB_SETMINHEIGHT = win::WM_USER + 8,   // wparam: pixels
                          SB_GETRECT = win::WM_USER + 10,       // wparam: part; lparam: gfx::Rect*
                          SB_SETICON = win::WM_USER + 15,       // wparam: part; lparam: const Icon* (copied) or 0
                          SB_SETBKCOLOR = 0x2001;               // lparam: gfx::Color (0x00RRGGBB)
inline constexpr int SBT_NOBORDERS = 0x100, SBT_POPOUT = 0x200;

// Edit field. EM_LIMITTEXT: wparam bytes the user may type in (0: the default, 30000); text set
// with WM_SETTEXT is not cut. EM_GETLIMITTEXT returns the limit.
inline constexpr uint32_t EM_SETSEL = 0x00B1, EM_LIMITTEXT = 0x00C5, EM_GETLIMITTEXT = 0x00D5;
inline constexpr int EN_CHANGE = 0x0300;

// ---- Owner drawing, custom drawing, colours -----------------------------------------------------
inline constexpr uint32_t ODT_BUTTON = 4;
inline constexpr uint32_t ODA_DRAWENTIRE = 0x1, ODA_SELECT = 0x2, ODA_FOCUS = 0x4;
inline constexpr uint32_t ODS_SELECTED = 0x1, ODS_GRAYED = 0x2, ODS_DISABLED = 0x4, ODS_CHECKED = 0x8,
                          ODS_FOCUS = 0x10, ODS_DEFAULT = 0x20, ODS_HOTLIGHT = 0x40;

// WM_DRAWITEM (wparam: control id; lparam: DrawItem*): the owner draws the item with the painter,
// which works in the control's coordinates and is clipped to the part being painted. The handler
// must not open a DrawScope on the same top-level window. Return 1 when drawn.
struct DrawItem {
    uint32_t ctl_type = ODT_BUTTON;
    int ctl_id = 0;
    int item_id = 0;
    uint32_t item_action = ODA_DRAWENTIRE;
    uint32_t item_state = 0;  // ODS_ bits
    Handle item = 0;          // the control
    gfx::Painter* painter = nullptr;
    gfx::Rect rect;           // the whole control, in its coordinates
    uintptr_t item_data = 0;
};

// WM_NOTIFY (wparam: control id; lparam: NotifyHeader* at the start of a larger structure).
struct NotifyHeader {
    Handle from = 0;
    int id = 0;
    int code = 0;
};
inline constexpr int NM_CUSTOMDRAW = -12;
inline constexpr uint32_t CDDS_PREPAINT = 0x1, CDDS_POSTPAINT = 0x2, CDDS_ITEM = 0x10000,
                          CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT, CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
inline constexpr LResult CDRF_DODEFAULT = 0x0, CDRF_SKIPDEFAULT = 0x4, CDRF_NOTIFYPOSTPAINT = 0x10,
                         CDRF_NOTIFYITEMDRAW = 0x20;
inline constexpr uintptr_t TBCD_TICS = 1, TBCD_THUMB = 2, TBCD_CHANNEL = 3;
inline constexpr uint32_t CDIS_SELECTED = 0x1, CDIS_DISABLED = 0x4, CDIS_FOCUS = 0x10, CDIS_HOT = 0x40;

// NM_CUSTOMDRAW: CDDS_PREPAINT for the whole control (return CDRF_NOTIFYITEMDRAW to be asked per
// part, CDRF_SKIPDEFAULT to draw everything yourself), then CDDS_ITEMPREPAINT per part (item_spec
// TBCD_TICS, TBCD_CHANNEL, TBCD_THUMB; CDRF_SKIPDEFAULT leaves that part to you), and
// CDDS_ITEMPOSTPAINT / CDDS_POSTPAINT when CDRF_NOTIFYPOSTPAINT asked for them.
struct CustomDraw {
    NotifyHeader hdr;
    uint32_t draw_stage = 0;
    gfx::Painter* painter = nullptr;  // control coordinates
    gfx::Rect rect;                   // the part (the whole control for the control's stages)
    uintptr_t item_spec = 0;
    uint32_t item_state = 0;          // CDIS_ bits
};

// WM_CTLCOLOR* (wparam: ControlColors* holding the control's defaults; lparam: the control). The
// parent changes what it wants and returns 1. Dialogs answer with their own background.
struct ControlColors {
    gfx::Color text = 0;
    gfx::Color background = 0;
};

// The colours the controls use by default.
inline constexpr gfx::Color kFaceColor = gfx::rgb(240, 240, 240);
inline constexpr gfx::Color kTextColor = gfx::rgb(0, 0, 0);
inline constexpr gfx::Color kGrayTextColor = gfx::rgb(109, 109, 109);
inline constexpr gfx::Color kWindowColor = gfx::rgb(255, 255, 255);
inline constexpr gfx::Color kHighlightColor = gfx::rgb(0, 120, 215);
inline constexpr gfx::Color kHighlightTextColor = gfx::rgb(255, 255, 255);
// The edges of the classic look: lit (top, left) and shadowed (bottom, right) sides.
inline constexpr gfx::Color kLightColor = gfx::rgb(227, 227, 227);
inline constexpr gfx::Color kHiliteColor = gfx::rgb(255, 255, 255);
inline constexpr gfx::Color kShadowColor = gfx::rgb(160, 160, 160);
inline constexpr gfx::Color kDarkShadowColor = gfx::rgb(105, 105, 105);

// A COLORREF (red in the low byte) as a gfx::Color.
constexpr gfx::Color from_colorref(uint32_t colorref) {
    return gfx::rgb(uint8_t(colorref), uint8_t(colorref >> 8), uint8_t(colorref >> 16));
}

// A small picture for status-bar parts and message boxes: 0xAARRGGBB, rows top-down.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
    bool empty() const { return width <= 0 || height <= 0 || argb.size() != size_t(width) * size_t(height); }
};
// Part of a bitmap as an icon; pixels of the transparent colour get alpha 0.
Icon make_icon(const gfx::Bitmap& bitmap, const gfx::Rect& src, std::optional<gfx::Color> transparent);

// ---- Creating controls --------------------------------------------------------------------------
// Class names, compared without regard to case.
inline constexpr std::string_view kButtonClass = "Button", kStaticClass = "Static", kComboBoxClass = "ComboBox",
                                  kListBoxClass = "ListBox", kEditClass = "Edit",
                                  kTrackbarClass = "msctls_trackbar32", kStatusBarClass = "msctls_statusbar32";

struct ControlSpec {
    std::string class_name;
    Handle parent = 0;
    gfx::Rect rect;     // in the parent; a drop-down list's height includes its dropped list
    std::string text;
    int id = 0;
    uint32_t style = WS_CHILD | WS_VISIBLE;  // WS_VISIBLE and WS_DISABLED give the initial state
    uint32_t ex_style = 0;
    FontRef font;       // none: the default font
};

// Creates the control on the calling thread (the parent's). 0 for an unknown class or parent.
Handle create_control(const ControlSpec& spec);
// The same with the default font; style is used as given (add WS_CHILD | WS_VISIBLE).
Handle create_control(std::string_view class_name, Handle parent, const gfx::Rect& rect, int id, uint32_t style,
                      std::string text = {});
// Styles of a control made here (0 for other windows).
uint32_t get_window_style(Handle control);
uint32_t get_window_ex_style(Handle control);
std::string get_class_name(Handle control);

// The font of the controls' default look: "MS Shell Dlg" 8 point (11 pixels), as the fonts layer
// finds it.
FontRef default_gui_font();
// Sends WM_SETFONT / WM_GETFONT.
void set_window_font(Handle window, const FontRef& font, bool redraw = true);
FontRef get_window_font(Handle window);

// ---- Views over a control's handle --------------------------------------------------------------
class Button {
public:
    explicit Button(Handle h = 0) : h_(h) {}
    static Button create(Handle parent, const gfx::Rect& rect, std::string text, int id,
                         uint32_t style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON);
    Handle handle() const { return h_; }
    int check() const { return int(win::send_message(h_, BM_GETCHECK)); }
    void set_check(int state) const { win::send_message(h_, BM_SETCHECK, WParam(state)); }
    int state() const { return int(win::send_message(h_, BM_GETSTATE)); }
    // Shows the button pushed or not, as while the mouse holds it (no notification).
    void set_pushed(bool pushed) const { win::send_message(h_, BM_SETSTATE, pushed ? 1 : 0); }
    void click() const { win::send_message(h_, BM_CLICK); }

private:
    Handle h_;
};

// The item messages of a list: CB_* for drop-down lists, LB_* for list boxes.
struct ItemMessages {
    uint32_t add, insert, remove, reset, count, get_sel, set_sel, text_len, text, get_data, set_data, find_exact,
        item_height;
};
inline constexpr ItemMessages kComboMessages{CB_ADDSTRING,    CB_INSERTSTRING, CB_DELETESTRING,   CB_RESETCONTENT,
                                             CB_GETCOUNT,     CB_GETCURSEL,    CB_SETCURSEL,      CB_GETLBTEXTLEN,
                                             CB_GETLBTEXT,    CB_GETITEMDATA,  CB_SETITEMDATA,    CB_FINDSTRINGEXACT,
                                             CB_GETITEMHEIGHT};
inline constexpr ItemMessages kListMessages{LB_ADDSTRING,   LB_INSERTSTRING, LB_DELETESTRING,   LB_RESETCONTENT,
                                            LB_GETCOUNT,    LB_GETCURSEL,    LB_SETCURSEL,      LB_GETTEXTLEN,
                                            LB_GETTEXT,     LB_GETITEMDATA,  LB_SETITEMDATA,    LB_FINDSTRINGEXACT,
                                            LB_GETITEMHEIGHT};

// What drop-down lists and list boxes share: their items and the selection.
class ItemList {
public:
    Handle handle() const { return h_; }
    int add_string(const std::string& s) const { return send(m_.add, 0, LParam(s.c_str())); }
    int insert_string(int index, const std::string& s) const { return send(m_.insert, WParam(index), LParam(s.c_str())); }
    int delete_string(int index) const { return send(m_.remove, WParam(index)); }
    void reset_content() const { send(m_.reset); }
    int count() const { return send(m_.count); }
    int cur_sel() const { return send(m_.get_sel); }
    int set_cur_sel(int index) const { return send(m_.set_sel, WParam(index)); }
    std::string text(int index) const;
    uintptr_t item_data(int index) const { return uintptr_t(win::send_message(h_, m_.get_data, WParam(index))); }
    void set_item_data(int index, uintptr_t data) const { send(m_.set_data, WParam(index), LParam(data)); }
    int find_exact(const std::string& s, int after = -1) const { return send(m_.find_exact, WParam(after), LParam(s.c_str())); }
    int item_height() const { return send(m_.item_height); }

protected:
    ItemList(Handle h, const ItemMessages& m) : h_(h), m_(m) {}
    int send(uint32_t msg, WParam wp = 0, LParam lp = 0) const { return int(win::send_message(h_, msg, wp, lp)); }
    Handle h_;
    ItemMessages m_;
};

class ComboBox : public ItemList {
public:
    explicit ComboBox(Handle h = 0) : ItemList(h, kComboMessages) {}
    static ComboBox create(Handle parent, const gfx::Rect& rect, int id,
                           uint32_t style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST);
    void show_dropdown(bool show) const { send(CB_SHOWDROPDOWN, show ? 1 : 0); }
    bool dropped() const { return send(CB_GETDROPPEDSTATE) != 0; }
    void set_dropped_width(int px) const { send(CB_SETDROPPEDWIDTH, WParam(px)); }
    int dropped_width() const { return send(CB_GETDROPPEDWIDTH); }
};

class ListBox : public ItemList {
public:
    explicit ListBox(Handle h = 0) : ItemList(h, kListMessages) {}
    static ListBox create(Handle parent, const gfx::Rect& rect, int id,
                          uint32_t style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY);
    int top_index() const { return send(LB_GETTOPINDEX); }
};

class Trackbar {
public:
    explicit Trackbar(Handle h = 0) : h_(h) {}
    static Trackbar create(Handle parent, const gfx::Rect& rect, int id,
                           uint32_t style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_HORZ);
    Handle handle() const { return h_; }
    void set_range(int min, int max, bool redraw = true) const {
        win::send_message(h_, TBM_SETRANGE, redraw ? 1 : 0, win::make_lparam(min, max));
    }
    int range_min() const { return int(win::send_message(h_, TBM_GETRANGEMIN)); }
    int range_max() const { return int(win::send_message(h_, TBM_GETRANGEMAX)); }
    int pos() const { return int(win::send_message(h_, TBM_GETPOS)); }
    void set_pos(int pos, bool redraw = true) const { win::send_message(h_, TBM_SETPOS, redraw ? 1 : 0, LParam(pos)); }
    int page_size() const { return int(win::send_message(h_, TBM_GETPAGESIZE)); }
    int set_page_size(int size) const { return int(win::send_message(h_, TBM_SETPAGESIZE, 0, LParam(size))); }
    int line_size() const { return int(win::send_message(h_, TBM_GETLINESIZE)); }
    int set_line_size(int size) const { return int(win::send_message(h_, TBM_SETLINESIZE, 0, LParam(size))); }
    int thumb_length() const { return int(win::send_message(h_, TBM_GETTHUMBLENGTH)); }
    void set_thumb_length(int px) const { win::send_message(h_, TBM_SETTHUMBLENGTH, WParam(px)); }
    void set_sel(int start, int end, bool redraw = true) const {
        win::send_message(h_, TBM_SETSEL, redraw ? 1 : 0, win::make_lparam(start, end));
    }
    void set_tic_freq(int freq) const { win::send_message(h_, TBM_SETTICFREQ, WParam(freq)); }
    gfx::Rect thumb_rect() const;
    gfx::Rect channel_rect() const;

private:
    Handle h_;
};

class StatusBar {
public:
    explicit StatusBar(Handle h = 0) : h_(h) {}
    // A status bar along the bottom of the parent, as wide as the parent.
    static StatusBar create(Handle parent, int id = 0, uint32_t style = WS_CHILD | WS_VISIBLE);
    Handle handle() const { return h_; }
    bool set_parts(const std::vector<int>& right_edges) const {
        return win::send_message(h_, SB_SETPARTS, WParam(right_edges.size()), LParam(right_edges.data())) != 0;
    }
    std::vector<int> parts() const;
    // A text that begins with a tab is centred in its part; after a second tab, right-aligned.
    bool set_text(int part, const std::string& text, int flags = 0) const {
        return win::send_message(h_, SB_SETTEXT, WParam(part | flags), LParam(text.c_str())) != 0;
    }
    std::string text(int part) const;
    bool set_icon(int part, const Icon* icon) const { return win::send_message(h_, SB_SETICON, WParam(part), LParam(icon)) != 0; }
    void set_bk_color(gfx::Color c) const { win::send_message(h_, SB_SETBKCOLOR, 0, LParam(c)); }
    void set_min_height(int px) const { win::send_message(h_, SB_SETMINHEIGHT, WParam(px)); }
    gfx::Rect rect(int part) const;

private:
    Handle h_;
};

// ---- Dialogs ------------------------------------------------------------------------------------
// One control of a dialog template; rect is x, y, x + cx, y + cy in dialog units.
struct DialogItem {
    std::string class_name;
    int id = 0;
    std::string text;
    gfx::Rect rect;
    uint32_t style = WS_CHILD | WS_VISIBLE;
    uint32_t ex_style = 0;
};

// A dialog layout in dialog units with its font. With WS_CHILD in style the dialog is a child of
// the parent given to create_dialog (a control's own dialog); otherwise a top-level window.
struct DialogTemplate {
    std::string title;
    gfx::Rect rect;  // dialog units; only the size counts for top-level dialogs
    uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    uint32_t ex_style = 0;
    std::string font_family = "MS Shell Dlg";
    int point_size = 8;  // at 96 pixels per inch
    gfx::Charset charset = gfx::Charset::Ansi;
    int weight = 400;
    std::vector<DialogItem> items;
};

// The desktop's dialog base units for a font: x is the average width of the 52 Latin letters,
// (width / 26 + 1) / 2; y is the font's line height (ascent + descent).
gfx::Size dialog_base_units(const gfx::Font& font);
// Dialog units to pixels: x × base.width / 4 and y × base.height / 8, each rounded.
gfx::Rect dialog_units_to_pixels(gfx::Size base_units, const gfx::Rect& dlu);
// The pixel size of a template font (points at 96 pixels per inch).
int point_to_pixels(int points);
// The base units a dialog made from the template will have (those of the template's font).
gfx::Size dialog_template_base_units(const DialogTemplate& tmpl);
// Converts with the dialog's base units (those of its template font). False for a non-dialog.
bool map_dialog_rect(Handle dialog, gfx::Rect& rect);
gfx::Size get_dialog_base_units(Handle dialog);

// The dialog's handler: return a value to take the message, nullopt to leave it to the dialog's
// own handling. That handling: WM_INITDIALOG focuses the first tab stop unless the handler
// returned 0; WM_COMMAND IDOK / IDCANCEL ends a modal dialog with that id; WM_CLOSE acts as
// IDCANCEL; WM_CTLCOLOR* give the dialog's background; everything else goes to default_proc.
using DialogProc = std::function<std::optional<LResult>(Handle dialog, uint32_t msg, WParam wparam, LParam lparam)>;

// A modeless dialog: creates the window and its controls (each gets the template font), sends
// WM_INITDIALOG (wparam: first tab stop; lparam: init) and returns it. 0 when creation fails.
Handle create_dialog(const DialogTemplate& tmpl, Handle parent, DialogProc proc, LParam init = 0);
// A modal dialog over the owner's top-level window (disabled while it runs). Runs a nested loop
// (timers, paints and other windows' messages go on) until end_dialog, and returns its result;
// -1 when the dialog could not be made, 0 when the thread's loop was told to quit (WM_QUIT is
// posted again).
intptr_t dialog_box(const DialogTemplate& tmpl, Handle owner, DialogProc proc, LParam init = 0);
// Ends a modal dialog with the result (the dialog goes once its loop sees it). False when the
// window is not a running modal dialog.
bool end_dialog(Handle dialog, intptr_t result);
// The keyboard interface of a dialog: Tab / Shift+Tab between tab stops, arrows within a group
// (radio buttons are checked as they get the focus), Enter for the focused push button or the
// default one (IDOK when none), Escape for IDCANCEL. True when the message was taken. Modal
// dialogs call it themselves; a loop running a modeless dialog calls it before dispatching.
bool is_dialog_message(Handle dialog, const win::Message& msg);

Handle get_dlg_item(Handle dialog, int id);
bool set_dlg_item_text(Handle dialog, int id, const std::string& text);
std::string get_dlg_item_text(Handle dialog, int id);
LResult send_dlg_item_message(Handle dialog, int id, uint32_t msg, WParam wparam = 0, LParam lparam = 0);
bool check_dlg_button(Handle dialog, int id, int state);
int is_dlg_button_checked(Handle dialog, int id);
// Checks `check` and clears the other radio buttons with ids first … last.
bool check_radio_button(Handle dialog, int first, int last, int check);
// The next (or previous) tab stop after the control, wrapping; 0 when there is none.
Handle get_next_dlg_tab_item(Handle dialog, Handle control, bool previous);

// ---- Message box --------------------------------------------------------------------------------
inline constexpr uint32_t MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4, MB_TYPEMASK = 0xF,
                          MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
                          MB_ICONINFORMATION = 0x40, MB_ICONMASK = 0xF0, MB_DEFBUTTON2 = 0x100,
                          MB_DEFBUTTON3 = 0x200;

// A modal message box over the owner: the text (wrapped, line feeds kept), an icon, buttons.
// Returns the button's id (IDOK, IDCANCEL, IDYES, IDNO); Escape gives IDCANCEL where there is a
// Cancel button and IDOK for MB_OK alone. -1 when it could not be shown.
int message_box(Handle owner, const std::string& text, const std::string& caption, uint32_t type = MB_OK);
// The font message boxes are shown in (thread-safe); set returns the previous one.
gfx::FontSpec message_box_font();
gfx::FontSpec set_message_box_font(const gfx::FontSpec& spec);

// ---- File-open dialog ---------------------------------------------------------------------------
struct OpenFileOptions {
    Handle owner = 0;
    std::string title = "Open";
    // "Description|patterns|Description|patterns||", patterns separated by ";", e.g.
    // "Wave File(*.wav)|*.wav||".
    std::string filter;
    int filter_index = 1;       // 1-based
    std::string default_ext;    // added to a typed name without an extension, e.g. "wav"
    std::string initial_dir;    // empty: the current directory
    bool file_must_exist = true;
    bool path_must_exist = true;
    bool hide_read_only = true;  // no read-only box is offered either way
};

struct FileFilter {
    std::string description;
    std::vector<std::string> patterns;  // "*.wav"
};
std::vector<FileFilter> parse_file_filter(std::string_view filter);
// Whether a file name matches one of the patterns ("*" and "?", letters compared without case).
bool matches_file_filter(std::string_view name, const std::vector<std::string>& patterns);

// Lets the user choose a file: the test hook when set; else `zenity --file-selection` when that
// program is installed and the SDL backend shows windows; else the built-in modal dialog (folder
// list filtered by the chosen filter, file-name field, filter drop-down, Open and Cancel). The
// full path of the chosen file, or nullopt when cancelled.
std::optional<std::string> get_open_file_name(const OpenFileOptions& options);
using FileDialogHook = std::function<std::optional<std::string>(const OpenFileOptions&)>;
// Replaces every file dialog with the hook (nullptr restores them); returns the previous hook.
FileDialogHook set_file_dialog_hook(FileDialogHook hook);

}  // namespace cam::widgets
