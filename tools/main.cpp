// camtool: see camtool.h.
#include <iostream>
#include <string>
#include <vector>

#include "tools/camtool.h"

int main(int argc, char** argv) {
  // argv[0] is left out, and RunCamtool's status becomes the process exit status.
  std::vector<std::string> args(argv + 1, argv + argc);
  return cam::tools::RunCamtool(args, std::cout, std::cerr);
}
