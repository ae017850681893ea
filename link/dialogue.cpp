#include "link/dialogue.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/net_error.h"
#include "link/payload.h"
#include "link/stream_clock.h"
#include "transfer/download_all.h"
#include "transfer/texts.h"
#include "util/diagnostic.h"
#include "util/termination.h"
#include "util/text.h"

namespace termlink {
namespace {

using transfer::Outcome;
using transfer::OutcomeKind;
namespace texts = transfer::texts;

// A reply is gathered into a buffer of this many bytes; it is judged once
// its code's three bytes and its line are in.
constexpr int kReplyCapacity = 2000;
constexpr int kReplyMinimum = 3;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

Deadline AfterSeconds(int seconds) {
  return DeadlineAfter(std::chrono::seconds(std::max(seconds, 0)));
}

// An outcome of a failed connection, send or read: the connection's error
// number is the run's status.
Outcome ChannelFailed(int code, std::string_view line) {
  return transfer::EndedWith(OutcomeKind::kChannelFailed, code, line);
}

// The outcome of a stage that returned a status other than 0: a payload's,
// a list's or memory's failure, or the connection's error number.
Outcome StageFailed(int status, std::string_view line) {
  switch (status) {
    case transfer::kStatusFailed:
      return transfer::EndedWith(OutcomeKind::kFailed, status, line);
    case transfer::kStatusListMissing:
      return transfer::EndedWith(OutcomeKind::kListMissing, status, line);
    case transfer::kStatusEndedSilently:
      return transfer::EndedWith(OutcomeKind::kEndedSilently, status, line);
    default:
      return ChannelFailed(status, line);
  }
}

// The command word of a command line: up to its first blank or line end
// (never a login name or password).
std::string CommandWord(std::string_view command) {
  return std::string(command.substr(0, command.find_first_of(" \r\n")));
}

// Whether a stage's status is a connection's error number (a stop request's
// aside: the run reports it in its result line).
bool IsConnectionError(int status) {
  switch (status) {
    case transfer::kStatusFailed:
    case transfer::kStatusListMissing:
    case transfer::kStatusEndedSilently:
    case Code(NetError::kStopped):
      return false;
    default:
      return true;
  }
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
// connection failed, or the reply was still coming when the time-out passed.
int ReadReply(Connection& connection, int timeoutSeconds, std::vector<char>& reply,
              NetError* error) {
  const Deadline deadline = AfterSeconds(timeoutSeconds);
  char* const buffer = reply.data();
  IoResult got = connection.Receive(buffer, kReplyCapacity, kReplyMinimum, deadline);
  int count = got.count >= 1 ? DropLeadingLineEnds(reply, static_cast<int>(got.count)) : -1;
  while (count >= 0 && count < kReplyCapacity && !HasLineEnd(reply, count)) {
    const auto now = Clock::now();
    if (now >= deadline) {
      // Still coming at the bound.
      got.error = WhyNothingMore(connection, buffer + count, kReplyCapacity - count);
      count = -1;
      break;
    }
    bool codeIn = count >= kReplyMinimum;
    Deadline wait =
        codeIn ? std::min(deadline, now + std::chrono::milliseconds(kReplyQuietGapMs)) : deadline;
    size_t wanted = codeIn ? 1 : static_cast<size_t>(kReplyMinimum - count);
    got = connection.Receive(buffer + count, static_cast<size_t>(kReplyCapacity - count), wanted,
                             wait);
    if (got.failed) {
      count = -1;
      break;
    }
    if (got.count == 0) {
      // Quiet for the gap (the reply is complete), or the peer closed; or the
      // bound passed before the reply was whole.
      if (Clock::now() >= deadline) count = -1;
      break;
    }
    count = DropLeadingLineEnds(reply, count + static_cast<int>(got.count));
  }
  if (count < 1) {
    *error = got.error != NetError::kNone ? got.error : NetError::kTimedOut;
    return -1;
  }
  return count;
}

// The conversation's state as the dialogue walks the script.
class Conversation {
 public:
  Conversation(const transfer::TransferRequest& request, transfer::Script& script,
               const LinkSettings& link, const transfer::Console& console)
      : request_(request), script_(script), link_(link), console_(console) {}

  // Runs the script over the connection from its first step.
  Outcome Run(Connection& connection);

  // The server file of the download step last reached (empty when none was).
  const std::string& sendingFile() const { return sendingFile_; }
  // The result line so far: the last one a stage reported.
  const std::string& resultLine() const { return resultLine_; }

 private:
  // Sends the command of a step; an END step carries the CRC text of the
  // data just sent. Returns 0 or the connection's error number.
  int SendCommand(Connection& connection, const transfer::Step& step, std::string* line);
  // The outcome of a reply that does not carry the step's code.
  Outcome Refuse(const transfer::Step& step, std::string_view reply);

  const transfer::TransferRequest& request_;
  transfer::Script& script_;
  const LinkSettings& link_;
  const transfer::Console& console_;
  std::string sendingFile_;
  std::string resultLine_;
  // The CRC text of the data last sent, for the END step that follows them.
  std::string crcText_;
  // What the next reply answers, for a diagnostic when it does not come.
  std::string awaited_ = "die Begruessung des Terminals";
};

int Conversation::SendCommand(Connection& connection, const transfer::Step& step,
                              std::string* line) {
  std::string command(transfer::StepCommand(step));
  if (step.kind == transfer::StepKind::kDownloadEnd) command += crcText_;
  command += "\r\n";
  IoResult sent = connection.Send(command, AfterSeconds(link_.timeoutSeconds));
  awaited_ = "die Antwort auf " + CommandWord(command);
  if (sent.failed) {
    int e = Code(sent.error);
    // A stop is no write error: the run says it was stopped instead.
    if (sent.error != NetError::kStopped) {
      util::Diagnose("Terminal %s: Senden von %s fehlgeschlagen (Wartezeit %d s): Fehler %d: %s",
                     request_.terminal.c_str(), CommandWord(command).c_str(), link_.timeoutSeconds,
                     e, NetErrorText(e).c_str());
      console_.Print("%s%d", texts::kWriteError.c_str(), e);
    }
    *line = texts::WithNumber(texts::kSocketWriteFailed, e);
    return e;
  }
  if (console_.verbose()) {
    // Login name and password never reach the log.
    if (Contains(command, "USER") || Contains(command, "PASS")) {
      command.resize(5);
      command += texts::kHiddenLogin.view();
    }
    console_.Verbose("%s%s\n", texts::kSentToTerminal.c_str(), command.c_str());
  }
  return 0;
}

Outcome Conversation::Refuse(const transfer::Step& step, std::string_view reply) {
  if (step.kind == transfer::StepKind::kDownloadBegin) sendingFile_ = step.serverFile;
  if (reply.empty()) reply = texts::kNoReply.view();
  Outcome outcome = transfer::EndedWith(OutcomeKind::kRefused, 0, WithoutLineEnd(reply));
  int status = static_cast<int>(util::LeadingInteger(outcome.resultLine.substr(0, 3)));
  outcome.status = status == 0 ? transfer::kStatusUnreadableCode : status;
  return outcome;
}

Outcome Conversation::Run(Connection& connection) {
  std::vector<char> reply(kReplyCapacity + 1);
  const transfer::StepList& steps = script_.steps;
  for (size_t cursor = 0; cursor < steps.size(); ++cursor) {
    std::fill(reply.begin(), reply.end(), '\0');
    NetError error = NetError::kNone;
    int count = ReadReply(connection, link_.timeoutSeconds, reply, &error);
    if (count < 1) {
      int e = Code(error);
      if (error != NetError::kStopped) {
        util::Diagnose(
            "Terminal %s: keine vollstaendige Antwort, erwartet war %s (Code %.3s) "
            "binnen %d s: Fehler %d: %s",
            request_.terminal.c_str(), awaited_.c_str(), steps[cursor].text.c_str(),
            link_.timeoutSeconds, e, NetErrorText(e).c_str());
      }
      console_.Verbose("%s%d", texts::kReadError.c_str(), e);
      return ChannelFailed(e, texts::WithNumber(texts::kSocketReadFailed, e));
    }
    std::string_view text = ReplyText(reply, count);
    console_.Verbose("%s%.*s\n", texts::kTerminalReply.c_str(), static_cast<int>(text.size()),
                     text.data());

    const transfer::Step& step = steps[cursor];
    // The code is compared byte for byte; bytes of the buffer past a short
    // reply are zero and never match a digit.
    if (step.text.size() < 3 || std::memcmp(reply.data(), step.text.data(), 3) != 0) {
      return Refuse(step, text);
    }

    // What the accepted step asks for; a failed payload ends the run.
    std::string line;
    int status = 0;
    const char* failure = nullptr;
    switch (step.kind) {
      case transfer::StepKind::kPlain:
        break;
      case transfer::StepKind::kUpload:
        status = ReceiveUpload(request_.destination, connection,
                               std::string_view(reply.data(), static_cast<size_t>(count)),
                               link_.timeoutSeconds, console_, &line);
        failure = texts::kUploadFailed.c_str();
        break;
      case transfer::StepKind::kDownloadBegin:
        sendingFile_ = step.serverFile;
        status = SendDownload(step, connection, link_.timeoutSeconds, console_, &crcText_, &line);
        failure = texts::kDownloadFailed.c_str();
        break;
      case transfer::StepKind::kDownloadEnd:
        line = WithoutLineEnd(text);
        break;
    }
    if (!line.empty()) resultLine_ = line;
    if (failure != nullptr && status != 0) {
      if (IsConnectionError(status)) {
        // An upload is also bound by its progress rule (stream_clock.h).
        if (step.kind == transfer::StepKind::kUpload) {
          util::Diagnose(
              "Terminal %s: Upload nach %s abgebrochen (Wartezeit %d s, mindestens %lld Bytes "
              "je %d s): Fehler %d: %s",
              request_.terminal.c_str(), request_.destination.c_str(), link_.timeoutSeconds,
              static_cast<long long>(kProgressMinimumBytes), kProgressWindowSeconds, status,
              NetErrorText(status).c_str());
        } else {
          util::Diagnose("Terminal %s: Download von %s abgebrochen (Wartezeit %d s): Fehler %d: %s",
                         request_.terminal.c_str(), step.serverFile.c_str(), link_.timeoutSeconds,
                         status, NetErrorText(status).c_str());
        }
      }
      console_.Verbose("%s%d", failure, status);
      return StageFailed(status, resultLine_);
    }

    if (cursor + 1 >= steps.size()) break;
    if (int failed = SendCommand(connection, steps[cursor + 1], &line); failed != 0) {
      return ChannelFailed(failed, line);
    }
  }
  return transfer::EndedWith(OutcomeKind::kSucceeded, 0, resultLine_);
}

// The last server file the script names, for a run that ended before it
// reached one.
std::string LastNamedFile(const transfer::StepList& steps) {
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (step->kind == transfer::StepKind::kDownloadBegin) return step->serverFile;
  }
  return {};
}

Outcome Converse(const transfer::TransferRequest& request, transfer::Script& script,
                 Connector& connector, const LinkSettings& link, const transfer::Console& console,
                 Conversation& conversation) {
  ConnectResult connected =
      connector.Connect(request.terminal, link.port, AfterSeconds(link.timeoutSeconds));
  if (connected.connection == nullptr) {
    int e = Code(connected.error);
    switch (connected.stage) {
      case ConnectStage::kCreate:
        util::Diagnose("Terminal %s: kein Socket anzulegen: Fehler %d: %s",
                       request.terminal.c_str(), e, NetErrorText(e).c_str());
        return ChannelFailed(e != 0 ? e : transfer::kStatusFailed,
                             texts::WithNumber(texts::kSocketNotCreated, e));
      case ConnectStage::kResolve:
        util::Diagnose("Terminal %s: Name nicht aufzuloesen: Fehler %d: %s",
                       request.terminal.c_str(), e, NetErrorText(e).c_str());
        console.Print("%s", texts::kTerminalNotFound.c_str());
        return ChannelFailed(e, texts::WithNumber(texts::kTerminalUnknown, e));
      case ConnectStage::kOpen:
        break;
    }
    if (connected.error != NetError::kStopped) {
      util::Diagnose(
          "Terminal %s Port %u: Verbinden fehlgeschlagen (Wartezeit %d s): Fehler %d: %s",
          request.terminal.c_str(), static_cast<unsigned>(link.port), link.timeoutSeconds, e,
          NetErrorText(e).c_str());
    }
    console.Verbose("%s%d", texts::kOpenError.c_str(), e);
    return ChannelFailed(e, texts::WithNumber(texts::kSocketOpenFailed, e));
  }
  if (!script.listSource.empty()) {
    std::string line;
    if (int expanded = transfer::ExpandDownloadAll(script, console, &line); expanded != 0) {
      return StageFailed(expanded, line);
    }
  }
  return conversation.Run(*connected.connection);
}

}  // namespace

transfer::Outcome RunDialogue(const transfer::TransferRequest& request, transfer::Script script,
                              Connector& connector, const LinkSettings& link,
                              const transfer::Console& console) {
  Conversation conversation(request, script, link, console);
  Outcome outcome;
  try {
    outcome = Converse(request, script, connector, link, console, conversation);
  } catch (const std::bad_alloc&) {
    outcome = transfer::EndedWith(OutcomeKind::kFailed, transfer::kStatusFailed,
                                  conversation.resultLine());
  }
  if (outcome.status == Code(NetError::kStopped)) {
    outcome.kind = OutcomeKind::kStopped;
    outcome.SetResultLine(std::string(texts::kStoppedBySignal.view()) +
                          std::string(util::StopRequestName()));
  }
  outcome.file = conversation.sendingFile();
  if (outcome.file.empty()) outcome.file = LastNamedFile(script.steps);
  outcome.downloadDirectory = script.downloadDirectory;
  return outcome;
}

}  // namespace termlink
