// An upload received piece by piece: its framing read (upload_frame.h) and
// its data stored (upload_sink.h), with no I/O of its own but the sink's.
#ifndef ZUBRINOX_LINK_UPLOAD_RECEIVER_H_
#define ZUBRINOX_LINK_UPLOAD_RECEIVER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "link/upload_frame.h"
#include "link/upload_sink.h"

namespace termlink {

// Takes the upload stream piece by piece, in one pass: checks the framing,
// runs the CRC over the data and writes them aside as the destination's new
// content, each LF as CR LF (UploadSink). An upload whose announced length
// does not fit the free space, or whose first write fails, fails at once:
// its content is given up (and its space given back) and it takes no more
// bytes. Why the destination fails is said on standard error.
class UploadReceiver {
 public:
  explicit UploadReceiver(std::string destination) : sink_(std::move(destination)) {}

  // Takes the next bytes of the stream.
  void Feed(const char* bytes, size_t count);

  // True while the stream still lacks bytes.
  bool WantsMore() const { return frame_.WantsMore() && !sink_.Failed(); }

  // True when the stream, cut short, already ends in a whole trailer: the
  // terminal sent fewer data bytes than it announced.
  bool EndsInEarlyTrailer() const { return frame_.EndsInEarlyTrailer() && !sink_.Failed(); }

  // The data bytes the header announced; -1 while the header is not in.
  int64_t Announced() const { return frame_.Announced(); }

  // True when the destination failed while the data came (no room for the
  // announced length, or a failed write): the upload is over.
  bool Failed() const { return sink_.Failed(); }

  // True when the stream is complete and its length and CRC agree.
  bool Intact() const { return intact_ && !sink_.Failed(); }

  // Makes the new content durable and puts it in place of the destination;
  // returns 0 or -1.
  int Commit() { return sink_.Commit(); }

 private:
  UploadFrame frame_;
  UploadSink sink_;
  bool intact_ = false;
};

}  // namespace termlink

#endif  // ZUBRINOX_LINK_UPLOAD_RECEIVER_H_
