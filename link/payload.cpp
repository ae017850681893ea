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
#include "link/stream_clock.h"
#include "link/upload_receiver.h"
#include "transfer/texts.h"
#include "util/diagnostic.h"
#include "util/file.h"
#include "util/text.h"

namespace termlink {
namespace {

// Files move in large pieces; the progress lines still count 512-byte blocks,
// the unit the terminal's protocol was built around.
constexpr size_t kChunkSize = 256 * 1024;
constexpr int64_t kProgressBlock = 512;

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
