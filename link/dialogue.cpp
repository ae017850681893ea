#include "link/dialogue.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "link/download_all.h"
#include "link/payload.h"
#include "util/termination.h"
#include "util/text.h"

namespace termlink {
namespace {

// A reply is gathered into a buffer of this many bytes; it is judged once
// its code's three bytes and its line are in.
constexpr int kReplyCapacity = 2000;
constexpr int kReplyMinimum = 3;

// The result line of a run that was asked to stop, followed by the
// request's name ("SIGTERM").
constexpr std::string_view kStoppedBy = "Transfer gestoppt durch Signal ";

// What stands in for a reply whose text is empty.
constexpr std::string_view kNoReply = "999 keine Antwort";

using Clock = std::chrono::steady_clock;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A reply as text: up to its first zero byte.
std::string_view ReplyText(const std::vector<char>& reply, int count) {
  std::string_view bytes(reply.data(), static_cast<size_t>(count));
  return bytes.substr(0, bytes.find('\0'));
}

// A reply without its line end: the CR and LF bytes it ends in. A reply
// that came without one stays whole.
std::string_view WithoutLineEnd(std::string_view text) {
  size_t end = text.find_last_not_of("\r\n");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// Drops the CR and LF bytes at the start of the first `count` bytes of
// `reply`: a line end in front of a reply (such as the end of an upload
// trailer's line that came late) is not part of it. Returns the new count.
int DropLeadingLineEnds(std::vector<char>& reply, int count) {
  int skip = 0;
  while (skip < count && (reply[skip] == '\r' || reply[skip] == '\n')) ++skip;
  if (skip == 0) return count;
  std::memmove(reply.data(), reply.data() + skip, static_cast<size_t>(count - skip));
  std::memset(reply.data() + count - skip, 0, static_cast<size_t>(skip));
  return count - skip;
}

bool HasLineEnd(const std::vector<char>& reply, int count) {
  return std::memchr(reply.data(), '\n', static_cast<size_t>(count)) != nullptr;
}

// Reads one reply into `reply`. A reply may come in pieces, down to one byte
// at a time: its code's three bytes are awaited, then the rest of its line
// until a line end, a full buffer, the peer's close, or kReplyQuietGapMs
// without a new byte (a terminal that ends its replies without a line end).
// All of it takes at most the time-out from the start. Returns the count
// (at least 1), or -1 with the failure's code in *error: nothing came, the
// channel failed, or the reply was still coming when the time-out passed.
int ReadReply(Channel& channel, int timeoutSeconds, std::vector<char>& reply, int* error) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
  int count = channel.Receive(reply.data(), kReplyCapacity, kReplyMinimum);
  if (count >= 1)
    count = DropLeadingLineEnds(reply, count);
  else
    count = -1;
  while (count >= 0 && count < kReplyCapacity && !HasLineEnd(reply, count)) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      count = -1;  // still coming at the bound
      break;
    }
    bool codeIn = count >= kReplyMinimum;
    int wait = static_cast<int>(codeIn ? std::min<int64_t>(left, kReplyQuietGapMs) : left);
    int wanted = codeIn ? 1 : kReplyMinimum - count;
    int more = channel.ReceiveWithin(reply.data() + count, kReplyCapacity - count, wanted, wait);
    if (more < 0) {
      count = -1;
      break;
    }
    if (more == 0) {
      // Quiet for the gap (the reply is complete), or the peer closed; or the
      // bound passed before the reply was whole.
      if (Clock::now() >= deadline) count = -1;
      break;
    }
    count = DropLeadingLineEnds(reply, count + more);
  }
  if (count < 1) {
    *error = ReceiveFailureCode(channel);
    return -1;
  }
  return count;
}

// Sends the command of a step; an END step carries the CRC text of the data
// just sent.
int SendCommand(transfer::TransferContext& context, Channel& channel, const transfer::Step& step,
                std::string_view crcText) {
  std::string command(transfer::StepCommand(step));
  if (step.kind == transfer::StepKind::kDownloadEnd) command += crcText;
  command += "\r\n";
  int sent = channel.Send(command.data(), static_cast<int>(command.size()), 1);
  // A send whose wait for the socket to drain timed out (0) has closed the
  // channel as well; it fails like any other.
  if (sent <= 0) {
    int e = channel.LastError();
    channel.Close();
    // A stop is no write error: the run says it was stopped instead.
    if (e != kChannelStopped) transfer::ConsolePrint(context, "Write Error: %d", e);
    transfer::SetResultText(context, "Fehler Socket-Write! Error: " + std::to_string(e));
    return e;
  }
  if (context.verbose) {
    // Login name and password never reach the log.
    if (Contains(command, "USER") || Contains(command, "PASS")) {
      command.resize(5);
      command += "**********";
    }
    transfer::VerbosePrint(context, "An Terminal gesendet: %s\n", command.c_str());
  }
  return 0;
}

