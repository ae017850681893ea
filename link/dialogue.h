// The dialogue: connects to the terminal a request names, runs the run's
// script against the terminal's replies and returns how the run ended.
#ifndef ZUBRINOX_LINK_DIALOGUE_H_
#define ZUBRINOX_LINK_DIALOGUE_H_

#include <cstdint>

#include "link/connection.h"
#include "transfer/console.h"
#include "transfer/outcome.h"
#include "transfer/request.h"
#include "transfer/script.h"

namespace termlink {

// Once a reply's code is in, the rest of its line is gathered until its line
// end or until this long passes without a new byte: long enough for a reply
// that a busy terminal or a slow link splits (a TCP stack's delayed
// acknowledgement holds a piece back up to 200 ms), short enough that a
// terminal that ends its replies without a line end costs little.
inline constexpr int kReplyQuietGapMs = 400;

// Where terminals listen and how long a network wait may take: fixed for the
// tool, shorter in tests.
struct LinkSettings {
  uint16_t port = transfer::kTerminalPort;
  int timeoutSeconds = transfer::kNetworkTimeoutSeconds;
};

// Connects to request.terminal through `connector`, expands the script's
// download-all list once connected (transfer/download_all.h), walks the
// script's steps against the terminal's replies and returns the outcome:
//   succeeded        the last step's reply was accepted (status 0);
//   refused          a reply without the expected code: its code, or
//                    kStatusUnreadableCode when that does not read as a
//                    number, with the reply as the result line;
//   channel failed   no connection ("Socket konnte nicht erzeugt werden!
//                    Socketerror: <code>", "Terminalname unbekannt! Error:
//                    <code>", "Fehler Socket-Open! Error: <code>") or a
//                    failed send or read (the connection's error number);
//   failed           a payload, a list or memory failed (kStatusFailed);
//   list missing     kStatusListMissing;
//   ended silently   a listed file cannot be sized (kStatusEndedSilently);
//   stopped          the run was asked to stop (util/termination.h): status
//                    10004, result line "Transfer gestoppt durch Signal
//                    <name>" (<name> as util::StopRequestName gives it).
// The result line is at most kResultTextMax characters. The connection is
// closed before the outcome comes back.
transfer::Outcome RunDialogue(const transfer::TransferRequest& request, transfer::Script script,
                              Connector& connector, const LinkSettings& link,
                              const transfer::Console& console);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_DIALOGUE_H_
