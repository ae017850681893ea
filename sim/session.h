// One terminal session: greets, answers the commands of the transfer
// dialogue, stores downloaded files in the file store and streams uploads
// from it, injecting the faults the options script.
#ifndef ZUBRINOX_SIM_SESSION_H_
#define ZUBRINOX_SIM_SESSION_H_

#include <string>
#include <string_view>

#include "sim/net.h"
#include "sim/options.h"
#include "util/file.h"

namespace sim {

// The simulator's log: one line per event, written through at once so that a
// reader sees every line as soon as the event happened.
class Log {
 public:
  // Logs to the file at path (created or truncated); an empty path logs to
  // standard error. Returns 0, or -1 when the file cannot be created.
  int Open(const std::string& path);

  // Writes text and a line end; bytes outside printable ASCII appear as \xHH.
  void Line(std::string_view text);

  // Writes text, which must be printable ASCII already, and a line end.
  void Text(std::string_view text);

  // True when the log goes to a file, not to standard error.
  bool ToFile() const { return toFile_; }

 private:
  util::File file_;
  bool toFile_ = false;
};

// Serves the connection until the peer closes it, a fault or a protocol
// failure ends it, or a stop is requested; the connection is closed
// afterwards. A download that did not complete leaves no file behind.
void ServeConnection(Connection& connection, const SimOptions& options, Log& log);

// True when name is acceptable as a file in the store: not empty, not ".",
// no '/', '\', "..", or control characters.
bool IsSafeName(std::string_view name);

}  // namespace sim

#endif  // ZUBRINOX_SIM_SESSION_H_
