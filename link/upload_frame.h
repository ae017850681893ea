// The framing of an upload stream, read from its bytes as they come: no
// socket and no file, only what the framing says, one event at a time.
#ifndef ZUBRINOX_LINK_UPLOAD_FRAME_H_
#define ZUBRINOX_LINK_UPLOAD_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace termlink {

// Reads an upload stream: the header, n data bytes, the trailer.
// - The header is the text up to its first CR LF, which must end within its
//   first kHeaderLimit bytes. Its first "BEGIN " is followed by the length,
//   read as atoi reads a number: white space skipped, an optional sign, then
//   decimal digits up to the first byte that is not one ("BEGIN 3 Bytes"
//   announces 3, "BEGIN +0035" 35). No "BEGIN ", no digit, a negative number
//   or more than util::kMaxDecimalDigits digits behind the leading zeros
//   make the header broken.
// - The data are the n bytes behind the header's CR LF, whatever they hold.
// - The trailer is the next kTrailerSize bytes: "250 END", one character
//   and the data's CRC-16 as four upper-case hex digits. Bytes behind it are
//   not part of the upload.
// The pieces may be cut anywhere; the frame keeps what it needs across them
// (the header's bytes so far, the trailer's, the last bytes behind the
// header), never the data.
class UploadFrame {
 public:
  static constexpr size_t kHeaderLimit = 4096;
  static constexpr size_t kTrailerSize = 12;

  struct Event {
    enum class Kind {
      // The input is used up without an event.
      kNone,
      // The header is in: `length` data bytes follow.
      kHeader,
      // Data bytes: `bytes` is a part of the input.
      kData,
      // The trailer is in: `bytes` holds its four CRC digits, or nothing when
      // it lacks the "250 END" tag. Valid until the next call.
      kTrailer,
      // The header is broken: the stream is no upload.
      kBroken,
    };
    Kind kind = Kind::kNone;
    int64_t length = 0;
    std::string_view bytes;
  };

  // Takes bytes from the front of *input up to and including those that make
  // the next event, leaves the rest in *input and returns the event; kNone
  // when all of *input was taken without one. After the trailer or a broken
  // header every byte is taken with no further event.
  Event Feed(std::string_view* input);

  // True while the stream still lacks bytes: in the header, the data or the
  // trailer.
  bool WantsMore() const {
    return state_ == State::kHeader || state_ == State::kData || state_ == State::kTrailer;
  }

  // True when the stream, were it to end here, ends in a whole trailer
  // although the data are not all in: the sender sent fewer data bytes than
  // it announced. Only bytes behind the header count.
  bool EndsInEarlyTrailer() const;

  // The data bytes the header announced; -1 until a header that is not
  // broken is in.
  int64_t Announced() const { return announced_; }

 private:
  enum class State { kHeader, kData, kTrailer, kComplete, kBroken };

  Event FeedHeader(std::string_view* input);
  // Reads the length from the complete header; returns the header event, or
  // kBroken.
  Event EndHeader();
  void RememberTail(std::string_view bytes);

  State state_ = State::kHeader;
  std::string header_;
  int64_t announced_ = -1;
  int64_t remaining_ = 0;
  char trailer_[kTrailerSize] = {};
  size_t trailerSize_ = 0;
  // The last bytes behind the header, to recognise a trailer that came early.
  char tail_[kTrailerSize] = {};
  size_t tailSize_ = 0;
};

}  // namespace termlink

#endif  // ZUBRINOX_LINK_UPLOAD_FRAME_H_
