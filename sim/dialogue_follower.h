// Follows one relayed connection's dialogue from the pieces both sides send,
// to know which bytes of a piece are login text and which are payload, and
// turns each piece into the items a trace keeps of it. No socket, no file:
// bytes in, items out.
//
// How it knows:
// - The tool's bytes outside a download's data are command lines, each
//   ending in LF. In a line that starts with "USER " or "PASS ", the bytes
//   after those five up to the first CR or LF are login text.
// - After the tool's "DOWNLOADFILE BEGIN ... "<name>" <size> ..." line, a
//   terminal reply that starts with "200" opens the download's data: the
//   tool's next <size> bytes.
// - After the tool's "UPLOADFILE ..." line, the terminal's stream has a
//   header up to its first CR LF (at most 4096 bytes); where the header holds
//   "BEGIN " and a length (blanks or tabs, an optional '+', decimal digits),
//   the next <length> bytes are the upload's data; what follows (the trailer)
//   is kept as it is.
// Any other tool command ends what a reply was awaited for. A size or length
// that cannot be read opens no data: those bytes are then kept as they are.
#ifndef ZUBRINOX_SIM_DIALOGUE_FOLLOWER_H_
#define ZUBRINOX_SIM_DIALOGUE_FOLLOWER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/trace_writer.h"

namespace sim {

class DialogueFollower {
 public:
  explicit DialogueFollower(const TracePolicy& policy) : policy_(policy) {}

  // Takes the next piece `side` sent and returns the items the trace keeps
  // of it (their bytes and counts add up to the piece).
  std::vector<TraceItem> Take(TraceSide side, std::string_view piece);

 private:
  // What the terminal's next bytes answer.
  enum class Awaiting { kNothing, kDownloadReply, kUploadHeader };

  // The items of the tool's bytes.
  void TakeTool(std::string_view piece, std::vector<TraceItem>* items);
  // The items of the terminal's bytes.
  void TakeTerm(std::string_view piece, std::vector<TraceItem>* items);
  // Adds `bytes` of payload, `*seen` of this file's payload before them, as
  // the policy keeps them.
  void AddPayload(std::string_view bytes, int64_t* seen, std::vector<TraceItem>* items) const;
  // A whole tool command line (without its LF) is in.
  void EndCommand();
  // The upload header (without its CR LF) is in.
  void EndUploadHeader();

  TracePolicy policy_;
  Awaiting awaiting_ = Awaiting::kNothing;

  // The tool's current command line (its first kLineKept bytes) and its
  // length so far; whether its login text has ended.
  std::string line_;
  int64_t lineLength_ = 0;
  bool loginEnded_ = false;
  // DOWNLOADFILE BEGIN's size (-1: unreadable) until its reply opens the
  // data; the reply's first bytes.
  int64_t downloadSize_ = -1;
  std::string replyStart_;
  // Download data the tool still sends, and how many it sent so far.
  int64_t toolData_ = 0;
  int64_t toolSeen_ = 0;

  // The upload header so far; upload data the terminal still sends, and how
  // many it sent so far.
  std::string header_;
  int64_t termData_ = 0;
  int64_t termSeen_ = 0;
};

}  // namespace sim

#endif  // ZUBRINOX_SIM_DIALOGUE_FOLLOWER_H_
