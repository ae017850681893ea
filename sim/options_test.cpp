/*
 * Tests that ParseOptions turns argument lists into SimOptions fields and refuses bad input with
 * return code 2 and an exact one-line message, and also checks DecodeEscapes and UsageText. Each
 * argument list leaves out the program name, since ParseOptions reads only what follows it. Parse
 * adapts a vector to the argc/argv pair, and ParseValid asserts that parsing succeeded. Because a
 * failed ASSERT inside a helper leaves only that helper, every caller wraps ParseValid in
 * ASSERT_NO_FATAL_FAILURE so the test stops there. Tests share no state, and nearly every parse
 * gets a fresh SimOptions.
 */
#include "sim/options.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {
namespace {

// The vector is taken by value and its data() serves as argv; the count is narrowed to int to
// match ParseOptions.
int Parse(std::vector<const char*> args, SimOptions* options, std::string* error) {
  return ParseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

// Parses args, which must be accepted, into *options.
void ParseValid(std::vector<const char*> args, SimOptions* options) {
  // The parser's message is streamed into the failure, so a rejected list shows why it was
  // refused.
  std::string error;
  ASSERT_EQ(Parse(std::move(args), options, &error), 0) << error;
}

// Mixes both value forms, "--name value" and "--name=value". Port 0 is accepted as the low end of
// the range. Four fault options at steps 2 to 5 give four map entries, one per step, each with its
// own kind.
TEST(SimOptionsTest, ReadsEveryFormOfValue) {
  SimOptions options;
  ASSERT_NO_FATAL_FAILURE(
      ParseValid({"--dir", "d", "--port=0", "--listen", "127.0.0.9", "--reply-at", "2:abc",
                  "--raw-reply-at=3:200 x\\r\\n\\x00", "--close-at", "4", "--oversized-at",
                  "5:1048576", "--once", "--strict"},
                 &options));
  EXPECT_EQ(options.dir, "d");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.listenAddress, "127.0.0.9");
  EXPECT_TRUE(options.once);
  EXPECT_TRUE(options.strict);
  ASSERT_EQ(options.faults.size(), 4u);
  EXPECT_EQ(options.faults[2].kind, Fault::Kind::kReply);
  EXPECT_EQ(options.faults[2].text, "abc");
  // Built with an explicit length of 8 so that the decoded trailing NUL from "\x00" takes part in
  // the comparison instead of ending the literal.
  EXPECT_EQ(options.faults[3].text, std::string("200 x\r\n\0", 8));
  EXPECT_EQ(options.faults[4].kind, Fault::Kind::kClose);
  // "5:1048576" is read as step 5 with a byte count of 1048576, which lands in bytes and not in
  // text.
  EXPECT_EQ(options.faults[5].bytes, 1048576);
}

// A drip of 0 ms is still stored as an entry, and a data fault may strike after 0 bytes;
// "3:silent:0" is read as step, kind, then byte count.
TEST(SimOptionsTest, ReadsDripsAndDataFaults) {
  SimOptions options;
  ASSERT_NO_FATAL_FAILURE(
      ParseValid({"--dir", "d", "--drip-at", "0:5", "--drip-at=3:0", "--data-fault-at",
                  "3:silent:0", "--data-fault-at=4:garbage:12"},
                 &options));
  EXPECT_EQ(options.dripMs, (std::map<int, int>{{0, 5}, {3, 0}}));
  ASSERT_EQ(options.dataFaults.size(), 2u);
  EXPECT_EQ(options.dataFaults[3].kind, DataFault::Kind::kSilent);
  EXPECT_EQ(options.dataFaults[3].afterBytes, 0);
  EXPECT_EQ(options.dataFaults[4].kind, DataFault::Kind::kGarbage);
  EXPECT_EQ(options.dataFaults[4].afterBytes, 12);
}

// "2:150:3,9" is read as step 2, a 150 ms pause, and cuts at 3 and 9. A drip at step 4 is accepted
// next to pieces because the steps differ. Both forms of --no-line-end-at add to one set. The
// trailer suffix is decoded into 5 bytes. "0:1" gives 0 blanks before the length and 1 after.
TEST(SimOptionsTest, ReadsReplyShapes) {
  SimOptions options;
  ASSERT_NO_FATAL_FAILURE(
      ParseValid({"--dir", "d", "--pieces-at", "2:150:3,9", "--pieces-at=3:0:1", "--drip-at", "4:5",
                  "--no-line-end-at", "2", "--no-line-end-at=0", "--trailer-suffix", "\\r\\nxyz",
                  "--upload-length-blanks", "0:1", "--upload-announce", "1000000000000000"},
                 &options));
  ASSERT_EQ(options.pieces.size(), 2u);
  EXPECT_EQ(options.pieces[2].pauseMs, 150);
  EXPECT_EQ(options.pieces[2].cuts, (std::vector<int64_t>{3, 9}));
  EXPECT_EQ(options.pieces[3].cuts, (std::vector<int64_t>{1}));
  EXPECT_EQ(options.noLineEnd, (std::set<int>{0, 2}));
  EXPECT_EQ(options.trailerSuffix, "\r\nxyz");
  EXPECT_EQ(options.uploadBlanksBefore, 0);
  EXPECT_EQ(options.uploadBlanksAfter, 1);
  // A 16-digit length, well beyond 32 bits, still fits the int64_t field.
  EXPECT_EQ(options.uploadAnnounce, 1000000000000000);
}

// BYTES alone keeps uploadRateSeconds at its default of 1. The second parse reuses the same
// options object and overwrites both rate fields, so "1/20" yields 1 byte every 20 seconds.
TEST(SimOptionsTest, ReadsUploadRatesAndAnnouncedLengths) {
  SimOptions options;
  ASSERT_NO_FATAL_FAILURE(ParseValid({"--dir", "d", "--upload-rate", "240"}, &options));
  EXPECT_EQ(options.uploadRateBytes, 240);
  EXPECT_EQ(options.uploadRateSeconds, 1);
  EXPECT_EQ(options.uploadAnnounce, -1);
  ASSERT_NO_FATAL_FAILURE(ParseValid(
      {"--dir", "d", "--upload-rate=1/20", "--upload-announce", "1000000000000000"}, &options));
  EXPECT_EQ(options.uploadRateBytes, 1);
  EXPECT_EQ(options.uploadRateSeconds, 20);
  EXPECT_EQ(options.uploadAnnounce, 1000000000000000);
}

// A relay needs no --dir, keeps the default relay port 5010 when none is given, and leaves the
// trace policy at whole data without login.
TEST(SimOptionsTest, ReadsRelayOptions) {
  SimOptions options;
  ASSERT_NO_FATAL_FAILURE(ParseValid({"--relay", "127.0.0.2", "--record", "t.trace"}, &options));
  EXPECT_EQ(options.relayAddress, "127.0.0.2");
  EXPECT_EQ(options.relayPort, 5010);
  EXPECT_EQ(options.recordPath, "t.trace");
  EXPECT_FALSE(options.tracePolicy.recordLogin);
  EXPECT_EQ(options.tracePolicy.data, TracePolicy::Data::kWhole);
  EXPECT_TRUE(options.dir.empty());

  struct Case {
    const char* data;
    TracePolicy::Data mode;
    int64_t head;
  };
  // "head:0" is accepted with a head of 0 bytes; "none" and "whole" leave headBytes at 0.
  const Case cases[] = {{"none", TracePolicy::Data::kNone, 0},
                        {"head:0", TracePolicy::Data::kHead, 0},
                        {"head:4096", TracePolicy::Data::kHead, 4096},
                        {"whole", TracePolicy::Data::kWhole, 0}};
  for (const Case& c : cases) {
    // A fresh SimOptions for each case, so that one case's policy cannot carry over into the next.
    SimOptions relay;
    // Kept in a named string so that c_str() stays valid while ParseValid runs.
    std::string data = std::string("--record-data=") + c.data;
    ASSERT_NO_FATAL_FAILURE(ParseValid({"--relay=10.1.2.3:6000", "--record", "t", "--record-login",
                                        data.c_str(), "--once", "--listen", "127.0.0.9"},
                                       &relay));
    EXPECT_EQ(relay.relayAddress, "10.1.2.3");
    EXPECT_EQ(relay.relayPort, 6000);
    EXPECT_TRUE(relay.tracePolicy.recordLogin);
    EXPECT_EQ(relay.tracePolicy.data, c.mode) << c.data;
    EXPECT_EQ(relay.tracePolicy.headBytes, c.head) << c.data;
  }
}

// An option that takes a value consumes the next word even when it looks like an option. "--log
// --once" therefore sets logPath to "--once" and leaves once false, and "--" becomes the
// directory.
TEST(SimOptionsTest, TakesTheNextWordAsTheValueWhateverItIs) {
  SimOptions options;
  ASSERT_NO_FATAL_FAILURE(ParseValid({"--log", "--once", "--dir", "--"}, &options));
  EXPECT_EQ(options.logPath, "--once");
  EXPECT_EQ(options.dir, "--");
  EXPECT_FALSE(options.once);
}

TEST(SimOptionsTest, RefusesBadInputWithAMessage) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  };
  // Each case must fail with exactly this message. The cases show that the missing --dir is
  // reported only after the rest parses, that a sign (-0, +1) makes a port invalid, that "--=1"
  // reports the name before '=', that every option needs its full, case-exact name, and that any
  // word not starting with "--" counts as an extra argument.
  const Case cases[] = {
      {{"--port", "1"}, "--dir DIR is required (see --help)"},
      {{"--dir", "d", "--port", "65536"}, "--port: bad port '65536' (0 to 65535)"},
      {{"--dir", "d", "--port"}, "option --port needs a value N"},
      {{"--dir", "d", "--bogus"}, "unknown option --bogus (see --help)"},
      {{"--dir", "d", "extra"}, "unexpected argument 'extra' (see --help)"},
      {{"--dir", "d", "--once=1"}, "option --once takes no value"},
      {{"--dir"}, "option --dir needs a value DIR"},
      // Only full names: no abbreviation, unique or not.
      {{"--dir", "d", "--on"}, "unknown option --on (see --help)"},
      {{"--dir", "d", "--li=127.0.0.1"}, "unknown option --li (see --help)"},
      {{"--dir", "d", "--po", "1"}, "unknown option --po (see --help)"},
      {{"--dir", "d", "--u"}, "unknown option --u (see --help)"},
      {{"--dir", "d", "--ONCE"}, "unknown option --ONCE (see --help)"},
      {{"--dir", "d", "--"}, "unknown option -- (see --help)"},
      {{"--dir", "d", "--=1"}, "unknown option -- (see --help)"},
      // No short options, and nothing after the options.
      {{"--dir", "d", "-o"}, "unexpected argument '-o' (see --help)"},
      {{"--dir", "d", "-"}, "unexpected argument '-' (see --help)"},
      {{"extra", "--dir", "d"}, "unexpected argument 'extra' (see --help)"},
      {{"--dir", "d", "--port", "-0"}, "--port: bad port '-0' (0 to 65535)"},
      {{"--dir", "d", "--port", "+1"}, "--port: bad port '+1' (0 to 65535)"},
      {{"--dir", "d", "--reply-at", "200"}, "--reply-at: expected N:VALUE, got '200'"},
      {{"--dir", "d", "--close-at", "-1"}, "--close-at: bad step number '-1'"},
      {{"--dir", "d", "--close-at", "1", "--reset-at", "1"},
       "--reset-at: more than one fault for step 1"},
      {{"--dir", "d", "--raw-reply-at", "1:\\q"}, "--raw-reply-at: bad escape in '\\q'"},
      {{"--dir", "d", "--upload-segment", "0"}, "--upload-segment: bad segment size '0'"},
      {{"--dir", "d", "--upload-rate", "0"},
       "--upload-rate: expected BYTES[/SECONDS] (SECONDS 1 to 3600), got '0'"},
      {{"--dir", "d", "--upload-rate", "1/0"},
       "--upload-rate: expected BYTES[/SECONDS] (SECONDS 1 to 3600), got '1/0'"},
      {{"--dir", "d", "--upload-rate", "1/"},
       "--upload-rate: expected BYTES[/SECONDS] (SECONDS 1 to 3600), got '1/'"},
      {{"--dir", "d", "--upload-announce", "-1"}, "--upload-announce: bad length '-1'"},
      {{"--dir", "d", "--drip-at", "1:x"}, "--drip-at: expected N:MS (MS 0 to 60000), got '1:x'"},
      {{"--dir", "d", "--data-fault-at", "3:melt:1"},
       "--data-fault-at: unknown data fault 'melt' (close, reset, silent, garbage)"},
      {{"--dir", "d", "--data-fault-at", "3:close"},
       "--data-fault-at: expected N:VALUE, got 'close'"},
      {{"--dir", "d", "--data-fault-at", "3:close:1", "--data-fault-at", "3:reset:2"},
       "--data-fault-at: more than one data fault for step 3"},
      {{"--dir", "d", "--pieces-at", "1:10"},
       "--pieces-at: expected N:MS:CUT[,CUT...] (MS 0 to 60000), got '1:10'"},
      {{"--dir", "d", "--pieces-at", "1:10:0"},
       "--pieces-at: expected N:MS:CUT[,CUT...] (MS 0 to 60000), got '1:10:0'"},
      {{"--dir", "d", "--pieces-at", "1:10:3,"},
       "--pieces-at: expected N:MS:CUT[,CUT...] (MS 0 to 60000), got '1:10:3,'"},
      {{"--dir", "d", "--pieces-at", "1:60001:3"},
       "--pieces-at: expected N:MS:CUT[,CUT...] (MS 0 to 60000), got '1:60001:3'"},
      {{"--dir", "d", "--pieces-at", "1:10:5,5"}, "--pieces-at: cuts must ascend, got '1:10:5,5'"},
      {{"--dir", "d", "--drip-at", "1:5", "--pieces-at", "1:5:3"},
       "--pieces-at: step 1 already drips"},
      {{"--dir", "d", "--pieces-at", "1:5:3", "--drip-at", "1:5"},
       "--drip-at: step 1 already goes in pieces"},
      {{"--dir", "d", "--pieces-at", "1:5:3", "--pieces-at", "1:5:4"},
       "--pieces-at: step 1 already goes in pieces"},
      {{"--dir", "d", "--no-line-end-at", "x"}, "--no-line-end-at: bad step number 'x'"},
      {{"--dir", "d", "--trailer-suffix", "\\r\\q"}, "--trailer-suffix: bad escape in '\\r\\q'"},
      {{"--dir", "d", "--upload-length-blanks", "1"},
       "--upload-length-blanks: expected L:T (0 to 1000 blanks each), got '1'"},
      {{"--dir", "d", "--upload-length-blanks", "0:1001"},
       "--upload-length-blanks: expected L:T (0 to 1000 blanks each), got '0:1001'"},
      {{"--dir", "d", "--source-name", "a.dta"},
       "--source-name: expected NAME=SOURCE, got 'a.dta'"},
      {{"--dir", "d", "--source-name", "=b.dta"},
       "--source-name: expected NAME=SOURCE, got '=b.dta'"},
      {{"--dir", "d", "--source-name", "a.dta="},
       "--source-name: expected NAME=SOURCE, got 'a.dta='"},
      {{"--replay", ""}, "--replay: empty file name"},
      {{"--replay", "t", "--replay-speed", "slow"},
       "--replay-speed: expected fast or recorded, got 'slow'"},
      {{"--replay", "t", "--replay-wait", "0"}, "--replay-wait: bad wait '0' (1 to 86400 s)"},
      // The replay: the trace's replies only, no relay.
      {{"--dir", "d", "--replay-speed=fast"},
       "--replay-speed and --replay-wait go with --replay (see --help)"},
      {{"--dir", "d", "--replay-wait", "5"},
       "--replay-speed and --replay-wait go with --replay (see --help)"},
      {{"--replay", "t", "--relay", "127.0.0.2", "--record", "r"},
       "--replay and --relay do not go together"},
      {{"--replay", "t", "--reset-at", "3"},
       "--replay plays the trace's replies: no fault options"},
      {{"--replay", "t", "--strict"}, "--replay plays the trace's replies: no fault options"},
      {{"--relay", "127.0.0.2", "--record", "t", "--source-name", "a=b"},
       "--relay passes the terminal's own replies on: no --dir, no fault options"},
      // The relay: a dotted address, a trace, and none of the options that
      // shape the simulator's own replies.
      {{"--relay", "host", "--record", "t"},
       "--relay: expected ADDR[:PORT] (a dotted IPv4 address, PORT 1 to 65535), got 'host'"},
      {{"--relay", "127.0.0.2:0", "--record", "t"},
       "--relay: expected ADDR[:PORT] (a dotted IPv4 address, PORT 1 to 65535), got "
       "'127.0.0.2:0'"},
      {{"--relay", "127.0.0.2:", "--record", "t"},
       "--relay: expected ADDR[:PORT] (a dotted IPv4 address, PORT 1 to 65535), got "
       "'127.0.0.2:'"},
      {{"--relay", "127.0.0.2"}, "--relay needs --record FILE (see --help)"},
      {{"--relay", "127.0.0.2", "--record", ""}, "--record: empty file name"},
      {{"--relay", "127.0.0.2", "--record", "t", "--dir", "d"},
       "--relay passes the terminal's own replies on: no --dir, no fault options"},
      {{"--relay", "127.0.0.2", "--record", "t", "--reset-at", "3"},
       "--relay passes the terminal's own replies on: no --dir, no fault options"},
      {{"--relay", "127.0.0.2", "--record", "t", "--trailer-suffix", "\\r\\n"},
       "--relay passes the terminal's own replies on: no --dir, no fault options"},
      {{"--dir", "d", "--record", "t"},
       "--record, --record-login and --record-data go with --relay (see --help)"},
      {{"--dir", "d", "--record-login"},
       "--record, --record-login and --record-data go with --relay (see --help)"},
      {{"--dir", "d", "--record-data", "none"},
       "--record, --record-login and --record-data go with --relay (see --help)"},
      {{"--relay", "127.0.0.2", "--record", "t", "--record-data", "head"},
       "--record-data: expected whole, none or head:N, got 'head'"},
      {{"--relay", "127.0.0.2", "--record", "t", "--record-data", "head:-1"},
       "--record-data: expected whole, none or head:N, got 'head:-1'"},
      {{"--relay", "127.0.0.2", "--record", "t", "--record-data", "all"},
       "--record-data: expected whole, none or head:N, got 'all'"},
  };
  for (const Case& c : cases) {
    SimOptions options;
    std::string error;
    // The expected message is streamed as context, because the argument list itself is not
    // printed.
    EXPECT_EQ(Parse(c.args, &options, &error), 2) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

// The escaped input decodes to 9 bytes: a, CR, LF, TAB, backslash, the \x41 byte, the high byte
// \xff, a quote and a NUL. The explicit length keeps the final NUL in the comparison.
TEST(SimOptionsTest, DecodesEscapes) {
  std::string bytes;
  ASSERT_EQ(DecodeEscapes("a\\r\\n\\t\\\\\\x41\\xff\\\"\\0", &bytes), 0);
  EXPECT_EQ(bytes, std::string("a\r\n\t\\A\xff\"\0", 9));
  // A lone backslash, a single hex digit, a non-hex digit and an unknown letter each return -1.
  for (const char* bad : {"\\", "\\x4", "\\xg1", "\\q"}) {
    EXPECT_EQ(DecodeEscapes(bad, &bytes), -1) << bad;
  }
}

// Only checks that each option appears with its value placeholder as a substring; it does not
// check order or the one-line-per-option layout.
TEST(SimOptionsTest, UsageListsEveryOption) {
  std::string usage = UsageText();
  for (const char* name : {"--listen ADDR",
                           "--port N",
                           "--dir DIR",
                           "--log FILE",
                           "--once",
                           "--reply-at N:CODE",
                           "--raw-reply-at N:TEXT",
                           "--silent-at N",
                           "--close-at N",
                           "--reset-at N",
                           "--oversized-at N:BYTES",
                           "--drip-at N:MS",
                           "--pieces-at N:MS:CUT[,CUT...]",
                           "--no-line-end-at N",
                           "--data-fault-at N:KIND:BYTES",
                           "--upload-segment BYTES",
                           "--upload-pause-ms MS",
                           "--upload-rate BYTES[/SECONDS]",
                           "--upload-announce N",
                           "--corrupt-upload-crc",
                           "--corrupt-upload-length",
                           "--lowercase-upload-crc",
                           "--trailer-suffix TEXT",
                           "--upload-length-blanks L:T",
                           "--strict",
                           "--source-name NAME=SOURCE",
                           "--replay FILE",
                           "--replay-speed fast|recorded",
                           "--replay-wait S",
                           "--relay ADDR[:PORT]",
                           "--record FILE",
                           "--record-login",
                           "--record-data whole|none|head:N",
                           "--help"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

// A replay needs no file store (and does not use one given); the same source
// name given twice keeps the last.
TEST(SimOptionsTest, ReadsReplayAndSourceNames) {
  SimOptions options;
  ASSERT_NO_FATAL_FAILURE(ParseValid(
      {"--replay", "t.trace", "--replay-speed=fast", "--replay-wait", "5", "--dir", "unused"},
      &options));
  EXPECT_EQ(options.replayPath, "t.trace");
  EXPECT_TRUE(options.replayFast);
  EXPECT_EQ(options.replayWaitS, 5);
  SimOptions defaults;
  ASSERT_NO_FATAL_FAILURE(ParseValid({"--replay", "t.trace"}, &defaults));
  EXPECT_FALSE(defaults.replayFast);
  EXPECT_EQ(defaults.replayWaitS, 60);
  SimOptions strict;
  // --source-name splits at the first '=', so "a.dta=x=y.dta" maps a.dta to "x=y.dta"; both value
  // forms are accepted.
  ASSERT_NO_FATAL_FAILURE(ParseValid({"--dir", "d", "--strict", "--source-name", "a.dta=x=y.dta",
                                      "--source-name=b.dta=c.dta", "--source-name", "b.dta=d.dta"},
                                     &strict));
  EXPECT_EQ(strict.sourceNames,
            (std::map<std::string, std::string>{{"a.dta", "x=y.dta"}, {"b.dta", "d.dta"}}));
}

// --version parses without --dir, and the usage line is searched with two leading blanks and a
// trailing blank.
TEST(SimOptionsTest, VersionNeedsNoDirectory) {
  SimOptions options;
  ASSERT_NO_FATAL_FAILURE(ParseValid({"--version"}, &options));
  EXPECT_TRUE(options.version);
  EXPECT_NE(UsageText().find("  --version "), std::string::npos);
}

}  // namespace
}  // namespace sim
