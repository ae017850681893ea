// The standard streams of a program: taking descriptors 0-2 at start, and
// finding out whether what was printed reached its stream. One source per
// platform.
#ifndef ZUBRINOX_UTIL_STD_STREAMS_H_
#define ZUBRINOX_UTIL_STD_STREAMS_H_

#include <cstdio>
#include <string>

namespace util {

// Opens each of standard input, output and error that is closed on the null
// device, so that no socket or file the program opens takes its number (and
// output meant for the console goes nowhere instead of into it). Call first
// in main. Returns 0, or -1 when one could not be opened. Does nothing on
// Windows.
int TakeStandardDescriptors();

// Flushes stream and tells whether everything printed to it since its
// error indicator was last cleared reached it: returns 0, or -1 with the
// system's reason in *why.
int FlushStream(std::FILE* stream, std::string* why);

}  // namespace util

#endif  // ZUBRINOX_UTIL_STD_STREAMS_H_
