/*
 * Parses the text form of a trace into a Trace: a version line, header pairs, then connections,
 * each holding the events of its terminal and tool sides. ReadTrace walks the text line by line
 * and hands each line to the reader for its place: the version check, ReadConnectionLine, a header
 * pair, or ReadEvent followed by CheckOrder. Event byte items go through ReadItems, TakeQuoted and
 * TakeEscape. ReadTraceFile loads a whole file and prefixes errors with its path, and DecodeQuoted
 * reuses the string decoding for a bare run of quoted strings. Every reader returns 0, or -1 with
 * a message in *error, and the first failure stops the parse.
 */
#include "sim/trace_reader.h"

#include "util/file.h"
#include "util/text.h"

namespace sim {
namespace {

// What separates the words of a line; a CR that does not end the line
// counts as a blank too.
constexpr std::string_view kBlanks = " \t\r";

// Returns an empty view when text holds only blanks, so callers can test empty() for "nothing
// left".
std::string_view TrimLeft(std::string_view text) {
  size_t first = text.find_first_not_of(kBlanks);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Takes the first word (up to a blank) off *text.
std::string_view TakeWord(std::string_view* text) {
  *text = TrimLeft(*text);
  // With no blank left, end is npos and the word is all of the text, leaving *text empty; blanks
  // after the word stay for the next call.
  size_t end = text->find_first_of(kBlanks);
  std::string_view word = text->substr(0, end);
  text->remove_prefix(word.size());
  return word;
}

// Value of one hex digit in either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the quoted string at the front of *text (which starts with '"')
// onto *bytes and takes it off *text. Returns 0, or -1 with *error set.
int TakeQuoted(std::string_view* text, std::string* bytes, std::string* error) {
  // Index 1 skips the opening quote; bytes are appended to *bytes without replacing what it holds,
  // which lets adjacent strings join.
  size_t i = 1;
  for (;;) {
    if (i >= text->size()) {
      *error = "string without its closing quote";
      return -1;
    }
    char c = (*text)[i++];
    if (c == '"') break;
    if (c != '\\') {
      bytes->push_back(c);
      continue;
    }
    // A backslash as the last character leaves nothing to escape, so it counts as an unclosed
    // string.
    if (i >= text->size()) {
      *error = "string without its closing quote";
      return -1;
    }
    if (TakeEscape(*text, &i, bytes, error) != 0) return -1;
  }
  // i now stands just past the closing quote, so the removal takes the whole string, both quotes
  // included.
  text->remove_prefix(i);
  return 0;
}

// Reads the items of a bytes line into *parts; returns 0 or -1.
int ReadItems(std::string_view items, std::vector<TracePart>* parts, std::string* error) {
  items = TrimLeft(items);
  if (items.empty()) {
    *error = "no bytes, end or reset";
    return -1;
  }
  while (!items.empty()) {
    if (items.front() == '"') {
      // A quoted string right after a bytes part joins it, so "ab" "cd" gives one part holding
      // abcd; after {login} or {data N} a fresh part is started.
      if (parts->empty() || parts->back().kind != TracePart::Kind::kBytes) {
        parts->push_back(TracePart{});
      }
      if (TakeQuoted(&items, &parts->back().bytes, error) != 0) return -1;
    } else if (items.starts_with("{login}")) {
      parts->push_back(TracePart{TracePart::Kind::kLogin, {}, 0});
      items.remove_prefix(7);
    } else if (items.starts_with("{data ")) {
      // The prefix holds no '}', so close is at least 6; for "{data 512}" close is 9, the count is
      // "512" and ten characters are removed.
      size_t close = items.find('}');
      int64_t count = 0;
      if (close == std::string_view::npos ||
          util::ParseDecimal(items.substr(6, close - 6), 1, INT64_MAX, &count) != 0) {
        *error = "expected {data N} with N from 1";
        return -1;
      }
      parts->push_back(TracePart{TracePart::Kind::kData, {}, count});
      items.remove_prefix(close + 1);
    } else {
      *error = "unexpected '" + std::string(items.substr(0, items.find_first_of(kBlanks))) +
               "' (a quoted string, {login} or {data N})";
      return -1;
    }
    // Rejects items written without a blank between them, such as a quoted string directly
    // followed by {login}.
    if (!items.empty() && kBlanks.find(items.front()) == std::string_view::npos) {
      *error = "items must be separated by blanks";
      return -1;
    }
    items = TrimLeft(items);
  }
  return 0;
}

// Reads an event line into *event; a line without its milliseconds (an edit
// that removed the pause) takes previousMs. Returns 0 or -1.
int ReadEvent(std::string_view line, int64_t previousMs, TraceEvent* event, std::string* error) {
  std::string_view afterMs = line;
  std::string_view ms = TakeWord(&afterMs);
  // The first word names a side, so the line has no milliseconds; line stays whole so the side is
  // read from it next.
  if (ms == "term" || ms == "tool") {
    event->ms = previousMs;
  } else if (util::ParseDecimal(ms, 0, INT64_MAX, &event->ms) != 0) {
    *error = "expected milliseconds, got '" + std::string(ms) + "'";
    return -1;
  } else {
    line = afterMs;
  }
  std::string_view side = TakeWord(&line);
  if (side == "term") {
    event->side = TraceEvent::Side::kTerm;
  } else if (side == "tool") {
    event->side = TraceEvent::Side::kTool;
  } else {
    *error = "expected term or tool, got '" + std::string(side) + "'";
    return -1;
  }
  std::string_view rest = TrimLeft(line);
  std::string_view word = rest.substr(0, rest.find_first_of(kBlanks));
  // end or reset counts only when it is the whole remainder; anything after it sends the line to
  // ReadItems, which rejects the bare word.
  if ((word == "end" || word == "reset") && TrimLeft(rest.substr(word.size())).empty()) {
    event->kind = word == "end" ? TraceEvent::Kind::kEnd : TraceEvent::Kind::kReset;
    return 0;
  }
  event->kind = TraceEvent::Kind::kBytes;
  if (ReadItems(rest, &event->parts, error) != 0) return -1;
  if (event->side == TraceEvent::Side::kTerm) {
    for (const TracePart& part : event->parts) {
      if (part.kind == TracePart::Kind::kLogin) {
        *error = "{login} stands only on the tool's side";
        return -1;
      }
    }
  }
  return 0;
}

// Checks that the event does not follow its side's end or reset in the
// connection; returns 0 or -1.
int CheckOrder(const TraceConnection& connection, const TraceEvent& event, std::string* error) {
  // Scans every earlier event rather than only the last, so once a side has ended or reset, any
  // later event of that side fails, whatever the other side did in between.
  for (const TraceEvent& earlier : connection.events) {
    if (earlier.side == event.side && earlier.kind != TraceEvent::Kind::kBytes) {
      *error = std::string(event.side == TraceEvent::Side::kTerm ? "term" : "tool") +
               " event after its " + (earlier.kind == TraceEvent::Kind::kEnd ? "end" : "reset") +
               " on line " + std::to_string(earlier.line);
      return -1;
    }
  }
  return 0;
}

int ReadConnectionLine(std::string_view rest, int lineNumber, TraceConnection* connection,
                       std::string* error) {
  std::string_view number = TakeWord(&rest);
  int64_t n = 0;
  // The upper bound keeps the value within int for the cast below.
  if (util::ParseDecimal(number, 1, 1000000000, &n) != 0) {
    *error = "expected connection N, N from 1";
    return -1;
  }
  connection->number = static_cast<int>(n);
  connection->line = lineNumber;
  std::string_view from = TakeWord(&rest);
  // A word after N must be "from" followed by exactly one address word; a missing address or any
  // further word fails.
  if (!from.empty()) {
    connection->from = TakeWord(&rest);
    if (from != "from" || connection->from.empty() || !TrimLeft(rest).empty()) {
      *error = "expected connection N [from ADDR:PORT]";
      return -1;
    }
  }
  return 0;
}

}  // namespace

int ReadTrace(std::string_view text, Trace* trace, std::string* error) {
  *trace = Trace{};
  int lineNumber = 0;
  bool versionRead = false;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // Counts every line, blank and note lines too, so the numbers in errors match the file.
    ++lineNumber;
    // Drops the CR of a CRLF line end; a CR elsewhere acts as a blank through kBlanks.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines and notes, also indented ones.
    std::string_view words = TrimLeft(line);
    if (words.empty() || words.front() == '#') continue;
    std::string problem;
    std::string_view rest = line;
    std::string_view key = TakeWord(&rest);
    // The first line that is neither blank nor a note must be the version line, and only version 1
    // is accepted.
    if (!versionRead) {
      int64_t version = 0;
      if (key != "zubrinox-trace" || util::ParseDecimal(TrimLeft(rest), 1, 1, &version) != 0) {
        problem = "expected \"zubrinox-trace 1\" first";
      } else {
        trace->version = static_cast<int>(version);
        versionRead = true;
      }
    } else if (key == "connection") {
      TraceConnection connection;
      if (ReadConnectionLine(rest, lineNumber, &connection, &problem) == 0) {
        trace->connections.push_back(std::move(connection));
      }
    } else if (trace->connections.empty()) {
      // rest begins at the blank after the key; only that one blank is dropped, and further blanks
      // in the value are kept as written.
      if (!rest.empty()) rest.remove_prefix(1);
      trace->header.emplace_back(std::string(key), std::string(rest));
    } else {
      TraceEvent event;
      event.line = lineNumber;
      TraceConnection& connection = trace->connections.back();
      // The first event of a connection that has no milliseconds takes 0.
      int64_t previousMs = connection.events.empty() ? 0 : connection.events.back().ms;
      // The event is stored only if both checks pass; a failure leaves problem set, which ends the
      // parse below.
      if (ReadEvent(line, previousMs, &event, &problem) == 0 &&
          CheckOrder(connection, event, &problem) == 0) {
        connection.events.push_back(std::move(event));
      }
    }
    if (!problem.empty()) {
      *error = "line " + std::to_string(lineNumber) + ": " + problem;
      return -1;
    }
  }
  // Empty text, or text of only blanks and notes, ends here; lineNumber is then the count of lines
  // read.
  if (!versionRead) {
    *error = "line " + std::to_string(lineNumber) + ": no \"zubrinox-trace 1\" line";
    return -1;
  }
  return 0;
}

int ReadTraceFile(const std::string& path, Trace* trace, std::string* error) {
  util::File file;
  std::string why;
  if (file.OpenRead(path, &why) != 0) {
    *error = path + ": " + why;
    return -1;
  }
  int64_t size = file.Size();
  // A negative size leaves the buffer empty and is reported below as unreadable; a short read
  // fails the same way.
  std::string text(static_cast<size_t>(size < 0 ? 0 : size), '\0');
  if (size < 0 || file.ReadFull(text.data(), text.size()) != size) {
    *error = path + ": cannot be read";
    return -1;
  }
  // ReadTrace's message starts with "line N:", so the result reads "PATH line N: ...".
  if (ReadTrace(text, trace, error) != 0) {
    *error = path + " " + *error;
    return -1;
  }
  return 0;
}

// Unlike ReadItems, strings here need no blank between them and blanks around them are ignored;
// the decoded bytes replace what *bytes held.
int DecodeQuoted(std::string_view text, std::string* bytes, std::string* error) {
  bytes->clear();
  text = TrimLeft(text);
  if (text.empty()) {
    *error = "expected a quoted string";
    return -1;
  }
  while (!text.empty()) {
    if (text.front() != '"') {
      *error = "expected a quoted string";
      return -1;
    }
    if (TakeQuoted(&text, bytes, error) != 0) return -1;
    text = TrimLeft(text);
  }
  return 0;
}

// *at indexes the character after the backslash and is moved past the escape only on success; the
// caller must ensure it is inside text.
int TakeEscape(std::string_view text, size_t* at, std::string* bytes, std::string* error) {
  size_t i = *at;
  char e = text[i++];
  switch (e) {
    case '\\':
    case '"':
      bytes->push_back(e);
      break;
    case 'r':
      bytes->push_back('\r');
      break;
    case 'n':
      bytes->push_back('\n');
      break;
    case 't':
      bytes->push_back('\t');
      break;
    case '0':
      bytes->push_back('\0');
      break;
    case 'x': {
      // Each digit is checked against the end of text, so a string ending after \x or after one
      // hex digit fails with a message instead of reading past the end.
      int high = i < text.size() ? HexValue(text[i]) : -1;
      int low = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      if (high < 0 || low < 0) {
        *error = "\\x needs two hex digits";
        return -1;
      }
      // For example \x4A gives 4 * 16 + 10 = 74.
      bytes->push_back(static_cast<char>(high * 16 + low));
      i += 2;
      break;
    }
    default:
      *error = std::string("unknown escape \\") + e;
      return -1;
  }
  *at = i;
  return 0;
}

}  // namespace sim
