#include "link/payload.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codes/crc16.h"
#include "codes/line_ends.h"
#include "link/stream_clock.h"
#include "transfer/texts.h"
#include "util/diagnostic.h"
#include "util/file.h"
#include "util/replacement.h"
#include "util/text.h"

namespace termlink {
namespace {

// Files move in large pieces; the progress lines still count 512-byte blocks,
// the unit the terminal's protocol was built around.
constexpr size_t kChunkSize = 256 * 1024;
// Translated upload data are written out in pieces of about this size: large
// writes cost the file system less per byte.
constexpr size_t kWriteSize = 2 * 1024 * 1024;
// An upload's data are handed to the storage device in steps of this size.
constexpr size_t kWritebackStep = 8 * 1024 * 1024;
// Storage for an upload is reserved up to this far ahead of what is written.
constexpr int64_t kReserveStep = 64 * 1024 * 1024;
constexpr int64_t kProgressBlock = 512;

// Upload framing: "BEGIN <n>" CR LF, n data bytes, then "250 END", one
// character and the data's CRC-16 as four upper-case hex digits.
constexpr std::string_view kBeginTag = "BEGIN ";
constexpr std::string_view kTrailerTag = "250 END";
constexpr size_t kTrailerSize = 12;
constexpr size_t kCrcOffset = 8;
// The header is the accepted reply up to its first CR LF; a longer one is not
// an upload.
constexpr size_t kHeaderLimit = 4096;

constexpr std::string_view kMismatch = transfer::texts::kLengthOrCrcMismatch.view();

// Milliseconds of the steady clock, for the upload stream's bound.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Appends the progress lines of the 512-byte blocks completed between `from`
// and `to` bytes sent.
void AppendProgress(int64_t from, int64_t to, std::string* lines) {
  for (int64_t mark = (from / kProgressBlock + 1) * kProgressBlock; mark <= to;
       mark += kProgressBlock) {
    *lines += "Bytes uebertragen: " + std::to_string(mark) + " \n";
  }
}

int SendFile(const transfer::TransferContext& context, const transfer::Step& step, Channel& channel,
             std::string* crcText, std::string* resultLine) {
  util::File file;
  std::string why;
  if (file.OpenRead(step.serverFile, &why) != 0) {
    util::Diagnose("Quelldatei %s: %s", step.serverFile.c_str(), why.c_str());
    transfer::VerbosePrint(context, "Quelldatei auf Server nicht gefunden\n");
    *resultLine = "Quelldatei auf Server nicht gefunden";
    return transfer::kStatusFailed;
  }
  const int64_t announced = step.size;

  // Nothing reads the buffer before the file fills it, and it need not be
  // larger than the file.
  auto chunk = std::make_unique_for_overwrite<unsigned char[]>(
      static_cast<size_t>(std::clamp<int64_t>(announced, 0, kChunkSize)));
  std::string progress;
  uint16_t crc = 0;
  int64_t total = 0;
  while (total < announced) {
    size_t want = static_cast<size_t>(std::min<int64_t>(kChunkSize, announced - total));
    // The terminal was told the size: a file that has shrunk since, or cannot
    // be read, must not end the transfer as if it were complete.
    if (file.ReadFull(chunk.get(), want) != static_cast<int64_t>(want)) {
      *resultLine = "Quelldatei auf Server nicht lesbar";
      return transfer::kStatusFailed;
    }
    crc = codes::Crc16(chunk.get(), want, crc);
    for (size_t at = 0; at < want; at += kSendPieceBytes) {
      int piece = static_cast<int>(std::min<size_t>(kSendPieceBytes, want - at));
      int last = at + static_cast<size_t>(piece) == want ? 1 : 0;
      if (channel.Send(chunk.get() + at, piece, last) <= 0) {
        int e = channel.LastError();
        // A stop is no write error: the run says it was stopped instead.
        if (e != kChannelStopped) transfer::ConsolePrint(context, "Write Error: %d", e);
        *resultLine = "Fehler Socket-Write! Error: " + std::to_string(e);
        return e;
      }
    }
    if (context.verbose) {
      progress.clear();
      AppendProgress(total, total + static_cast<int64_t>(want), &progress);
      transfer::VerbosePrint(context, "%s", progress.c_str());
    }
    total += static_cast<int64_t>(want);
  }
  // The last, short block: after a whole number of blocks an empty one.
  transfer::VerbosePrint(context, "Bytes uebertragen: %lld \n", static_cast<long long>(total));
  *crcText = codes::Crc16Text(crc);
  return 0;
}

// Takes the upload stream piece by piece, in one pass: checks the framing,
// runs the CRC over the data and writes them aside as the destination's new
// content (util::Replacement), translating each LF to CR LF as text files on
// the server hold them. An upload whose announced length does not fit the
// free space, or whose first write fails, fails at once: its content is
// given up (and its space given back) and it takes no more bytes. Why the
// destination fails is said on standard error.
class UploadReceiver {
 public:
  explicit UploadReceiver(std::string destination) : destination_(std::move(destination)) {}

