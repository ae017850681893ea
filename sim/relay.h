// The relay: stands between the tool and a real terminal, passes every piece
// either side sends on to the other at once, and records the dialogue in a
// trace (sim/trace_writer.h), one line per piece.
#ifndef ZUBRINOX_SIM_RELAY_H_
#define ZUBRINOX_SIM_RELAY_H_

#include <string>

#include "sim/net.h"
#include "sim/options.h"
#include "sim/session.h"
#include "sim/trace_writer.h"

namespace sim {

// Writes the trace's header, then relays each connection the listener
// accepts to options.relayAddress:options.relayPort, one at a time, each in
// a block of the trace, until a stop request (or, with options.once, after
// one connection). Each piece read from one side is written to the other in
// one write before the next read. An end of stream is passed on as such (the
// other side's sending direction is shut); a reset is passed on as a reset;
// the connection is closed once both sides ended, or when one of them reset,
// a write fails or nothing moves for kIdleLimitMs. A terminal that cannot be
// reached is recorded and passed on as a reset. Returns 0, or 1 when
// accepting failed (*error then says why).
int RunRelay(Listener& listener, const SimOptions& options, Log& log, TraceFile& trace,
             std::string* error);

}  // namespace sim

#endif  // ZUBRINOX_SIM_RELAY_H_
