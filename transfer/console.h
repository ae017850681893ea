// The console of one run: the one place that prints what the run shows, its
// verbose lines and its result line. Made once the command line is read
// (whether the run is verbose) and passed to wherever the run prints.
#ifndef ZUBRINOX_TRANSFER_CONSOLE_H_
#define ZUBRINOX_TRANSFER_CONSOLE_H_

#include <cstdio>
#include <string_view>

namespace transfer {

class Console {
 public:
  explicit Console(std::FILE* out, bool verbose = false) : out_(out), verbose_(verbose) {}

  bool verbose() const { return verbose_; }
  // The stream behind the console, for a stage that prints its own lines
  // (the audit's messages).
  std::FILE* stream() const { return out_; }

  // Prints, as printf does.
  void Print(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Prints only when the run is verbose.
  void Verbose(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // Prints the result line and its line end and flushes the console.
  // Whether the line reached the console counts, not what came before; a
  // line that did not is reported on standard error. Returns 0 or -1.
  int PrintResult(std::string_view line) const;

 private:
  std::FILE* out_;
  bool verbose_;
};

}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_CONSOLE_H_