  // Takes the next bytes of the stream.
  void Feed(const char* bytes, size_t count) {
    while (count > 0) {
      size_t used = 0;
      switch (state_) {
        case State::kHeader:
          used = FeedHeader(bytes, count);
          break;
        case State::kData:
          used = FeedData(bytes, count);
          break;
        case State::kTrailer:
          used = std::min(count, kTrailerSize - trailer_.size());
          trailer_.append(bytes, used);
          RememberTail(bytes, used);
          if (trailer_.size() == kTrailerSize) state_ = State::kComplete;
          break;
        case State::kComplete:
          // Bytes behind the trailer's CRC digits (a line end, say) are not
          // part of the upload.
        case State::kBroken:
        case State::kFailed:
          return;
      }
      bytes += used;
      count -= used;
    }
  }

  // True while the stream still lacks bytes.
  bool WantsMore() const {
    return state_ == State::kHeader || state_ == State::kData || state_ == State::kTrailer;
  }

  // True when the stream, cut short, already ends in a whole trailer: the
  // terminal sent fewer data bytes than it announced.
  bool EndsInEarlyTrailer() const {
    return (state_ == State::kData || state_ == State::kTrailer) && tail_.size() == kTrailerSize &&
           std::string_view(tail_).starts_with(kTrailerTag);
  }

  // The data bytes the header announced; -1 while the header is not in.
  int64_t Announced() const { return state_ == State::kHeader ? -1 : announced_; }

  // True when the destination failed while the data came (no room for the
  // announced length, or a failed write): the upload is over.
  bool Failed() const { return state_ == State::kFailed; }

  // True when the stream is complete and its length and CRC agree.
  bool Intact() const {
    return state_ == State::kComplete && std::string_view(trailer_).starts_with(kTrailerTag) &&
           trailer_.substr(kCrcOffset) == codes::Crc16TextUpper(crc_);
  }

  // Makes the new content durable and puts it in place of the destination;
  // returns 0 or -1.
  int Commit() {
    FlushOutput();
    if (writeFailed_) return -1;
    std::string why;
    if (replacement_.Commit(&why) != 0) {
      util::Diagnose("Zieldatei %s: %s", destination_.c_str(), why.c_str());
      return -1;
    }
    return 0;
  }

 private:
  enum class State { kHeader, kData, kTrailer, kComplete, kBroken, kFailed };

  // Ends the upload at a failure of its destination: says why, gives the
  // content up and takes no more bytes.
  void Fail(const std::string& why) {
    util::Diagnose("Zieldatei %s: %s", destination_.c_str(), why.c_str());
    replacement_.Abandon();
    writeFailed_ = true;
    state_ = State::kFailed;
  }

  size_t FeedHeader(const char* bytes, size_t count) {
    size_t before = header_.size();
    size_t room = kHeaderLimit - before;
    header_.append(bytes, std::min(count, room));
    size_t end = header_.find("\r\n", before == 0 ? 0 : before - 1);
    if (end == std::string::npos) {
      if (header_.size() >= kHeaderLimit) state_ = State::kBroken;
      return std::min(count, room);
    }
    size_t used = end + 2 - before;
    header_.resize(end);
    StartData();
    return used;
  }

