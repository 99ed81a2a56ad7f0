/*
 * Reads a camera page's HTML in one forward pass into a Page: objects with their params, frames,
 * script blocks, the title and line-break markers, listed in document order in items, plus
 * warnings about what was left out. Reader::read scans from '<' to '<', skips comments and
 * declarations, and reads each tag with read_tag. It then sends closing tags, raw-text elements
 * and opening tags to their handlers; a raw-text element's content is taken up to its closing tag
 * without looking for tags inside it. Two flags link each PARAM to the last OBJECT still open.
 * page_text reuses the same tag helpers to flatten HTML into plain text for a frame panel.
 */
#include "host/page.h"

#include <cstdint>

#include "host/text.h"

namespace cam::host {
namespace {

// The five ASCII white space characters HTML uses; vertical tab is not among them.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters of a tag name; read_tag takes attribute names by a looser rule.
bool is_name_char(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
}

// Whether `text` at `pos` starts with `word`, ignoring ASCII case.
bool starts_with_nocase(std::string_view text, std::size_t pos, std::string_view word) {
    // Callers pass pos no greater than text.size(), so this subtraction cannot wrap.
    if (text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(text[pos + i]) != ascii_lower(word[i])) return false;
    }
    return true;
}

// The reference at text[pos] == '&': its decoded text appended to `out`, and the length it
// took; 0 when it is not a reference the reader knows.
std::size_t decode_reference(std::string_view text, std::size_t pos, std::string& out) {
    // The names include their ';', so "&amp" without it is not decoded, and they match in any
    // case, so "&AMP;" decodes. nbsp becomes the two UTF-8 bytes of U+00A0.
    static const struct {
        std::string_view name;
        std::string_view text;
    } kNamed[] = {{"amp;", "&"}, {"lt;", "<"}, {"gt;", ">"}, {"quot;", "\""}, {"apos;", "'"}, {"nbsp;", "\xC2\xA0"}};
    std::size_t at = pos + 1;
    if (at < text.size() && text[at] == '#') {
        ++at;
        bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
        if (hex) ++at;
        uint32_t cp = 0;
        std::size_t digits = 0;
        // At most 8 digits are read, which fits uint32_t in both bases; further digits stay in the
        // text. "&#x41;" reads 0x41, takes the ';' and returns 6, giving "A".
        while (at < text.size() && digits < 8) {
            char c = text[at];
            int d = (c >= '0' && c <= '9')                   ? c - '0'
                    : (hex && c >= 'a' && c <= 'f')          ? c - 'a' + 10
                    : (hex && c >= 'A' && c <= 'F')          ? c - 'A' + 10
                                                             : -1;
            if (d < 0) break;
            cp = cp * (hex ? 16 : 10) + uint32_t(d);
            ++digits;
            ++at;
        }
        // "&#;" and "&#x;" decode to nothing here, and the caller keeps them as written.
        if (digits == 0) return 0;
        // The ';' is optional for numeric references: "&#65x" gives "A" followed by "x".
        if (at < text.size() && text[at] == ';') ++at;
        append_utf8(out, cp == 0 ? 0xFFFD : cp);
        return at - pos;
    }
    for (const auto& ref : kNamed) {
        if (starts_with_nocase(text, at, ref.name)) {
            out += ref.text;
            // The length taken is the '&' plus the name with its ';'.
            return 1 + ref.name.size();
        }
    }
    return 0;
}

// When too_long is set, the raw value was longer than kMaxAttributeValue; it is not decoded and
// value stays empty.
struct Attribute {
    std::string name;  // lower case
    std::string value;
    bool too_long = false;
};

struct Tag {
    std::string name;  // lower case
    bool closing = false;
    std::vector<Attribute> attributes;

