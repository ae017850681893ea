// The dialogue engine: runs the whole conversation of one transfer with a
// terminal, walking the context's step list against the terminal's replies.
#ifndef ZUBRINOX_LINK_DIALOGUE_H_
#define ZUBRINOX_LINK_DIALOGUE_H_

#include "link/channel.h"
#include "transfer/transfer_context.h"

namespace termlink {

// Once a reply's code is in, the rest of its line is gathered until its line
// end or until this long passes without a new byte: long enough for a reply
// that a busy terminal or a slow link splits (a TCP stack's delayed
// acknowledgement holds a piece back up to 200 ms), short enough that a
// terminal that ends its replies without a line end costs little.
inline constexpr int kReplyQuietGapMs = 400;

// Resolves and connects to context.terminalName (context.port,
// context.timeoutSeconds), runs the script from context.stepCursor and returns
// the run's status: 0 when the last step's reply was accepted, the reply code
// of a mismatching reply (kStatusUnreadableCode when that code does not read
// as a number), kStatusListMissing when a download-all list is missing,
// kStatusEndedSilently with context.endSilently set when a listed file cannot
// be sized, the status of a failed payload handler (kStatusFailed or a channel
// error code), kStatusFailed when memory runs out, or a channel error code;
// kChannelStopped when the run was asked to stop (util/termination.h), with
// the result line "Transfer gestoppt durch Signal <name>" (<name> as
// util::StopRequestName gives it).
// Leaves the result line in context.resultText (at most kResultTextMax
// characters); the dialogue is the one that sets it. The channel stays owned
// by the caller; it is closed on every exit except a failed resolve or
// connect and a missing download-all list.
int RunDialogue(transfer::TransferContext& context, Channel& channel);

// Makes the channel with createChannel and runs the dialogue over it. A
// channel that cannot be made ends the run with the factory's error code and
// the result line "Socket konnte nicht erzeugt werden! Socketerror: <code>".
int RunDialogueOn(transfer::TransferContext& context, ChannelFactory createChannel);

}  // namespace termlink

#endif  // ZUBRINOX_LINK_DIALOGUE_H_
