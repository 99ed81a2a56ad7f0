#pragma once
// The list shared by the list box and the drop-down list's popup: items, the selected item, the
// first visible one, a vertical scroll bar when the items do not fit, drawing and hit-testing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/widgets/control.h"

namespace cam::widgets::detail {

struct ListItem {
    std::string text;
    uintptr_t data = 0;
};

class ListCore {
public:
    static constexpr int kScrollWidth = 17;

    enum class Hit { None, Item, LineUp, LineDown, PageUp, PageDown, Thumb };

    // Item storage. Indices out of range give -1 (LB_ERR / CB_ERR) or false.
    int add(std::string text, bool sorted);
    int insert(int index, std::string text);  // -1 appends
    bool remove(int index);
    void clear();
    int count() const { return int(items_.size()); }
    const ListItem* item(int index) const;
    ListItem* item(int index);
    // Case-insensitive (ASCII letters) exact match after the index, wrapping; -1 when none.
    int find_exact(std::string_view text, int after) const;
    // The next item after the index whose text starts with the character (case-insensitive).
    int find_initial(char32_t ch, int after) const;

    int selection() const { return sel_; }
    bool select(int index);  // -1 clears; false for an index out of range
    int top() const { return top_; }
    void set_top(int top);   // clamped so that no empty rows show below the last item
    void ensure_visible(int index);

    // Geometry: the area the list occupies (inside any border) and the row height.
    void layout(const gfx::Rect& area, int item_height);
    int item_height() const { return item_h_; }
    int rows() const;  // rows that fit entirely (at least 1)
    bool has_scrollbar() const { return count() > rows(); }
    gfx::Rect items_rect() const;
    // What lies under the point; *index gets the item for Hit::Item.
    Hit hit(gfx::Point p, int* index) const;
    // The item row nearest to the point's y, clamped to the visible rows (for mouse tracking).
    int item_near(gfx::Point p) const;

    // Where keyboard navigation goes from the selection; -1 for a key that does not move.
    int key_target(int vk) const;

    // Thumb dragging: start with the point's y, then follow it.
    void begin_drag(int y) { drag_grab_ = y - thumb_rect().top; }
    void drag_to(int y);
    // A scroll-bar click that is not the thumb: scroll one line or one page.
    void scroll_by_hit(Hit h);

    void paint(gfx::Painter& p, const gfx::Font* font, bool focused, bool enabled, const ControlColors& cc) const;

private:
    gfx::Rect scroll_rect() const;
    gfx::Rect track_rect() const;
    gfx::Rect thumb_rect() const;

    std::vector<ListItem> items_;
    int sel_ = -1;
    int top_ = 0;
    gfx::Rect area_;
    int item_h_ = 16;
    int drag_grab_ = 0;
};

// The item messages of the table and kGetItemText: nullopt for any other message. *changed is set
// when the items or the selection changed (the control redraws).
std::optional<LResult> handle_item_message(ListCore& list, const ItemMessages& m, uint32_t msg, WParam wp, LParam lp,
                                           bool sorted, bool& changed);

}  // namespace cam::widgets::detail
