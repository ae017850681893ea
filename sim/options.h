// The simulator's command line: where it listens, where it keeps the
// terminal's files, and the faults it injects into the dialogue.
#ifndef ZUBRINOX_SIM_OPTIONS_H_
#define ZUBRINOX_SIM_OPTIONS_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/trace_writer.h"

namespace sim {

// What the simulator does at a scripted step instead of its real reply.
struct Fault {
  enum class Kind { kReply, kRaw, kSilent, kClose, kReset, kOversized };
  Kind kind = Kind::kReply;
  // kReply: the code text; kRaw: the decoded bytes to send.
  std::string text;
  // kOversized: the number of 'X' bytes to send.
  int64_t bytes = 0;
};

// What the simulator does partway through the data that follow a step's
// reply: a download's bytes (which it reads) or an upload stream (which it
// sends: header, data and trailer).
struct DataFault {
  enum class Kind { kClose, kReset, kSilent, kGarbage };
  Kind kind = Kind::kClose;
  // The fault strikes once this many bytes of the data have moved.
  int64_t afterBytes = 0;
};

// A step's bytes cut at the given offsets (ascending, each above 0), the
// pieces sent pauseMs milliseconds apart, each in a write of its own.
struct Pieces {
  int pauseMs = 0;
  std::vector<int64_t> cuts;
};

struct SimOptions {
  std::string listenAddress = "127.0.0.1";
  uint16_t port = 5010;
  // The terminal's file store; every file name is taken relative to it.
  std::string dir;
  // Log file; empty means standard error.
  std::string logPath;
  // Serve one connection, then exit.
  bool once = false;
  // Faults by step: 0 is the greeting, n the reply to the n-th command.
  std::map<int, Fault> faults;
  // Replies sent one byte at a time, by step, with this pause in
  // milliseconds between the bytes; the step is carried out as usual.
  std::map<int, int> dripMs;
  // Replies sent in pieces, by step; a step drips or goes in pieces, not
  // both. Like a drip, this shapes the step's reply without replacing it.
  std::map<int, Pieces> pieces;
  // Steps whose reply goes out without its CR LF (for an upload step: the
  // header's).
  std::set<int> noLineEnd;
  // Faults inside the data of a step (see DataFault), by step.
  std::map<int, DataFault> dataFaults;
  // Upload streams go out in segments of this many bytes (0: as large as
  // possible), with this pause between segments.
  int64_t uploadSegment = 0;
  int uploadPauseMs = 0;
  // Upload data and trailer paced to uploadRateBytes every uploadRateSeconds
  // (0 bytes: not paced); the header goes at once.
  int64_t uploadRateBytes = 0;
  int64_t uploadRateSeconds = 1;
  // The length the upload header announces (-1: the file's size); the data
  // are the file's bytes repeated until that many are sent.
  int64_t uploadAnnounce = -1;
  bool corruptUploadCrc = false;
  bool corruptUploadLength = false;
  bool lowercaseUploadCrc = false;
  // Bytes sent right after the upload trailer's CRC.
  std::string trailerSuffix;
  // Blanks before and after the length in the upload header "200 BEGIN <n>".
  int uploadBlanksBefore = 0;
  int uploadBlanksAfter = 0;
  // Refuse a download whose fingerprint does not match at its END command.
  bool strict = false;
  // The source file's name of a download stored under another name, by the
  // name it is stored as: the fingerprint is checked under the source's name
  // (the terminal cannot know it otherwise).
  std::map<std::string, std::string> sourceNames;
  // Replay: play the terminal's side of the trace at replayPath instead of
  // the dialogue, without pauses when replayFast, ending after replayWaitS
  // seconds without a connection.
  std::string replayPath;
  bool replayFast = false;
  int replayWaitS = 60;

  // Relay and record (sim/relay.h): the terminal to relay to (empty: the
  // simulator plays the terminal itself), the trace file and what it keeps.
  std::string relayAddress;
  uint16_t relayPort = 5010;
  std::string recordPath;
  TracePolicy tracePolicy;

  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name into *options. Returns 0, or
// 2 with *error holding a one-line message (options then half filled).
int ParseOptions(int argc, const char* const* argv, SimOptions* options, std::string* error);

// Returns the --help text, one line per option, built from the option table.
std::string UsageText();

// Decodes the C escapes \r \n \t \0 \\ \" and \xHH in text into *bytes. Returns
// 0, or -1 for an unknown or incomplete escape (*bytes then undefined).
int DecodeEscapes(std::string_view text, std::string* bytes);

}  // namespace sim

#endif  // ZUBRINOX_SIM_OPTIONS_H_
