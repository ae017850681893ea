// The banner and the usage text the tool prints for a bad command line, and
// the help it prints for --help.
#ifndef ZUBRINOX_APP_USAGE_H_
#define ZUBRINOX_APP_USAGE_H_

#include <cstdio>

namespace app {

// Prints the framed banner on out.
void PrintBanner(std::FILE* out);

// Prints the command format, the meaning of each argument and two examples.
void PrintUsage(std::FILE* out);

// Prints what --help adds to banner and usage: the verbose switch /D, the
// exit statuses and where the manual is.
void PrintHelp(std::FILE* out);

}  // namespace app

#endif  // ZUBRINOX_APP_USAGE_H_
