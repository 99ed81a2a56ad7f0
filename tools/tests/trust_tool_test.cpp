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
#include "tools/camtool.h"

namespace cam::tools {
namespace {

namespace fs = std::filesystem;

class TrustTool : public ::testing::Test {
protected:
    TrustTool() {
        dir_ = fs::temp_directory_path() / ("trusttool-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        old_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    ~TrustTool() override {
        if (old_.empty()) unsetenv("XDG_CONFIG_HOME"); else setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        fs::remove_all(dir_);
    }
    int run(std::vector<std::string> args) {
        out_.str("");
        err_.str("");
        return RunCamtool(args, out_, err_);
    }
    fs::path dir_;
    std::string old_;
    std::ostringstream out_, err_;
};

TEST_F(TrustTool, ListAndForgetWhatTheLinkRemembered) {
    ASSERT_EQ(run({"trust", "list"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "");
    const std::string a = "certificate A", b = "certificate B";
    ASSERT_EQ(camlink::trustCertificate("Cam.Example", 443, a).trust, camlink::Trust::kFirstUse);
    ASSERT_EQ(camlink::trustCertificate("::1", 8443, b).trust, camlink::Trust::kFirstUse);
    ASSERT_EQ(run({"trust", "list"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "[::1]:8443  SHA256 " + camlink::certificateFingerprint(b) + "\n" +
                              "cam.example:443  SHA256 " + camlink::certificateFingerprint(a) + "\n");

    ASSERT_EQ(camlink::trustCertificate("cam.example", 443, b).trust, camlink::Trust::kChanged);
    ASSERT_EQ(run({"trust", "forget", "CAM.example:443"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "forgot the certificate of cam.example:443\n");
    EXPECT_EQ(camlink::trustCertificate("cam.example", 443, b).trust, camlink::Trust::kFirstUse);
    EXPECT_EQ(camlink::trustCertificate("cam.example", 443, b).trust, camlink::Trust::kKnown);

    ASSERT_EQ(run({"trust", "forget", "[::1]:8443"}), 0) << err_.str();
    EXPECT_EQ(run({"trust", "forget", "[::1]:8443"}), 1);
    EXPECT_NE(err_.str().find("no certificate remembered for [::1]:8443"), std::string::npos) << err_.str();
}

TEST_F(TrustTool, WrongUsage) {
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
