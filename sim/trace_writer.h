// The text form of a recorded dialogue (a trace): its header, one line per
// piece of bytes a side sent, and the lines that start a connection and end
// a side; and the file that takes the lines as they come.
//
// A trace line is "<ms> <side> <item>...": the milliseconds since the
// connection was accepted, "term" (the terminal's bytes) or "tool" (the
// tool's), then the piece's items: quoted bytes, "{login}" for masked login
// text, "{data N}" for N payload bytes not recorded. Quoted bytes keep the
// printable ASCII bytes 0x20 to 0x7E as they are, except '\' and '"', and
// write every other byte as \\ \" \r \n \t \0 or \xHH; a long piece becomes
// several quoted strings on its one line.
#ifndef ZUBRINOX_SIM_TRACE_WRITER_H_
#define ZUBRINOX_SIM_TRACE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// What a trace keeps of the login text and of the payload.
struct TracePolicy {
  enum class Data {
    // The payload bytes as they are.
    kWhole,
    // Only their counts.
    kNone,
    // The first headBytes of each file's payload, then counts.
    kHead,
  };
  // Keep the arguments of USER and PASS (else "{login}").
  bool recordLogin = false;
  Data data = Data::kWhole;
  int64_t headBytes = 0;
};

// Which side sent a piece.
enum class TraceSide { kTerm, kTool };

// One item of a piece: bytes kept, masked login text, or payload bytes left
// out (only their count).
struct TraceItem {
  enum class Kind { kBytes, kLogin, kData };
  Kind kind = Kind::kBytes;
  // kBytes, kLogin: the bytes (a masked login's bytes are never written).
  std::string bytes;
  // kData: how many bytes were left out.
  int64_t count = 0;
};

// The most bytes one quoted string holds; a longer piece is split into
// several strings on the same line.
inline constexpr size_t kTraceStringBytes = 100;

// Returns the bytes as one or more quoted strings separated by blanks ("\"\""
// for no bytes).
std::string QuoteTraceBytes(std::string_view bytes);

// Returns bytes as the trace writes them inside quotes: printable ASCII as
// is but for \ and ", the escapes \\ \" \r \n \t \0 and \xHH for the rest.
std::string EscapeTraceBytes(std::string_view bytes);

// Returns the header lines (each ending in LF): the format's version, the
// date (UTC, "YYYY-MM-DDThh:mm:ssZ" from `when`), the relayed address
// ("ADDR:PORT") and the policy.
std::string TraceHeader(int64_t when, std::string_view relayed, const TracePolicy& policy);

// Returns the line that starts connection `number` (from 1), accepted from
// peer ("ADDR:PORT"), with its LF.
std::string TraceConnectionLine(int number, std::string_view peer);

// Returns the event line of a piece: ms, side and the items, with its LF.
// Adjacent items of a kind are joined; a piece of no items is written as "".
std::string TracePieceLine(int64_t ms, TraceSide side, const std::vector<TraceItem>& items);

// How a side stopped sending.
enum class TraceEnd {
  // It closed its sending direction (its peer read end of stream).
  kEnd,
  // It reset the connection.
  kReset,
};

// Returns the line "<ms> <side> end" or "<ms> <side> reset", with its LF.
std::string TraceEndLine(int64_t ms, TraceSide side, TraceEnd end);

// The trace file. Each line goes to the file in a write of its own as soon
// as it is given, so that a relay that dies leaves every line so far. A
// trace holds a site's data (and the login, when recorded): a new file is
// readable by its owner only (mode 0600); an existing one keeps its mode.
class TraceFile {
 public:
  TraceFile() = default;
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Creates the file at path, readable by its owner only. A file that
  // exists already is left alone and refused: an earlier recording is never
  // written over. Returns 0, or -1 with *why holding the system's reason.
  int Create(const std::string& path, std::string* why);

  // Appends text (whole lines). Returns 0, or -1 with *why holding the
  // system's reason; later lines are still tried.
  int Append(std::string_view text, std::string* why);

 private:
  int fd_ = -1;
};

}  // namespace sim

#endif  // ZUBRINOX_SIM_TRACE_WRITER_H_