    // Returns too-long attributes as well, so callers can tell a missing attribute from one that
    // is too long; value() gives "" for both.
    const Attribute* find(std::string_view wanted) const {
        for (const Attribute& a : attributes) {
            if (a.name == wanted) return &a;
        }
        return nullptr;
    }
    std::string value(std::string_view wanted) const {
        const Attribute* a = find(wanted);
        return a && !a->too_long ? a->value : std::string();
    }
};

// Reads the tag at html[pos] == '<' whose name starts at pos + 1 (or pos + 2 for a closing tag).
// Returns the position after its '>' (the page's end when the tag is not closed).
std::size_t read_tag(std::string_view html, std::size_t pos, Tag& tag) {
    const std::size_t n = html.size();
    std::size_t i = pos + 1;
    // Reset so that a reused Tag keeps nothing from the previous one.
    tag = Tag{};
    if (i < n && html[i] == '/') {
        tag.closing = true;
        ++i;
    }
    while (i < n && is_name_char(html[i])) tag.name += ascii_lower(html[i++]);
    while (i < n) {
        while (i < n && (is_space(html[i]) || html[i] == '/')) ++i;
        if (i >= n) break;
        if (html[i] == '>') return i + 1;
        std::size_t name_start = i;
        while (i < n && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
        // White space, '/' and '>' were handled above, so only '=' can stop the name at its first
        // character.
        if (i == name_start) {  // a stray '=': read past it
            ++i;
            continue;
        }
        Attribute attr;
        for (std::size_t k = name_start; k < i; ++k) attr.name += ascii_lower(html[k]);
        std::size_t after_name = i;
        while (i < n && is_space(html[i])) ++i;
        std::string_view raw;
        if (i < n && html[i] == '=') {
            ++i;
            while (i < n && is_space(html[i])) ++i;
            if (i < n && (html[i] == '"' || html[i] == '\'')) {
                char quote = html[i++];
                // A quoted value may hold '>' and newlines. An unclosed quote takes the rest of
                // the page, and the tag then ends at the page's end.
                std::size_t close = html.find(quote, i);
                if (close == std::string_view::npos) close = n;
                raw = html.substr(i, close - i);
                i = close < n ? close + 1 : n;
            } else {
                std::size_t start = i;
                while (i < n && !is_space(html[i]) && html[i] != '>') ++i;
                raw = html.substr(start, i - start);
            }
        } else {
            // Goes back over the spaces skipped while looking for '='; the attribute keeps an
            // empty value.
            i = after_name;  // an attribute without a value
        }
        // The length is checked on the raw text, before references are decoded.
        if (raw.size() > kMaxAttributeValue) {
            attr.too_long = true;
        } else {
            attr.value = decode_entities(raw);
        }
        bool seen = false;
        for (const Attribute& a : tag.attributes) seen = seen || a.name == attr.name;
        if (!seen) tag.attributes.push_back(std::move(attr));  // the first of a name counts
    }
    return n;
}

// The end of a raw-text element's content that starts at `pos`: the position of its "</name",
// or the page's end. `*after` receives the position after the closing tag.
std::size_t raw_text_end(std::string_view html, std::size_t pos, std::string_view name, std::size_t* after) {
    // Looks for "</" and the name in any case, followed by a character that cannot continue a
    // name: "</SCRIPT >" ends a script, "</scripts>" does not. A closing tag with no '>' sets
    // *after to the page's end.
    std::size_t i = pos;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (i + 1 < html.size() && html[i + 1] == '/' && starts_with_nocase(html, i + 2, name) &&
            (i + 2 + name.size() >= html.size() || !is_name_char(html[i + 2 + name.size()]))) {
            std::size_t gt = html.find('>', i);
            *after = gt == std::string_view::npos ? html.size() : gt + 1;
            return i;
        }
        ++i;
    }
    *after = html.size();
    return html.size();
}

// The content of these elements is never scanned for tags; raw_element uses only script and title,
// so the others are just read past.
bool is_raw_text(std::string_view name) {
    return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp";
}

// Both opening and closing tags of these names count; "td" is added only in page_text.
bool breaks_line(std::string_view name) {
    static constexpr std::string_view kBlocks[] = {"br", "p",  "div", "table", "tr", "hr",  "h1",   "h2",
                                                   "h3", "h4", "h5",  "h6",    "li", "ul",  "ol",   "center",
                                                   "form", "blockquote", "pre", "dl", "dt", "dd", "body"};
    for (std::string_view b : kBlocks) {
        if (name == b) return true;
    }
    return false;
}

// Skips a comment or declaration at html[pos] == '<' ("<!--...-->", "<!...>", "<?...>");
// returns the position after it, or npos when there is none at pos.
std::size_t skip_markup_declaration(std::string_view html, std::size_t pos) {
    if (pos + 1 >= html.size()) return std::string_view::npos;
    char c = html[pos + 1];
    // A comment runs to the next "-->", so a '>' inside it does not end it; an unclosed comment
    // takes the rest of the page.
    if (c == '!' && html.compare(pos, 4, "<!--") == 0) {
        std::size_t end = html.find("-->", pos + 4);
        return end == std::string_view::npos ? html.size() : end + 3;
    }
    // "<!DOCTYPE ...>" and "<?xml ...?>" end at the first '>'.
    if (c == '!' || c == '?') {
        std::size_t end = html.find('>', pos);
        return end == std::string_view::npos ? html.size() : end + 1;
    }
    return std::string_view::npos;
}

// A tag starts where '<' is followed by a letter, or by '/' and a letter.
bool starts_tag(std::string_view html, std::size_t pos) {
    // A '<' followed by a space or a digit, as in "a < b", is text.
    if (pos + 1 >= html.size()) return false;
    char c = html[pos + 1];
    if (is_alpha(c)) return true;
    return c == '/' && pos + 2 < html.size() && is_alpha(html[pos + 2]);
}

// Holds the Page being built and the state that spans tags: whether the last OBJECT is open,
// whether objects past the limit are being skipped, and the line counter. read moves the Page out,
// so one Reader reads one page.
class Reader {
public:
    explicit Reader(std::string_view html) : html_(html) {}

