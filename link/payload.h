// Payload transfer: the file content that moves inside the conversation.
#ifndef ZUBRINOX_LINK_PAYLOAD_H_
#define ZUBRINOX_LINK_PAYLOAD_H_

#include <string>
#include <string_view>

#include "link/connection.h"
#include "transfer/console.h"
#include "transfer/step_list.h"

namespace termlink {

// A download's data go to the connection in pieces of at most this many bytes,
// each of which must leave within the time-out: a link carries them if it
// moves more than about 2 KiB a second.
inline constexpr int kSendPieceBytes = 64 * 1024;

// Receives the upload that follows an accepted UPLOADFILE reply: the stream
// that begins with the accepted reply's bytes (`accepted`; they run into
// "BEGIN <n>" CR LF and may hold data already), then n data
// bytes, then "250 END", one character and the data's CRC-16 in upper-case
// hex. The length field may have blanks around it; bytes after the trailer's
// CRC digits are not part of the upload, which is judged as soon as those
// digits are in. The stream is bounded as socket_connection.h lists (a progress
// rule, stream_clock.h), and a stop request ends it (the old destination
// stays). The data go
// aside as the new content of `destination` (util::Replacement:
// links followed, permission bits and owner kept), which replaces the
// destination only when length and CRC agree, and is durable (content and
// name synced) before 0 comes back; each LF is stored as CR LF. An
// announced length that the free space cannot hold, or the first failed
// write, ends the upload at once: its content goes with its space, and no
// more bytes are read (the connection goes with the run). Why the
// destination fails
// is said on standard error (util::Diagnose, "Zieldatei <path>: <why>").
// Returns 0 with the success line in *resultLine; kStatusFailed for a
// framing, length or CRC failure, a file failure or a lack of memory, with
// the line that says so, leaving no temporary file and an existing
// destination untouched; or the connection's error number after a failed
// read or a stop request (the read error's line; 10004 for the stop). Each
// wait is bounded by timeoutSeconds; verbose lines go to the console.
int ReceiveUpload(const std::string& destination, Connection& connection, std::string_view accepted,
                  int timeoutSeconds, const transfer::Console& console, std::string* resultLine);

// Streams the server file of an accepted DOWNLOADFILE BEGIN step to the
// terminal: exactly the step.size bytes the step announces. Returns 0 with
// the data's CRC text ("%04x", for the END step) in *crcText; kStatusFailed
// when the file cannot be opened or holds fewer bytes than announced (with
// the line that says so), or when memory runs out (no line); or the
// connection's error number after a failed send (with its line). Each piece
// must leave within timeoutSeconds. *crcText is left unchanged on failure,
// *resultLine on success.
int SendDownload(const transfer::Step& step, Connection& connection, int timeoutSeconds,
                 const transfer::Console& console, std::string* crcText, std::string* resultLine);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_PAYLOAD_H_
