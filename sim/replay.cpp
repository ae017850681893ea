#include "sim/replay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "sim/checks.h"
#include "sim/trace_writer.h"
#include "util/text.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// The longest text of either side a difference report shows, and how many
// bytes in front of the difference it shows at most (from the same line).
constexpr size_t kShownBytes = 200;
constexpr size_t kContextBytes = 100;
// How long a report waits for the rest of the received line.
constexpr int kRestOfLineMs = 200;
// The longest command line the replay reads as one.
constexpr size_t kMaxCommandLine = 4096;

constexpr std::string_view kFileCommands[] = {"UPLOADFILE ", "DELETEFILE "};

std::string Quoted(std::string_view bytes) {
  std::string shown = EscapeTraceBytes(bytes.substr(0, kShownBytes));
  return "\"" + shown + (bytes.size() > kShownBytes ? "\"..." : "\"");
}

// The fields of "<WORD> <crc> <len> <argument text>".
struct FileCommand {
  std::string_view word;
  std::string_view crc;
  std::string_view length;
  std::string_view argument;
};

std::optional<FileCommand> SplitFileCommand(std::string_view line) {
  for (std::string_view word : kFileCommands) {
    if (!line.starts_with(word)) continue;
    std::string_view rest = line.substr(word.size());
    size_t blank1 = rest.find(' ');
    size_t blank2 = blank1 == std::string_view::npos ? blank1 : rest.find(' ', blank1 + 1);
    if (blank2 == std::string_view::npos) return std::nullopt;
    return FileCommand{word, rest.substr(0, blank1), rest.substr(blank1 + 1, blank2 - blank1 - 1),
                       rest.substr(blank2 + 1)};
  }
  return std::nullopt;
}

// The argument text up to its random number, and the number's digits.
std::pair<std::string_view, std::string_view> SplitTag(std::string_view argument) {
  size_t tag = argument.rfind("/d:");
  if (tag == std::string_view::npos) return {argument, {}};
  return {argument.substr(0, tag + 3), argument.substr(tag + 3)};
}

// One part of the tool's recorded pieces as the replay compares it: bytes,
// the masked login or left-out data, with the trace line it stands on.
struct Expected {
  TracePart part;
  int line = 0;
};

// The tool's bytes of one connection, read as the comparison needs them.
class ToolStream {
 public:
  explicit ToolStream(Connection& connection) : connection_(connection), buffer_(64 * 1024) {}

  // Returns the next byte without taking it: 1, or 0 at the end of the
  // stream, -1 on a reset or another failure.
  int Peek(char* byte) {
    if (start_ == end_) {
      int64_t n = connection_.ReadSome(buffer_.data(), buffer_.size());
      if (n <= 0) return static_cast<int>(n);
      start_ = 0;
      end_ = static_cast<size_t>(n);
    }
    *byte = buffer_[start_];
    return 1;
  }

  // Takes the byte Peek returned.
  void Take() {
    char c = buffer_[start_++];
    ++offset_;
    if (c == '\n') {
      line_.clear();
      return;
    }
    line_.push_back(c);
    if (line_.size() >= 2 * kContextBytes) line_.erase(0, kContextBytes);
  }

  // Bytes taken so far.
  int64_t offset() const { return offset_; }
  // The last bytes taken since the last LF, at most `count` of them (and at
  // most kContextBytes).
  std::string LineTail(size_t count) const {
    count = std::min({count, line_.size(), kContextBytes});
    return line_.substr(line_.size() - count);
  }

  // Returns the bytes that came in and follow up to the next LF, waiting a
  // little for the rest of the line; and how the stream ends, if it does.
  std::string RestOfLine(std::string* ending) {
    std::string rest;
    auto until = Clock::now() + std::chrono::milliseconds(kRestOfLineMs);
    while (rest.size() < kShownBytes) {
      if (start_ == end_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || connection_.WaitReadable(static_cast<int>(left)) == 0) break;
      }
      char c = 0;
      int rc = Peek(&c);
      if (rc <= 0) {
        *ending = Ending(rc);
        break;
      }
      Take();
      rest.push_back(c);
      if (c == '\n') break;
    }
    return rest;
  }

  // How a read that returned rc (0 or -1) ended the stream.
  std::string Ending(int rc) const {
    if (rc == 0) return "the end of the stream";
    return connection_.PeerReset() ? "a reset" : "a failed read";
  }

 private:
  Connection& connection_;
  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  int64_t offset_ = 0;
  std::string line_;
};

