// The text forms the simulator accepts: fault specs, event scripts, sensor-check lists and the
// request head it parses.
#include <gtest/gtest.h>

#include "http.h"
#include "sim/sim.h"

namespace cam::sim {
namespace {

// A spec that omits after, path or count comes back as 0, empty and -1. The fields are checked
// only when parsing succeeds; a failure must leave an error message.
TEST(sim_config, FaultSpecs) {
  struct Case {
    const char* text;
    bool ok;
    FaultKind kind;
    std::size_t after;
    std::string path;
    int count;
  };
  // Items can be separated by commas or, in query form, by '&'.
  const Case cases[] = {
      {"kind=cut,after=1000,path=/nphMotionJpeg,count=1", true, FaultKind::Cut, 1000,
       "/nphMotionJpeg", 1},
      {"kind=401", true, FaultKind::Unauthorized, 0, "", -1},
      {"kind=drip&size=2&interval=5", true, FaultKind::Drip, 0, "", -1},  // query form
      {"kind=none", true, FaultKind::None, 0, "", -1},
      {"after=10", false, FaultKind::None, 0, "", -1},            // no kind
      {"kind=explode", false, FaultKind::None, 0, "", -1},        // unknown kind
      {"kind=cut,after=-1", false, FaultKind::None, 0, "", -1},   // negative size
      {"kind=cut,path=nph", false, FaultKind::None, 0, "", -1},   // path not absolute
      {"kind=cut,colour=red", false, FaultKind::None, 0, "", -1}, // unknown key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto fault = parse_fault(c.text, &error);
    ASSERT_EQ(fault.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(fault->kind, c.kind);
    EXPECT_EQ(fault->after, c.after);
    EXPECT_EQ(fault->path, c.path);
    EXPECT_EQ(fault->count, c.count);
  }
}

TEST(sim_config, ScriptEventsAreTimedSortedAndApplied) {
  // '#' starts a comment and ';' separates events on a line. Times take s, ms or a bare number of
  // seconds (t=3 is 3000 ms), and the events come out sorted even though the file lists them out
  // of order.
  auto events = parse_script(
      "# alarm drill\n"
      "t=2.5s sensor=1 alarm2=on\n"
      "t=500ms motion=15 threshold=8; t=3 motion=0 sensor=0\n");
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 3u);
  EXPECT_EQ((*events)[0].at, std::chrono::milliseconds(500));
  EXPECT_EQ((*events)[1].at, std::chrono::milliseconds(2500));
  EXPECT_EQ((*events)[2].at, std::chrono::milliseconds(3000));

  FrameStatus status;
  apply_event((*events)[0], status);
  EXPECT_EQ(status.motion, 15);
  EXPECT_EQ(status.threshold, 8);
  // Setting motion and threshold alone leaves the status byte at zero.
  EXPECT_EQ(status.status_byte(), 0x00);
  apply_event((*events)[1], status);
  EXPECT_EQ(status.status_byte(), 0xC0);
  EXPECT_EQ(status.motion, 15);  // untouched keys keep their values
  apply_event((*events)[2], status);
  // Bits stay set until an event clears them: sensor=0 takes 0xC0 down to 0x40, leaving the part
  // alarm2 set.
  EXPECT_EQ(status.status_byte(), 0x40);

  // Rejected in turn: no t= key, motion above a byte, a word that isn't on/off or a number, an
  // unreadable time, and an unknown key.
  for (const char* bad : {"motion=3", "t=1s motion=256", "t=1s sensor=yes", "t=x", "t=1 speed=2"}) {
    std::string error;
    EXPECT_FALSE(parse_script(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(sim_config, SensorCheckLists) {
  // Names in the list set flags; a bare number sets the status instead, and one unknown name fails
  // the whole list.
  auto r = parse_sensor_check("sensor,alarm1,return");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->sensor && r->alarm1 && r->return_line && !r->alarm2);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(parse_sensor_check("404")->status, 404);
  EXPECT_FALSE(parse_sensor_check("sensor,smoke"));
}

TEST(sim_config, RequestHeads) {
  // Viewlink writes absolute targets even to the camera itself; LF-only lines are accepted.
  auto r = parse_request(
      "GET http://cam:80/nphMotionJpeg?Resolution=640x480 HTTP/1.1\r\nHost: cam:80\r\n"
      "authorization: Basic dTpw\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/nphMotionJpeg");
  EXPECT_EQ(r->query, "Resolution=640x480");
  EXPECT_EQ(*r->header("Authorization"), "Basic dTpw");
  EXPECT_TRUE(r->keep_alive());

  // With HTTP/1.0 and no Connection header the request is not keep-alive.
  r = parse_request("GET / HTTP/1.0\nContent-Length: 3\n\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content_length, 3u);
  EXPECT_FALSE(r->keep_alive());

  // Rejected in turn: no version, HTTP/2.0, a target without a leading slash, a header line
  // without a colon, and a non-numeric length.
  for (const char* bad : {"GET /\r\n\r\n", "GET / HTTP/2.0\r\n\r\n", "GET nph HTTP/1.1\r\n\r\n",
                          "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
                          "GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"})
    EXPECT_FALSE(parse_request(bad)) << bad;

  // The offset just past the blank line: a 14-character request line plus CRLF plus CRLF gives 18;
  // with LF only it gives 16. npos while no blank line has arrived.
  EXPECT_EQ(header_end("GET / HTTP/1.0\r\n\r\nrest"), 18u);
  EXPECT_EQ(header_end("GET / HTTP/1.0\n\nrest"), 16u);
  EXPECT_EQ(header_end("GET / HTTP/1.0\r\nHost: x\r\n"), std::string::npos);
}

TEST(sim_config, QueryValuesAreDecoded) {
  // '%XX' and '+' are decoded, and a key must match in full, so "ab" doesn't answer "a".
  EXPECT_EQ(query_value("a=1&ImagePath=%3FResolution%3D640x480&b", "ImagePath"),
            "?Resolution=640x480");
  EXPECT_EQ(query_value("x=a+b%2", "x"), "a b%2");  // a cut escape stays as sent
  EXPECT_FALSE(query_value("ab=1", "a"));
  EXPECT_EQ(base64_decode(base64_encode("user:pa:ss")), "user:pa:ss");
  EXPECT_FALSE(base64_decode("dXNlcg"));  // not padded to four
}

}  // namespace
}  // namespace cam::sim
