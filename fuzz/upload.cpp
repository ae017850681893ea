// Fuzzes the upload framing: ReceiveUpload over a connection that plays the
// stream from memory, cut into receives as the input's first bytes say.
//
// Input: flags, the length of the accepted reply, two piece sizes, then the
// stream (the accepted reply running into "BEGIN <n>" CR LF, the data and the
// trailer). Flags: bit 0 verbose, bit 1 the connection fails after the script
// instead of going silent, bit 2 an older destination exists, bit 3 large
// pieces, bit 4 the connect completed at once (no error recorded).
//
// Besides the sanitizers it checks that a file is stored exactly when the
// stream is framed correctly (whatever follows its trailer), with the data's
// LF stored as CR LF, and that a refused upload leaves the older destination
// untouched and nothing else in the folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "codes/crc16.h"
#include "fuzz/fuzz_check.h"
#include "link/connection.h"
#include "link/payload.h"
#include "transfer/console.h"
#include "transfer/outcome.h"
#include "transfer/request.h"
#include "util/testing/test_support.h"

namespace {

constexpr size_t kReplyCapacity = 2000;
constexpr size_t kHeaderLimit = 4096;
constexpr size_t kMaxLengthDigits = 18;
constexpr std::string_view kOlder = "aeltere Fassung\r\n";

// The terminal's side of one upload: each receive hands out the rest of the
// current piece of the stream (as much as the reader's buffer takes), the
// pieces taking the two sizes in turn; after the stream a receive finds
// nothing, or fails once with 10054 (the connection closed) when asked to.
class PieceConnection : public termlink::Connection {
 public:
  PieceConnection(std::string_view stream, const size_t (&pieceSizes)[2], bool failAtEnd,
                  bool asyncConnect)
      : rest_(stream),
        pieceSizes_{pieceSizes[0], pieceSizes[1]},
        pieceLeft_(std::min(pieceSizes[0], stream.size())),
        failAtEnd_(failAtEnd),
        shortfall_(asyncConnect ? termlink::NetError::kWouldBlock : termlink::NetError::kTimedOut) {
  }

  termlink::IoResult Send(std::string_view bytes, termlink::Deadline) override {
    if (open_) return {bytes.size(), false, termlink::NetError::kNone};
    return {0, true, termlink::NetError::kInvalid};
  }
  termlink::IoResult Receive(char* buffer, size_t size, size_t wanted,
                             termlink::Deadline) override {
    if (!open_) return {0, true, termlink::NetError::kInvalid};
    if (rest_.empty()) {
      if (!failAtEnd_) return {0, false, shortfall_};
      failAtEnd_ = false;
      open_ = false;
      return {0, true, termlink::NetError::kReset};
    }
    size_t count = std::min(pieceLeft_, size);
    std::memcpy(buffer, rest_.data(), count);
    rest_.remove_prefix(count);
    pieceLeft_ -= count;
    if (pieceLeft_ == 0) pieceLeft_ = std::min(pieceSizes_[++piece_ % 2], rest_.size());
    return {count, false, count >= std::min(size, wanted) ? termlink::NetError::kNone : shortfall_};
  }

