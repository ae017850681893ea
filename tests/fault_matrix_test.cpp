// The fault matrix: the real tool against the terminal simulator misbehaving
// at every step of DNL, DNLA and UPL, each row checking the result line, the
// exit status, the audit row, the files on both sides (nothing partial, no
// temporary left) and the time the run took.
//
// The rows are grouped by fault, one test case per group, so that ctest runs
// the groups side by side; the rows of the silent group (each waits out the
// tool's 30-second receive) run concurrently, each scene on its own address.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"
#include "util/text.h"

namespace {

using e2e::AsServerText;
using e2e::RunResult;
using e2e::Sandbox;
using Lines = std::vector<std::string>;

const std::string kServerDir = ".\\Files\\Terminal1\\KELDRONAdmin\\";
const std::string kAwkward = std::string("first\r\n\0\0second\n250 END ABCD\r\nEND\r\n", 35);

enum class Fault { kReset, kClose, kSilent, kWrongCode, kGarbage, kOversized, kDrip, kTrickle };

// The faults' names, in the order of Fault.
constexpr const char* kFaultNames[] = {"Reset",   "Close",     "Silent", "WrongCode",
                                       "Garbage", "Oversized", "Drip",   "Trickle"};

const char* FaultName(Fault fault) { return kFaultNames[static_cast<int>(fault)]; }

// What a row leaves behind besides its result line.
enum class Effect {
  // Nothing arrived: no file on the terminal (DNLA: only the first file,
  // sent before the fault), the server's destination untouched.
  kNothing,
  // The whole transfer went through.
  kDone,
  // UPL: the upload was stored, the terminal kept its file (DELETEFILE failed).
  kStoredNotDeleted,
};

struct Row {
  Fault fault;
  std::string type;
  std::string step;
  std::vector<std::string> options;
  // The result line as a pattern (without its line end).
  std::string out;
  int exitCode;
  Effect effect;
  // DNL: the size of the file sent.
  size_t downloadSize = 300000;
  // The run waits out the 30-second time-out (silent rows do too).
  bool waitsOutTimeout = false;
  // The run waits out the upload stream's 60-second progress window.
  bool waitsOutProgressWindow = false;
};

// File contents: every byte value, line ends and the upload trailer's words.
std::string Awkward(size_t size) {
  std::string data;
  for (size_t i = 0; data.size() < size; ++i) {
    data += static_cast<char>(i & 0xFF);
    if (i % 1000 == 0) data += kAwkward;
  }
  data.resize(size);
  return data;
}

const std::string kUpload = Awkward(600);
// The upload stream the simulator sends: "200 BEGIN 600" CR LF, data, trailer.
const size_t kUploadHeader = std::string("200 BEGIN 600\r\n").size();

std::string Quote(const std::string& text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, kSpecial, R"(\$&)");
}

const std::string kReadTimeout = "Fehler Socket-Read! Error: 10035";
const int kReadTimeoutExit = 10035 & 0xFF;
// A reset meets the tool receiving, or sending when it arrives while the
// tool waits for its command to leave.
const std::string kReset =
    "(Fehler Socket-Read|Write Error: 10054Fehler Socket-Write)! Error: 10054";
const int kResetExit = 10054 & 0xFF;
// A reply of bytes no terminal sends, with a quote and SQL words.
const std::string kGarbageReply = "\x01\xfe garbage '); DROP TABLE O2008TRANSPROT; --";
const std::string kMismatch = "ERROR: Längenangabe oder CRC stimmt nicht überein!";

