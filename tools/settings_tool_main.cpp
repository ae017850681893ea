// zubrinox-settings: the settings file's own editor (see --help).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/settings_tool.h"
#include "util/std_streams.h"

int main(int argc, char** argv) {
  // The settings file it writes never takes the number of a closed console.
  util::TakeStandardDescriptors();
  std::vector<std::string> args(argv, argv + argc);
  return tools::RunSettingsTool(args, stdin, stdout, stderr);
}
