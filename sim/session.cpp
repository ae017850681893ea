#include "sim/session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sim/checks.h"
#include "util/text.h"

namespace sim {
namespace {

// What a garbage fault in a download's data sends to the peer: bytes no
// terminal reply begins with, a quote and SQL words, a zero byte, a line end.
constexpr char kGarbageBytes[] = "\xff\xfe\x01 garbage '); DROP TABLE X; --\x00\x7f\r\n";
constexpr std::string_view kGarbage{kGarbageBytes, sizeof kGarbageBytes - 1};

// The longest command line the terminal takes.
constexpr size_t kMaxLine = 4096;
// File data moves in blocks of this size in both directions.
constexpr size_t kBlock = 1 << 20;
// The upper bound for a number whose digits alone are limited.
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out.push_back(c);
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

bool IsHex(std::string_view text, size_t digits) {
  return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A temporary file of a download in progress; removed unless committed.
class PendingFile {
 public:
  PendingFile(std::string name, std::string tempPath)
      : name_(std::move(name)), tempPath_(std::move(tempPath)) {}
  ~PendingFile() {
    if (!tempPath_.empty()) util::RemoveFile(tempPath_);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& name() const { return name_; }

  // Moves the file to `destination`; returns 0 or -1 (the file is then
  // removed when the owner goes).
  int Commit(const std::string& destination) {
    if (util::ReplaceFile(tempPath_, destination) != 0) return -1;
    tempPath_.clear();
    return 0;
  }

  uint16_t crc = 0;
  // The fingerprint the BEGIN command announced (upper case).
  std::string sentFingerprint;
  // Set once the bytes were fingerprinted as they came (--strict).
  bool fingerprintChecked = false;
  bool fingerprintMatches = false;
  bool writeFailed = false;

 private:
  std::string name_;
  std::string tempPath_;
};

// Sends the bytes of one step, cut into pieces with a pause between pieces:
// at given offsets (--pieces-at), every `every` bytes (drips and upload
// segments), or with neither as they come. A piece goes out in one write, or
// in writes of kBlock bytes without pauses when it is longer.
class PacedSender {
 public:
  // Sends bytes as they come.
  explicit PacedSender(Connection& connection) : connection_(connection) {}
  PacedSender(Connection& connection, std::vector<int64_t> cuts, int64_t every, int pauseMs)
      : connection_(connection),
        paced_(true),
        cuts_(std::move(cuts)),
        every_(every),
        pauseMs_(pauseMs) {}

  // Sends or holds bytes up to the next cut; returns 0 or -1.
  int Send(std::string_view bytes) {
    if (!paced_) {
      if (connection_.SendAll(bytes) != 0) return -1;
      written_ += static_cast<int64_t>(bytes.size());
      return 0;
    }
    while (!bytes.empty()) {
      int64_t cut = NextCut();
      size_t take = std::min(bytes.size(), kBlock - held_.size());
      if (cut >= 0) take = std::min(take, static_cast<size_t>(cut - offset_));
      held_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      offset_ += static_cast<int64_t>(take);
      if ((offset_ == cut || held_.size() == kBlock) && Write() != 0) return -1;
      if (offset_ == cut) {
        pauseDue_ = true;
        ++nextCut_;
      }
    }
    return 0;
  }

  // Sends what is held; returns 0 or -1.
  int Finish() { return Write(); }

  // The bytes handed to the connection so far.
  int64_t written() const { return written_; }

 private:
  // The stream offset where the current piece ends, or -1 for none.
  int64_t NextCut() const {
    if (every_ > 0) return offset_ - offset_ % every_ + every_;
    return nextCut_ < cuts_.size() ? cuts_[nextCut_] : -1;
  }

  int Write() {
    if (held_.empty()) return 0;
    if (pauseDue_) {
      pauseDue_ = false;
      if (connection_.Pause(pauseMs_) != 0) return -1;
    }
    if (connection_.SendAll(held_) != 0) return -1;
    written_ += static_cast<int64_t>(held_.size());
    held_.clear();
    return 0;
  }

  Connection& connection_;
  bool paced_ = false;
  std::vector<int64_t> cuts_;
  size_t nextCut_ = 0;
  int64_t every_ = 0;
  int pauseMs_ = 0;
  std::string held_;
  // Bytes taken so far (held or written), and bytes written.
  int64_t offset_ = 0;
  int64_t written_ = 0;
  // Set once a piece is out: the next write waits pauseMs_ first.
  bool pauseDue_ = false;
};

// The file name and the number tag of an UPLOADFILE or DELETEFILE argument
// text, TYP=1 "<name>" /d:<n>.
struct FileArgument {
  std::string name;
  std::string tag;
};

class Session {
 public:
  Session(Connection& connection, const SimOptions& options, Log& log)
      : connection_(connection), options_(options), log_(log) {}

  void Run() {
    if (!Reply(kGreeting)) return;
    std::string line;
    for (;;) {
      int rc = connection_.ReadLine(&line, kMaxLine);
      if (rc == -2) {
        log_.Line("check line: longer than " + std::to_string(kMaxLine) + " bytes");
        Reply("500 line too long\r\n");
        return;
      }
      if (rc <= 0) return;
      bool hasCr = !line.empty() && line.back() == '\r';
      if (hasCr) line.pop_back();
      log_.Line("command " + line);
      std::optional<Fault> fault = FaultHere();
      if (fault) {
        if (!Inject(*fault)) return;
        continue;
      }
      if (!hasCr) {
        log_.Line("check line end: LF without CR");
        if (!Reply("500 line must end in CR LF\r\n")) return;
        continue;
      }
      if (!Handle(line)) return;
    }
  }

 private:
  static constexpr std::string_view kGreeting = "200 zubrinox-terminal ready\r\n";

  std::optional<Fault> FaultHere() const {
    auto found = options_.faults.find(step_);
    if (found == options_.faults.end()) return std::nullopt;
    return found->second;
  }

  // Sends the reply of the current step, or the step's fault instead.
  // Returns false when the session is over.
  bool Reply(std::string_view text) {
    if (std::optional<Fault> fault = FaultHere()) return Inject(*fault);
    int step = step_++;
    log_.Line("reply " + std::string(text.substr(0, text.size() - 2)));
    if (NoLineEnd(step)) text.remove_suffix(2);
    return SendStep(step, text);
  }

  // True when step's reply goes without its line end (logged).
  bool NoLineEnd(int step) {
    if (options_.noLineEnd.count(step) == 0) return false;
    log_.Line("fault at step " + std::to_string(step) + ": no line end");
    return true;
  }

  // The sender of step's bytes: in the step's pieces, dripping, or else in
  // segments of `segment` bytes pauseMs apart (0: as they come).
  PacedSender SenderFor(int step, int64_t segment = 0, int pauseMs = 0) {
    std::string prefix = "fault at step " + std::to_string(step) + ": ";
    if (auto pieces = options_.pieces.find(step); pieces != options_.pieces.end()) {
      std::string cuts;
      for (int64_t cut : pieces->second.cuts) {
        if (!cuts.empty()) cuts += ',';
        cuts += std::to_string(cut);
      }
      log_.Line(prefix + "pieces cut at " + cuts + ", " + std::to_string(pieces->second.pauseMs) +
                " ms apart");
      return PacedSender(connection_, pieces->second.cuts, 0, pieces->second.pauseMs);
    }
    if (auto drip = options_.dripMs.find(step); drip != options_.dripMs.end()) {
      log_.Line(prefix + "drip, one byte every " + std::to_string(drip->second) + " ms");
      return PacedSender(connection_, {}, 1, drip->second);
    }
    if (segment > 0) return PacedSender(connection_, {}, segment, pauseMs);
    return PacedSender(connection_);
  }

  // Logs a send of step that failed; returns false: the session is over.
  bool SendFailed(int step, const PacedSender& sender) {
    log_.Line("check send: connection ended after " + std::to_string(sender.written()) +
              " bytes of step " + std::to_string(step) +
              (StopRequested() ? " (stop requested)" : ""));
    return false;
  }

  // Sends all bytes of step as the options pace them. Returns false when
  // the session is over.
  bool SendStep(int step, std::string_view bytes) {
    PacedSender sender = SenderFor(step);
    if (sender.Send(bytes) != 0 || sender.Finish() != 0) return SendFailed(step, sender);
    return true;
  }

  const DataFault* DataFaultAt(int step) const {
    auto found = options_.dataFaults.find(step);
    return found == options_.dataFaults.end() ? nullptr : &found->second;
  }

  // Carries out a close, reset or silent fault in the data of a step after
  // `moved` bytes; a silent download stops reading, a silent upload stops
  // sending. Returns false: the session is over.
  bool InjectDataFault(int step, const DataFault& fault, int64_t moved, bool download) {
    std::string prefix = "fault at step " + std::to_string(step) + " after " +
                         std::to_string(moved) + " bytes of data: ";
    switch (fault.kind) {
      case DataFault::Kind::kClose:
        log_.Line(prefix + "close");
        connection_.Close();
        break;
      case DataFault::Kind::kReset:
        log_.Line(prefix + "reset");
        connection_.Reset();
        break;
      case DataFault::Kind::kSilent:
        if (download) {
          log_.Line(prefix + "stop reading");
          connection_.Stall();
        } else {
          log_.Line(prefix + "silent until the peer closes");
          connection_.DrainUntilClosed();
        }
        break;
      case DataFault::Kind::kGarbage:
        break;
    }
    return false;
  }

  // Sends bytes of the upload stream of `step`, striking the step's data
  // fault once its byte count is reached: from there a garbage fault inverts
  // every byte. Returns false when the session is over.
  bool SendStream(int step, PacedSender& sender, std::string_view bytes) {
    if (streamFault_ != nullptr &&
        streamFault_->afterBytes - streamSent_ <= static_cast<int64_t>(bytes.size())) {
      size_t head = static_cast<size_t>(streamFault_->afterBytes - streamSent_);
      if (sender.Send(bytes.substr(0, head)) != 0) return SendFailed(step, sender);
      streamSent_ += static_cast<int64_t>(head);
      bytes.remove_prefix(head);
      DataFault fault = *streamFault_;
      streamFault_ = nullptr;
      if (fault.kind != DataFault::Kind::kGarbage) {
        sender.Finish();
        return InjectDataFault(step, fault, streamSent_, false);
      }
      log_.Line("fault at step " + std::to_string(step) + " after " + std::to_string(streamSent_) +
                " bytes of data: garbage, every byte inverted");
      invertStream_ = true;
    }
    streamSent_ += static_cast<int64_t>(bytes.size());
    int rc = 0;
    if (!invertStream_) {
      rc = sender.Send(bytes);
    } else {
      std::string inverted(bytes);
      for (char& c : inverted) c = static_cast<char>(~c);
      rc = sender.Send(inverted);
    }
    return rc == 0 || SendFailed(step, sender);
  }

  // Carries out a fault at the current step; the command that the step
  // answers is not carried out. Returns false when the session is over.
  bool Inject(const Fault& fault) {
    int step = step_++;
    std::string prefix = "fault at step " + std::to_string(step) + ": ";
    switch (fault.kind) {
      case Fault::Kind::kReply: {
        std::string text = fault.text + " scripted";
        log_.Line(prefix + "reply " + text);
        if (!NoLineEnd(step)) text += "\r\n";
        return SendStep(step, text);
      }
      case Fault::Kind::kRaw:
        log_.Line(prefix + "raw reply " + fault.text);
        return SendStep(step, fault.text);
      case Fault::Kind::kSilent:
        log_.Line(prefix + "silent until the peer closes");
        connection_.DrainUntilClosed();
        return false;
      case Fault::Kind::kClose:
        log_.Line(prefix + "close");
        connection_.Close();
        return false;
      case Fault::Kind::kReset:
        log_.Line(prefix + "reset");
        connection_.Reset();
        return false;
      case Fault::Kind::kOversized: {
        log_.Line(prefix + "oversized reply of " + std::to_string(fault.bytes) + " bytes");
        PacedSender sender = SenderFor(step);
        std::string block(static_cast<size_t>(std::min<int64_t>(fault.bytes, kBlock)), 'X');
        for (int64_t left = fault.bytes; left > 0;) {
          size_t take = static_cast<size_t>(std::min<int64_t>(left, kBlock));
          if (sender.Send(std::string_view(block).substr(0, take)) != 0) {
            return SendFailed(step, sender);
          }
          left -= static_cast<int64_t>(take);
        }
        return sender.Finish() == 0 || SendFailed(step, sender);
      }
    }
    return false;
  }

  bool Handle(std::string_view line) {
    if (line.starts_with("USER ")) return Reply("331 user accepted\r\n");
    if (line.starts_with("PASS ")) return Reply("230 logged in\r\n");
    if (line.starts_with("DOWNLOADFILE BEGIN ")) return DownloadBegin(line);
    if (line.starts_with("DOWNLOADFILE END")) return DownloadEnd(line);
    if (line.starts_with("UPLOADFILE ")) return Upload(line);
    if (line.starts_with("DELETEFILE ")) return Delete(line);
    log_.Line("check command: unknown");
    return Reply("500 unknown command\r\n");
  }

  std::string StorePath(std::string_view name) const {
    return options_.dir + "/" + std::string(name);
  }

  // DOWNLOADFILE BEGIN TYP=1 "<name>" <size> /C:<32 hex>, then <size> raw bytes.
  bool DownloadBegin(std::string_view line) {
    pending_.reset();
    constexpr std::string_view kPrefix = "DOWNLOADFILE BEGIN TYP=1 \"";
    std::string_view rest = line;
    size_t marker = rest.rfind(" /C:");
    size_t quote = marker == std::string_view::npos ? marker : rest.rfind("\" ", marker);
    if (!rest.starts_with(kPrefix) || quote == std::string_view::npos || quote < kPrefix.size()) {
      log_.Line("check form: not DOWNLOADFILE BEGIN TYP=1 \"<name>\" <size> /C:<fingerprint>");
      return Reply("501 bad DOWNLOADFILE BEGIN\r\n");
    }
    std::string_view name = rest.substr(kPrefix.size(), quote - kPrefix.size());
    std::string_view sizeText = rest.substr(quote + 2, marker - quote - 2);
    std::string_view fingerprint = rest.substr(marker + 4);
    int64_t size = 0;
    if (sizeText.size() > 15 || util::ParseDecimal(sizeText, 0, kNoLimit, &size) != 0 ||
        !IsHex(fingerprint, 32)) {
      log_.Line("check form: size or fingerprint malformed");
      return Reply("501 bad DOWNLOADFILE BEGIN\r\n");
    }
    if (!IsSafeName(name)) {
      log_.Line("check name: refused \"" + std::string(name) + "\"");
      return Reply("553 file name refused\r\n");
    }
    log_.Line("check form: ok");

    util::File file;
    std::string tempPath;
    if (file.CreateTempBeside(StorePath(name), &tempPath) != 0) {
      log_.Line("check store: cannot create a file for \"" + std::string(name) + "\"");
      return Reply("452 cannot store file\r\n");
    }
    auto pending = std::make_unique<PendingFile>(std::string(name), tempPath);
    int step = step_;
    const DataFault* dataFault = DataFaultAt(step);
    if (!Reply("200 send " + std::string(sizeText) + " bytes\r\n")) return false;

    // With --strict the fingerprint decides the END reply, so it is taken as
    // the bytes come; otherwise it is checked from the stored file after the
    // END reply, which keeps the simulator's MD5 pass out of the tool's way.
    std::optional<Fingerprint> digest;
    if (options_.strict) digest.emplace(SourceName(name));
    uint16_t crc = 0;
    int64_t received = 0;
    buffer_.resize(kBlock);
    while (received < size) {
      size_t want = static_cast<size_t>(std::min<int64_t>(size - received, kBlock));
      if (dataFault != nullptr && received >= dataFault->afterBytes) {
        if (dataFault->kind != DataFault::Kind::kGarbage) {
          return InjectDataFault(step, *dataFault, received, true);
        }
        log_.Line("fault at step " + std::to_string(step) + " after " + std::to_string(received) +
                  " bytes of data: garbage reply " + std::string(kGarbage));
        if (connection_.SendAll(kGarbage) != 0) return false;
        dataFault = nullptr;
      }
      if (dataFault != nullptr) {
        want = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(want), dataFault->afterBytes - received));
      }
      int64_t n = connection_.ReadSome(buffer_.data(), want);
      if (n <= 0) {
        log_.Line("check data: connection ended after " + std::to_string(received) + " of " +
                  std::to_string(size) + " bytes");
        return false;
      }
      std::string_view piece(buffer_.data(), static_cast<size_t>(n));
      crc = Crc16(piece, crc);
      if (digest) digest->Update(piece);
      if (!pending->writeFailed && file.Write(buffer_.data(), static_cast<size_t>(n)) != 0) {
        pending->writeFailed = true;
      }
      received += n;
    }
    if (file.Close() != 0) pending->writeFailed = true;
    log_.Line("check data: " + std::to_string(received) + " bytes received" +
              (pending->writeFailed ? ", writing them failed" : ""));
    pending->crc = crc;
    pending->sentFingerprint = util::Upper(fingerprint);
    if (digest) {
      pending->fingerprintChecked = true;
      pending->fingerprintMatches = LogFingerprint(pending->sentFingerprint, digest->Finish());
    }
    pending_ = std::move(pending);
    return true;
  }

  // DOWNLOADFILE END <4 hex>: stores the pending file when its CRC agrees.
  bool DownloadEnd(std::string_view line) {
    std::unique_ptr<PendingFile> pending = std::move(pending_);
    if (!pending) {
      log_.Line("check sequence: no download pending");
      return Reply("503 no file pending\r\n");
    }
    constexpr std::string_view kPrefix = "DOWNLOADFILE END ";
    std::string_view crcText = line.substr(std::min(line.size(), kPrefix.size()));
    if (!line.starts_with(kPrefix) || !IsHex(crcText, 4)) {
      log_.Line("check form: not DOWNLOADFILE END <crc>");
      pending.reset();
      return Reply("501 bad DOWNLOADFILE END\r\n");
    }
    // A refused file is gone before the refusal goes out.
    std::string expected = Crc16Hex(pending->crc, true);
    if (util::Upper(crcText) != expected) {
      log_.Line("check crc: mismatch, sent " + std::string(crcText) + ", computed " + expected);
      pending.reset();
      return Reply("551 CRC mismatch\r\n");
    }
    log_.Line("check crc: ok");
    if (options_.strict && !pending->fingerprintMatches) {
      log_.Line("check fingerprint: refused (strict)");
      pending.reset();
      return Reply("550 fingerprint mismatch\r\n");
    }
    std::string name = pending->name();
    if (pending->writeFailed || pending->Commit(StorePath(name)) != 0) {
      log_.Line("check store: \"" + name + "\" could not be written");
      pending.reset();
      return Reply("452 cannot store file\r\n");
    }
    log_.Line("stored \"" + name + "\"");
    if (!Reply("250 Datei " + name + " gespeichert\r\n")) return false;
    if (!pending->fingerprintChecked) {
      std::string computed;
      if (StoredFingerprint(name, &computed) != 0) {
        log_.Line("check fingerprint: stored file unreadable");
      } else {
        LogFingerprint(pending->sentFingerprint, computed);
      }
    }
    return true;
  }

  // The name the tool fingerprinted a download stored as `name` under: its
  // source's name when --source-name gives it, else the same name.
  std::string_view SourceName(std::string_view name) const {
    auto found = options_.sourceNames.find(std::string(name));
    return found == options_.sourceNames.end() ? name : std::string_view(found->second);
  }

  // Fingerprints the stored file `name` into *fingerprint; returns 0, or -1
  // when it cannot be read.
  int StoredFingerprint(const std::string& name, std::string* fingerprint) {
    util::File file;
    if (file.OpenRead(StorePath(name)) != 0) return -1;
    Fingerprint digest(SourceName(name));
    buffer_.resize(kBlock);
    for (;;) {
      int64_t n = file.ReadFull(buffer_.data(), buffer_.size());
      if (n < 0) return -1;
      if (n == 0) break;
      digest.Update(std::string_view(buffer_.data(), static_cast<size_t>(n)));
    }
    *fingerprint = digest.Finish();
    return 0;
  }

  // Logs the fingerprint check; returns true when the two agree.
  bool LogFingerprint(const std::string& sent, const std::string& computed) {
    if (sent == computed) {
      log_.Line("check fingerprint: ok");
      return true;
    }
    log_.Line("check fingerprint: mismatch, sent " + sent + ", computed " + computed);
    return false;
  }

  // Checks `<crc4> <len> TYP=1 "<name>" /d:<n>` after the command word and
  // fills *argument. On failure sends the refusal and returns false with
  // *alive telling whether the session goes on.
  bool CheckFileCommand(std::string_view line, std::string_view word, FileArgument* argument,
                        bool* alive) {
    std::string_view rest = line.substr(word.size());
    size_t blank1 = rest.find(' ');
    size_t blank2 = blank1 == std::string_view::npos ? blank1 : rest.find(' ', blank1 + 1);
    if (blank2 == std::string_view::npos) {
      log_.Line("check form: not " + std::string(word) + "<crc> <length> <arguments>");
      *alive = Reply("501 bad command form\r\n");
      return false;
    }
    std::string_view crcText = rest.substr(0, blank1);
    std::string_view lengthText = rest.substr(blank1 + 1, blank2 - blank1 - 1);
    std::string_view text = rest.substr(blank2 + 1);
    std::string computed = Crc16Hex(Crc16(text, 0), false);
    auto counted = static_cast<int64_t>(text.size());
    int64_t length = 0;
    if (lengthText.size() > 9 || util::ParseDecimal(lengthText, counted, counted, &length) != 0) {
      log_.Line("check length: sent " + std::string(lengthText) + ", counted " +
                std::to_string(text.size()));
      *alive = Reply("501 length does not match\r\n");
      return false;
    }
    if (crcText != computed) {
      log_.Line("check crc: sent " + std::string(crcText) + ", computed " + computed);
      *alive = Reply("501 CRC does not match\r\n");
      return false;
    }
    constexpr std::string_view kPrefix = "TYP=1 \"";
    size_t tail = text.rfind("\" /d:");
    std::string_view tagText = tail == std::string_view::npos ? "" : text.substr(tail + 5);
    int64_t tag = 0;
    if (!text.starts_with(kPrefix) || tail == std::string_view::npos || tail < kPrefix.size() ||
        tagText.size() > 10 || util::ParseDecimal(tagText, 0, kNoLimit, &tag) != 0) {
      log_.Line("check form: arguments not TYP=1 \"<name>\" /d:<n>");
      *alive = Reply("501 bad arguments\r\n");
      return false;
    }
    argument->name = text.substr(kPrefix.size(), tail - kPrefix.size());
    argument->tag = tagText;
    if (!IsSafeName(argument->name)) {
      log_.Line("check name: refused \"" + argument->name + "\"");
      *alive = Reply("553 file name refused\r\n");
      return false;
    }
    log_.Line("check form: ok");
    return true;
  }

  // UPLOADFILE: "200 BEGIN <n>\r\n", the n bytes, "250 END <CRC>" as one stream.
  bool Upload(std::string_view line) {
    FileArgument argument;
    bool alive = true;
    if (!CheckFileCommand(line, "UPLOADFILE ", &argument, &alive)) return alive;
    util::File file;
    int64_t size = -1;
    if (file.OpenRead(StorePath(argument.name)) == 0) size = file.Size();
    if (size < 0) {
      log_.Line("check file: \"" + argument.name + "\" not found");
      return Reply("550 file not found\r\n");
    }
    int step = step_++;
    streamFault_ = DataFaultAt(step);
    streamSent_ = 0;
    invertStream_ = false;
    // With an announced length of its own the data are the file's bytes
    // over and over, held whole for that.
    const bool repeated = options_.uploadAnnounce >= 0;
    int64_t dataSize = repeated ? options_.uploadAnnounce : size;
    std::string whole;
    if (repeated) {
      whole.resize(static_cast<size_t>(size));
      if (file.ReadFull(whole.data(), whole.size()) != size) {
        log_.Line("check file: \"" + argument.name + "\" ended early while being read");
        return false;
      }
      if (size == 0) dataSize = 0;  // nothing to repeat
    }
    int64_t announced =
        (repeated ? options_.uploadAnnounce : size) + (options_.corruptUploadLength ? 1 : 0);
    log_.Line("reply 200 BEGIN " + std::to_string(announced) + " and " + std::to_string(dataSize) +
              " bytes of \"" + argument.name + "\"");
    // Drips and pieces of the step pace its whole stream.
    PacedSender sender = SenderFor(step, options_.uploadSegment, options_.uploadPauseMs);
    std::string header = "200 BEGIN " + std::string(options_.uploadBlanksBefore, ' ') +
                         std::to_string(announced) + std::string(options_.uploadBlanksAfter, ' ');
    if (!NoLineEnd(step)) header += "\r\n";
    if (!SendStream(step, sender, header)) return false;
    rateStart_ = std::chrono::steady_clock::now();
    rateSent_ = 0;
    uint16_t crc = 0;
    buffer_.resize(kBlock);
    for (int64_t sent = 0; sent < dataSize;) {
      size_t want = static_cast<size_t>(std::min<int64_t>(dataSize - sent, kBlock));
      std::string_view data;
      if (repeated) {
        size_t at = static_cast<size_t>(sent % size);
        want = std::min(want, whole.size() - at);
        data = std::string_view(whole).substr(at, want);
      } else {
        int64_t n = file.ReadFull(buffer_.data(), want);
        if (n != static_cast<int64_t>(want)) {
          log_.Line("check file: \"" + argument.name + "\" ended early while being sent");
          return false;
        }
        data = std::string_view(buffer_.data(), want);
      }
      crc = Crc16(data.substr(0, want), crc);
      if (!SendAtRate(step, sender, data)) return false;
      sent += static_cast<int64_t>(want);
    }
    if (options_.corruptUploadCrc) crc = static_cast<uint16_t>(crc + 1);
    std::string crcText = Crc16Hex(crc, !options_.lowercaseUploadCrc);
    std::string trailer = "250 END " + crcText + options_.trailerSuffix;
    log_.Line("reply " + trailer);
    return SendAtRate(step, sender, trailer) && (sender.Finish() == 0 || SendFailed(step, sender));
  }

  // Sends bytes of the upload stream after its header as SendStream does,
  // at the upload rate when one is set: in pieces of about a tenth of a
  // second's bytes (at least one), each when its time has come since the
  // header went out. Returns false when the session is over.
  bool SendAtRate(int step, PacedSender& sender, std::string_view bytes) {
    const int64_t rate = options_.uploadRateBytes;
    if (rate <= 0) return SendStream(step, sender, bytes);
    const int64_t seconds = options_.uploadRateSeconds;
    const size_t piece = static_cast<size_t>(std::max<int64_t>(1, rate / (10 * seconds)));
    while (!bytes.empty()) {
      size_t take = std::min(bytes.size(), piece);
      auto due = rateStart_ + std::chrono::milliseconds(rateSent_ * seconds * 1000 / rate);
      auto wait =
          std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
      // A peer that has gone ends the wait.
      if (wait.count() > 0 && connection_.Pause(static_cast<int>(wait.count())) != 0) {
        return SendFailed(step, sender);
      }
      if (!SendStream(step, sender, bytes.substr(0, take))) return false;
      if (sender.Finish() != 0) return SendFailed(step, sender);
      rateSent_ += static_cast<int64_t>(take);
      bytes.remove_prefix(take);
    }
    return true;
  }

  bool Delete(std::string_view line) {
    FileArgument argument;
    bool alive = true;
    if (!CheckFileCommand(line, "DELETEFILE ", &argument, &alive)) return alive;
    std::string path = StorePath(argument.name);
    if (util::FileSize(path) < 0) {
      log_.Line("check file: \"" + argument.name + "\" not found");
      return Reply("550 file not found\r\n");
    }
    if (util::RemoveFile(path) != 0) {
      log_.Line("check file: \"" + argument.name + "\" could not be deleted");
      return Reply("450 cannot delete file\r\n");
    }
    log_.Line("deleted \"" + argument.name + "\"");
    return Reply("200 Datei " + argument.name + " geloescht\r\n");
  }

  Connection& connection_;
  const SimOptions& options_;
  Log& log_;
  // The index of the reply about to be sent: 0 is the greeting.
  int step_ = 0;
  std::unique_ptr<PendingFile> pending_;
  std::vector<char> buffer_;
  // The upload stream in progress: its data fault still to strike, the
  // bytes sent so far, and whether the rest goes out inverted.
  const DataFault* streamFault_ = nullptr;
  int64_t streamSent_ = 0;
  bool invertStream_ = false;
  // The paced upload stream in progress: when its header went out and the
  // bytes sent since.
  std::chrono::steady_clock::time_point rateStart_;
  int64_t rateSent_ = 0;
};

}  // namespace

int Log::Open(const std::string& path) {
  if (path.empty()) return 0;
  if (file_.Create(path) != 0) return -1;
  toFile_ = true;
  return 0;
}

void Log::Line(std::string_view text) { Text(Escaped(text)); }

void Log::Text(std::string_view text) {
  std::string line = std::string(text) + "\n";
  if (toFile_) {
    file_.Write(line.data(), line.size());
  } else {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
}

bool IsSafeName(std::string_view name) {
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

void ServeConnection(Connection& connection, const SimOptions& options, Log& log) {
  {
    // A download still pending is removed before the connection closes.
    Session session(connection, options, log);
    session.Run();
  }
  connection.Close();
}

}  // namespace sim