  // Reads the length from the header line and opens the temporary file.
  void StartData() {
    size_t begin = header_.find(kBeginTag);
    if (begin == std::string::npos) {
      state_ = State::kBroken;
      return;
    }
    // The length: blanks skipped, then its digits up to the first byte that
    // is not one ("BEGIN 3 " announces 3). A field without a digit, or with
    // more digits than a length can hold, is no length.
    std::string_view field = std::string_view(header_).substr(begin + kBeginTag.size());
    size_t first = field.find_first_not_of(" \t");
    field = first == std::string_view::npos ? std::string_view() : field.substr(first);
    std::string_view digits = field.substr(0, field.find_first_not_of("0123456789"));
    if (util::ParseDecimal(digits, 0, INT64_MAX, &remaining_) != 0) {
      state_ = State::kBroken;
      return;
    }
    // A destination that cannot be created is reported once the whole upload
    // is in, so that a damaged transfer still reads as such.
    std::string why;
    if (replacement_.Begin(destination_, &why) != 0) {
      util::Diagnose("Zieldatei %s: %s", destination_.c_str(), why.c_str());
      writeFailed_ = true;
    }
    announced_ = remaining_;
    state_ = remaining_ == 0 ? State::kTrailer : State::kData;
    // An announced length that cannot fit ends the upload before its data:
    // a terminal that announces more than the disk holds never fills it.
    if (!writeFailed_ && replacement_.CheckRoom(announced_, &why) != 0) Fail(why);
  }

  size_t FeedData(const char* bytes, size_t count) {
    size_t used = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), remaining_));
    crc_ = codes::Crc16(bytes, used, crc_);
    RememberTail(bytes, used);
    if (!writeFailed_) Translate(bytes, used);
    if (state_ == State::kFailed) return count;
    remaining_ -= static_cast<int64_t>(used);
    if (remaining_ == 0) state_ = State::kTrailer;
    return used;
  }

  // Appends data to the output as server text files hold them, each LF as
  // CR LF, writing the output out whenever it is full.
  void Translate(const char* bytes, size_t count) {
    // Each slice grows by at most twice its size.
    constexpr size_t kSlice = kChunkSize / 2;
    while (count > 0) {
      size_t slice = std::min(count, kSlice);
      if (outputSize_ + 2 * slice > outputCapacity_) MakeRoom(2 * slice);
      outputSize_ += codes::ExpandLineEnds(bytes, slice, output_.get() + outputSize_);
      bytes += slice;
      count -= slice;
    }
  }

  // Makes room for `bytes` more output: a buffer below kWriteSize grows,
  // doubling, so that a small upload never takes a large one; a full-size
  // buffer is written out. Growing keeps the bytes in use (a large buffer's
  // pages are moved, not copied, where the C library can) and clears nothing:
  // only the translated bytes in front of outputSize_ are ever read.
  void MakeRoom(size_t bytes) {
    size_t needed = outputSize_ + bytes;
    if (outputCapacity_ < kWriteSize) {
      size_t capacity = std::min(kWriteSize, std::max(needed, 2 * outputCapacity_));
      void* grown = std::realloc(output_.get(), capacity);
      if (grown == nullptr) throw std::bad_alloc();
      static_cast<void>(output_.release());
      output_.reset(static_cast<char*>(grown));
      outputCapacity_ = capacity;
    }
    if (needed > outputCapacity_) FlushOutput();
  }

  void RememberTail(const char* bytes, size_t count) {
    if (count >= kTrailerSize) {
      tail_.assign(bytes + count - kTrailerSize, kTrailerSize);
    } else {
      tail_.append(bytes, count);
      if (tail_.size() > kTrailerSize) tail_.erase(0, tail_.size() - kTrailerSize);
    }
  }

  // The stored file holds at least the announced bytes. Reserving storage
  // for them a step ahead of the writes spares the file system allocating
  // block by block, and a length that overstates the data never holds more
  // than a step of storage. Should a reservation fail, the writes themselves
  // report any lack of space.
  void Reserve() {
    int64_t end = written_ + static_cast<int64_t>(outputSize_);
    if (end <= reserved_ || reserved_ >= announced_) return;
    reserved_ = std::min(announced_, end + kReserveStep);
    replacement_.Content().Reserve(reserved_);
  }

  void FlushOutput() {
    if (!writeFailed_ && outputSize_ > 0) {
      Reserve();
      std::string why;
      if (replacement_.Content().Write(output_.get(), outputSize_, &why) != 0) {
        Fail(why);
      } else {
        written_ += static_cast<int64_t>(outputSize_);
        unsynced_ += outputSize_;
        if (unsynced_ >= kWritebackStep) {
          // Let the device take the data while more arrive, so that the
          // final sync does not wait for all of it at once.
          replacement_.Content().StartWriteback();
          unsynced_ = 0;
        }
      }
    }
    outputSize_ = 0;
  }

  std::string destination_;
  State state_ = State::kHeader;
  std::string header_;
  int64_t remaining_ = 0;
  uint16_t crc_ = 0;
  std::string trailer_;
  // The last bytes behind the header, to recognise a trailer that came early.
  std::string tail_;
  // Translated data waiting to be written: the buffer (from malloc, so that
  // it can grow in place), its size (at most kWriteSize) and how many bytes
  // of it are in use.
  struct FreeBuffer {
    void operator()(char* buffer) const { std::free(buffer); }
  };
  std::unique_ptr<char, FreeBuffer> output_;
  size_t outputCapacity_ = 0;
  size_t outputSize_ = 0;
  // The destination's new content, put in place only when the upload is
  // intact.
  util::Replacement replacement_;
  bool writeFailed_ = false;
  // Bytes written since the device was last told to start writing them.
  size_t unsynced_ = 0;
  // The data bytes the header announced; the file bytes written so far and
  // those with storage reserved.
  int64_t announced_ = 0;
  int64_t written_ = 0;
  int64_t reserved_ = 0;
};

