#include "link/payload.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "codes/crc16.h"
#include "link/stream_clock.h"
#include "link/upload_receiver.h"
#include "transfer/outcome.h"
#include "transfer/texts.h"
#include "util/diagnostic.h"
#include "util/file.h"

namespace termlink {
namespace {

// Files move in large pieces; the progress lines still count 512-byte blocks,
// the unit the terminal's protocol was built around.
constexpr size_t kChunkSize = 256 * 1024;
constexpr int64_t kProgressBlock = 512;

constexpr std::string_view kMismatch = transfer::texts::kLengthOrCrcMismatch.view();

// Milliseconds of the clock every network wait counts on, for the upload stream's bound.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             Clock::now().time_since_epoch())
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

int SendFile(const transfer::Step& step, Connection& connection, int timeoutSeconds,
             const transfer::Console& console, std::string* crcText, std::string* resultLine) {
  util::File file;
  std::string why;
  if (file.OpenRead(step.serverFile, &why) != 0) {
    util::Diagnose("Quelldatei %s: %s", step.serverFile.c_str(), why.c_str());
    console.Verbose("Quelldatei auf Server nicht gefunden\n");
    *resultLine = "Quelldatei auf Server nicht gefunden";
    return transfer::kStatusFailed;
  }
  const int64_t announced = step.size;
  const auto pieceBound = std::chrono::seconds(std::max(timeoutSeconds, 0));

  // Nothing reads the buffer before the file fills it, and it need not be
  // larger than the file.
  auto chunk = std::make_unique_for_overwrite<char[]>(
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
      size_t piece = std::min<size_t>(kSendPieceBytes, want - at);
      IoResult sent =
          connection.Send(std::string_view(chunk.get() + at, piece), DeadlineAfter(pieceBound));
      if (sent.failed) {
        int e = Code(sent.error);
        // A stop is no write error: the run says it was stopped instead.
        if (sent.error != NetError::kStopped) console.Print("Write Error: %d", e);
        *resultLine = "Fehler Socket-Write! Error: " + std::to_string(e);
        return e;
      }
    }
    if (console.verbose()) {
      progress.clear();
      AppendProgress(total, total + static_cast<int64_t>(want), &progress);
      console.Verbose("%s", progress.c_str());
    }
    total += static_cast<int64_t>(want);
  }
  // The last, short block: after a whole number of blocks an empty one.
  console.Verbose("Bytes uebertragen: %lld \n", static_cast<long long>(total));
  *crcText = codes::Crc16Text(crc);
  return 0;
}

int ReceiveFile(const std::string& destination, Connection& connection,
                std::string_view accepted, int timeoutSeconds, const transfer::Console& console,
                std::string* resultLine) {
  UploadReceiver upload(destination);
  // Taken on the first receive: a stream that the accepted reply holds whole,
  // or that breaks there, needs none. Each receive fills what it returns; the
  // rest of the buffer is never read.
  std::unique_ptr<char[]> chunk;
  std::string_view last = accepted;
  upload.Feed(last.data(), last.size());
  bool cutShort = false;
  StreamClock clock(timeoutSeconds, NowMs());
  clock.Arrived(static_cast<int64_t>(last.size()), NowMs());
  while (upload.WantsMore()) {
    if (!chunk) chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    int wait = clock.MillisecondsLeft(upload.Announced() >= 0, NowMs());
    IoResult got;
    if (wait > 0) {
      got = connection.Receive(chunk.get(), kChunkSize, 1,
                               DeadlineAfter(std::chrono::milliseconds(wait)));
    } else {
      got.error = WhyNothingMore(connection, chunk.get(), kChunkSize);
    }
    if (got.count < 1) {
      // A stop is a stop, whatever the stream holds so far.
      if (got.error != NetError::kStopped && upload.EndsInEarlyTrailer()) {
        cutShort = true;
        break;
      }
      int e = Code(got.error != NetError::kNone ? got.error : NetError::kTimedOut);
      console.Verbose("Read-Error: %d", e);
      *resultLine = "Fehler Socket-Read! Error: " + std::to_string(e);
      return e;
    }
    clock.Arrived(static_cast<int64_t>(got.count), NowMs());
    last = std::string_view(chunk.get(), got.count);
    upload.Feed(last.data(), last.size());
  }
  if (upload.Failed()) {
    // The rest of the stream is not read: the connection goes with the run.
    console.Verbose("Zieldatei auf Server kann nicht erzeugt werden\n");
    *resultLine = "Zieldatei auf Server kann nicht erzeugt werden";
    return transfer::kStatusFailed;
  }
  last = last.substr(0, last.find('\0'));
  console.Verbose("Terminalantwort: %.*s\r\n", static_cast<int>(last.size()), last.data());

  if (cutShort || !upload.Intact()) {
    *resultLine = kMismatch;
    console.Verbose("\n%.*s", static_cast<int>(kMismatch.size()), kMismatch.data());
    return transfer::kStatusFailed;
  }
  if (upload.Commit() != 0) {
    console.Verbose("Zieldatei auf Server kann nicht erzeugt werden\n");
    *resultLine = "Zieldatei auf Server kann nicht erzeugt werden";
    return transfer::kStatusFailed;
  }
  *resultLine = "Datei \"" + destination + "\" erfolgreich gespeichert";
  return 0;
}

}  // namespace

int ReceiveUpload(const std::string& destination, Connection& connection,
                  std::string_view accepted, int timeoutSeconds, const transfer::Console& console,
                  std::string* resultLine) {
  try {
    return ReceiveFile(destination, connection, accepted, timeoutSeconds, console, resultLine);
  } catch (const std::bad_alloc&) {
    *resultLine = transfer::texts::kOutOfMemory.view();
    return transfer::kStatusFailed;
  }
}

int SendDownload(const transfer::Step& step, Connection& connection, int timeoutSeconds,
                 const transfer::Console& console, std::string* crcText,
                 std::string* resultLine) {
  try {
    return SendFile(step, connection, timeoutSeconds, console, crcText, resultLine);
  } catch (const std::bad_alloc&) {
    return transfer::kStatusFailed;
  }
}

}  // namespace termlink