 private:
  std::string_view rest_;
  size_t pieceSizes_[2];
  size_t piece_ = 0;
  size_t pieceLeft_;
  bool failAtEnd_;
  termlink::NetError shortfall_;
  bool open_ = true;
};

// What a correctly framed stream holds: its data; ok false when the stream
// is not framed correctly.
struct Framing {
  bool ok = false;
  std::string data;
};

// Reads the framing the way the terminal defines it: the header is the text
// up to the first CR LF (at most kHeaderLimit bytes with it), its length is
// the decimal number after its first "BEGIN " as atoi reads it (white space
// before it skipped, an optional sign, the first byte that is no digit ends
// it; a negative number is refused), then that many data bytes, then
// "250 END", one character and the CRC-16 in upper-case hex; whatever
// follows is not part of the upload.
Framing ReadFraming(std::string_view stream) {
  Framing framing;
  size_t lineEnd = stream.find("\r\n");
  if (lineEnd == std::string_view::npos || lineEnd + 2 > kHeaderLimit) return framing;
  std::string_view header = stream.substr(0, lineEnd);
  size_t begin = header.find("BEGIN ");
  if (begin == std::string_view::npos) return framing;
  std::string_view field = header.substr(begin + 6);
  while (!field.empty() && std::strchr(" \t\n\v\f\r", field[0]) != nullptr && field[0] != '\0') {
    field.remove_prefix(1);
  }
  bool negative = !field.empty() && field[0] == '-';
  if (negative || (!field.empty() && field[0] == '+')) field.remove_prefix(1);
  size_t count = 0;
  while (count < field.size() && field[count] >= '0' && field[count] <= '9') ++count;
  if (count == 0) return framing;
  size_t zeros = 0;
  while (zeros < count && field[zeros] == '0') ++zeros;
  if (count - zeros > kMaxLengthDigits || (negative && zeros < count)) return framing;
  uint64_t length = 0;
  for (char c : field.substr(0, count)) length = length * 10 + static_cast<uint64_t>(c - '0');
  size_t dataStart = lineEnd + 2;
  if (length > stream.size() - dataStart) return framing;
  std::string_view data = stream.substr(dataStart, static_cast<size_t>(length));
  std::string_view trailer = stream.substr(dataStart + data.size());
  if (trailer.size() < 12 || trailer.substr(0, 7) != "250 END") return framing;
  if (trailer.substr(8, 4) != codes::Crc16TextUpper(codes::Crc16(data.data(), data.size(), 0))) {
    return framing;
  }
  framing.ok = true;
  framing.data.assign(data);
  return framing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static util::ScratchDir dir;
  static const std::string destination = (dir.path() / "ziel.dta").string();
  static std::FILE* console = std::fopen("/dev/null", "w");
  if (size < 4) return 0;
  const unsigned flags = input[0];
  const size_t accepted = input[1] * 8u;
  const size_t scale = (flags & 8) != 0 ? 97 : 1;
  const size_t pieceSizes[2] = {(input[2] + 1u) * scale, (input[3] + 1u) * scale};
  std::string_view stream(reinterpret_cast<const char*>(input) + 4, size - 4);

  if ((flags & 4) != 0) {
    dir.Put("ziel.dta", kOlder);
  } else {
    std::filesystem::remove(destination);
  }

  // The accepted reply is what one receive of the dialogue gathered.
  size_t first = std::min({accepted, kReplyCapacity, stream.size()});
  PieceConnection connection(stream.substr(first), pieceSizes, (flags & 2) != 0, (flags & 16) == 0);

  std::string line;
  int status = termlink::ReceiveUpload(destination, connection, stream.substr(0, first),
                                       transfer::kNetworkTimeoutSeconds,
                                       transfer::Console(console, (flags & 1) != 0), &line);

  Framing framing = ReadFraming(stream);
  const bool stored = framing.ok;
  const size_t entries = util::CountEntries(dir.path());
  const std::string content = dir.Get("ziel.dta");

  util::FuzzRequire(line.size() <= transfer::kResultTextMax, "result line too long");
  util::FuzzRequire(!line.empty(), "no result line");
  if (stored) {
    util::FuzzRequire(status == 0, "a correctly framed upload was refused");
    util::FuzzRequire(content == util::AsServerText(framing.data),
                      "stored file differs from the data");
    util::FuzzRequire(line == "Datei \"" + destination + "\" erfolgreich gespeichert",
                      "wrong success line");
  } else {
    util::FuzzRequire(status != 0, "a damaged or cut upload was reported as success");
    util::FuzzRequire(content == ((flags & 4) != 0 ? kOlder : "<missing>"),
                      "a refused upload changed the destination");
  }
  util::FuzzRequire(entries == (content == "<missing>" ? 0u : 1u),
                    "a temporary file was left behind");
  return 0;
}