// Ends the conversation at a reply that does not carry the expected code.
int Refuse(transfer::TransferContext& context, Channel& channel, const transfer::Step& step,
           std::string_view reply) {
  if (step.kind == transfer::StepKind::kDownloadBegin) context.sendingFile = step.serverFile;
  channel.Close();
  if (reply.empty()) reply = kNoReply;
  transfer::SetResultText(context, WithoutLineEnd(reply));
  int status = static_cast<int>(util::LeadingInteger(context.resultText.substr(0, 3)));
  return status == 0 ? transfer::kStatusUnreadableCode : status;
}

// Sets the result line a stage reported, if it reported one.
void TakeResultLine(transfer::TransferContext& context, const std::string& line) {
  if (!line.empty()) transfer::SetResultText(context, line);
}

int Converse(transfer::TransferContext& context, Channel& channel) {
  channel.SetAddress(context.terminalName);
  if (int e = channel.ResolveHost(context.terminalName); e != 0) {
    transfer::ConsolePrint(context, "Terminalname nicht gefunden!");
    transfer::SetResultText(context, "Terminalname unbekannt! Error: " + std::to_string(e));
    return e;
  }
  channel.SetPort(context.port);
  int status = channel.SetTimeout(context.timeoutSeconds);
  if (channel.Connect() != 0) {
    int e = channel.LastError();
    transfer::VerbosePrint(context, "Open-Error: %d", e);
    transfer::SetResultText(context, "Fehler Socket-Open! Error: " + std::to_string(e));
    return e;
  }

  if (context.transferType == "DNLA") {
    std::string line;
    int expanded = ExpandDownloadAll(context, &line);
    TakeResultLine(context, line);
    // A missing list leaves the connection for the caller to close.
    if (expanded == transfer::kStatusListMissing) return expanded;
    if (expanded != 0) {
      channel.Close();
      return expanded;
    }
  }

  std::vector<char> reply(kReplyCapacity + 1);
  const transfer::StepList& steps = context.stepList;
  // The CRC text of the data last sent, for the END step that follows them.
  std::string crcText;
  while (context.stepCursor >= 0 && static_cast<size_t>(context.stepCursor) < steps.size()) {
    std::fill(reply.begin(), reply.end(), '\0');
    int e = 0;
    int count = ReadReply(channel, context.timeoutSeconds, reply, &e);
    if (count < 1) {
      channel.Close();
      transfer::VerbosePrint(context, "Read-Error: %d", e);
      transfer::SetResultText(context, "Fehler Socket-Read! Error: " + std::to_string(e));
      return e;
    }
    std::string_view text = ReplyText(reply, count);
    transfer::VerbosePrint(context, "Terminalantwort: %.*s\n", static_cast<int>(text.size()),
                           text.data());

    const transfer::Step& step = steps[static_cast<size_t>(context.stepCursor)];
    // The code is compared byte for byte; bytes of the buffer past a short
    // reply are zero and never match a digit.
    if (step.text.size() < 3 || std::memcmp(reply.data(), step.text.data(), 3) != 0) {
      return Refuse(context, channel, step, text);
    }

    // What the accepted step asks for; a failed payload ends the run.
    std::string line;
    const char* failure = nullptr;
    switch (step.kind) {
      case transfer::StepKind::kPlain:
        break;
      case transfer::StepKind::kUpload:
        status = ReceiveUpload(context, channel, reply.data(), count, &line);
        failure = "Fehler beim Upload: %d";
        break;
      case transfer::StepKind::kDownloadBegin:
        context.sendingFile = step.serverFile;
        status = SendDownload(context, step, channel, &crcText, &line);
        failure = "Fehler beim Download: %d";
        break;
      case transfer::StepKind::kDownloadEnd:
        transfer::SetResultText(context, WithoutLineEnd(text));
        break;
    }
    TakeResultLine(context, line);
    if (failure != nullptr && status != 0) {
      channel.Close();
      transfer::VerbosePrint(context, failure, status);
      return status;
    }

    if (static_cast<size_t>(context.stepCursor) + 1 >= steps.size()) break;
    ++context.stepCursor;
    if (int failed =
            SendCommand(context, channel, steps[static_cast<size_t>(context.stepCursor)], crcText);
        failed != 0) {
      return failed;
    }
  }
  channel.Close();
  return status;
}

}  // namespace

int RunDialogue(transfer::TransferContext& context, Channel& channel) {
  try {
    int status = Converse(context, channel);
    if (status == kChannelStopped) {
      channel.Close();
      transfer::SetResultText(context,
                              std::string(kStoppedBy) + std::string(util::StopRequestName()));
    }
    return status;
  } catch (const std::bad_alloc&) {
    channel.Close();
    return transfer::kStatusFailed;
  }
}

int RunDialogueOn(transfer::TransferContext& context, ChannelFactory createChannel) {
  std::unique_ptr<Channel> channel;
  int error = createChannel(&channel);
  if (error != 0 || channel == nullptr) {
    transfer::SetResultText(
        context, "Socket konnte nicht erzeugt werden! Socketerror: " + std::to_string(error));
    return error != 0 ? error : transfer::kStatusFailed;
  }
  return RunDialogue(context, *channel);
}

}  // namespace termlink
