/*
 * Sends every print of a run to one stream, skips verbose lines on a quiet run, and flushes the
 * result line so that a failed delivery is reported.
 */
#include "transfer/console.h"

#include <cstdarg>
#include <string>

#include "util/diagnostic.h"
#include "util/std_streams.h"

namespace transfer {

void Console::Print(const char* format, ...) const {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
}

void Console::Verbose(const char* format, ...) const {
  if (!verbose_) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
}

int Console::PrintResult(std::string_view line) const {
  // Clears earlier error flags so that only this line's write and flush decide the result.
  std::clearerr(out_);
  // The precision bound prints exactly line.size() bytes, since a string_view need not end in a
  // NUL.
  std::fprintf(out_, "%.*s\n", static_cast<int>(line.size()), line.data());
  if (std::string why; util::FlushStream(out_, &why) != 0) {
    util::Diagnose("Ergebnis nicht ausgegeben: %s", why.c_str());
    return -1;
  }
  return 0;
}

}  // namespace transfer
