// Runs one recorded trace as a test (the CMake helper zubrinox_replay_test):
// the simulator replays the trace on the test's own loopback address, the
// real tool runs against it with the arguments the trace's header gives, and
// the result line, exit status, files, audit rows and the replay's own
// verdict are checked against the header's expectations.
//
// Usage: replay_runner NAME TRACE [gtest options]
//
// Header keys (sim/README.md, "Replay"):
//   file PATH "BYTES"          a file in the tool's working folder before the run
//   run ARG...                 the tool's arguments; @ stands for the address
//   replay-speed fast          replay without the recorded pauses
//   expect-status N            the tool's exit status (default 0)
//   expect-result TEXT         its standard output is TEXT and a line end
//                              (nothing after the key: no output)
//   expect-file PATH "BYTES"   a file in the working folder afterwards
//   expect-file PATH none      no such file afterwards
//   expect-audit U|T|F|R       the audit rows in order (user, type, file,
//                              result; the terminal's address is filled in)
//   expect-replay N            the replay's exit status (default 0)
//   expect-replay-line TEXT    a line the replay's log must hold exactly
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sim/trace_reader.h"
#include "tests/e2e_harness.h"
#include "util/text.h"

namespace {

using Lines = std::vector<std::string>;

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// Splits "PATH REST" at the first blank.
std::pair<std::string, std::string> PathAndRest(const std::string& value) {
  size_t blank = value.find(' ');
  if (blank == std::string::npos) return {value, ""};
  return {value.substr(0, blank), value.substr(blank + 1)};
}

int ReadNumber(const std::string& key, const std::string& value) {
  int64_t n = 0;
  EXPECT_EQ(util::ParseDecimal(value, 0, 255, &n), 0) << key << " " << value;
  return static_cast<int>(n);
}

class TraceTest : public ::testing::Test {
 public:
  explicit TraceTest(std::string path) : path_(std::move(path)) {}

  void TestBody() override {
    sim::Trace trace;
    std::string error;
    ASSERT_EQ(sim::ReadTraceFile(path_, &trace, &error), 0) << error;
    e2e::Scene scene;
    ASSERT_TRUE(scene.SetUpAudit());

    std::vector<std::string> args;
    bool fast = false;
    int status = 0;
    int replayStatus = 0;
    bool checkResult = false;
    std::string result;
    Lines audit;
    Lines replayLines;
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [key, value] : trace.header) {
      std::string bytes;
      if (key == "file" || key == "expect-file") {
        auto [path, rest] = PathAndRest(value);
        if (key == "expect-file" && rest == "none") {
          files.emplace_back(path, "<missing>");
          continue;
        }
        ASSERT_EQ(sim::DecodeQuoted(rest, &bytes, &error), 0)
            << key << " " << value << ": " << error;
        if (key == "file") {
          scene.sandbox().WriteFile(scene.WorkPath(path), bytes);
        } else {
          files.emplace_back(path, bytes);
        }
      } else if (key == "run") {
        args = Words(value);
      } else if (key == "replay-speed") {
        fast = value == "fast";
      } else if (key == "expect-status") {
        status = ReadNumber(key, value);
      } else if (key == "expect-result") {
        checkResult = true;
        result = value.empty() ? "" : value + "\n";
      } else if (key == "expect-audit") {
        audit.push_back(value);
      } else if (key == "expect-replay") {
        replayStatus = ReadNumber(key, value);
      } else if (key == "expect-replay-line") {
        replayLines.push_back(value);
      }
    }
    ASSERT_FALSE(args.empty()) << "the trace's header has no run line";

    std::vector<std::string> options{"--replay", path_, "--replay-wait", "30"};
    if (fast) options.push_back("--replay-speed=fast");
    ASSERT_TRUE(scene.StartTerminal(options));
    for (std::string& arg : args) {
      if (arg == "@") arg = scene.address();
    }
    e2e::RunResult run = scene.RunTool(args);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, status) << run.err;
    if (checkResult) {
      EXPECT_EQ(run.out, result);
    }
    for (const auto& [path, bytes] : files) {
      EXPECT_TRUE(e2e::SameBytes(e2e::Sandbox::ReadFile(scene.WorkPath(path)), bytes)) << path;
    }
    if (!audit.empty()) {
      Lines rows;
      for (const std::string& row : audit) {
        std::vector<std::string> fields;
        size_t at = 0;
        for (int i = 0; i < 3; ++i) {
          size_t bar = row.find('|', at);
          fields.push_back(row.substr(at, bar == std::string::npos ? bar : bar - at));
          at = bar == std::string::npos ? row.size() : bar + 1;
        }
        rows.push_back(scene.AuditRow(fields[0], fields[1], fields[2], row.substr(at)));
      }
      EXPECT_EQ(scene.AuditRows(), rows);
    }
    EXPECT_EQ(scene.terminal().WaitForExit(40000), replayStatus);
    Lines log = scene.terminal().LogLines();
    for (const std::string& line : replayLines) {
      EXPECT_TRUE(std::find(log.begin(), log.end(), line) != log.end())
          << "no such line in the replay's log: " << line;
    }
    if (HasFailure()) {
      for (const std::string& line : log) std::printf("replay log: %s\n", line.c_str());
    }
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: replay_runner NAME TRACE [gtest options]\n");
    return 2;
  }
  std::string path = argv[2];
  ::testing::RegisterTest("ReplayTest", argv[1], nullptr, nullptr, __FILE__, __LINE__,
                          [path]() -> ::testing::Test* { return new TraceTest(path); });
  return RUN_ALL_TESTS();
}