    Page read() {
        if (html_.size() > kMaxPageBytes) {
            warn("the page is " + std::to_string(html_.size()) + " bytes long; only the first " +
                 std::to_string(kMaxPageBytes) + " are read");
            html_ = html_.substr(0, kMaxPageBytes);
        }
        std::size_t pos = 0;
        // Text between tags is never examined here; only markup shapes the Page.
        while ((pos = html_.find('<', pos)) != std::string_view::npos) {
            if (std::size_t past = skip_markup_declaration(html_, pos); past != std::string_view::npos) {
                pos = past;
                continue;
            }
            // A '<' that starts no tag is stepped past one byte at a time.
            if (!starts_tag(html_, pos)) {
                ++pos;
                continue;
            }
            std::size_t tag_pos = pos;
            Tag tag;
            pos = read_tag(html_, pos, tag);
            // Attributes of closing tags are read but not used.
            if (tag.closing) {
                closing_tag(tag);
                continue;
            }
            if (is_raw_text(tag.name)) {
                std::size_t after = 0;
                std::size_t end = raw_text_end(html_, pos, tag.name, &after);
                // An unclosed title is read past without a warning; the scan resumes right after
                // its start tag, so the rest of the page is still read as markup.
                if (end == html_.size() && tag.name == "title") continue;  // an unclosed TITLE holds nothing
                if (end == html_.size()) {
                    warn("<" + tag.name + "> at line " + std::to_string(line_of(tag_pos)) +
                         " is not closed: the rest of the page is its text");
                }
                // For other unclosed raw elements, after is the page's end, so the scan stops
                // here.
                raw_element(tag, html_.substr(pos, end - pos), pos);
                pos = after;
                continue;
            }
            opening_tag(tag, tag_pos);
        }
        // Only the last OBJECT can still be open, because opening another one closes the previous
        // one first.
        if (object_open_) {
            warn("OBJECT \"" + page_.objects.back().id + "\" (line " + std::to_string(page_.objects.back().line) +
                 ") is not closed");
        }
        return std::move(page_);
    }

private:
    // 1-based line of a position; positions are asked for in increasing order.
    std::size_t line_of(std::size_t pos) {
        // The count goes forward from counted_, so all calls together cost time linear in the
        // page. A position before counted_ returns the current line unchanged.
        for (; counted_ < pos && counted_ < html_.size(); ++counted_) {
            if (html_[counted_] == '\n') ++line_;
        }
        return line_;
    }

    void warn(std::string text) {
        // After kMaxWarnings entries one marker is added, then nothing more: at most 101 entries.
        if (page_.warnings.size() < kMaxWarnings) {
            page_.warnings.push_back(std::move(text));
        } else if (page_.warnings.size() == kMaxWarnings) {
            page_.warnings.push_back("further warnings left out");
        }
    }

    void add_item(PageItem::Kind kind, std::size_t index) { page_.items.push_back({kind, index}); }