class ConnectionReplay {
 public:
  ConnectionReplay(const TraceConnection& recorded, Connection& connection, ReplayPace pace,
                   Log& log)
      : recorded_(recorded), connection_(connection), tool_(connection), pace_(pace), log_(log) {}

  // Plays the connection; returns true when it matched.
  bool Run() {
    const std::vector<TraceEvent>& events = recorded_.events;
    int64_t previousMs = 0;
    auto previousDone = Clock::now();
    for (size_t i = 0; i < events.size();) {
      const TraceEvent& event = events[i];
      if (event.side == TraceEvent::Side::kTool) {
        size_t next = i + 1;
        if (event.kind == TraceEvent::Kind::kBytes) {
          // Consecutive pieces of the tool form one stretch of its bytes:
          // how they were cut does not count.
          std::vector<Expected> expected;
          while (next < events.size() && events[next].side == TraceEvent::Side::kTool &&
                 events[next].kind == TraceEvent::Kind::kBytes) {
            ++next;
          }
          for (size_t k = i; k < next; ++k) {
            for (const TracePart& part : events[k].parts) {
              expected.push_back({part, events[k].line});
            }
          }
          if (!MatchBytes(expected)) return Failed();
        } else if (!MatchEnd(event)) {
          return Failed();
        }
        previousMs = events[next - 1].ms;
        previousDone = Clock::now();
        i = next;
        continue;
      }
      if (!pace_.fast && event.ms > previousMs) {
        auto due = previousDone + std::chrono::milliseconds(event.ms - previousMs);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
        if (wait > 0 && connection_.Pause(static_cast<int>(wait)) != 0 && StopRequested()) {
          return false;
        }
      }
      switch (event.kind) {
        case TraceEvent::Kind::kBytes:
          if (connection_.SendAll(TermPiece(event)) != 0) {
            Report(event.line, tool_.offset(),
                   "could not send the terminal's piece: the connection ended");
            return Failed();
          }
          break;
        case TraceEvent::Kind::kEnd:
          connection_.ShutdownSend();
          break;
        case TraceEvent::Kind::kReset:
          // Nothing can be compared after a reset.
          connection_.Reset();
          return true;
      }
      previousMs = event.ms;
      previousDone = Clock::now();
      ++i;
    }
    connection_.Close();
    return true;
  }

 private:
  // The bytes a terminal piece sends: left-out data as 'X'.
  static std::string TermPiece(const TraceEvent& event) {
    std::string bytes;
    for (const TracePart& part : event.parts) {
      if (part.kind == TracePart::Kind::kData) {
        bytes.append(static_cast<size_t>(part.count), 'X');
      } else {
        bytes += part.bytes;
      }
    }
    return bytes;
  }

  // Ends the connection after a difference as the recording ended it: with
  // a reset when the terminal reset it, else in order. Returns false.
  bool Failed() {
    bool reset = std::any_of(recorded_.events.begin(), recorded_.events.end(), [](const auto& e) {
      return e.side == TraceEvent::Side::kTerm && e.kind == TraceEvent::Kind::kReset;
    });
    if (reset) {
      connection_.Reset();
    } else {
      connection_.Close();
    }
    return false;
  }

  // Logs a difference found at offset of the tool's bytes, and prints it on
  // standard error when the log goes to a file.
  void Report(int line, int64_t offset, const std::string& what) {
    std::string text = "replay connection " + std::to_string(recorded_.number) +
                       ": difference at offset " + std::to_string(offset) +
                       " of the tool's bytes (trace line " + std::to_string(line) + "): " + what;
    log_.Text(text);
    if (log_.ToFile()) std::fprintf(stderr, "zubrinox-terminal: %s\n", text.c_str());
  }

