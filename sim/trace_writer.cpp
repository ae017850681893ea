/*
 * Turns recorded pieces, connection starts and side ends into trace text lines, and appends those
 * lines to a trace file. Every quoting path reads one 256-entry table built on first use, giving
 * each byte value its written form, so EscapeTraceBytes and QuoteTraceBytes agree on escapes.
 * TracePieceLine merges runs of same-kind items before quoting. TraceFile holds one descriptor
 * that Create opens, Append writes to and the destructor closes.
 */
#include "sim/trace_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace sim {
namespace {

const char* SideName(TraceSide side) { return side == TraceSide::kTerm ? "term" : "tool"; }

// The quoted form of every byte value: one to four characters.
struct QuotedBytes {
  struct Form {
    char text[4];
    size_t size;
  };
  QuotedBytes() {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
      if (byte >= 0x20 && byte <= 0x7e) {
        forms[byte] = {{static_cast<char>(byte)}, 1};
      } else {
        forms[byte] = {{'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]}, 4};
      }
    }
    for (auto [byte, letter] : {std::pair{'\\', '\\'}, std::pair{'"', '"'}, std::pair{'\r', 'r'},
                                std::pair{'\n', 'n'}, std::pair{'\t', 't'}, std::pair{'\0', '0'}}) {
      forms[static_cast<unsigned char>(byte)] = {{'\\', letter}, 2};
    }
  }
  Form forms[256];
};

// A function-local static: built once, on the first call, with its construction not raced between
// threads.
const QuotedBytes& Quoted() {
  static const QuotedBytes table;
  return table;
}

}  // namespace

std::string EscapeTraceBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const QuotedBytes& quoted = Quoted();
  for (char c : bytes) {
    const QuotedBytes::Form& form = quoted.forms[static_cast<unsigned char>(c)];
    out.append(form.text, form.size);
  }
  return out;
}

std::string QuoteTraceBytes(std::string_view bytes) {
  const QuotedBytes& quoted = Quoted();
  // Room for the longest form of every byte and each string's quotes and
  // blank; each form is copied whole (four characters), then the end moves
  // on by its size.
  const size_t strings =
      bytes.empty() ? 1 : (bytes.size() + kTraceStringBytes - 1) / kTraceStringBytes;
  // Example: 250 bytes make 3 strings, so 1009 characters are allocated, four per byte plus two
  // quotes and one blank per string. That room lets memcpy copy four characters for every byte
  // even for a one-character form; the excess is overwritten by the next form or cut by the final
  // resize.
  std::string out(bytes.size() * 4 + strings * 3, '\0');
  char* end = out.data();
  size_t at = 0;
  // A do-while so that empty input still runs once and yields "".
  do {
    std::string_view part = bytes.substr(at, kTraceStringBytes);
    if (at > 0) *end++ = ' ';
    *end++ = '"';
    for (char c : part) {
      const QuotedBytes::Form& form = quoted.forms[static_cast<unsigned char>(c)];
      std::memcpy(end, form.text, sizeof form.text);
      end += form.size;
    }
    *end++ = '"';
    at += part.size();
  } while (at < bytes.size());
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

std::string TraceHeader(int64_t when, std::string_view relayed, const TracePolicy& policy) {
  std::time_t moment = static_cast<std::time_t>(when);
  std::tm utc{};
  char date[32] = "1970-01-01T00:00:00Z";
  // If gmtime_r cannot convert the time, the header keeps the epoch date the buffer was
  // initialized with.
  if (::gmtime_r(&moment, &utc) != nullptr) {
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
  }
  std::string data = "whole";
  if (policy.data == TracePolicy::Data::kNone) data = "none";
  if (policy.data == TracePolicy::Data::kHead) data = "head:" + std::to_string(policy.headBytes);
  return "zubrinox-trace 1\ndate " + std::string(date) + "\nrelay " + std::string(relayed) +
         "\nlogin " + (policy.recordLogin ? "recorded" : "masked") + "\ndata " + data + "\n";
}

std::string TraceConnectionLine(int number, std::string_view peer) {
  return "connection " + std::to_string(number) + " from " + std::string(peer) + "\n";
}

std::string TracePieceLine(int64_t ms, TraceSide side, const std::vector<TraceItem>& items) {
  std::string line = std::to_string(ms) + " " + SideName(side);
  size_t i = 0;
  while (i < items.size()) {
    // Items of one kind in a row make one item.
    size_t j = i + 1;
    while (j < items.size() && items[j].kind == items[i].kind) ++j;
    // One item (the usual case) is quoted as it is, several joined first.
    std::string joined;
    // Counts are summed over the run, e.g. {data 5} then {data 7} gives {data 12}; joined is built
    // only for a run longer than one item.
    int64_t count = items[i].count;
    for (size_t k = i + 1; k < j; ++k) {
      if (joined.empty()) joined = items[i].bytes;
      joined += items[k].bytes;
      count += items[k].count;
    }
    std::string_view bytes = j == i + 1 ? std::string_view(items[i].bytes) : joined;
    switch (items[i].kind) {
      case TraceItem::Kind::kBytes:
        line.append(" ").append(QuoteTraceBytes(bytes));
        break;
      case TraceItem::Kind::kLogin:
        line += " {login}";
        break;
      case TraceItem::Kind::kData:
        line.append(" {data ").append(std::to_string(count)).append("}");
        break;
    }
    i = j;
  }
  if (items.empty()) line += " \"\"";
  line.push_back('\n');
  return line;
}

std::string TraceEndLine(int64_t ms, TraceSide side, TraceEnd end) {
  return std::to_string(ms) + " " + SideName(side) + (end == TraceEnd::kEnd ? " end" : " reset") +
         "\n";
}

TraceFile::~TraceFile() {
  if (fd_ >= 0) ::close(fd_);
}

int TraceFile::Create(const std::string& path, std::string* why) {
  // A second Create closes the earlier file first; O_EXCL makes the open fail on an existing path
  // instead of truncating it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  return 0;
}

int TraceFile::Append(std::string_view text, std::string* why) {
  while (!text.empty()) {
    // write may take fewer bytes than given, so the loop drops what was written and retries the
    // rest; EINTR is retried, and a return of 0 counts as failure so the loop cannot spin.
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n < 0 ? std::strerror(errno) : "nothing written";
      return -1;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace sim