    void line_break() {
        // Consecutive breaks collapse into one, and a break before any item is dropped.
        if (page_.items.empty() || page_.items.back().kind == PageItem::Kind::line_break) return;
        add_item(PageItem::Kind::line_break, 0);
    }

    void closing_tag(const Tag& tag) {
        // "</object>" ends both an open OBJECT and the skipping of objects past the limit; PARAMs
        // after it belong to nothing.
        if (tag.name == "object") {
            object_open_ = false;
            ignoring_object_ = false;
        } else if (breaks_line(tag.name)) {
            line_break();
        }
    }

    void opening_tag(const Tag& tag, std::size_t tag_pos) {
        if (tag.name == "object") {
            open_object(tag, tag_pos);
        } else if (tag.name == "param") {
            add_param(tag, tag_pos);
        } else if (tag.name == "iframe" || tag.name == "frame") {
            add_frame(tag);
        } else if (breaks_line(tag.name)) {
            line_break();
        }
    }

    void raw_element(const Tag& tag, std::string_view content, std::size_t content_pos) {
        if (tag.name == "script") {
            ScriptBlock block;
            block.language = tag.value("language");
            if (block.language.empty()) block.language = tag.value("type");
            block.src = tag.value("src");
            block.for_object = tag.value("for");
            block.event = tag.value("event");
            block.text = std::string(content);
            block.line = line_of(content_pos);
            page_.items.push_back({PageItem::Kind::script, page_.scripts.size()});
            page_.scripts.push_back(std::move(block));
        } else if (tag.name == "title") {
            // The first title counts, flattened by page_text and held to 256 bytes.
            if (page_.title.empty()) page_.title = page_text(content, 256);
        }
    }

    void open_object(const Tag& tag, std::size_t tag_pos) {
        std::size_t line = line_of(tag_pos);
        // OBJECTs do not nest: a new one closes the previous one, and the PARAMs that follow go to
        // the new one.
        if (object_open_) {
            warn("OBJECT \"" + page_.objects.back().id + "\" (line " + std::to_string(page_.objects.back().line) +
                 ") is not closed before the next OBJECT");
        }
        object_open_ = false;
        // Past the limit the OBJECT is dropped. ignoring_object_ keeps the warning to one until a
        // closing OBJECT tag resets it, and object_open_ stays false so the dropped object's
        // PARAMs are dropped too.
        if (page_.objects.size() >= kMaxObjects) {
            if (!ignoring_object_) warn("more than " + std::to_string(kMaxObjects) + " OBJECTs; line " +
                                        std::to_string(line) + " is left out");
            ignoring_object_ = true;
            return;
        }
        ignoring_object_ = false;
        ObjectElement object;
        object.id = tag.value("id");
        // An id that is present but too long counts as empty, so name is used instead.
        if (object.id.empty()) object.id = tag.value("name");
        object.classid = tag.value("classid");
        if (const Attribute* a = tag.find("classid"); a && a->too_long) {
            warn("OBJECT at line " + std::to_string(line) + ": the classid is too long");
        }
        object.width = parse_extent(tag.value("width"));
        object.height = parse_extent(tag.value("height"));
        object.line = line;
        // The item's index is the object's position in objects, taken before the push.
        add_item(PageItem::Kind::object, page_.objects.size());
        page_.objects.push_back(std::move(object));
        object_open_ = true;
    }

    void add_param(const Tag& tag, std::size_t tag_pos) {
        if (!object_open_) return;  // a PARAM outside an OBJECT belongs to nothing
        ObjectElement& object = page_.objects.back();
        std::string where = "PARAM at line " + std::to_string(line_of(tag_pos));
        const Attribute* name = tag.find("name");
        // A PARAM whose name is missing, empty or too long is dropped with a warning.
        if (!name || name->too_long || name->value.empty()) {
            warn(where + " has no name");
            return;
        }
        const Attribute* value = tag.find("value");
        if (value && value->too_long) {
            warn(where + " (\"" + name->value + "\"): the value is longer than " +
                 std::to_string(kMaxAttributeValue) + " bytes and is left out");
            return;
        }
        if (object.params.size() >= kMaxParams) {
            warn(where + ": more than " + std::to_string(kMaxParams) + " PARAMs in one OBJECT");
            return;
        }
        // A missing value attribute gives an empty value; PARAMs with the same name are all kept,
        // in page order.
        object.params.push_back({name->value, value ? value->value : std::string()});
    }