  // Reports a difference at the next byte (rc as Peek returned it): the
  // expected text, and what came: the `context` bytes of its line in front
  // of the difference (they matched), the byte that differs and the rest of
  // its line. Returns false.
  bool Differ(int line, std::string_view expected, size_t context, int rc) {
    int64_t offset = tool_.offset();
    std::string received = tool_.LineTail(context);
    std::string ending = rc <= 0 ? tool_.Ending(rc) : "";
    if (rc > 0) {
      char c = 0;
      tool_.Peek(&c);
      tool_.Take();
      received.push_back(c);
      if (c != '\n') received += tool_.RestOfLine(&ending);
    }
    std::string what = "expected " + Quoted(expected) + ", received " + Quoted(received);
    if (!ending.empty()) what += " then " + ending;
    Report(line, offset, what);
    return false;
  }

  // Compares the tool's bytes with a stretch of recorded parts.
  bool MatchBytes(const std::vector<Expected>& expected) {
    // Adjacent recorded bytes are compared as one text, each event's start
    // kept for the trace line a difference names.
    for (size_t i = 0; i < expected.size();) {
      const Expected& item = expected[i];
      if (item.part.kind == TracePart::Kind::kLogin) {
        if (!MatchLogin(item.line)) return false;
        ++i;
        continue;
      }
      if (item.part.kind == TracePart::Kind::kData) {
        if (!SkipData(item.part.count, item.line)) return false;
        ++i;
        continue;
      }
      std::string bytes;
      std::vector<std::pair<size_t, int>> lines;
      for (; i < expected.size() && expected[i].part.kind == TracePart::Kind::kBytes; ++i) {
        lines.emplace_back(bytes.size(), expected[i].line);
        bytes += expected[i].part.bytes;
      }
      if (!MatchLiteral(bytes, lines)) return false;
    }
    return true;
  }

  static int LineAt(const std::vector<std::pair<size_t, int>>& lines, size_t at) {
    int line = lines.front().second;
    for (const auto& [start, number] : lines) {
      if (start <= at) line = number;
    }
    return line;
  }

  bool MatchLiteral(std::string_view bytes, const std::vector<std::pair<size_t, int>>& lines) {
    size_t lineStart = 0;
    for (size_t at = 0; at < bytes.size();) {
      if (atLineStart_) {
        lineStart = at;
        std::string_view rest = bytes.substr(at);
        size_t end = rest.find("\r\n");
        if (end != std::string_view::npos && SplitFileCommand(rest.substr(0, end))) {
          if (!MatchFileCommand(rest.substr(0, end + 2), LineAt(lines, at))) return false;
          at += end + 2;
          continue;
        }
        atLineStart_ = false;
      }
      char c = 0;
      int rc = tool_.Peek(&c);
      if (rc <= 0 || c != bytes[at]) {
        // Both texts from the same byte of the line, up to its end.
        size_t context = std::min(at - lineStart, kContextBytes);
        std::string_view shown = bytes.substr(at - context);
        size_t newline = shown.find('\n');
        if (newline != std::string_view::npos) shown = shown.substr(0, newline + 1);
        return Differ(LineAt(lines, at), shown, context, rc);
      }
      tool_.Take();
      if (c == '\n') atLineStart_ = true;
      ++at;
    }
    return true;
  }

  // Reads one command line of the tool and compares it as a file command.
  bool MatchFileCommand(std::string_view recorded, int line) {
    int64_t start = tool_.offset();
    std::string received;
    int rc = 1;
    while (received.size() < kMaxCommandLine) {
      char c = 0;
      rc = tool_.Peek(&c);
      if (rc <= 0) break;
      tool_.Take();
      received.push_back(c);
      if (c == '\n') break;
    }
    std::string_view expectedLine = recorded.substr(0, recorded.size() - 2);
    bool complete = received.ends_with("\r\n");
    if (complete && FileCommandsMatch(expectedLine,
                                      std::string_view(received).substr(0, received.size() - 2))) {
      return true;
    }
    size_t differ = 0;
    while (differ < received.size() && differ < recorded.size() &&
           received[differ] == recorded[differ]) {
      ++differ;
    }
    std::string what = "expected " + Quoted(recorded) +
                       " (its number after /d: and its CRC and "
                       "length matched, not compared), received " +
                       Quoted(received);
    if (rc <= 0) what += " then " + tool_.Ending(rc);
    Report(line, start + static_cast<int64_t>(differ), what);
    return false;
  }