int ReceiveFile(const transfer::TransferContext& context, Channel& channel,
                const char* acceptedReply, int acceptedLength, std::string* resultLine) {
  UploadReceiver upload(context.destinationPath);
  // Taken on the first receive: a stream that the accepted reply holds whole,
  // or that breaks there, needs none. Each receive fills what it returns; the
  // rest of the buffer is never read.
  std::unique_ptr<char[]> chunk;
  std::string_view last(acceptedReply, static_cast<size_t>(std::max(acceptedLength, 0)));
  upload.Feed(last.data(), last.size());
  bool cutShort = false;
  StreamClock clock(context.timeoutSeconds, NowMs());
  clock.Arrived(static_cast<int64_t>(last.size()), NowMs());
  while (upload.WantsMore()) {
    if (!chunk) chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    int wait = clock.MillisecondsLeft(upload.Announced() >= 0, NowMs());
    int count =
        wait > 0 ? channel.ReceiveWithin(chunk.get(), static_cast<int>(kChunkSize), 1, wait) : 0;
    if (count < 1) {
      // A stop is a stop, whatever the stream holds so far.
      if (channel.LastError() != kChannelStopped && upload.EndsInEarlyTrailer()) {
        cutShort = true;
        break;
      }
      int e = ReceiveFailureCode(channel);
      channel.Close();
      transfer::VerbosePrint(context, "Read-Error: %d", e);
      *resultLine = "Fehler Socket-Read! Error: " + std::to_string(e);
      return e;
    }
    clock.Arrived(count, NowMs());
    last = std::string_view(chunk.get(), static_cast<size_t>(count));
    upload.Feed(last.data(), last.size());
  }
  if (upload.Failed()) {
    // The rest of the stream is not read: the connection goes with it.
    channel.Close();
    transfer::VerbosePrint(context, "Zieldatei auf Server kann nicht erzeugt werden\n");
    *resultLine = "Zieldatei auf Server kann nicht erzeugt werden";
    return transfer::kStatusFailed;
  }
  last = last.substr(0, last.find('\0'));
  transfer::VerbosePrint(context, "Terminalantwort: %.*s\r\n", static_cast<int>(last.size()),
                         last.data());

  if (cutShort || !upload.Intact()) {
    *resultLine = kMismatch;
    transfer::VerbosePrint(context, "\n%.*s", static_cast<int>(kMismatch.size()), kMismatch.data());
    return transfer::kStatusFailed;
  }
  if (upload.Commit() != 0) {
    transfer::VerbosePrint(context, "Zieldatei auf Server kann nicht erzeugt werden\n");
    *resultLine = "Zieldatei auf Server kann nicht erzeugt werden";
    return transfer::kStatusFailed;
  }
  *resultLine = "Datei \"" + context.destinationPath + "\" erfolgreich gespeichert";
  return 0;
}

}  // namespace

int ReceiveUpload(const transfer::TransferContext& context, Channel& channel,
                  const char* acceptedReply, int acceptedLength, std::string* resultLine) {
  try {
    return ReceiveFile(context, channel, acceptedReply, acceptedLength, resultLine);
  } catch (const std::bad_alloc&) {
    channel.Close();
    *resultLine = transfer::texts::kOutOfMemory.view();
    return transfer::kStatusFailed;
  }
}

int SendDownload(const transfer::TransferContext& context, const transfer::Step& step,
                 Channel& channel, std::string* crcText, std::string* resultLine) {
  try {
    return SendFile(context, step, channel, crcText, resultLine);
  } catch (const std::bad_alloc&) {
    return transfer::kStatusFailed;
  }
}

}  // namespace termlink
