#pragma once
// The camera page as the host reads it: the OBJECT elements with their PARAM children, the
// IFRAME elements that name frames, the SCRIPT blocks, and the line breaks that shape the layout,
// in document order. Everything else on the page is read past.
//
// The reader is tolerant the way a browser is: tag and attribute names ignore case, attribute
// values may be quoted with either quote or not at all, character references are decoded, and
// unclosed elements end where the next one of their kind starts or where the page ends. It never
// recurses and runs in one pass, so any page up to kMaxPageBytes costs time in proportion to its
// length. Limits on what a page may hold are checked as it is read; what goes beyond them is left
// out with a warning.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cam::host {

inline constexpr std::size_t kMaxPageBytes = 16u << 20;    // a longer page is cut here
inline constexpr std::size_t kMaxObjects = 256;            // per page
inline constexpr std::size_t kMaxFrames = 64;              // per page
inline constexpr std::size_t kMaxParams = 1024;            // per object
inline constexpr std::size_t kMaxAttributeValue = 64u << 10;  // a longer value is dropped
inline constexpr int kMaxExtent = 4096;                    // pixels, for width and height
inline constexpr std::size_t kMaxWarnings = 100;

struct Param {
    std::string name;
    std::string value;  // empty when the PARAM gives none
};

struct ObjectElement {
    std::string id;        // the "id" attribute, else "name", else empty
    std::string classid;   // as written: "CLSID:{...}" or a ProgID; empty when missing
    int width = -1;        // pixels; -1 when missing or not in pixels (a percentage)
    int height = -1;
    std::vector<Param> params;  // in page order
    std::size_t line = 0;       // 1-based line of the start tag
};

struct FrameElement {
    std::string name;
    std::string src;
    int width = -1;
    int height = -1;
};

struct ScriptBlock {
    std::string language;  // "language" or "type" attribute as written
    std::string src;       // external script: not run
    std::string for_object;  // "for" and "event" attributes: an event handler, run on the event
    std::string event;
    std::string text;
    std::size_t line = 0;  // 1-based line where the text starts
};

struct PageItem {
    enum class Kind { object, frame, script, line_break };
    Kind kind;
    std::size_t index = 0;  // into objects, frames or scripts
};

struct Page {
    std::string title;
    std::vector<PageItem> items;  // document order
    std::vector<ObjectElement> objects;
    std::vector<FrameElement> frames;
    std::vector<ScriptBlock> scripts;
    std::vector<std::string> warnings;  // what was left out, and why
};

Page parse_page(std::string_view html);

// Character references (&amp; &lt; &gt; &quot; &apos; &nbsp; &#N; &#xN;) decoded to UTF-8; any
// other "&" stays as written.
std::string decode_entities(std::string_view text);

// A length attribute as pixels: leading decimal digits ("320", "320px"), capped at kMaxExtent;
// -1 for a percentage, an empty or a non-numeric value.
int parse_extent(std::string_view text);

// A page as shown in a frame panel: the text without tags, scripts and styles, entities decoded,
// runs of white space made one space, cut to `limit` bytes on a character boundary.
std::string page_text(std::string_view html, std::size_t limit);

}  // namespace cam::host
