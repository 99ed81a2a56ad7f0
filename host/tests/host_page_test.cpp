// The page reader: OBJECT, PARAM, IFRAME and SCRIPT elements in document order, and how it copes
// with pages that are not well formed.
#include <gtest/gtest.h>

#include <string>

#include "host/page.h"

namespace cam::host {
namespace {

// Collects the kind of each entry of page.items in order, so one EXPECT_EQ can check the whole
// document order at once.
std::vector<PageItem::Kind> kinds(const Page& page) {
    std::vector<PageItem::Kind> out;
    for (const PageItem& item : page.items) out.push_back(item.kind);
    return out;
}

// True when any warning holds part as a substring, so the tests match a fragment of the wording
// rather than a whole message; the match is case-sensitive.
bool warned(const Page& page, const std::string& part) {
    for (const std::string& w : page.warnings) {
        if (w.find(part) != std::string::npos) return true;
    }
    return false;
}

// The page mixes upper- and lower-case tag and attribute names and uses double, single and missing
// quotes, all of which have to read the same.
TEST(HostPage, ReadsTheCameraPageInDocumentOrder) {
    const Page page = parse_page(
        "<HTML>\r\n<HEAD><TITLE>Live view 640x480</TITLE></HEAD>\r\n<BODY>\r\n"
        "<object ID=\"ImageCtrl\" CLASSID=\"CLSID:{F2F52E72-280C-46A7-BFC4-16960C0A316B}\" width=640 height='480'>\r\n"
        "<PARAM name=\"ImagePath\" value=\"?Resolution=640x480&amp;Sim=1\">\r\n"
        "<param NAME=ImageWidth VALUE=640>\r\n"
        "</OBJECT>\r\n<BR>\r\n"
        "<SCRIPT language=\"JavaScript\">ImageCtrl.Play();</SCRIPT>\r\n"
        "<IFRAME name=\"Message\" src=\"blank.html\" width=640 height=40></IFRAME>\r\n</BODY>\r\n</HTML>\r\n");
    EXPECT_EQ(page.title, "Live view 640x480");
    using K = PageItem::Kind;
    EXPECT_EQ(kinds(page), (std::vector<K>{K::object, K::line_break, K::script, K::frame, K::line_break}));
    ASSERT_EQ(page.objects.size(), 1u);
    const ObjectElement& o = page.objects[0];
    EXPECT_EQ(o.id, "ImageCtrl");
    EXPECT_EQ(o.classid, "CLSID:{F2F52E72-280C-46A7-BFC4-16960C0A316B}");
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.line, 4u);
    ASSERT_EQ(o.params.size(), 2u);
    EXPECT_EQ(o.params[0].name, "ImagePath");
    // The &amp; in the quoted value is decoded, so the stored value holds a plain &.
    EXPECT_EQ(o.params[0].value, "?Resolution=640x480&Sim=1");
    EXPECT_EQ(o.params[1].name, "ImageWidth");
    EXPECT_EQ(o.params[1].value, "640");
    ASSERT_EQ(page.scripts.size(), 1u);
    EXPECT_EQ(page.scripts[0].language, "JavaScript");
    // The script text is kept as written between the tags, without the SCRIPT tags themselves.
    EXPECT_EQ(page.scripts[0].text, "ImageCtrl.Play();");
    ASSERT_EQ(page.frames.size(), 1u);
    EXPECT_EQ(page.frames[0].name, "Message");
    EXPECT_EQ(page.frames[0].src, "blank.html");
    EXPECT_EQ(page.frames[0].height, 40);
    EXPECT_TRUE(page.warnings.empty());
}

// A comment and the contents of STYLE, SCRIPT and TEXTAREA are not read as elements, a lone < and
// <> stay text, and the > inside the quoted title does not end the tag; only the object named real
// is found.
TEST(HostPage, MarkupThatOnlyLooksLikeElementsIsReadPast) {
    const Page page = parse_page(
        "<!-- <OBJECT id=a classid=x></OBJECT> -->"
        "<STYLE> p { content: \"<OBJECT id=b classid=x>\" } </STYLE>"
        "<SCRIPT>var s = \"<OBJECT id=c classid=x>\"; if (a < b) {}</SCRIPT>"
        "<TEXTAREA><PARAM name=z value=1></TEXTAREA>"
        "1 < 2 <> <OBJECT id=real classid=\"x.y.1\" title='a > b'></OBJECT>");
    ASSERT_EQ(page.objects.size(), 1u);
    EXPECT_EQ(page.objects[0].id, "real");
    // The PARAM inside TEXTAREA belongs to no object.
    EXPECT_TRUE(page.objects[0].params.empty());
    ASSERT_EQ(page.scripts.size(), 1u);
    // Inside SCRIPT both the OBJECT markup and the < of the comparison stay in the text verbatim.
    EXPECT_EQ(page.scripts[0].text, "var s = \"<OBJECT id=c classid=x>\"; if (a < b) {}");
}

// Each case gives the number of objects expected and a fragment of one warning; a case with an
// empty fragment checks only the count.
TEST(HostPage, MalformedPagesKeepWhatCanBeRead) {
    struct Case {
        const char* name;
        std::string html;
        std::size_t objects;
        const char* warning;  // part of a warning, or ""
    };
    const Case cases[] = {
        {"object not closed before the next", "<OBJECT id=a classid=x.a.1><PARAM name=p value=1><OBJECT id=b classid=x.b.1>",
         2, "is not closed before the next OBJECT"},
        {"object not closed at the end", "<OBJECT id=a classid=x.a.1><PARAM name=p value=1", 1, "is not closed"},
        {"missing classid", "<OBJECT id=a width=10></OBJECT>", 1, ""},
        {"param without a name", "<OBJECT id=a classid=x><PARAM value=1></OBJECT>", 1, "has no name"},
        {"quote never closed", "<OBJECT id=a classid=\"x.a.1><PARAM name=p value=1></OBJECT>", 1, ""},
        {"script never closed", "<SCRIPT>a.b(1);<OBJECT id=a classid=x>", 0, "is not closed"},
        {"tag cut at the end", "<OBJECT id=a classid=x", 1, "is not closed"},
        {"stray brackets", "<<<>>><</ <OBJECT/><PARAM><///>", 1, ""},
        {"title never closed", "<TITLE>x <OBJECT id=a classid=x></OBJECT>", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Page page = parse_page(c.html);
        EXPECT_EQ(page.objects.size(), c.objects);
        // An empty fragment skips the warning check; it does not assert that there are no
        // warnings.
        if (*c.warning) EXPECT_TRUE(warned(page, c.warning));
    }
    // The first of two: the second object keeps no PARAM of the first.
    const Page two = parse_page("<OBJECT id=a classid=x><PARAM name=p value=1><OBJECT id=b classid=y><PARAM name=q>");
    // An OBJECT that is not closed still yields an object, and the next OBJECT starts a second
    // one.
    ASSERT_EQ(two.objects.size(), 2u);
    ASSERT_EQ(two.objects[0].params.size(), 1u);
    ASSERT_EQ(two.objects[1].params.size(), 1u);
    // The PARAM q goes to the second object, and p stays with the first.
    EXPECT_EQ(two.objects[1].params[0].name, "q");
    EXPECT_EQ(two.objects[1].params[0].value, "");  // a PARAM without a value gives the empty text
    // An OBJECT without a classid is still listed, with an empty classid.
    EXPECT_EQ(parse_page("<OBJECT id=a width=10></OBJECT>").objects[0].classid, "");
}

TEST(HostPage, LimitsHoldOnLargePages) {
    // 5 MB of filler with the object at its end.
    std::string big(5u << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
    big += "<OBJECT id=last classid=x.y.1 width=1 height=2><PARAM name=p value=v></OBJECT>";
    const Page page = parse_page(big);
    // Finding the object at the very end shows that a 5 MiB page is within kMaxPageBytes.
    ASSERT_EQ(page.objects.size(), 1u);
    EXPECT_EQ(page.objects[0].id, "last");
    EXPECT_EQ(page.objects[0].line, ((5u << 20) + 99) / 100 + 1);  // one line feed every 100 bytes

    // A value longer than the limit is left out, not cut.
    std::string long_value = "<OBJECT id=a classid=x><PARAM name=big value=\"" +
                             std::string(kMaxAttributeValue + 1, 'v') + "\"><PARAM name=small value=1></OBJECT>";
    const Page value_page = parse_page(long_value);
    ASSERT_EQ(value_page.objects[0].params.size(), 1u);
    EXPECT_EQ(value_page.objects[0].params[0].name, "small");
    EXPECT_TRUE(warned(value_page, "longer than"));

    std::string many;
    // This is kMaxObjects + 5 objects without ids; the parsed list stops at kMaxObjects and a
    // warning says so.
    for (std::size_t i = 0; i < kMaxObjects + 5; ++i) many += "<OBJECT classid=x></OBJECT>";
    const Page many_page = parse_page(many);
    EXPECT_EQ(many_page.objects.size(), kMaxObjects);
    EXPECT_TRUE(warned(many_page, "more than"));

    // A page ten bytes over kMaxPageBytes is read only in part, and the warning says only the
    // first part was read.
    std::string too_long(kMaxPageBytes + 10, ' ');
    EXPECT_TRUE(warned(parse_page(too_long), "only the first"));
}

TEST(HostPage, ExtentsAndCharacterReferences) {
    const struct {
        const char* text;
        int pixels;
    } extents[] = {{"320", 320}, {" 240px", 240}, {"100%", -1}, {"50.5%", -1}, {"", -1}, {"auto", -1},
                   {"99999999999", kMaxExtent}, {"0", 0}};
    for (const auto& e : extents) EXPECT_EQ(parse_extent(e.text), e.pixels) << e.text;

    // Named references are case-insensitive (&GT;), numeric ones take decimal or hex with x or X,
    // &#X43 needs no semicolon, and &nbsp; becomes U+00A0 as the UTF-8 bytes C2 A0.
    EXPECT_EQ(decode_entities("a&amp;b &lt;&GT; &quot;&apos; &#65;&#x42;&#X43 &nbsp;"),
              "a&b <> \"' ABC \xC2\xA0");
    // References that are unknown or malformed are left exactly as typed.
    EXPECT_EQ(decode_entities("&unknown; & &#; &#xZZ;"), "&unknown; & &#; &#xZZ;");
    // A NUL, a code point past U+10FFFF and a lone surrogate each become U+FFFD, which is EF BF BD
    // in UTF-8.
    EXPECT_EQ(decode_entities("&#0;&#x110000;&#xD800;"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(HostPage, FrameTextIsThePageWithoutMarkup) {
    // The text of TITLE and SCRIPT is dropped along with the tags, and the line breaks around the
    // body are trimmed away.
    EXPECT_EQ(page_text("<HTML><HEAD><TITLE>t</TITLE><SCRIPT>x()</SCRIPT></HEAD>\r\n<BODY>Return:0</BODY></HTML>\r\n", 100),
              "Return:0");
    // br and p count as white space, runs of white space fold into one space, and references are
    // decoded.
    EXPECT_EQ(page_text("a<br>b<p>c &amp;  d\n\n e</p>", 100), "a b c & d e");
    // An inline tag such as b adds no space, so Return: and 0 join.
    EXPECT_EQ(page_text("<b>Return:</b>0", 100), "Return:0");
    // The second argument caps the result in bytes: a cap of 4 keeps abcd.
    EXPECT_EQ(page_text("abcdef", 4), "abcd");
    // Never cut inside a character: "é" is two bytes.
    EXPECT_EQ(page_text("ab\xC3\xA9", 3), "ab");
}

}  // namespace
}  // namespace cam::host
