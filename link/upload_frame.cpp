#include "link/upload_frame.h"

#include <algorithm>
#include <cstring>

#include "util/text.h"

namespace termlink {
namespace {

constexpr std::string_view kBeginTag = "BEGIN ";
constexpr std::string_view kTrailerTag = "250 END";
// Where the CRC digits begin in the trailer: behind the tag and one
// character.
constexpr size_t kCrcOffset = 8;

// Reads the length at the front of field as atoi reads a number: white space
// skipped, an optional sign, decimal digits up to the first byte that is not
// one. Leading zeros do not count towards util::kMaxDecimalDigits. Returns 0
// with *length set, or -1 for no digit, a negative number or too many digits.
int ReadLength(std::string_view field, int64_t* length) {
  size_t first = field.find_first_not_of(" \t\n\v\f\r");
  field = first == std::string_view::npos ? std::string_view() : field.substr(first);
  bool negative = field.starts_with('-');
  if (negative || field.starts_with('+')) field.remove_prefix(1);
  std::string_view digits = field.substr(0, field.find_first_not_of("0123456789"));
  if (digits.empty()) return -1;
  size_t significant = digits.find_first_not_of('0');
  // All zeros: the length is 0, whatever its sign.
  if (significant == std::string_view::npos) {
    *length = 0;
    return 0;
  }
  if (negative) return -1;
  return util::ParseDecimal(digits.substr(significant), 0, INT64_MAX, length);
}

}  // namespace

UploadFrame::Event UploadFrame::Feed(std::string_view* input) {
  while (!input->empty()) {
    switch (state_) {
      case State::kHeader: {
        Event event = FeedHeader(input);
        if (event.kind != Event::Kind::kNone) return event;
        break;
      }
      case State::kData: {
        std::string_view data =
            input->substr(0, static_cast<size_t>(std::min<int64_t>(
                                 remaining_, static_cast<int64_t>(input->size()))));
        input->remove_prefix(data.size());
        RememberTail(data);
        remaining_ -= static_cast<int64_t>(data.size());
        if (remaining_ == 0) state_ = State::kTrailer;
        return Event{Event::Kind::kData, 0, data};
      }
      case State::kTrailer: {
        size_t used = std::min(input->size(), kTrailerSize - trailerSize_);
        std::memcpy(trailer_ + trailerSize_, input->data(), used);
        RememberTail(input->substr(0, used));
        input->remove_prefix(used);
        trailerSize_ += used;
        if (trailerSize_ < kTrailerSize) break;
        state_ = State::kComplete;
        std::string_view trailer(trailer_, kTrailerSize);
        Event event{Event::Kind::kTrailer, 0, {}};
        if (trailer.starts_with(kTrailerTag)) event.bytes = trailer.substr(kCrcOffset);
        return event;
      }
      case State::kComplete:
      case State::kBroken:
        input->remove_prefix(input->size());
        break;
    }
  }
  return Event{};
}

bool UploadFrame::EndsInEarlyTrailer() const {
  return (state_ == State::kData || state_ == State::kTrailer) && tailSize_ == kTrailerSize &&
         std::string_view(tail_, tailSize_).starts_with(kTrailerTag);
}

UploadFrame::Event UploadFrame::FeedHeader(std::string_view* input) {
  size_t before = header_.size();
  size_t used = std::min(input->size(), kHeaderLimit - before);
  header_.append(input->data(), used);
  // A CR at the end of the last piece may pair with an LF at this one's
  // start.
  size_t end = header_.find("\r\n", before == 0 ? 0 : before - 1);
  if (end == std::string::npos) {
    input->remove_prefix(used);
    if (header_.size() < kHeaderLimit) return Event{};
    state_ = State::kBroken;
    return Event{Event::Kind::kBroken, 0, {}};
  }
  input->remove_prefix(end + 2 - before);
  header_.resize(end);
  return EndHeader();
}

UploadFrame::Event UploadFrame::EndHeader() {
  state_ = State::kBroken;
  size_t begin = header_.find(kBeginTag);
  if (begin == std::string::npos) return Event{Event::Kind::kBroken, 0, {}};
  int64_t length = 0;
  if (ReadLength(std::string_view(header_).substr(begin + kBeginTag.size()), &length) != 0) {
    return Event{Event::Kind::kBroken, 0, {}};
  }
  announced_ = length;
  remaining_ = length;
  state_ = length == 0 ? State::kTrailer : State::kData;
  // The header is not needed any more.
  header_ = std::string();
  return Event{Event::Kind::kHeader, length, {}};
}

void UploadFrame::RememberTail(std::string_view bytes) {
  if (bytes.size() >= kTrailerSize) {
    std::memcpy(tail_, bytes.data() + bytes.size() - kTrailerSize, kTrailerSize);
    tailSize_ = kTrailerSize;
    return;
  }
  size_t keep = std::min(tailSize_, kTrailerSize - bytes.size());
  std::memmove(tail_, tail_ + tailSize_ - keep, keep);
  std::memcpy(tail_ + keep, bytes.data(), bytes.size());
  tailSize_ = keep + bytes.size();
}

}  // namespace termlink
