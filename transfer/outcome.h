// How a run ended, as one value: what kind of end, the status it gives, the
// result line, and the server file it ended at. The dialogue returns it; the
// run flow makes the exit status and the audit row from it.
#ifndef ZUBRINOX_TRANSFER_OUTCOME_H_
#define ZUBRINOX_TRANSFER_OUTCOME_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace transfer {

// The longest result line a run reports (and stores in its audit row).
inline constexpr size_t kResultTextMax = 323;

// The statuses a run ends with besides 0 (success), a terminal's reply code
// and a connection's error number (the exit status is made from them:
// app/run_flow.h).
// A payload, a local file or memory failed: the file could not be opened,
// read or stored, an upload's length or CRC did not agree.
inline constexpr int kStatusFailed = 99;
// Download-all found no list file in the server directory.
inline constexpr int kStatusListMissing = 98;
// The terminal refused a step with a reply whose code does not read as a
// number, so that a refusal never looks like success.
inline constexpr int kStatusUnreadableCode = 999;
// A file to download could not be sized or read: the run ends at once,
// printing nothing and writing no audit row.
inline constexpr int kStatusEndedSilently = -1;

enum class OutcomeKind {
  kSucceeded,      // the last step's reply was accepted (status 0)
  kRefused,        // a reply did not carry the expected code (its code, or 999)
  kChannelFailed,  // the connection could not be made or failed (its error number)
  kFailed,         // a payload, a local file, a list or memory failed (99)
  kListMissing,    // download-all found no list (98)
  kEndedSilently,  // a file to download could not be sized or read (-1)
  kStopped,        // the run was asked to stop (10004)
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::kSucceeded;
  // The run's status: 0, a reply code, an error number or one of the
  // statuses above.
  int status = 0;
  // The one result line of the run, at most kResultTextMax characters.
  std::string resultLine;
  // The server file the run ended at: the download under way when it ended,
  // else the last one the script names; empty when it names none.
  std::string file;
  // Download-all: the server directory whose list was read; empty when the
  // list was not reached.
  std::string downloadDirectory;

  bool Succeeded() const { return kind == OutcomeKind::kSucceeded; }
  // Stores text as the result line, cut to kResultTextMax characters.
  void SetResultLine(std::string_view text);
};

// An outcome of the given kind and status with its result line.
Outcome EndedWith(OutcomeKind kind, int status, std::string_view resultLine = {});

}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_OUTCOME_H_
