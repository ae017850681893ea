/*
 * Drives UploadFrame over each incoming piece and passes its events to UploadSink: the header
 * begins the sink, data go to Take, and the trailer's CRC digits are compared with the sink's CRC
 * text to set intact_.
 */
#include "link/upload_receiver.h"

#include <string_view>

#include "codes/crc16.h"

namespace termlink {

void UploadReceiver::Feed(const char* bytes, size_t count) {
  using Kind = UploadFrame::Event::Kind;
  std::string_view input(bytes, count);
  // Checked before each event, so once the sink fails the rest of the input is not framed.
  while (!sink_.Failed()) {
    UploadFrame::Event event = frame_.Feed(&input);
    switch (event.kind) {
      case Kind::kNone:
      case Kind::kBroken:
        return;
      case Kind::kHeader:
        sink_.Begin(event.length);
        break;
      case Kind::kData:
        sink_.Take(event.bytes.data(), event.bytes.size());
        break;
      case Kind::kTrailer:
        // A trailer without its tag has no CRC text, which matches none.
        intact_ = event.bytes == codes::Crc16TextUpper(sink_.Crc());
        return;
    }
  }
}

}  // namespace termlink
