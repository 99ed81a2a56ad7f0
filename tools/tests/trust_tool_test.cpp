// camtool trust: it lists what the camera link remembered on first use, and forgetting a camera
// makes the link take that camera's next certificate as new.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "camlink/trust.h"
#include "tools/tests/camtool_fixture.h"

namespace cam::tools {
namespace {

namespace fs = std::filesystem;

// Test fixture for camtool trust, built on CamtoolTest with the name "trusttool"; run, out_ and
// err_ come from that base.
class TrustTool : public test::CamtoolTest {
protected:
    TrustTool() : CamtoolTest("trusttool") {}
};

TEST_F(TrustTool, ListAndForgetWhatTheLinkRemembered) {
    // With nothing remembered yet, list prints nothing and succeeds.
    ASSERT_EQ(run({"trust", "list"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "");
    const std::string a = "certificate A", b = "certificate B";
    ASSERT_EQ(camlink::trustCertificate("Cam.Example", 443, a).trust, camlink::Trust::kFirstUse);
    ASSERT_EQ(camlink::trustCertificate("::1", 8443, b).trust, camlink::Trust::kFirstUse);
    ASSERT_EQ(run({"trust", "list"}), 0) << err_.str();
    // The listing shows the host in lower case ("Cam.Example" appears as cam.example) and an IPv6
    // host in brackets, one line per camera in the order shown.
    EXPECT_EQ(out_.str(), "[::1]:8443  SHA256 " + camlink::certificateFingerprint(b) + "\n" +
                              "cam.example:443  SHA256 " + camlink::certificateFingerprint(a) + "\n");

    // Certificate b for a camera that remembered a is reported as changed. A forget written as
    // CAM.example still matches that camera.
    ASSERT_EQ(camlink::trustCertificate("cam.example", 443, b).trust, camlink::Trust::kChanged);
    ASSERT_EQ(run({"trust", "forget", "CAM.example:443"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "forgot the certificate of cam.example:443\n");
    EXPECT_EQ(camlink::trustCertificate("cam.example", 443, b).trust, camlink::Trust::kFirstUse);
    // After the forget, the first call takes b as new and remembers it, and the second call finds
    // it known.
    EXPECT_EQ(camlink::trustCertificate("cam.example", 443, b).trust, camlink::Trust::kKnown);

    ASSERT_EQ(run({"trust", "forget", "[::1]:8443"}), 0) << err_.str();
    // A second forget of the same camera finds nothing and exits with 1.
    EXPECT_EQ(run({"trust", "forget", "[::1]:8443"}), 1);
    EXPECT_NE(err_.str().find("no certificate remembered for [::1]:8443"), std::string::npos) << err_.str();
}

TEST_F(TrustTool, WrongUsage) {
    // Cases: no argument, no port, port 0, port 65536, a port with a trailing letter, a bracketed
    // host without a port, an extra argument to list, and an unknown command. Each must give 2 and
    // the usage text.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"trust", "forget"}, {"trust", "forget", "cam"}, {"trust", "forget", "cam:0"},
          {"trust", "forget", "cam:65536"}, {"trust", "forget", "cam:44x"}, {"trust", "forget", "[::1]"},
          {"trust", "list", "extra"}, {"trust", "remember", "cam:443"}}) {
        EXPECT_EQ(run(args), 2) << args.back();
        EXPECT_NE(err_.str().find("usage: camtool trust"), std::string::npos);
    }
}

}  // namespace
}  // namespace cam::tools
