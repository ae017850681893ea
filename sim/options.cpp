/*
 * Turns the simulator's command-line words into a SimOptions, or into a message and a refusal.
 * Each option is a row in kOptions that holds its name, the form of its value, its help text and
 * an apply function; that function checks the value and writes the matching fields. ParseOptions
 * walks the words through a getopt_long-style reader and insists that every option be written out
 * in full. It calls the row's apply function, then checks the rules that join options: relay,
 * replay and the required --dir. Per-step faults are kept in maps keyed by step number, and
 * UsageText builds the help text from the same table.
 */
#include "sim/options.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "sim/trace_reader.h"
#include "util/long_options.h"
#include "util/text.h"

namespace sim {
namespace {

// The largest step number and byte counts a fault may name.
constexpr int64_t kMaxStep = 1000000;
// 2^32, so a byte count may go up to 4294967296, beyond what a 32-bit counter holds.
constexpr int64_t kMaxBytes = int64_t{1} << 32;
// The longest upload the header may announce: 19 digits.
constexpr int64_t kMaxAnnounced = INT64_MAX;

// Reads text as a step number into *step; returns 0, or -1 with *error set.
int ReadStep(std::string_view text, int* step, std::string* error) {
  int64_t n = 0;
  // The range 0 to kMaxStep keeps the later cast to int lossless.
  if (util::ParseDecimal(text, 0, kMaxStep, &n) != 0) {
    *error = "bad step number '" + std::string(text) + "'";
    return -1;
  }
  *step = static_cast<int>(n);
  return 0;
}

// Parses the step and stores the fault in options->faults under it. A step takes only one such
// fault, so a second --reply-at, --silent-at, --close-at, --reset-at, --oversized-at or
// --raw-reply-at for the same step is refused, and the message shows the step as it was typed.
int AddFault(std::string_view step, Fault fault, SimOptions* options, std::string* error) {
  int n = 0;
  if (ReadStep(step, &n, error) != 0) return -1;
  if (!options->faults.emplace(n, std::move(fault)).second) {
    *error = "more than one fault for step " + std::string(step);
    return -1;
  }
  return 0;
}

// Splits "N:VALUE" at its first colon; returns 0 or -1.
int SplitStep(std::string_view arg, std::string_view* step, std::string_view* value,
              std::string* error) {
  // Only the first colon counts, so the value may hold colons: "3:a:b" gives step "3" and value
  // "a:b". "3:" gives an empty value, which is left to the caller.
  size_t colon = arg.find(':');
  if (colon == std::string_view::npos) {
    *error = "expected N:VALUE, got '" + std::string(arg) + "'";
    return -1;
  }
  *step = arg.substr(0, colon);
  *value = arg.substr(colon + 1);
  return 0;
}

int ApplyListen(std::string_view arg, SimOptions* o, std::string* error) {
  // Four decimal numbers 0-255 separated by dots; no name is looked up.
  std::string_view rest = arg;
  bool valid = true;
  for (int part = 0; part < 4 && valid; ++part) {
    size_t dot = rest.find('.');
    bool last = part == 3;
    int64_t value = 0;
    // Each of the first three parts must end in a dot, and the fourth must run to the end of the
    // text.
    valid = (dot == std::string_view::npos) == last &&
            util::ParseDecimal(rest.substr(0, dot), 0, 255, &value) == 0;
    if (valid && !last) rest.remove_prefix(dot + 1);
  }
  if (!valid) {
    error->assign(1, '\'').append(arg).append("' is not a dotted IPv4 address");
    return -1;
  }
  // The text is stored as given, not rebuilt from the parsed numbers.
  o->listenAddress = arg;
  return 0;
}

int ApplyPort(std::string_view arg, SimOptions* o, std::string* error) {
  int64_t port = 0;
  // 0 is allowed here; the help text says it picks a free port.
  if (util::ParseDecimal(arg, 0, 65535, &port) != 0) {
    *error = "bad port '" + std::string(arg) + "' (0 to 65535)";
    return -1;
  }
  o->port = static_cast<uint16_t>(port);
  return 0;
}

int ApplyDir(std::string_view arg, SimOptions* o, std::string* error) {
  // Only an empty value is refused here. Whether --dir was given at all is checked at the end of
  // ParseOptions.
  if (arg.empty()) {
    *error = "empty directory";
    return -1;
  }
  o->dir = arg;
  return 0;
}

int ApplyLog(std::string_view arg, SimOptions* o, std::string*) {
  // No check is made; the value is stored as given, even when empty.
  o->logPath = arg;
  return 0;
}

int ApplyReplyAt(std::string_view arg, SimOptions* o, std::string* error) {
  std::string_view step, code;
  if (SplitStep(arg, &step, &code, error) != 0) return -1;
  Fault fault;
  fault.kind = Fault::Kind::kReply;
  // The code text is not checked here and may be empty.
  fault.text = code;
  return AddFault(step, std::move(fault), o, error);
}

int ApplyRawReplyAt(std::string_view arg, SimOptions* o, std::string* error) {
  std::string_view step, text;
  if (SplitStep(arg, &step, &text, error) != 0) return -1;
  Fault fault;
  fault.kind = Fault::Kind::kRaw;
  // The text becomes raw bytes, so "2:x\r\n" stores a real CR and LF.
  if (DecodeEscapes(text, &fault.text) != 0) {
    *error = "bad escape in '" + std::string(text) + "'";
    return -1;
  }
  return AddFault(step, std::move(fault), o, error);
}

int ApplyStepOnly(std::string_view arg, Fault::Kind kind, SimOptions* o, std::string* error) {
  Fault fault;
  fault.kind = kind;
  // Here the whole argument is the step, since these options take no value.
  return AddFault(arg, std::move(fault), o, error);
}

int ApplySilentAt(std::string_view arg, SimOptions* o, std::string* error) {
  return ApplyStepOnly(arg, Fault::Kind::kSilent, o, error);
}

int ApplyCloseAt(std::string_view arg, SimOptions* o, std::string* error) {
  return ApplyStepOnly(arg, Fault::Kind::kClose, o, error);
}

int ApplyResetAt(std::string_view arg, SimOptions* o, std::string* error) {
  return ApplyStepOnly(arg, Fault::Kind::kReset, o, error);
}

int ApplyOversizedAt(std::string_view arg, SimOptions* o, std::string* error) {
  std::string_view step, count;
  if (SplitStep(arg, &step, &count, error) != 0) return -1;
  Fault fault;
  fault.kind = Fault::Kind::kOversized;
  // At least one byte and at most kMaxBytes.
  if (util::ParseDecimal(count, 1, kMaxBytes, &fault.bytes) != 0) {
    *error = "bad byte count '" + std::string(count) + "'";
    return -1;
  }
  return AddFault(step, std::move(fault), o, error);
}

int ApplyDripAt(std::string_view arg, SimOptions* o, std::string* error) {
  std::string_view step, pause;
  if (SplitStep(arg, &step, &pause, error) != 0) return -1;
  int64_t n = 0;
  int64_t ms = 0;
  // The step is parsed here directly rather than through ReadStep, so a bad step gets the N:MS
  // message.
  if (util::ParseDecimal(step, 0, kMaxStep, &n) != 0 ||
      util::ParseDecimal(pause, 0, 60000, &ms) != 0) {
    *error = "expected N:MS (MS 0 to 60000), got '" + std::string(arg) + "'";
    return -1;
  }
  // A step either drips or goes in pieces. A repeated --drip-at for the same step is not refused:
  // it replaces the earlier pause.
  if (o->pieces.count(static_cast<int>(n)) != 0) {
    *error = "step " + std::to_string(n) + " already goes in pieces";
    return -1;
  }
  o->dripMs[static_cast<int>(n)] = static_cast<int>(ms);
  return 0;
}

int ApplyNoLineEndAt(std::string_view arg, SimOptions* o, std::string* error) {
  int step = 0;
  if (ReadStep(arg, &step, error) != 0) return -1;
  o->noLineEnd.insert(step);
  return 0;
}

int ApplyPiecesAt(std::string_view arg, SimOptions* o, std::string* error) {
  // N:MS:CUT[,CUT...]
  size_t colon1 = arg.find(':');
  size_t colon2 = colon1 == std::string_view::npos ? colon1 : arg.find(':', colon1 + 1);
  int64_t n = 0;
  int64_t ms = 0;
  // Example: "3:10:4,9" gives colon1 = 1 and colon2 = 4, then step 3 and pause 10, and leaves
  // "4,9" as the cuts. When colon1 is missing, colon2 is missing too, so valid is false and no
  // parse runs.
  bool valid = colon2 != std::string_view::npos &&
               util::ParseDecimal(arg.substr(0, colon1), 0, kMaxStep, &n) == 0 &&
               util::ParseDecimal(arg.substr(colon1 + 1, colon2 - colon1 - 1), 0, 60000, &ms) == 0;
  Pieces pieces;
  pieces.pauseMs = static_cast<int>(ms);
  std::string_view cuts = valid ? arg.substr(colon2 + 1) : std::string_view();
  // Each pass takes one cut up to the next comma. An empty field, as in "4,,9" or a trailing
  // comma, fails ParseDecimal.
  while (valid) {
    size_t comma = cuts.find(',');
    int64_t cut = 0;
    valid = util::ParseDecimal(cuts.substr(0, comma), 1, kMaxBytes, &cut) == 0;
    if (!valid) break;
    // Cuts must rise strictly: "4,4" or "9,4" is refused with its own message before the general
    // one.
    if (!pieces.cuts.empty() && cut <= pieces.cuts.back()) {
      *error = "cuts must ascend, got '" + std::string(arg) + "'";
      return -1;
    }
    pieces.cuts.push_back(cut);
    if (comma == std::string_view::npos) break;
    cuts.remove_prefix(comma + 1);
  }
  if (!valid) {
    *error = "expected N:MS:CUT[,CUT...] (MS 0 to 60000), got '" + std::string(arg) + "'";
    return -1;
  }
  int step = static_cast<int>(n);
  // This mirrors the check in ApplyDripAt, so whichever of the two options comes second is
  // refused.
  if (o->dripMs.count(step) != 0) {
    *error = "step " + std::to_string(step) + " already drips";
    return -1;
  }
  if (!o->pieces.emplace(step, std::move(pieces)).second) {
    *error = "step " + std::to_string(step) + " already goes in pieces";
    return -1;
  }
  return 0;
}

int ApplyDataFaultAt(std::string_view arg, SimOptions* o, std::string* error) {
  // N:KIND:BYTES
  std::string_view step, rest;
  // The first split gives the step and "KIND:BYTES", and the second split divides those two.
  if (SplitStep(arg, &step, &rest, error) != 0) return -1;
  std::string_view kindText, count;
  if (SplitStep(rest, &kindText, &count, error) != 0) return -1;
  constexpr std::pair<std::string_view, DataFault::Kind> kKinds[] = {
      {"close", DataFault::Kind::kClose},
      {"reset", DataFault::Kind::kReset},
      {"silent", DataFault::Kind::kSilent},
      {"garbage", DataFault::Kind::kGarbage},
  };
  DataFault fault;
  bool known = false;
  // Exact, case-sensitive match against the four names; anything else leaves known false.
  for (const auto& [name, kind] : kKinds) {
    if (kindText == name) {
      fault.kind = kind;
      known = true;
    }
  }
  int64_t n = 0;
  // The kind is checked before the numbers, so a bad kind gets the list of names even when the
  // numbers are bad too.
  if (!known) {
    *error = "unknown data fault '" + std::string(kindText) + "' (close, reset, silent, garbage)";
    return -1;
  }
  if (util::ParseDecimal(step, 0, kMaxStep, &n) != 0 ||
      util::ParseDecimal(count, 0, kMaxBytes, &fault.afterBytes) != 0) {
    *error = "expected N:KIND:BYTES, got '" + std::string(arg) + "'";
    return -1;
  }
  // These are kept apart from options->faults, so a step may hold both a reply fault and a data
  // fault, but only one data fault.
  if (!o->dataFaults.emplace(static_cast<int>(n), fault).second) {
    *error = "more than one data fault for step " + std::string(step);
    return -1;
  }
  return 0;
}

int ApplyUploadSegment(std::string_view arg, SimOptions* o, std::string* error) {
  // A segment holds at least one byte.
  if (util::ParseDecimal(arg, 1, kMaxBytes, &o->uploadSegment) != 0) {
    *error = "bad segment size '" + std::string(arg) + "'";
    return -1;
  }
  return 0;
}

int ApplyUploadPause(std::string_view arg, SimOptions* o, std::string* error) {
  int64_t ms = 0;
  if (util::ParseDecimal(arg, 0, 60000, &ms) != 0) {
    *error = "bad pause '" + std::string(arg) + "' (0 to 60000 ms)";
    return -1;
  }
  o->uploadPauseMs = static_cast<int>(ms);
  return 0;
}

int ApplyUploadRate(std::string_view arg, SimOptions* o, std::string* error) {
  // BYTES or BYTES/SECONDS
  size_t slash = arg.find('/');
  // This is reset first so that a plain BYTES means per second, even after an earlier
  // --upload-rate that named seconds. Example: "4096/2" gives 4096 bytes every 2 seconds.
  o->uploadRateSeconds = 1;
  if (util::ParseDecimal(arg.substr(0, slash), 1, kMaxBytes, &o->uploadRateBytes) != 0 ||
      (slash != std::string_view::npos &&
       util::ParseDecimal(arg.substr(slash + 1), 1, 3600, &o->uploadRateSeconds) != 0)) {
    *error = "expected BYTES[/SECONDS] (SECONDS 1 to 3600), got '" + std::string(arg) + "'";
    return -1;
  }
  return 0;
}

int ApplyUploadAnnounce(std::string_view arg, SimOptions* o, std::string* error) {
  // 0 is allowed, up to the int64 range.
  if (util::ParseDecimal(arg, 0, kMaxAnnounced, &o->uploadAnnounce) != 0) {
    *error = "bad length '" + std::string(arg) + "'";
    return -1;
  }
  return 0;
}

int ApplyTrailerSuffix(std::string_view arg, SimOptions* o, std::string* error) {
  // The same escapes as --raw-reply-at; the earlier suffix is cleared by DecodeEscapes even when
  // decoding fails.
  if (DecodeEscapes(arg, &o->trailerSuffix) != 0) {
    *error = "bad escape in '" + std::string(arg) + "'";
    return -1;
  }
  return 0;
}

int ApplyUploadLengthBlanks(std::string_view arg, SimOptions* o, std::string* error) {
  size_t colon = arg.find(':');
  int64_t before = 0;
  int64_t after = 0;
  // Both counts are required: "2:0" puts two blanks before the length and none after it.
  if (colon == std::string_view::npos ||
      util::ParseDecimal(arg.substr(0, colon), 0, 1000, &before) != 0 ||
      util::ParseDecimal(arg.substr(colon + 1), 0, 1000, &after) != 0) {
    *error = "expected L:T (0 to 1000 blanks each), got '" + std::string(arg) + "'";
    return -1;
  }
  o->uploadBlanksBefore = static_cast<int>(before);
  o->uploadBlanksAfter = static_cast<int>(after);
  return 0;
}

int ApplySourceName(std::string_view arg, SimOptions* o, std::string* error) {
  size_t equals = arg.find('=');
  // NAME and SOURCE must both be non-empty. The split is at the first '=', so SOURCE may contain
  // '='. Giving the same NAME again replaces its SOURCE.
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == arg.size()) {
    *error = "expected NAME=SOURCE, got '" + std::string(arg) + "'";
    return -1;
  }
  o->sourceNames[std::string(arg.substr(0, equals))] = arg.substr(equals + 1);
  return 0;
}

// The relay's options.

int ApplyRelay(std::string_view arg, SimOptions* o, std::string* error) {
  // ADDR or ADDR:PORT; the address dotted, as for --listen.
  size_t colon = arg.find(':');
  // The port used when ADDR has no ":PORT".
  int64_t port = 5010;
  std::string ignored;
  SimOptions probe;
  // The address is checked by ApplyListen on a throwaway SimOptions, so o->listenAddress is left
  // alone. Unlike --port, the port must be 1 to 65535 here.
  if (ApplyListen(arg.substr(0, colon), &probe, &ignored) != 0 ||
      (colon != std::string_view::npos &&
       util::ParseDecimal(arg.substr(colon + 1), 1, 65535, &port) != 0)) {
    *error = "expected ADDR[:PORT] (a dotted IPv4 address, PORT 1 to 65535), got '" +
             std::string(arg) + "'";
    return -1;
  }
  o->relayAddress = probe.listenAddress;
  o->relayPort = static_cast<uint16_t>(port);
  return 0;
}

int ApplyRecord(std::string_view arg, SimOptions* o, std::string* error) {
  if (arg.empty()) {
    *error = "empty file name";
    return -1;
  }
  o->recordPath = arg;
  return 0;
}

int ApplyRecordLogin(std::string_view, SimOptions* o, std::string*) {
  // Set cannot reach this flag, because it lives inside tracePolicy rather than directly in
  // SimOptions; the value is ignored, since this is a switch.
  o->tracePolicy.recordLogin = true;
  return 0;
}

int ApplyRecordData(std::string_view arg, SimOptions* o, std::string* error) {
  TracePolicy& policy = o->tracePolicy;
  // Cleared first, so only head:N leaves a byte count and a later "whole" or "none" drops an
  // earlier one.
  policy.headBytes = 0;
  if (arg == "whole") {
    policy.data = TracePolicy::Data::kWhole;
  } else if (arg == "none") {
    policy.data = TracePolicy::Data::kNone;
  } else if (arg.starts_with("head:") &&
             util::ParseDecimal(arg.substr(5), 0, kMaxBytes, &policy.headBytes) == 0) {
    policy.data = TracePolicy::Data::kHead;
  } else {
    *error = "expected whole, none or head:N, got '" + std::string(arg) + "'";
    return -1;
  }
  return 0;
}

// True when an option that shapes the simulator's own replies was given
// (a new fault option belongs here too).
bool ShapesReplies(const SimOptions& o) {
  // Compared with a default-constructed SimOptions, so the defaults come from the struct itself;
  // --dir is not counted here.
  const SimOptions plain;
  return !o.faults.empty() || !o.dripMs.empty() || !o.pieces.empty() || !o.noLineEnd.empty() ||
         !o.dataFaults.empty() || o.uploadSegment != plain.uploadSegment ||
         o.uploadPauseMs != plain.uploadPauseMs || o.uploadRateBytes != plain.uploadRateBytes ||
         o.uploadAnnounce != plain.uploadAnnounce || o.corruptUploadCrc || o.corruptUploadLength ||
         o.lowercaseUploadCrc || !o.trailerSuffix.empty() || o.uploadBlanksBefore != 0 ||
         o.uploadBlanksAfter != 0 || o.strict || !o.sourceNames.empty();
}

// Checks that the relay's options go together; returns 0, or -1 with *error
// set.
int CheckRelayOptions(const SimOptions& o, std::string* error) {
  const TracePolicy plain;
  // Any recording option counts, including a --record-data choice that differs from the default.
  bool recording =
      !o.recordPath.empty() || o.tracePolicy.recordLogin || o.tracePolicy.data != plain.data;
  if (o.relayAddress.empty()) {
    // Without --relay, the check passes only when no recording option was given.
    if (!recording) return 0;
    *error = "--record, --record-login and --record-data go with --relay (see --help)";
    return -1;
  }
  if (o.recordPath.empty()) {
    *error = "--relay needs --record FILE (see --help)";
    return -1;
  }
  // A relay passes on the real terminal's replies, so nothing may reshape them.
  if (!o.dir.empty() || ShapesReplies(o)) {
    *error = "--relay passes the terminal's own replies on: no --dir, no fault options";
    return -1;
  }
  return 0;
}

// Replay options.

int ApplyReplay(std::string_view arg, SimOptions* o, std::string* error) {
  if (arg.empty()) {
    *error = "empty file name";
    return -1;
  }
  o->replayPath = arg;
  return 0;
}

int ApplyReplaySpeed(std::string_view arg, SimOptions* o, std::string* error) {
  if (arg != "fast" && arg != "recorded") {
    *error = "expected fast or recorded, got '" + std::string(arg) + "'";
    return -1;
  }
  o->replayFast = arg == "fast";
  return 0;
}

int ApplyReplayWait(std::string_view arg, SimOptions* o, std::string* error) {
  int64_t seconds = 0;
  if (util::ParseDecimal(arg, 1, 86400, &seconds) != 0) {
    *error = "bad wait '" + std::string(arg) + "' (1 to 86400 s)";
    return -1;
  }
  o->replayWaitS = static_cast<int>(seconds);
  return 0;
}

// Checks that the replay's options go together; returns 0, or -1 with
// *error set. A --dir is not used by a replay, and not refused.
int CheckReplayOptions(const SimOptions& o, std::string* error) {
  const SimOptions plain;
  if (o.replayPath.empty()) {
    // Without --replay, the speed and wait must keep their defaults.
    if (o.replayFast == plain.replayFast && o.replayWaitS == plain.replayWaitS) return 0;
    *error = "--replay-speed and --replay-wait go with --replay (see --help)";
    return -1;
  }
  if (!o.relayAddress.empty()) {
    *error = "--replay and --relay do not go together";
    return -1;
  }
  // A replay refuses fault options just as a relay does, but it does not refuse --dir.
  if (ShapesReplies(o)) {
    *error = "--replay plays the trace's replies: no fault options";
    return -1;
  }
  return 0;
}

// Applies a switch: sets its flag.
template <bool SimOptions::*flag>
int Set(std::string_view, SimOptions* o, std::string*) {
  // The member pointer is a template argument, so each Set<&SimOptions::x> is a separate function
  // that fits OptionEntry::apply.
  o->*flag = true;
  return 0;
}

// One row of the option table; it drives parsing, the getopt_long table and the help text.
struct OptionEntry {
  const char* name;
  // The value's form in the help text; null for a switch without a value.
  const char* value;
  const char* help;
  // Gets the option's value, or "" for a switch. It returns 0, or nonzero with *error holding a
  // message that ParseOptions prefixes with "--NAME: ".
  int (*apply)(std::string_view arg, SimOptions* options, std::string* error);
};

// ParseOptions reads the index that the reader returns as a position in this array. The order here
// is also the order of the help text.
constexpr OptionEntry kOptions[] = {
    {"listen", "ADDR", "IPv4 address to listen on (default 127.0.0.1)", ApplyListen},
    {"port", "N", "TCP port (default 5010; 0 picks a free one)", ApplyPort},
    {"dir", "DIR", "the terminal's file store (required)", ApplyDir},
    {"log", "FILE", "log to FILE instead of standard error", ApplyLog},
    {"once", nullptr, "serve one connection, then exit", Set<&SimOptions::once>},
    {"reply-at", "N:CODE", "answer step N with \"CODE scripted\" instead", ApplyReplyAt},
    {"raw-reply-at", "N:TEXT", "answer step N with TEXT exactly (\\r \\n \\t \\0 \\\\ \\xHH)",
     ApplyRawReplyAt},
    {"silent-at", "N", "send nothing at step N, wait for the peer to close", ApplySilentAt},
    {"close-at", "N", "close the connection at step N", ApplyCloseAt},
    {"reset-at", "N", "reset the connection at step N", ApplyResetAt},
    {"oversized-at", "N:BYTES", "answer step N with BYTES 'X' bytes and no line end",
     ApplyOversizedAt},
    {"drip-at", "N:MS", "send step N's reply one byte at a time, MS ms apart", ApplyDripAt},
    {"pieces-at", "N:MS:CUT[,CUT...]",
     "send step N's reply cut at the byte offsets CUT, MS ms apart", ApplyPiecesAt},
    {"no-line-end-at", "N", "send step N's reply without its CR LF", ApplyNoLineEndAt},
    {"data-fault-at", "N:KIND:BYTES",
     "after BYTES bytes of step N's data: close, reset, silent or garbage", ApplyDataFaultAt},
    {"upload-segment", "BYTES", "send upload streams in segments of BYTES", ApplyUploadSegment},
    {"upload-pause-ms", "MS", "pause MS milliseconds between upload segments", ApplyUploadPause},
    {"upload-rate", "BYTES[/SECONDS]",
     "send upload data at BYTES per second (or per SECONDS), in small pieces", ApplyUploadRate},
    {"upload-announce", "N",
     "announce N upload bytes; send the file's bytes repeated until N are sent",
     ApplyUploadAnnounce},
    {"corrupt-upload-crc", nullptr, "send a wrong CRC in the upload trailer",
     Set<&SimOptions::corruptUploadCrc>},
    {"corrupt-upload-length", nullptr, "announce an upload one byte longer than sent",
     Set<&SimOptions::corruptUploadLength>},
    {"lowercase-upload-crc", nullptr, "send the upload trailer's CRC in lower case",
     Set<&SimOptions::lowercaseUploadCrc>},
    {"trailer-suffix", "TEXT", "send TEXT (escapes as above) right after the upload trailer",
     ApplyTrailerSuffix},
    {"upload-length-blanks", "L:T", "put L blanks before, T after the upload header's length",
     ApplyUploadLengthBlanks},
    {"strict", nullptr, "refuse a download whose fingerprint does not match",
     Set<&SimOptions::strict>},
    {"source-name", "NAME=SOURCE",
     "with --strict, check the fingerprint of a download stored as NAME under SOURCE",
     ApplySourceName},
    {"relay", "ADDR[:PORT]",
     "relay each connection to the terminal at ADDR (port 5010) and record it", ApplyRelay},
    {"record", "FILE", "with --relay: write the trace to FILE, a new file", ApplyRecord},
    {"record-login", nullptr, "with --relay: keep the USER and PASS texts in the trace",
     ApplyRecordLogin},
    {"record-data", "whole|none|head:N",
     "with --relay: keep the payload whole (default), none, or its first N bytes", ApplyRecordData},
    {"replay", "FILE", "play the terminal's side of the trace FILE (no --dir needed)", ApplyReplay},
    {"replay-speed", "fast|recorded", "replay without the recorded pauses (fast)",
     ApplyReplaySpeed},
    {"replay-wait", "S", "end the replay after S seconds without a connection (default 60)",
     ApplyReplayWait},
    {"help", nullptr, "show this text", Set<&SimOptions::help>},
    {"version", nullptr, "show the program's name and version", Set<&SimOptions::version>},
};

const OptionEntry* FindOption(std::string_view name) {
  // An exact name match only, searched linearly.
  for (const OptionEntry& entry : kOptions) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// getopt_long's view of kOptions.
constexpr auto kLongOptions = util::LongOptionTable(kOptions);

// The option a word names in full ("--NAME" or "--NAME=VALUE"), or null.
// getopt_long also takes abbreviations; the simulator does not.
const OptionEntry* NamedInFull(std::string_view word) {
  // "--port=5" looks up "port", and so does "--port". "--po" finds nothing even when getopt_long
  // would take it as an abbreviation, and "-p" is not "--" at all.
  if (!word.starts_with("--")) return nullptr;
  std::string_view name = word.substr(2);
  return FindOption(name.substr(0, name.find('=')));
}

// The message for a word getopt_long stopped at, refused, or took only as an
// abbreviation.
std::string Refusal(std::string_view word) {
  if (!word.starts_with("--")) {
    // A word without "--", a stray word or a single-dash one, gets this message.
    return "unexpected argument '" + std::string(word) + "' (see --help)";
  }
  const OptionEntry* entry = NamedInFull(word);
  // The name is shown without any "=VALUE", so "--colour=red" reports --colour.
  if (entry == nullptr) {
    std::string_view name = word.substr(2);
    return "unknown option --" + std::string(name.substr(0, name.find('='))) + " (see --help)";
  }
  // A switch is refused only with "=VALUE", an option with a value only
  // when the value is missing.
  if (entry->value == nullptr) return "option --" + std::string(entry->name) + " takes no value";
  // Example: "--once=1" gives "option --once takes no value", and a trailing "--port" gives
  // "option --port needs a value N".
  return "option --" + std::string(entry->name) + " needs a value " + entry->value;
}

}  // namespace

// Returns 0, or 2 with *error set. Options are applied in order, so a repeated single-valued
// option such as --port keeps its last value.
int ParseOptions(int argc, const char* const* argv, SimOptions* options, std::string* error) {
  std::vector<std::string> words(argv, argv + argc);
  // argv holds only the arguments; a program name is put in front to fill the reader's slot zero.
  words.insert(words.begin(), "zubrinox-terminal");
  util::LongOptionReader reader(std::move(words));
  for (;;) {
    // The position is taken before Next moves on, so a refusal can name the exact word it stopped
    // at.
    size_t at = reader.Index();  // the word this call reads
    const char* value = nullptr;
    int index = reader.Next(kLongOptions.data(), &value);
    // The loop ends only when Next finds nothing and the words are used up. A failed Next before
    // the end means a stray word or a refused option.
    if (index < 0 && at >= reader.Count()) break;
    const OptionEntry* entry = index >= 0 ? &kOptions[index] : nullptr;
    // A match that getopt_long made from an abbreviation is refused here, because the word itself
    // does not name this entry in full.
    if (entry == nullptr || entry != NamedInFull(reader.Word(at))) {
      *error = Refusal(reader.Word(at));
      return 2;
    }
    std::string problem;
    // A switch's apply function gets "" rather than the reader's value.
    if (entry->apply(entry->value != nullptr ? value : "", options, &problem) != 0) {
      *error = "--" + std::string(entry->name) + ": " + problem;
      return 2;
    }
  }
  // The relay rules are checked before the replay rules, so when both fail the relay's message is
  // reported.
  if (CheckRelayOptions(*options, error) != 0 || CheckReplayOptions(*options, error) != 0) {
    return 2;
  }
  // --dir may be left out only for --help, --version, --relay or --replay.
  if (!options->help && !options->version && options->dir.empty() &&
      options->relayAddress.empty() && options->replayPath.empty()) {
    *error = "--dir DIR is required (see --help)";
    return 2;
  }
  return 0;
}

// The help text: the usage lines, then one line per kOptions row in table order.
std::string UsageText() {
  std::string text =
      "usage: zubrinox-terminal [--listen ADDR] [--port N] --dir DIR [--log FILE] [--once] "
      "[fault options]\n"
      "       zubrinox-terminal --replay FILE [--listen ADDR] [--port N] [--log FILE] "
      "[--replay-speed=fast] [--replay-wait S]\n"
      "       zubrinox-terminal --relay ADDR[:PORT] --record FILE [--record-login]\n"
      "         [--record-data=whole|none|head:N] [--listen ADDR] [--port N] [--log FILE] "
      "[--once]\n"
      "Plays a terminal's side of the transfer dialogue (with --relay: passes a real\n"
      "terminal's on and records both sides in a trace). Steps count the replies of one\n"
      "connection: 0 is the greeting, N the reply to the N-th command.\n\n";
  for (const OptionEntry& entry : kOptions) {
    std::string left = "  --" + std::string(entry.name);
    if (entry.value != nullptr) left.append(" ").append(entry.value);
    // The left column is padded to 28 characters. A longer one, such as "  --data-fault-at
    // N:KIND:BYTES" at 30, just gets a single space before its help.
    if (left.size() < 28) left.resize(28, ' ');
    text += left + " " + entry.help + "\n";
  }
  return text;
}

// Returns 0 with *bytes holding the decoded text, or -1. Bytes other than a backslash are copied
// unchanged.
int DecodeEscapes(std::string_view text, std::string* bytes) {
  bytes->clear();
  std::string error;
  for (size_t i = 0; i < text.size();) {
    char c = text[i++];
    if (c != '\\') {
      bytes->push_back(c);
      continue;
    }
    // With i just past the backslash, TakeEscape reads the escape and moves i on. A lone backslash
    // at the end fails, and on failure *bytes keeps what was decoded before the bad escape.
    if (i >= text.size() || TakeEscape(text, &i, bytes, &error) != 0) return -1;
  }
  return 0;
}

}  // namespace sim
