/*
 * Turns each piece the tool or the terminal sends into trace items: kept bytes, masked login bytes
 * and counts of payload bytes left out. Take hands the piece to TakeTool or TakeTerm by side. The
 * tool's bytes outside download data build a command line, and EndCommand decides from each
 * finished line what the terminal's next bytes answer. TakeTerm reads that reply or upload header
 * and opens a payload count for the tool (toolData_) or the terminal (termData_), which AddPayload
 * then trims by the policy. All of this state lives in members between calls, so a piece may end
 * at any byte.
 */
#include "sim/dialogue_follower.h"

#include <algorithm>

namespace sim {
namespace {

// The bytes of a command line kept to read it; a longer line is no command
// the follower knows.
constexpr size_t kLineKept = 4096;
// The longest upload header, as the tool reads it.
constexpr size_t kHeaderLimit = 4096;
// The most significant digits a size or length may have.
constexpr size_t kMaxDigits = 18;

// Adds bytes of a kind, joined to the last item when it is of that kind.
void Add(TraceItem::Kind kind, std::string_view bytes, std::vector<TraceItem>* items) {
  // No bytes add no item, so a payload kept to zero bytes leaves no empty kBytes item behind.
  if (bytes.empty()) return;
  if (items->empty() || items->back().kind != kind) items->push_back({kind, {}, 0});
  items->back().bytes.append(bytes);
}

// Left-out payload is only counted, in a kData item; as in Add, a zero count adds nothing and a
// count joins a kData item just before it.
void AddCount(int64_t count, std::vector<TraceItem>* items) {
  if (count <= 0) return;
  if (items->empty() || items->back().kind != TraceItem::Kind::kData) {
    items->push_back({TraceItem::Kind::kData, {}, 0});
  }
  items->back().count += count;
}

// Reads decimal digits at the front of text (an optional '+' first when
// signed is allowed); returns the value, or -1 for no digits or too many.
int64_t LeadingNumber(std::string_view text, bool sign) {
  if (sign && !text.empty() && text.front() == '+') text.remove_prefix(1);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return -1;
  std::string_view number = text.substr(0, digits);
  // Zeros are dropped before the length check, so "+0026" reads as 26 and zeros never count
  // towards kMaxDigits; digits that are all zeros leave nothing and give 0.
  number.remove_prefix(std::min(number.find_first_not_of('0'), number.size()));
  // Eighteen digits stay below the int64_t maximum of about 9.2e18, so the loop below cannot
  // overflow.
  if (number.size() > kMaxDigits) return -1;
  int64_t value = 0;
  for (char c : number) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::vector<TraceItem> DialogueFollower::Take(TraceSide side, std::string_view piece) {
  std::vector<TraceItem> items;
  if (side == TraceSide::kTool) {
    TakeTool(piece, &items);
  } else {
    TakeTerm(piece, &items);
  }
  return items;
}

void DialogueFollower::TakeTool(std::string_view piece, std::vector<TraceItem>* items) {
  while (!piece.empty()) {
    // While download data are owed, bytes go to the payload and never into line_, so data that
    // look like "USER y" are not read as a command.
    if (toolData_ > 0) {
      size_t n =
          static_cast<size_t>(std::min<int64_t>(toolData_, static_cast<int64_t>(piece.size())));
      AddPayload(piece.substr(0, n), &toolSeen_, items);
      toolData_ -= static_cast<int64_t>(n);
      piece.remove_prefix(n);
      continue;
    }
    char c = piece.front();
    piece.remove_prefix(1);
    // line_ holds only the bytes before c, so five or more of them mean that c comes after the
    // login word.
    bool afterLoginWord =
        lineLength_ >= 5 && (line_.starts_with("USER ") || line_.starts_with("PASS "));
    // The ending CR or LF sets loginEnded_ before masked is computed, so that byte stays visible
    // and nothing after it is masked.
    if (afterLoginWord && (c == '\r' || c == '\n')) loginEnded_ = true;
    bool masked = afterLoginWord && !loginEnded_ && !policy_.recordLogin;
    Add(masked ? TraceItem::Kind::kLogin : TraceItem::Kind::kBytes, std::string_view(&c, 1), items);
    // lineLength_ counts every byte while line_ keeps only the first kLineKept; EndCommand
    // compares the two to spot a cut line.
    if (line_.size() < kLineKept) line_.push_back(c);
    ++lineLength_;
    if (c == '\n') EndCommand();
  }
}

void DialogueFollower::EndCommand() {
  std::string_view command = line_;
  bool whole = static_cast<size_t>(lineLength_) == line_.size();
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) {
    command.remove_suffix(1);
  }
  awaiting_ = Awaiting::kNothing;
  if (command.starts_with("DOWNLOADFILE BEGIN ")) {
    awaiting_ = Awaiting::kDownloadReply;
    replyStart_.clear();
    downloadSize_ = -1;
    // The size is read after the last quote: from "Leser.dta" 26 /C:00FF the rest is " 26
    // /C:00FF", the blanks go and 26 is read; "x" or a cut line leaves -1.
    size_t quote = command.rfind('"');
    if (whole && quote != std::string_view::npos) {
      std::string_view rest = command.substr(quote + 1);
      rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
      downloadSize_ = LeadingNumber(rest, false);
    }
  } else if (command.starts_with("UPLOADFILE ")) {
    awaiting_ = Awaiting::kUploadHeader;
    header_.clear();
  }
  line_.clear();
  lineLength_ = 0;
  loginEnded_ = false;
}

void DialogueFollower::TakeTerm(std::string_view piece, std::vector<TraceItem>* items) {
  while (!piece.empty()) {
    if (termData_ > 0) {
      size_t n =
          static_cast<size_t>(std::min<int64_t>(termData_, static_cast<int64_t>(piece.size())));
      AddPayload(piece.substr(0, n), &termSeen_, items);
      termData_ -= static_cast<int64_t>(n);
      piece.remove_prefix(n);
      continue;
    }
    if (awaiting_ == Awaiting::kNothing) {
      Add(TraceItem::Kind::kBytes, piece, items);
      return;
    }
    char c = piece.front();
    piece.remove_prefix(1);
    Add(TraceItem::Kind::kBytes, std::string_view(&c, 1), items);
    if (awaiting_ == Awaiting::kDownloadReply) {
      replyStart_.push_back(c);
      // The reply is judged at its third byte or at an earlier LF. Only "200" with a positive size
      // opens the tool's data, and toolSeen_ restarts so that the head counts for each file.
      if (replyStart_.size() == 3 || c == '\n') {
        if (replyStart_ == "200" && downloadSize_ > 0) {
          toolData_ = downloadSize_;
          toolSeen_ = 0;
        }
        awaiting_ = Awaiting::kNothing;
      }
    } else {
      header_.push_back(c);
      // header_ keeps its CR LF; after 4096 bytes without one, the header is given up and its
      // bytes stay kept.
      if (header_.ends_with("\r\n")) {
        EndUploadHeader();
      } else if (header_.size() >= kHeaderLimit) {
        awaiting_ = Awaiting::kNothing;
      }
    }
  }
}

void DialogueFollower::EndUploadHeader() {
  awaiting_ = Awaiting::kNothing;
  size_t begin = header_.find("BEGIN ");
  if (begin == std::string::npos) return;
  // "BEGIN " may stand anywhere in the header: "200 BEGIN", a tab, "+0026 " and CR LF leave "+0026
  // ..." after the blanks and the tab, which reads as 26; a length of 0 or none opens no data.
  std::string_view rest = std::string_view(header_).substr(begin + 6);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  int64_t length = LeadingNumber(rest, true);
  if (length > 0) {
    termData_ = length;
    termSeen_ = 0;
  }
}

// With kHead, keep is what remains of headBytes for this file. headBytes 4 over 26 bytes in one
// piece keeps 4 and counts 22; fed byte by byte, the first four calls keep one each. *seen grows
// afterwards, so the head spans pieces.
void DialogueFollower::AddPayload(std::string_view bytes, int64_t* seen,
                                  std::vector<TraceItem>* items) const {
  auto size = static_cast<int64_t>(bytes.size());
  int64_t keep = size;
  if (policy_.data == TracePolicy::Data::kNone) keep = 0;
  if (policy_.data == TracePolicy::Data::kHead) {
    keep = std::clamp<int64_t>(policy_.headBytes - *seen, 0, size);
  }
  Add(TraceItem::Kind::kBytes, bytes.substr(0, static_cast<size_t>(keep)), items);
  AddCount(size - keep, items);
  *seen += size;
}

}  // namespace sim