std::vector<Row> Matrix() {
  std::vector<Row> rows;
  // The reply steps, each with what a failed step leaves behind and the
  // result of the whole transfer.
  struct Step {
    std::string type;
    std::string title;
    int number;
    Effect failed;
    std::string success;
  };
  const std::string dnlDone = "250 Datei Leser\\.dta gespeichert";
  const std::string uplDone = Quote("Datei \"Upload\\U.dta\" erfolgreich gespeichert");
  const Step steps[] = {
      {"DNL", "greeting", 0, Effect::kNothing, dnlDone},
      {"DNL", "USER", 1, Effect::kNothing, dnlDone},
      {"DNL", "PASS", 2, Effect::kNothing, dnlDone},
      {"DNL", "BEGIN", 3, Effect::kNothing, dnlDone},
      {"DNL", "END", 4, Effect::kNothing, dnlDone},
      {"DNLA", "second BEGIN", 5, Effect::kNothing, "250 Datei B\\.dta gespeichert"},
      {"DNLA", "second END", 6, Effect::kNothing, "250 Datei B\\.dta gespeichert"},
      {"UPL", "UPLOADFILE", 3, Effect::kNothing, uplDone},
      {"UPL", "DELETEFILE", 4, Effect::kStoredNotDeleted, uplDone},
  };
  // The faults that strike each reply step alike: the option, its value
  // after the step's number, the result line and the exit status.
  struct StepFault {
    Fault fault;
    std::string option;
    std::string value;
    std::string out;
    int exitCode;
  };
  const StepFault stepFaults[] = {
      {Fault::kClose, "--close-at", "", kReadTimeout, kReadTimeoutExit},
      {Fault::kWrongCode, "--reply-at", ":451", "451 scripted", 451 & 0xFF},
      {Fault::kGarbage, "--raw-reply-at", ":" + kGarbageReply + "\\r\\n", Quote(kGarbageReply),
       999 & 0xFF},
      {Fault::kOversized, "--oversized-at", ":1048576", "X{323}", 999 & 0xFF},
  };
  for (const Step& s : steps) {
    std::string n = std::to_string(s.number);
    // A reset right after the accept may already meet the connect.
    std::string reset = s.number == 0 ? "Fehler Socket-Open! Error: 10054|" + kReset : kReset;
    rows.push_back(
        {Fault::kReset, s.type, s.title, {"--reset-at", n}, reset, kResetExit, s.failed});
    for (const StepFault& f : stepFaults) {
      rows.push_back(
          {f.fault, s.type, s.title, {f.option, n + f.value}, f.out, f.exitCode, s.failed});
    }
    rows.push_back(
        {Fault::kDrip, s.type, s.title, {"--drip-at", n + ":1"}, s.success, 0, Effect::kDone});
  }

  // The data phases: a download's bytes (the simulator stops after 100000),
  // the upload's data (after 300 of its 600 bytes) and its trailer (after
  // "250 ").
  const std::string dnlData = "3:";
  const std::string dnlaData = "5:";
  const std::string uplData = "3:";
  const std::string inData = ":100000";
  const std::string inUpload = ":" + std::to_string(kUploadHeader + 300);
  const std::string inTrailer = ":" + std::to_string(kUploadHeader + kUpload.size() + 4);
  // The tool may be sending or already reading the END reply when a download
  // is cut.
  const std::string cutDownload =
      "Fehler Socket-Read! Error: 100(35|54)|Write Error: 10054Fehler Socket-Write! Error: 10054";
  struct DataRow {
    Fault fault;
    std::string type;
    std::string step;
    std::string option;
    std::string out;
    int exitCode;
  };
  const DataRow dataRows[] = {
      {Fault::kReset, "DNL", "data", dnlData + "reset" + inData, cutDownload, -1},
      {Fault::kClose, "DNL", "data", dnlData + "close" + inData, cutDownload, -1},
      // Unasked bytes during the data: they stand where the END reply should,
      // whole, as they came without a line end.
      {Fault::kGarbage, "DNL", "data", dnlData + "garbage" + inData,
       Quote("\xff\xfe\x01 garbage '); DROP TABLE X; --"), 999 & 0xFF},
      {Fault::kReset, "DNLA", "second data", dnlaData + "reset" + inData, cutDownload, -1},
      {Fault::kClose, "DNLA", "second data", dnlaData + "close" + inData, cutDownload, -1},
      {Fault::kReset, "UPL", "upload data", uplData + "reset" + inUpload, kReset, kResetExit},
      {Fault::kClose, "UPL", "upload data", uplData + "close" + inUpload, kReadTimeout,
       kReadTimeoutExit},
      {Fault::kGarbage, "UPL", "upload data", uplData + "garbage" + inUpload, kMismatch, 99},
      {Fault::kReset, "UPL", "trailer", uplData + "reset" + inTrailer, kReset, kResetExit},
      {Fault::kClose, "UPL", "trailer", uplData + "close" + inTrailer, kReadTimeout,
       kReadTimeoutExit},
      {Fault::kGarbage, "UPL", "trailer", uplData + "garbage" + inTrailer, kMismatch, 99},
  };
  for (const DataRow& d : dataRows) {
    Row row{d.fault, d.type,     d.step,          {"--data-fault-at", d.option},
            d.out,   d.exitCode, Effect::kNothing};
    rows.push_back(row);
  }

  // Silence, once per way of waiting: for the greeting, for the reply to a
  // command, inside the upload data, before the trailer, and for the
  // terminal to take more of a download (it stopped reading; the send's wait
  // for room runs out).
  const std::string stalledSend = "Write Error: 10053Fehler Socket-Write! Error: 10053";
  struct Silence {
    std::string type;
    std::string step;
    std::vector<std::string> options;
  };
  const Silence silences[] = {
      {"DNL", "greeting", {"--silent-at", "0"}},
      {"DNL", "PASS", {"--silent-at", "2"}},
      {"UPL", "upload data", {"--data-fault-at", uplData + "silent" + inUpload}},
      {"UPL",
       "trailer",
       {"--data-fault-at", uplData + "silent:" + std::to_string(kUploadHeader + kUpload.size())}},
  };
  for (const Silence& q : silences) {
    rows.push_back({Fault::kSilent, q.type, q.step, q.options, kReadTimeout, kReadTimeoutExit,
                    Effect::kNothing});
  }
  // Replies that trickle in. Slower than the quiet gap: the reply is judged
  // on its code, and the line end that comes late is no reply of its own.
  // At the end reply, the run ends on the code. For longer than the time-out
  // (bytes every 200 ms, 1.4 kB in all): the reply ends the run at the
  // 30-second bound as a read time-out. An upload stream that brings fewer
  // than 100 bytes a minute ends as one once it is a minute old, however
  // long the length it announced: a byte a second, or a byte every 20 s of
  // 10^15 announced.
  rows.push_back({Fault::kTrickle,
                  "DNL",
                  "USER",
                  {"--raw-reply-at", "1:331\\r\\n", "--drip-at", "1:600"},
                  dnlDone,
                  0,
                  Effect::kDone});
  rows.push_back({Fault::kTrickle, "DNL", "END", {"--drip-at", "4:600"}, "250", 0, Effect::kDone});
  Row longReply{
      Fault::kTrickle,
      "DNL",
      "PASS",
      {"--raw-reply-at", "2:230 " + std::string(1400, '.') + "\\r\\n", "--drip-at", "2:200"},
      kReadTimeout,
      kReadTimeoutExit,
      Effect::kNothing};
  longReply.waitsOutTimeout = true;
  rows.push_back(longReply);
  // A byte a second, and a byte every 20 s under a length the disk could
  // take (a length it could not is refused at once, before any wait).
  const std::vector<std::string> trickles[] = {
      {"--drip-at", "3:1000"},
      {"--upload-announce", "1000000", "--upload-rate", "1/20"},
  };
  for (const std::vector<std::string>& options : trickles) {
    Row trickle{Fault::kTrickle,  "UPL",           "upload data", options, kReadTimeout,
                kReadTimeoutExit, Effect::kNothing};
    trickle.waitsOutProgressWindow = true;
    rows.push_back(trickle);
  }

  Row stalled{Fault::kSilent,  "DNL",
              "data",          {"--data-fault-at", dnlData + "silent" + inData},
              stalledSend,     10053 & 0xFF,
              Effect::kNothing};
  // More than the loopback connection's buffers hold.
  stalled.downloadSize = 64u << 20;
  rows.push_back(stalled);
  return rows;
}

