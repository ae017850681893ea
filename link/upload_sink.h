// Where an upload's data go: their CRC, their line ends as server text files
// hold them, and the destination's new content, written in large pieces and
// put in place only on Commit.
#ifndef ZUBRINOX_LINK_UPLOAD_SINK_H_
#define ZUBRINOX_LINK_UPLOAD_SINK_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "util/replacement.h"

namespace termlink {

// Takes an upload's data in one pass: runs the CRC over them and writes them
// aside as the destination's new content (util::Replacement), each LF as
// CR LF. A destination that fails is said on standard error (util::Diagnose,
// "Zieldatei <path>: <why>"). The buffers grow with the data, up to a few
// MiB however large the upload.
class UploadSink {
 public:
  explicit UploadSink(std::string destination) : destination_(std::move(destination)) {}

  // Prepares the new content for `announced` data bytes. A destination that
  // cannot be created is said at once but fails only Commit, so that the
  // data still come and a damaged upload reads as such; an announced length
  // that the free space cannot hold fails the sink (Failed) at once, its
  // content given up. Call once, before Take.
  void Begin(int64_t announced);

  // Takes the next data bytes: their CRC, and, while the destination has
  // not failed, their translation and the writes that it fills. The first
  // failed write fails the sink: the content is given up and no more bytes
  // are written.
  void Take(const char* bytes, size_t count);

  // True when the destination failed while the data came (no room for the
  // announced length, or a failed write): take no more bytes.
  bool Failed() const { return failed_; }

  // The CRC-16 of the data taken so far.
  uint16_t Crc() const { return crc_; }

  // Writes what is left, makes the new content durable and puts it in place
  // of the destination; returns 0, or -1 (said on standard error unless it
  // was said before).
  int Commit();

 private:
  // Ends the upload at a failure of its destination: says why, gives the
  // content up and writes no more.
  void Fail(const std::string& why);
  void Translate(const char* bytes, size_t count);
  void MakeRoom(size_t bytes);
  void Reserve();
  void FlushOutput();

  std::string destination_;
  uint16_t crc_ = 0;
  // Translated data waiting to be written: the buffer (from malloc, so that
  // it can grow in place), its size (at most kWriteSize) and how many bytes
  // of it are in use.
  struct FreeBuffer {
    void operator()(char* buffer) const { std::free(buffer); }
  };
  std::unique_ptr<char, FreeBuffer> output_;
  size_t outputCapacity_ = 0;
  size_t outputSize_ = 0;
  // The destination's new content, put in place only by Commit.
  util::Replacement replacement_;
  // Nothing more is written: the destination could not be created or failed.
  bool writeFailed_ = false;
  bool failed_ = false;
  // Bytes written since the device was last told to start writing them.
  size_t unsynced_ = 0;
  // The data bytes announced; the file bytes written so far and those with
  // storage reserved.
  int64_t announced_ = 0;
  int64_t written_ = 0;
  int64_t reserved_ = 0;
};

}  // namespace termlink

#endif  // ZUBRINOX_LINK_UPLOAD_SINK_H_
