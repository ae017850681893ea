#include "sim/trace_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace sim {
namespace {

const char* SideName(TraceSide side) { return side == TraceSide::kTerm ? "term" : "tool"; }

// Appends one byte in its quoted form.
void AppendQuoted(unsigned char byte, std::string* out) {
  switch (byte) {
    case '\\':
      *out += "\\\\";
      return;
    case '"':
      *out += "\\\"";
      return;
    case '\r':
      *out += "\\r";
      return;
    case '\n':
      *out += "\\n";
      return;
    case '\t':
      *out += "\\t";
      return;
    case '\0':
      *out += "\\0";
      return;
    default:
      break;
  }
  if (byte >= 0x20 && byte <= 0x7e) {
    out->push_back(static_cast<char>(byte));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  *out += "\\x";
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 0xF]);
}

}  // namespace

std::string QuoteTraceBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4 + 2);
  size_t at = 0;
  do {
    std::string_view part = bytes.substr(at, kTraceStringBytes);
    if (at > 0) out.push_back(' ');
    out.push_back('"');
    for (char c : part) AppendQuoted(static_cast<unsigned char>(c), &out);
    out.push_back('"');
    at += part.size();
  } while (at < bytes.size());
  return out;
}

std::string TraceHeader(int64_t when, std::string_view relayed, const TracePolicy& policy) {
  std::time_t moment = static_cast<std::time_t>(when);
  std::tm utc{};
  char date[32] = "1970-01-01T00:00:00Z";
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
    size_t j = i;
    std::string bytes;
    int64_t count = 0;
    for (; j < items.size() && items[j].kind == items[i].kind; ++j) {
      bytes += items[j].bytes;
      count += items[j].count;
    }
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
  return line + "\n";
}

std::string TraceEndLine(int64_t ms, TraceSide side, TraceEnd end) {
  return std::to_string(ms) + " " + SideName(side) + (end == TraceEnd::kEnd ? " end" : " reset") +
         "\n";
}

TraceFile::~TraceFile() {
  if (fd_ >= 0) ::close(fd_);
}

int TraceFile::Create(const std::string& path, std::string* why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  return 0;
}

int TraceFile::Append(std::string_view text, std::string* why) {
  while (!text.empty()) {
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
