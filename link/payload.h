// Payload transfer: the file content that moves inside the conversation.
#ifndef ZUBRINOX_LINK_PAYLOAD_H_
#define ZUBRINOX_LINK_PAYLOAD_H_

#include "app/transfer_context.h"
#include "link/channel.h"

namespace termlink {

// Receives the upload that follows an accepted UPLOADFILE reply and, when its
// length and CRC agree, stores it at context.destinationPath. Returns 0, 99
// for a framing, length, CRC or file failure, or a channel error code.
int ReceiveUpload(app::TransferContext& context, Channel& channel,
                  const char* acceptedReply, int acceptedLength);

// Streams context.sourcePath to the terminal after an accepted DOWNLOADFILE
// BEGIN reply and appends the CRC text to the following END step. Returns 0,
// 99 when the file cannot be opened or read, or a channel error code.
int SendDownload(app::TransferContext& context, Channel& channel);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_PAYLOAD_H_