    void add_frame(const Tag& tag) {
        // Frames do not depend on object state, and each frame past the limit adds its own
        // warning.
        if (page_.frames.size() >= kMaxFrames) {
            warn("more than " + std::to_string(kMaxFrames) + " frames");
            return;
        }
        FrameElement frame;
        frame.name = tag.value("name");
        if (frame.name.empty()) frame.name = tag.value("id");
        frame.src = tag.value("src");
        frame.width = parse_extent(tag.value("width"));
        frame.height = parse_extent(tag.value("height"));
        add_item(PageItem::Kind::frame, page_.frames.size());
        page_.frames.push_back(std::move(frame));
    }

    std::string_view html_;
    Page page_;
    bool object_open_ = false;
    bool ignoring_object_ = false;
    // Where line_of stopped counting, and the line number at that position.
    std::size_t counted_ = 0;
    std::size_t line_ = 1;
};

}  // namespace

// A '&' that starts no known reference is copied as is, and scanning resumes just after it:
// "&&amp;" gives "&&", "a &lt; b" gives "a < b".
std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        std::size_t used = decode_reference(text, amp, out);
        if (used == 0) {
            out += '&';
            used = 1;
        }
        i = amp + used;
    }
    return out;
}

// "320px" and "320 px" give 320 and "5000" gives 4096. In " 50% " the digits, then white space and
// '.' are skipped to reach '%', giving -1; "12.5%" also gives -1.
int parse_extent(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    long value = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Once value passes kMaxExtent, further digits are counted but not added, so a long run of
        // digits cannot overflow.
        if (value <= kMaxExtent) value = value * 10 + (text[i] - '0');
        ++digits;
        ++i;
    }
    if (digits == 0) return -1;
    while (i < text.size() && (is_space(text[i]) || text[i] == '.' || (text[i] >= '0' && text[i] <= '9'))) ++i;
    if (i < text.size() && text[i] == '%') return -1;
    return value > kMaxExtent ? kMaxExtent : int(value);
}

Page parse_page(std::string_view html) { return Reader(html).read(); }

std::string page_text(std::string_view html, std::size_t limit) {
    std::string out;
    bool pending_space = false;
    // White space only marks a space as pending once text exists, and the space is written just
    // before the next visible byte. Leading and trailing white space is therefore dropped: "  a \n
    // b " gives "a b".
    auto add_text = [&](std::string_view run) {
        std::string decoded = decode_entities(run);
        for (char c : decoded) {
            // The limit is checked per byte, so a multibyte character may be cut here; the end of
            // the function trims it.
            if (out.size() >= limit) return;
            if (is_space(c)) {
                pending_space = !out.empty();
                continue;
            }
            if (pending_space) {
                out += ' ';
                pending_space = false;
                if (out.size() >= limit) return;
            }
            out += c;
        }
    };
    std::size_t pos = 0;
    while (pos < html.size() && out.size() < limit) {
        std::size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) lt = html.size();
        add_text(html.substr(pos, lt - pos));
        if (lt >= html.size()) break;
        if (std::size_t past = skip_markup_declaration(html, lt); past != std::string_view::npos) {
            pos = past;
            continue;
        }
        // A '<' that starts no tag stays in the text.
        if (!starts_tag(html, lt)) {
            add_text("<");
            pos = lt + 1;
            continue;
        }
        Tag tag;
        pos = read_tag(html, lt, tag);
        // Unlike Reader, textarea and xmp content is read here as ordinary text and markup.
        if (!tag.closing && (tag.name == "script" || tag.name == "style" || tag.name == "title")) {
            std::size_t after = 0;
            raw_text_end(html, pos, tag.name, &after);
            pos = after;
        }
        // This covers closing tags too; "td" separates cells with a space here but adds no line
        // break to the layout.
        if (breaks_line(tag.name) || tag.name == "td") pending_space = !out.empty();
    }
    if (out.size() > limit) out.resize(limit);
    // Never end inside a UTF-8 sequence.
    std::size_t cut = out.size();
    std::size_t back = 0;
    while (back < 4 && back < cut && (uint8_t(out[cut - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back < cut) {
        uint8_t lead = uint8_t(out[cut - 1 - back]);
        std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need != back + 1) out.resize(cut - 1 - back);
    }
    return out;
}

}  // namespace cam::host
