// Replay: plays the terminal's side of a recorded trace against a client
// and compares what the client sends with the recording.
#ifndef ZUBRINOX_SIM_REPLAY_H_
#define ZUBRINOX_SIM_REPLAY_H_

#include <string>
#include <string_view>

#include "sim/net.h"
#include "sim/session.h"
#include "sim/trace_reader.h"

namespace sim {

struct ReplayPace {
  // Send the terminal's pieces without the recorded pauses.
  bool fast = false;
  // Give up after this many seconds without the next connection.
  int waitS = 60;
};

// Plays the trace's connections in order, accepting one connection from
// listener for each. A difference is logged and printed on standard error
// with its offset in that connection's tool bytes and both texts; that
// connection then ends as the recording's did, and the next is played.
// Returns 0 when every connection came and matched, 1 otherwise.
int Replay(const Trace& trace, Listener& listener, ReplayPace pace, Log& log);

// Compares an UPLOADFILE or DELETEFILE command line the client sent with the
// recorded one (both without the CR LF), matching what a run chooses anew:
// the random number after "/d:" and the CRC and length that cover the
// argument text with it. The received line's CRC and length must fit its own
// argument text. Returns true when they match.
bool FileCommandsMatch(std::string_view recorded, std::string_view received);

}  // namespace sim

#endif  // ZUBRINOX_SIM_REPLAY_H_
