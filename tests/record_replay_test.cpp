// Record, then replay: the tool runs against the simulator through the
// relay, which records the dialogue; then it runs again against the replay
// of that trace alone, and ends as it did live: the same result line,
// status, files and audit row, with every connection matched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

using e2e::RunResult;
using e2e::Sandbox;
using Lines = std::vector<std::string>;

const std::string kServerDir = ".\\Files\\Terminal1\\KELDRONAdmin\\";

// What a run left behind: its output, status, the server files it wrote
// and its audit rows with the terminal's address taken out.
struct Outcome {
  RunResult run;
  std::string uploaded;
  Lines rows;
};

// The server-side files a run of `type` needs, in the scene's working
// folder.
void WriteServerFiles(e2e::Scene& scene, const std::string& type) {
  Sandbox& box = scene.sandbox();
  if (type == "DNL") {
    box.WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), "Leser 1\r\nLeser 2\r\n");
  } else if (type == "DNLA") {
    box.WriteFile(scene.WorkPath(kServerDir + "DNLLIST.TXT"), "A.dta\nB.dta\n");
    box.WriteFile(scene.WorkPath(kServerDir + "A.dta"), e2e::AwkwardBytes(5000));
    box.WriteFile(scene.WorkPath(kServerDir + "B.dta"), e2e::AwkwardBytes(70000));
  }
}

Lines Arguments(const std::string& type, const std::string& address) {
  if (type == "DNL") return {"DNL", address, kServerDir + "Leser.dta", "Leser.dta"};
  if (type == "DNLA") return {"DNLA", address, kServerDir, "xxx"};
  return {"UPL", address, "U.dta", "Upload\\U.dta", "1"};
}

Outcome RunAgainst(e2e::Scene& scene, const std::string& type, const std::string& address) {
  Outcome outcome;
  outcome.run = scene.RunTool(Arguments(type, address));
  outcome.uploaded = Sandbox::ReadFile(scene.WorkPath("Upload/U.dta"));
  for (std::string row : scene.AuditRows()) {
    size_t at = row.find("|" + address + "|");
    if (at != std::string::npos) row.replace(at, address.size() + 2, "|<terminal>|");
    outcome.rows.push_back(row);
  }
  return outcome;
}

TEST(RecordReplayTest, AReplayedRunEndsAsTheLiveOne) {
  const std::string upload = e2e::AwkwardBytes(600);
  const std::string uploadEnd =
      std::to_string(std::string("200 BEGIN 600\r\n").size() + upload.size() + 12);
  struct Case {
    const char* title;
    std::string type;
    Lines terminalOptions;
  };
  const Case cases[] = {
      {"DNL", "DNL", {}},
      {"DNLA", "DNLA", {}},
      {"UPL with delete", "UPL", {}},
      {"no reply with a line end",
       "DNL",
       {"--no-line-end-at", "0", "--no-line-end-at", "1", "--no-line-end-at", "2",
        "--no-line-end-at", "3", "--no-line-end-at", "4"}},
      {"greeting in pieces", "DNL", {"--pieces-at", "0:100:1,2,10"}},
      {"end reply split after its code", "DNL", {"--pieces-at", "4:150:3,12"}},
      {"CR LF after the upload trailer, late",
       "UPL",
       {"--trailer-suffix", "\\r\\n", "--pieces-at", "3:150:" + uploadEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Live, through the relay.
    e2e::Scene live;
    ASSERT_TRUE(live.Ready(c.terminalOptions));
    WriteServerFiles(live, c.type);
    if (c.type == "UPL") live.sandbox().WriteFile(live.TerminalPath("U.dta"), upload);
    const std::string trace = live.sandbox().root() + "/dialogue.trace";
    e2e::Terminal relay;
    std::string relayAddress;
    std::string error = "no address";
    for (int attempt = 100; attempt < 108; ++attempt) {
      relayAddress = e2e::AddressForTest(attempt);
      if (relay.Start(relayAddress, 5010, "", live.sandbox().root() + "/relay.log",
                      {"--relay", live.address(), "--record", trace, "--once"}, &error) == 0) {
        error.clear();
        break;
      }
    }
    ASSERT_EQ(error, "");
    Outcome recorded = RunAgainst(live, c.type, relayAddress);
    EXPECT_EQ(relay.WaitForExit(10000), 0);
    EXPECT_EQ(recorded.run.exitCode, 0) << recorded.run.out;
    EXPECT_EQ(recorded.run.err, "");

    // Replayed, without the simulator.
    e2e::Scene replayed(200);
    ASSERT_TRUE(replayed.SetUpAudit());
    ASSERT_TRUE(replayed.StartTerminal({"--replay", trace, "--replay-wait", "30"}));
    WriteServerFiles(replayed, c.type);
    Outcome replay = RunAgainst(replayed, c.type, replayed.address());
    EXPECT_EQ(replay.run.out, recorded.run.out);
    EXPECT_EQ(replay.run.exitCode, recorded.run.exitCode);
    EXPECT_EQ(replay.run.err, recorded.run.err);
    EXPECT_TRUE(e2e::SameBytes(replay.uploaded, recorded.uploaded));
    EXPECT_EQ(replay.rows, recorded.rows);
    EXPECT_EQ(replayed.terminal().WaitForExit(10000), 0);
    Lines log = replayed.terminal().LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "replay: 1 of 1 connections matched, 1 played");
  }
}

}  // namespace
