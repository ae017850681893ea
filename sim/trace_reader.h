// Reads a trace: the text form of recorded connections between the tool and
// a terminal, one piece of bytes a line (sim/README.md, "Traces"), into a
// list of connections of events. Text in, values out: no socket, no file
// but the one ReadTraceFile reads.
#ifndef ZUBRINOX_SIM_TRACE_READER_H_
#define ZUBRINOX_SIM_TRACE_READER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// One item of a piece: bytes as recorded, the masked login text, or payload
// bytes left out of the recording.
struct TracePart {
  enum class Kind { kBytes, kLogin, kData };
  Kind kind = Kind::kBytes;
  // kBytes: the decoded bytes.
  std::string bytes;
  // kData: how many bytes were left out.
  int64_t count = 0;

  bool operator==(const TracePart&) const = default;
};

struct TraceEvent {
  enum class Side { kTerm, kTool };
  enum class Kind { kBytes, kEnd, kReset };
  // Milliseconds since the connection was accepted, as recorded.
  int64_t ms = 0;
  Side side = Side::kTerm;
  Kind kind = Kind::kBytes;
  // kBytes: the piece, adjacent recorded bytes joined into one part.
  std::vector<TracePart> parts;
  // The line of the trace the event stands on (from 1).
  int line = 0;
};

struct TraceConnection {
  int number = 0;
  // "ADDR:PORT" of the recorded client, or empty.
  std::string from;
  int line = 0;
  std::vector<TraceEvent> events;
};

struct Trace {
  int version = 0;
  // The header's lines after the version, as key and value (the rest of
  // the line after the key and one blank), in order; unknown keys included.
  std::vector<std::pair<std::string, std::string>> header;
  std::vector<TraceConnection> connections;
};

// Reads the trace text into *trace. Returns 0, or -1 with *error holding
// "line N: <reason>" (*trace then half filled). A CR before an LF is
// ignored; lines whose first word starts with '#' and lines of nothing but
// blanks, tabs and CRs are skipped.
int ReadTrace(std::string_view text, Trace* trace, std::string* error);

// Reads the trace in the file at path; as ReadTrace, with *error naming the
// file's problem when it cannot be read.
int ReadTraceFile(const std::string& path, Trace* trace, std::string* error);

// Decodes one or more quoted strings separated by blanks ("a\r\n" "b") into
// *bytes. Returns 0, or -1 with *error saying what is wrong.
int DecodeQuoted(std::string_view text, std::string* bytes, std::string* error);

// Decodes the escape whose letter text[*at] is (the byte after a backslash:
// one of \\ \" r n t 0, or x and two hex digits) onto *bytes and moves *at
// past it. Returns 0, or -1 with *error saying what is wrong. text[*at] must
// exist.
int TakeEscape(std::string_view text, size_t* at, std::string* bytes, std::string* error);
// (EscapeTraceBytes, the other way, is in sim/trace_writer.h.)

}  // namespace sim

#endif  // ZUBRINOX_SIM_TRACE_READER_H_
