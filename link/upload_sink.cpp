#include "link/upload_sink.h"

#include <algorithm>
#include <new>

#include "codes/crc16.h"
#include "codes/line_ends.h"
#include "util/diagnostic.h"

namespace termlink {
namespace {

// Translated data are written out in pieces of about this size: large
// writes cost the file system less per byte.
constexpr size_t kWriteSize = 2 * 1024 * 1024;
// Data are translated in slices of this size; each grows by at most twice
// its size.
constexpr size_t kSlice = 128 * 1024;
// The data are handed to the storage device in steps of this size.
constexpr size_t kWritebackStep = 8 * 1024 * 1024;
// Storage is reserved up to this far ahead of what is written.
constexpr int64_t kReserveStep = 64 * 1024 * 1024;

}  // namespace

void UploadSink::Begin(int64_t announced) {
  announced_ = announced;
  std::string why;
  if (replacement_.Begin(destination_, &why) != 0) {
    util::Diagnose("Zieldatei %s: %s", destination_.c_str(), why.c_str());
    writeFailed_ = true;
    return;
  }
  // A sender that announces more than the disk holds never fills it.
  if (replacement_.CheckRoom(announced_, &why) != 0) Fail(why);
}

void UploadSink::Take(const char* bytes, size_t count) {
  crc_ = codes::Crc16(bytes, count, crc_);
  if (!writeFailed_) Translate(bytes, count);
}

int UploadSink::Commit() {
  FlushOutput();
  if (writeFailed_) return -1;
  std::string why;
  if (replacement_.Commit(&why) != 0) {
    util::Diagnose("Zieldatei %s: %s", destination_.c_str(), why.c_str());
    return -1;
  }
  return 0;
}

void UploadSink::Fail(const std::string& why) {
  util::Diagnose("Zieldatei %s: %s", destination_.c_str(), why.c_str());
  replacement_.Abandon();
  writeFailed_ = true;
  failed_ = true;
}

// Appends data to the output, each LF as CR LF, writing the output out
// whenever it is full.
void UploadSink::Translate(const char* bytes, size_t count) {
  while (count > 0 && !writeFailed_) {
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
void UploadSink::MakeRoom(size_t bytes) {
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

// The stored file holds at least the announced bytes. Reserving storage for
// them a step ahead of the writes spares the file system allocating block by
// block, and a length that overstates the data never holds more than a step
// of storage. Should a reservation fail, the writes themselves report any
// lack of space.
void UploadSink::Reserve() {
  int64_t end = written_ + static_cast<int64_t>(outputSize_);
  if (end <= reserved_ || reserved_ >= announced_) return;
  reserved_ = std::min(announced_, end + kReserveStep);
  replacement_.Content().Reserve(reserved_);
}

void UploadSink::FlushOutput() {
  if (!writeFailed_ && outputSize_ > 0) {
    Reserve();
    std::string why;
    if (replacement_.Content().Write(output_.get(), outputSize_, &why) != 0) {
      Fail(why);
    } else {
      written_ += static_cast<int64_t>(outputSize_);
      unsynced_ += outputSize_;
      if (unsynced_ >= kWritebackStep) {
        // Let the device take the data while more arrive, so that the final
        // sync does not wait for all of it at once.
        replacement_.Content().StartWriteback();
        unsynced_ = 0;
      }
    }
  }
  outputSize_ = 0;
}

}  // namespace termlink
