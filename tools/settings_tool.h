// zubrinox-settings: creates and updates the settings file, lists its records
// and shows values, never the clear login name or password; shows how many
// audit rows wait in the spool beside it.
#ifndef ZUBRINOX_TOOLS_SETTINGS_TOOL_H_
#define ZUBRINOX_TOOLS_SETTINGS_TOOL_H_

#include <cstdio>
#include <string>
#include <vector>

namespace tools {

// Runs the tool with the command line args (args[0] is the program's name),
// reading a value from in when asked to, results to out, messages to err.
// Returns the exit status: 0 done, 1 failed or refused, 2 bad command line or
// input.
int RunSettingsTool(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                    std::FILE* err);

}  // namespace tools

#endif  // ZUBRINOX_TOOLS_SETTINGS_TOOL_H_
