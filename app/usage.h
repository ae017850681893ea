// The banner and the usage text the tool prints for a bad command line.
#ifndef ZUBRINOX_APP_USAGE_H_
#define ZUBRINOX_APP_USAGE_H_

#include <cstdio>

namespace app {

// Prints the framed banner on out.
void PrintBanner(std::FILE* out);

// Prints the command format, the meaning of each argument and two examples.
void PrintUsage(std::FILE* out);

}  // namespace app

#endif  // ZUBRINOX_APP_USAGE_H_
