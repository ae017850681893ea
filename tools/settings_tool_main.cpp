// zubrinox-settings: the settings file's own editor (see --help).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/settings_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return tools::RunSettingsTool(args, stdin, stdout, stderr);
}
