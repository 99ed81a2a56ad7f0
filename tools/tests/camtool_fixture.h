#pragma once
// A test of camtool's commands: a folder of its own with an empty settings store in it (each
// test starts from nothing remembered), and camtool run in-process with its output captured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/camtool.h"

namespace cam::tools::test {

class CamtoolTest : public ::testing::Test {
protected:
    explicit CamtoolTest(const std::string& name) {
        dir_ = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        old_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    ~CamtoolTest() override {
        if (old_.empty()) unsetenv("XDG_CONFIG_HOME"); else setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    int run(std::vector<std::string> args) {
        out_.str("");
        err_.str("");
        return RunCamtool(args, out_, err_);
    }
    std::filesystem::path dir_;
    std::string old_;
    std::ostringstream out_, err_;
};

}  // namespace cam::tools::test
