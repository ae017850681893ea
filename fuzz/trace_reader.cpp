// Fuzzes the trace reader: the input is a trace's text, as an engineer may
// have edited it.
//
// Besides the sanitizers it checks that a refusal names a line of the input,
// and that an accepted trace, written out again in the trace's own form (its
// header but the version left out), reads back as the same connections and
// events.
#include "sim/trace_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "sim/trace_writer.h"
#include "util/text.h"

namespace {

// Renders the trace in the text form ReadTrace takes. It writes a header line, then a "connection"
// line per connection, with "from" only when set. Each event gets a line with its milliseconds,
// side, an end or reset marker and its parts. For example, an event at 120 ms from the terminal,
// ending, with one data part of 5, gives "120 term end {data 5}".
std::string Written(const sim::Trace& trace) {
  std::string text = "zubrinox-trace 1\n";
  for (const sim::TraceConnection& connection : trace.connections) {
    text += "connection " + std::to_string(connection.number);
    if (!connection.from.empty()) text += " from " + connection.from;
    text += "\n";
    for (const sim::TraceEvent& event : connection.events) {
      text += std::to_string(event.ms) +
              (event.side == sim::TraceEvent::Side::kTerm ? " term" : " tool");
      if (event.kind == sim::TraceEvent::Kind::kEnd) text += " end";
      if (event.kind == sim::TraceEvent::Kind::kReset) text += " reset";
      for (const sim::TracePart& part : event.parts) {
        switch (part.kind) {
          case sim::TracePart::Kind::kBytes:
            text += " \"" + sim::EscapeTraceBytes(part.bytes) + "\"";
            break;
          case sim::TracePart::Kind::kLogin:
            text += " {login}";
            break;
          case sim::TracePart::Kind::kData:
            text += " {data " + std::to_string(part.count) + "}";
            break;
        }
      }
      text += "\n";
    }
  }
  return text;
}

// Compares connections in order by number, origin and event count, then each event's time, side,
// kind and parts. Any difference, or a differing connection count, gives false.
bool SameEvents(const sim::Trace& a, const sim::Trace& b) {
  if (a.connections.size() != b.connections.size()) return false;
  for (size_t i = 0; i < a.connections.size(); ++i) {
    const sim::TraceConnection& x = a.connections[i];
    const sim::TraceConnection& y = b.connections[i];
    if (x.number != y.number || x.from != y.from || x.events.size() != y.events.size()) {
      return false;
    }
    for (size_t k = 0; k < x.events.size(); ++k) {
      const sim::TraceEvent& e = x.events[k];
      const sim::TraceEvent& f = y.events[k];
      if (e.ms != f.ms || e.side != f.side || e.kind != f.kind || e.parts != f.parts) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sim::Trace trace;
  std::string error;
  if (sim::ReadTrace(text, &trace, &error) != 0) {
    util::FuzzRequire(error.starts_with("line "), "a refusal names its line");
    size_t colon = error.find(':');
    int64_t line = 0;
    util::FuzzRequire(colon != std::string::npos &&
                          util::ParseDecimal(error.substr(5, colon - 5), 0, INT64_MAX, &line) == 0,
                      "the line is a number");
    size_t lines = 0;
    // Counts the input's lines: each LF ends one, and a last line without LF counts too, so "a\nb"
    // has 2 and an empty input 0. The named line may not exceed this.
    for (char c : text) lines += c == '\n' ? 1 : 0;
    if (!text.empty() && text.back() != '\n') ++lines;
    util::FuzzRequire(static_cast<size_t>(line) <= lines, "the line is one of the input's");
    return 0;
  }
  // An accepted trace is written out again and read back; both that read and the comparison with
  // the first reading must succeed.
  sim::Trace again;
  util::FuzzRequire(sim::ReadTrace(Written(trace), &again, &error) == 0,
                    "a trace written out again reads");
  util::FuzzRequire(SameEvents(trace, again), "and holds the same events");
  return 0;
}
