// The run flow of one transfer: read the command line, build the script,
// hold the conversation, write the audit row, report the result.
#ifndef ZUBRINOX_APP_RUN_FLOW_H_
#define ZUBRINOX_APP_RUN_FLOW_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "link/connection.h"
#include "link/dialogue.h"

namespace app {

// Where a run's audit row goes.
class AuditSink {
 public:
  virtual ~AuditSink() = default;
  // Connects; returns 0, or non-zero after printing its own message on console.
  virtual int Open(std::FILE* console) = 0;
  // Stores one row; called after Open whatever it returned (a sink that
  // could not connect keeps the row for a later run). The result does not
  // change the run's status.
  virtual int WriteRow(std::string_view user, std::string_view transferType, std::string_view file,
                       std::string_view terminal, std::string_view resultText) = 0;
};

struct RunServices {
  // Opens the connection to a terminal.
  termlink::Connector* connector = nullptr;
  // Where terminals listen and how long a network wait may take.
  termlink::LinkSettings link;
  AuditSink* audit = nullptr;
};

// The statuses of a command line the run refuses.
inline constexpr int kStatusBadCommandLine = 99;  // too few arguments, unknown type
inline constexpr int kStatusBadArgument = 1;      // terminal name too long, bad delete flag

// Runs one transfer for the command line args (args[0] is the program name),
// printing on `console`, and returns its status: 0 on success,
// kStatusBadCommandLine or kStatusBadArgument for a command line it refuses,
// transfer::kStatusEndedSilently when a file to download cannot be sized,
// else the status of the conversation (10004 for a run asked to stop).
// Writes the audit row with stop requests held back, and prints the result
// line, unless the run ended silently; a result line that does not reach
// the console is reported on standard error (the status stays the
// transfer's).
int RunTransfer(std::vector<std::string> args, std::FILE* console, const RunServices& services);

// The process exit code for a status, by the platform's rule: on POSIX its
// low 8 bits, except that a non-zero status whose low 8 bits are 0 gives 1,
// so a failed run never exits 0; on Windows the whole status. Defined in
// exit_status_<platform>.cpp.
int ExitCodeFromStatus(int status);

}  // namespace app

#endif  // ZUBRINOX_APP_RUN_FLOW_H_