  // The masked login: any bytes but CR and LF, at least one.
  bool MatchLogin(int line) {
    size_t taken = 0;
    for (;;) {
      char c = 0;
      int rc = tool_.Peek(&c);
      if (rc > 0 && c != '\r' && c != '\n') {
        tool_.Take();
        ++taken;
        continue;
      }
      if (taken > 0 && rc > 0) return true;
      return Differ(line, "{login}", kContextBytes, rc);
    }
  }

  bool SkipData(int64_t count, int line) {
    for (int64_t i = 0; i < count; ++i) {
      char c = 0;
      int rc = tool_.Peek(&c);
      if (rc <= 0) {
        return Differ(line, "{data " + std::to_string(count) + "}", 0, rc);
      }
      tool_.Take();
      atLineStart_ = c == '\n';
    }
    return true;
  }

  // The tool's end or reset: nothing more comes, and the stream ends so.
  bool MatchEnd(const TraceEvent& event) {
    char c = 0;
    int rc = tool_.Peek(&c);
    bool wantReset = event.kind == TraceEvent::Kind::kReset;
    std::string expected = wantReset ? "a reset" : "the end of the stream";
    int64_t offset = tool_.offset();
    if (rc > 0) {
      std::string ending;
      std::string received(1, c);
      tool_.Take();
      if (c != '\n') received += tool_.RestOfLine(&ending);
      Report(event.line, offset,
             "expected " + expected + ", received " + Quoted(received) +
                 (ending.empty() ? "" : " then " + ending));
      return false;
    }
    std::string got = tool_.Ending(rc);
    if (got != expected) {
      Report(event.line, offset, "expected " + expected + ", received " + got);
      return false;
    }
    return true;
  }

  const TraceConnection& recorded_;
  Connection& connection_;
  ToolStream tool_;
  ReplayPace pace_;
  Log& log_;
  // True where the tool's next byte begins a line.
  bool atLineStart_ = true;
};

}  // namespace

bool FileCommandsMatch(std::string_view recorded, std::string_view received) {
  std::optional<FileCommand> want = SplitFileCommand(recorded);
  std::optional<FileCommand> got = SplitFileCommand(received);
  if (!want || !got || want->word != got->word) return false;
  auto [wantText, wantTag] = SplitTag(want->argument);
  auto [gotText, gotTag] = SplitTag(got->argument);
  int64_t tag = 0;
  if (wantText != gotText || gotTag.size() > 5 || util::ParseDecimal(gotTag, 0, 32767, &tag) != 0) {
    return false;
  }
  return got->length == std::to_string(got->argument.size()) &&
         got->crc == Crc16Hex(Crc16(got->argument, 0), false);
}

int Replay(const Trace& trace, Listener& listener, ReplayPace pace, Log& log) {
  size_t matched = 0;
  size_t played = 0;
  for (const TraceConnection& recorded : trace.connections) {
    Connection connection;
    std::string peer;
    std::string error;
    int rc = listener.Accept(&connection, &peer, &error, pace.waitS * 1000);
    if (rc != 0) {
      if (rc == -2) {
        log.Line("replay: no connection within " + std::to_string(pace.waitS) + " s");
      } else if (!error.empty()) {
        log.Line("replay: " + error);
      }
      break;
    }
    ++played;
    log.Line("replay connection " + std::to_string(recorded.number) + " (trace line " +
             std::to_string(recorded.line) + ") from " + peer);
    ConnectionReplay replay(recorded, connection, pace, log);
    if (replay.Run()) {
      ++matched;
      log.Line("replay connection " + std::to_string(recorded.number) + ": matched");
    }
    if (StopRequested()) break;
  }
  log.Line("replay: " + std::to_string(matched) + " of " +
           std::to_string(trace.connections.size()) + " connections matched, " +
           std::to_string(played) + " played");
  return matched == trace.connections.size() ? 0 : 1;
}

}  // namespace sim
