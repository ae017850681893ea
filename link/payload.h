// Payload transfer: the file content that moves inside the conversation.
#ifndef ZUBRINOX_LINK_PAYLOAD_H_
#define ZUBRINOX_LINK_PAYLOAD_H_

#include <string>

#include "link/channel.h"
#include "transfer/transfer_context.h"

namespace termlink {

// A download's data go to the channel in pieces of at most this many bytes,
// each of which must leave within the time-out: a link carries them if it
// moves more than about 2 KiB a second.
inline constexpr int kSendPieceBytes = 64 * 1024;

// Receives the upload that follows an accepted UPLOADFILE reply: the stream
// that begins with the accepted reply's bytes (acceptedReply, acceptedLength;
// they run into "BEGIN <n>" CR LF and may hold data already), then n data
// bytes, then "250 END", one character and the data's CRC-16 in upper-case
// hex. The length field may have blanks around it; bytes after the trailer's
// CRC digits are not part of the upload, which is judged as soon as those
// digits are in. The stream is bounded as qx_socket.h lists (a progress
// rule, stream_clock.h), and a stop request ends it (the old destination
// stays). The data go
// aside as the new content of context.destinationPath (util::Replacement:
// links followed, permission bits and owner kept), which replaces the
// destination only when length and CRC agree, and is durable (content and
// name synced) before 0 comes back; each LF is stored as CR LF. An
// announced length that the free space cannot hold, or the first failed
// write, ends the upload at once: its content goes with its space, the
// channel is closed, and no more bytes are read. Why the destination fails
// is said on standard error (util::Diagnose, "Zieldatei <path>: <why>").
// Returns 0 with the success line in *resultLine; kStatusFailed for a
// framing, length or CRC failure, a file failure or a lack of memory, with
// the line that says so, leaving no temporary file and an existing
// destination untouched; or the channel's error after a failed read or a
// stop request (channel closed, the read error's line; kChannelStopped for
// the stop).
int ReceiveUpload(const transfer::TransferContext& context, Channel& channel,
                  const char* acceptedReply, int acceptedLength, std::string* resultLine);

// Streams the server file of an accepted DOWNLOADFILE BEGIN step to the
// terminal: exactly the step.size bytes the step announces. Returns 0 with
// the data's CRC text ("%04x", for the END step) in *crcText; kStatusFailed
// when the file cannot be opened or holds fewer bytes than announced (with
// the line that says so), or when memory runs out (no line); or the
// channel's error after a failed send (with its line). *crcText is left
// unchanged on failure, *resultLine on success.
int SendDownload(const transfer::TransferContext& context, const transfer::Step& step,
                 Channel& channel, std::string* crcText, std::string* resultLine);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_PAYLOAD_H_
