/*
 * Checks the trace reader against recorded text, hand-edited text, malformed text and the writer's
 * own output. Describe flattens a parsed Trace into one string per header entry, connection and
 * event, so each expectation is compared as a list. Describe writes bytes back with the writer's
 * EscapeTraceBytes, so these tests also depend on the writer's escaping. Error cases compare the
 * exact message, line number included. The last tests feed writer output to DecodeQuoted and
 * ReadTrace, so a format change on either side shows up here.
 */
#include "sim/trace_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/trace_writer.h"

namespace sim {
namespace {

using Lines = std::vector<std::string>;

// A trace as one line per connection and per event, the bytes written back
// in the trace's own escapes.
Lines Describe(const Trace& trace) {
  // Header entries come out as "key=value" in their order; a connection without a from address
  // leaves a trailing blank after its number, as in "connection 1 ".
  Lines lines;
  for (const auto& [key, value] : trace.header) lines.push_back(key + "=" + value);
  for (const TraceConnection& connection : trace.connections) {
    lines.push_back("connection " + std::to_string(connection.number) + " " + connection.from);
    for (const TraceEvent& event : connection.events) {
      std::string line =
          std::to_string(event.ms) + (event.side == TraceEvent::Side::kTerm ? " term" : " tool");
      if (event.kind == TraceEvent::Kind::kEnd) line += " end";
      if (event.kind == TraceEvent::Kind::kReset) line += " reset";
      // Each part is written as its own item, so two adjacent kBytes parts would show as two
      // quoted strings; the expectations show one string wherever the reader joined them.
      for (const TracePart& part : event.parts) {
        if (part.kind == TracePart::Kind::kBytes)
          line += " \"" + EscapeTraceBytes(part.bytes) + "\"";
        if (part.kind == TracePart::Kind::kLogin) line += " {login}";
        if (part.kind == TracePart::Kind::kData)
          line += " {data " + std::to_string(part.count) + "}";
      }
      lines.push_back(line + " @" + std::to_string(event.line));
    }
  }
  return lines;
}

const char kRecorded[] =
    "zubrinox-trace 1\n"
    "date 2026-12-13T17:40:05Z\n"
    "relay 192.0.2.10:5010\n"
    "login masked\n"
    "data head:4\n"
    "connection 1 from 127.0.0.1:40312\n"
    "0 term \"200 T4 ready\\r\\n\"\n"
    "2 tool \"USER \" {login} \"\\r\\n\"\n"
    "3 term \"331 user accepted\\r\\n\"\n"
    "57 term \"200 BEGIN 600\\r\\n\" \"uuuu\" {data 596}\n"
    "58 tool end\n"
    "58 term end\n"
    "connection 2 from 127.0.0.1:40314\n"
    "0 term reset\n";

TEST(TraceReaderTest, ReadsWhatTheRecorderWrites) {
  Trace trace;
  std::string error;
  ASSERT_EQ(ReadTrace(kRecorded, &trace, &error), 0) << error;
  EXPECT_EQ(trace.version, 1);
  EXPECT_EQ(
      Describe(trace),
      (Lines{"date=2026-12-13T17:40:05Z", "relay=192.0.2.10:5010", "login=masked", "data=head:4",
             "connection 1 127.0.0.1:40312", "0 term \"200 T4 ready\\r\\n\" @7",
             "2 tool \"USER \" {login} \"\\r\\n\" @8", "3 term \"331 user accepted\\r\\n\" @9",
             "57 term \"200 BEGIN 600\\r\\nuuuu\" {data 596} @10", "58 tool end @11",
             "58 term end @12", "connection 2 127.0.0.1:40314", "0 term reset @14"}));
}

// What an engineer does to a trace: the reader takes each edit and keeps the
// line numbers of the edited file.
TEST(TraceReaderTest, TakesHandEdits) {
  struct Case {
    const char* title;
    std::string text;
    Lines expected;
  };
  const std::string head = "zubrinox-trace 1\nconnection 1\n";
  // In the second case a CR between words acts as a blank, while a CR inside quotes is kept as a
  // byte and comes back as \r; in the fourth, an event without milliseconds takes the previous
  // event's, or 0 for the first.
  const Case cases[] = {
      {"CR LF line ends, comments, empty lines, header keys of a test",
       "# a note\r\nzubrinox-trace 1\r\n\r\nrun DNL @ a b\r\nexpect-status 0\r\n# edited\r\n"
       "connection 1\r\n0 term \"200 ok\\r\\n\"\r\n",
       {"run=DNL @ a b", "expect-status=0", "connection 1 ", "0 term \"200 ok\\r\\n\" @8"}},
      {"indented notes, lines of blanks, a stray CR as a blank",
       "zubrinox-trace 1\n  # a note\n \t \r\r\nconnection 1 from a:1\r\r\n0\rterm\r\"\r\"\r\n",
       {"connection 1 a:1", "0 term \"\\r\" @5"}},
      {"a reply changed, pauses changed and out of order, blanks and tabs",
       head + "900  term\t\"500 nein\\r\\n\"  \n10 tool \"X\"\n",
       {"connection 1 ", "900 term \"500 nein\\r\\n\" @3", "10 tool \"X\" @4"}},
      {"pauses removed with their milliseconds: the previous event's",
       head + "term \"a\"\n40 tool \"b\"\nterm \"c\"\n",
       {"connection 1 ", "0 term \"a\" @3", "40 tool \"b\" @4", "40 term \"c\" @5"}},
      {"a piece split into two lines",
       head + "0 term \"200 \"\n0 term \"ok\\r\\n\"\n",
       {"connection 1 ", "0 term \"200 \" @3", "0 term \"ok\\r\\n\" @4"}},
      {"pieces joined on one line, strings side by side",
       head + "0 term \"200 \" \"ok\" \"\\r\\n\"\n",
       {"connection 1 ", "0 term \"200 ok\\r\\n\" @3"}},
      {"every escape, hex in either case, raw bytes beyond ASCII",
       head + "0 term \"\\\\\\\"\\r\\n\\t\\0\\x7f\\xFf\\xe4 \xc3\xa4\"\n",
       {"connection 1 ", "0 term \"\\\\\\\"\\r\\n\\t\\0\\x7F\\xFF\\xE4 \\xC3\\xA4\" @3"}},
      {"an empty string, a last line without its LF",
       head + "5 tool \"\"",
       {"connection 1 ", "5 tool \"\" @3"}},
      {"end and reset, one side each",
       head + "1 tool reset\n2 term end\n",
       {"connection 1 ", "1 tool reset @3", "2 term end @4"}},
      {"a connection without events, the next one's number skipped",
       head + "connection 3 from 127.0.0.1:1\n0 tool \"a\"\n",
       {"connection 1 ", "connection 3 127.0.0.1:1", "0 tool \"a\" @4"}},
  };
  for (const Case& c : cases) {
    Trace trace;
    std::string error;
    ASSERT_EQ(ReadTrace(c.text, &trace, &error), 0) << c.title << ": " << error;
    EXPECT_EQ(Describe(trace), c.expected) << c.title;
  }
}

TEST(TraceReaderTest, RefusesWithTheLineNumber) {
  struct Case {
    std::string text;
    const char* error;
  };
  const std::string head = "zubrinox-trace 1\nconnection 1\n";
  const Case cases[] = {
      {"", "line 0: no \"zubrinox-trace 1\" line"},
      {"# only a note\n", "line 1: no \"zubrinox-trace 1\" line"},
      {"zubrinox-trace 2\n", "line 1: expected \"zubrinox-trace 1\" first"},
      {"date x\nzubrinox-trace 1\n", "line 1: expected \"zubrinox-trace 1\" first"},
      {"zubrinox-trace 1\nconnection\n", "line 2: expected connection N, N from 1"},
      {"zubrinox-trace 1\nconnection 0\n", "line 2: expected connection N, N from 1"},
      {"zubrinox-trace 1\nconnection 1 to x\n", "line 2: expected connection N [from ADDR:PORT]"},
      {"zubrinox-trace 1\nconnection 1 from\n", "line 2: expected connection N [from ADDR:PORT]"},
      {head + "x term \"a\"\n", "line 3: expected milliseconds, got 'x'"},
      {head + "-1 term \"a\"\n", "line 3: expected milliseconds, got '-1'"},
      {head + "1 both \"a\"\n", "line 3: expected term or tool, got 'both'"},
      {head + "1 term\n", "line 3: no bytes, end or reset"},
      {head + "1 term \"a\n", "line 3: string without its closing quote"},
      {head + "1 term \"a\\\"\n", "line 3: string without its closing quote"},
      {head + "1 term \"\\q\"\n", "line 3: unknown escape \\q"},
      {head + "1 term \"\\x4\"\n", "line 3: \\x needs two hex digits"},
      {head + "1 term \"\\xg0\"\n", "line 3: \\x needs two hex digits"},
      {head + "1 term \"a\"\"b\"\n", "line 3: items must be separated by blanks"},
      {head + "1 term abc\n", "line 3: unexpected 'abc' (a quoted string, {login} or {data N})"},
      {head + "1 term end now\n",
       "line 3: unexpected 'end' (a quoted string, {login} or {data N})"},
      {head + "1 term {data 0}\n", "line 3: expected {data N} with N from 1"},
      {head + "1 term {data x}\n", "line 3: expected {data N} with N from 1"},
      {head + "1 term {data 5\n", "line 3: expected {data N} with N from 1"},
      {head + "1 term \"USER \" {login}\n", "line 3: {login} stands only on the tool's side"},
      {head + "1 tool end\n2 term \"a\"\n# note\n3 tool \"b\"\n",
       "line 6: tool event after its end on line 3"},
      {head + "1 term reset\n2 term end\n", "line 4: term event after its reset on line 3"},
  };
  // EXPECT rather than ASSERT, so every case's message is still compared after one case fails.
  for (const Case& c : cases) {
    Trace trace;
    std::string error;
    EXPECT_EQ(ReadTrace(c.text, &trace, &error), -1) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(TraceReaderTest, DecodesQuotedValues) {
  std::string bytes;
  std::string error;
  // A blank before the first string is accepted, the strings are joined, and \x00 gives a NUL, so
  // the expected value is built with an explicit length of 5.
  ASSERT_EQ(DecodeQuoted(" \"a\\r\\n\" \"\\x00b\"", &bytes, &error), 0) << error;
  EXPECT_EQ(bytes, std::string("a\r\n\0b", 5));
  // Refused: no string, a bare word, a word after a valid string, and a string without its closing
  // quote.
  for (const char* bad : {"", "a", "\"a\" b", "\"a"}) {
    EXPECT_EQ(DecodeQuoted(bad, &bytes, &error), -1) << bad;
  }
}

// Every byte value written with the trace's escapes reads back as itself.
TEST(TraceReaderTest, EscapedBytesReadBack) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  std::string escaped = EscapeTraceBytes(all);
  // Every escaped character must be printable ASCII, so the escape of any byte stays readable on
  // one line.
  for (char c : escaped) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
  std::string bytes;
  std::string error;
  // EscapeTraceBytes writes no quotes, so one pair is added here by hand; decoding must return all
  // 256 bytes in order.
  ASSERT_EQ(DecodeQuoted("\"" + escaped + "\"", &bytes, &error), 0) << error;
  EXPECT_EQ(bytes, all);
}

// What the relay's writer writes reads back as it was written: every byte
// value, a piece long enough to take several strings, the masked login, left
// out data, an empty piece, ends and resets.
TEST(TraceReaderTest, ReadsBackWhatTheWriterWrites) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  // 307 letters and the 256 byte values make 563 bytes, which the writer splits into six strings
  // on one line and the reader must join back into one part.
  const std::string longPiece = std::string(3 * kTraceStringBytes + 7, 'a') + all;
  TracePolicy policy;
  policy.data = TracePolicy::Data::kHead;
  policy.headBytes = 4;
  using Kind = TraceItem::Kind;
  // header[0] holds the date and is not compared; only the relay, login and data entries are.
  const std::string text =
      TraceHeader(1797011405, "192.0.2.10:5010", policy) +
      TraceConnectionLine(1, "127.0.0.1:40312") +
      TracePieceLine(0, TraceSide::kTerm, {{Kind::kBytes, all, 0}}) +
      TracePieceLine(
          2, TraceSide::kTool,
          {{Kind::kBytes, "USER ", 0}, {Kind::kLogin, "secret", 0}, {Kind::kBytes, "\r\n", 0}}) +
      TracePieceLine(3, TraceSide::kTool, {{Kind::kBytes, longPiece, 0}, {Kind::kData, "", 596}}) +
      TracePieceLine(4, TraceSide::kTerm, {}) + TraceEndLine(5, TraceSide::kTool, TraceEnd::kEnd) +
      TraceEndLine(6, TraceSide::kTerm, TraceEnd::kReset) +
      TraceConnectionLine(2, "127.0.0.1:40314") +
      TraceEndLine(0, TraceSide::kTool, TraceEnd::kReset);
  Trace trace;
  std::string error;
  ASSERT_EQ(ReadTrace(text, &trace, &error), 0) << error;
  ASSERT_EQ(trace.header.size(), 4u);
  EXPECT_EQ(trace.header[1], (std::pair<std::string, std::string>{"relay", "192.0.2.10:5010"}));
  EXPECT_EQ(trace.header[2], (std::pair<std::string, std::string>{"login", "masked"}));
  EXPECT_EQ(trace.header[3], (std::pair<std::string, std::string>{"data", "head:4"}));
  ASSERT_EQ(trace.connections.size(), 2u);
  const std::vector<TraceEvent>& events = trace.connections[0].events;
  EXPECT_EQ(trace.connections[0].from, "127.0.0.1:40312");
  ASSERT_EQ(events.size(), 6u);
  using Part = TracePart;
  EXPECT_EQ(events[0].parts, (std::vector<Part>{{Part::Kind::kBytes, all, 0}}));
  // Only {login} was written, never the login's bytes, so the part read back holds no bytes.
  EXPECT_EQ(events[1].parts, (std::vector<Part>{{Part::Kind::kBytes, "USER ", 0},
                                                {Part::Kind::kLogin, "", 0},
                                                {Part::Kind::kBytes, "\r\n", 0}}));
  EXPECT_EQ(events[2].parts,
            (std::vector<Part>{{Part::Kind::kBytes, longPiece, 0}, {Part::Kind::kData, "", 596}}));
  // A piece of no items is written as an empty string, which reads back as one kBytes part with no
  // bytes rather than as no parts.
  EXPECT_EQ(events[3].parts, (std::vector<Part>{{Part::Kind::kBytes, "", 0}}));
  EXPECT_EQ(events[4].kind, TraceEvent::Kind::kEnd);
  EXPECT_EQ(events[5].kind, TraceEvent::Kind::kReset);
  EXPECT_EQ(events[5].ms, 6);
  ASSERT_EQ(trace.connections[1].events.size(), 1u);
  EXPECT_EQ(trace.connections[1].events[0].side, TraceEvent::Side::kTool);
}

}  // namespace
}  // namespace sim