// The exit status a result line "... Error: N" stands for.
int ExitOfErrorLine(const std::string& line) {
  size_t at = line.rfind("Error: ");
  if (at == std::string::npos) return -1;
  int code = static_cast<int>(util::LeadingInteger(std::string_view(line).substr(at + 7)) & 0xFF);
  return code == 0 ? 1 : code;
}

// Runs one row in a scene of its own and checks everything it promises.
void RunRow(const Row& row, int attempt) {
  SCOPED_TRACE(row.type + " " + row.step + " " + FaultName(row.fault) + " " +
               ::testing::PrintToString(row.options));
  e2e::Scene scene(attempt);
  ASSERT_TRUE(scene.Ready(row.options));
  Sandbox& box = scene.sandbox();

  std::vector<std::string> args;
  std::string user, file;
  // The files the terminal may hold afterwards, each only whole.
  std::vector<std::pair<std::string, std::string>> sent;
  const std::string downloaded = Awkward(row.downloadSize);
  if (row.type == "DNL") {
    box.WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), downloaded);
    args = {"DNL", scene.address(), kServerDir + "Leser.dta", "Leser.dta"};
    user = "KELDRONAdmin";
    file = Quote(kServerDir + "Leser.dta");
    sent = {{"Leser.dta", downloaded}};
  } else if (row.type == "DNLA") {
    box.WriteFile(scene.WorkPath(kServerDir + "DNLLIST.TXT"), "A.dta\nB.dta\n");
    box.WriteFile(scene.WorkPath(kServerDir + "A.dta"), kAwkward);
    box.WriteFile(scene.WorkPath(kServerDir + "B.dta"), downloaded);
    args = {"DNLA", scene.address(), kServerDir, "xxx"};
    user = "KELDRONAdmin";
    // The row names the whole list after success, else the file last begun.
    file = Quote(kServerDir) + "(Alle Dta-Dateien|A\\.dta|B\\.dta)";
    sent = {{"A.dta", kAwkward}, {"B.dta", downloaded}};
  } else {
    box.WriteFile(scene.TerminalPath("U.dta"), kUpload);
    box.WriteFile(scene.WorkPath("Upload/U.dta"), "previous");
    args = {"UPL", scene.address(), "U.dta", "Upload\\U.dta", "1"};
    user = "Upload";
    file = "U\\.dta";
  }

  auto started = std::chrono::steady_clock::now();
  RunResult run = scene.RunTool(args, 90000);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_FALSE(run.timedOut);
  ASSERT_TRUE(std::regex_match(run.out, std::regex("(?:" + row.out + ")\n"))) << run.out;
  // A connection's failure is said once on standard error, with the terminal
  // and the words for its number; a reply or a payload's failure is said by
  // the result line alone.
  std::smatch number;
  if (std::regex_search(run.out, number, std::regex("Error: ([0-9]+)\n$"))) {
    EXPECT_TRUE(
        std::regex_match(run.err, std::regex("zubrinox: Terminal " + Quote(scene.address()) +
                                             "[^\n]*: Fehler " + number[1].str() + ": [^\n]+\n")))
        << run.err;
  } else {
    EXPECT_EQ(run.err, "");
  }
  int exitCode = row.exitCode >= 0 ? row.exitCode : ExitOfErrorLine(run.out);
  EXPECT_EQ(run.exitCode, exitCode);
  // Every wait is bounded by the 30-second time-out; only silence waits it out,
  // a trickle the progress window.
  if (row.fault == Fault::kSilent || row.waitsOutTimeout) {
    EXPECT_GE(seconds, 29.0);
    EXPECT_LT(seconds, 50.0);
  } else if (row.waitsOutProgressWindow) {
    EXPECT_GE(seconds, 59.0);
    EXPECT_LT(seconds, 75.0);
  } else {
    EXPECT_LT(seconds, 20.0);
  }

  // The audit row holds the result text, without the write failure's own
  // message printed before it.
  std::string line = std::regex_replace(run.out.substr(0, run.out.size() - 1),
                                        std::regex("^Write Error: [0-9]+"), "");
  Lines rows = scene.AuditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(rows[0], std::regex(Quote(user + "|" + row.type + "|") + file +
                                           Quote("|" + scene.address() + "|") + Quote(line))))
      << rows[0];

  // A stopped simulator has removed any download it did not complete.
  scene.terminal().Stop();
  Lines onTerminal = Sandbox::List(box.terminalDir());
  if (row.type == "UPL") {
    bool stored = row.effect != Effect::kNothing;
    EXPECT_EQ(Sandbox::ReadFile(scene.WorkPath("Upload/U.dta")),
              stored ? AsServerText(kUpload) : "previous");
    EXPECT_EQ(Sandbox::List(scene.WorkPath("Upload")), Lines{"U.dta"});
    EXPECT_EQ(onTerminal, row.effect == Effect::kDone ? Lines{} : Lines{"U.dta"});
    return;
  }
  // Downloads: whatever the terminal holds is whole; a completed transfer
  // left every file there, a refused step none of the files it concerned.
  for (const std::string& name : onTerminal) {
    auto it =
        std::find_if(sent.begin(), sent.end(), [&](const auto& s) { return s.first == name; });
    ASSERT_NE(it, sent.end()) << "unexpected file on the terminal: " << name;
    EXPECT_TRUE(Sandbox::ReadFile(scene.TerminalPath(name)) == it->second)
        << name << " is not whole";
  }
  if (row.effect == Effect::kDone) {
    EXPECT_EQ(onTerminal.size(), sent.size());
  } else if (row.fault != Fault::kGarbage) {
    // The first file of a DNLA went through before the fault.
    EXPECT_EQ(onTerminal, row.type == "DNLA" ? Lines{"A.dta"} : Lines{});
  }
}

class FaultMatrixTest : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultMatrixTest, EveryStepKeepsItsPromises) {
  std::vector<Row> rows;
  for (Row& row : Matrix()) {
    if (row.fault == GetParam()) rows.push_back(std::move(row));
  }
  ASSERT_FALSE(rows.empty());
  // Silent and trickling rows mostly wait: all at once. The others share two
  // workers.
  size_t workers = GetParam() == Fault::kSilent || GetParam() == Fault::kTrickle ? rows.size() : 2;
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (size_t i = next++; i < rows.size(); i = next++) {
        RunRow(rows[i], static_cast<int>(w) * 8);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest,
                         ::testing::Values(Fault::kReset, Fault::kClose, Fault::kSilent,
                                           Fault::kWrongCode, Fault::kGarbage, Fault::kOversized,
                                           Fault::kDrip, Fault::kTrickle),
                         [](const ::testing::TestParamInfo<Fault>& param) {
                           return std::string(FaultName(param.param));
                         });

}  // namespace
