// End-to-end: the real tool against the real terminal simulator on loopback,
// with a real audit database behind ODBC. Each test checks the exact result
// line, the exit status, the commands the terminal received, the files on
// both sides and the audit row.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "sim/checks.h"
#include "tests/e2e_harness.h"

namespace {

using e2e::AsServerText;
using e2e::RunResult;
using e2e::SameBytes;
using e2e::Sandbox;
using Lines = std::vector<std::string>;

// File data with what a careless framing would trip over: line ends, zero
// bytes, and the upload trailer's own words.
const std::string kAwkward = std::string("first\r\n\0\0second\n250 END ABCD\r\nEND\r\n", 35);

// The server-side folder of the examples, relative to the working folder.
const std::string kServerDir = ".\\Files\\Terminal1\\KELDRONAdmin\\";

// The CRC and the fingerprint the terminal expects, as the simulator's own
// code (not the tool's) computes them.
std::string CrcLower(std::string_view data) { return sim::Crc16Hex(sim::Crc16(data, 0), false); }

std::string Begin(std::string_view name, std::string_view data) {
  return "DOWNLOADFILE BEGIN TYP=1 \"" + std::string(name) + "\" " + std::to_string(data.size()) +
         " /C:" + sim::FingerprintOf(name, data);
}

// A larger file: every byte value, line ends and trailer words, 300 kB.
std::string LargeAwkward() {
  std::string data;
  for (int i = 0; data.size() < 300000; ++i) {
    data += static_cast<char>(i & 0xFF);
    if (i % 1000 == 0) data += kAwkward;
  }
  return data;
}

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scene_.SetUpAudit()); }

  // Runs the tool against the scene's terminal; standard error must hold
  // exactly `err`.
  RunResult Run(std::vector<std::string> args, const std::string& err = "") {
    args.insert(args.begin() + 1, scene_.address());
    RunResult result = scene_.RunTool(args);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.err, err);
    return result;
  }

  // Puts a server file into the example folder.
  void ServerFile(const std::string& name, std::string_view data) {
    scene_.sandbox().WriteFile(scene_.WorkPath(kServerDir + name), data);
  }

  // The commands the terminal received, after the checked login.
  Lines CommandsAfterLogin() {
    Lines commands = scene_.terminal().Commands();
    EXPECT_GE(commands.size(), 2u);
    if (commands.size() < 2) return commands;
    static const std::regex kUser("USER BRAXOLT[0-9]{14}");
    EXPECT_TRUE(std::regex_match(commands[0], kUser)) << commands[0];
    EXPECT_EQ(commands[1], "PASS " + commands[0].substr(5));
    return Lines(commands.begin() + 2, commands.end());
  }

  e2e::Scene scene_;
};

// The terminal computes each fingerprint with its own code and refuses a
// file whose fingerprint differs (--strict); the name's capitals count
// lower-cased.
TEST_F(E2eTest, DownloadStoresTheFileOnTheTerminal) {
  ASSERT_TRUE(scene_.StartTerminal({"--strict"}));
  const std::string large = LargeAwkward();
  for (const std::string& data : {kAwkward, large}) {
    ServerFile("Leser.dta", data);
    RunResult run = Run({"DNL", kServerDir + "Leser.dta", "Leser.dta"});
    EXPECT_EQ(run.out, "250 Datei Leser.dta gespeichert\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene_.TerminalPath("Leser.dta")), data));
  }
  // Two runs, each with its own login.
  Lines commands = CommandsAfterLogin();
  ASSERT_EQ(commands.size(), 6u);
  EXPECT_EQ(commands[0], Begin("Leser.dta", kAwkward));
  EXPECT_EQ(commands[1], "DOWNLOADFILE END " + CrcLower(kAwkward));
  EXPECT_EQ(commands[4], Begin("Leser.dta", large));
  EXPECT_EQ(commands[5], "DOWNLOADFILE END " + CrcLower(large));
  std::string row = scene_.AuditRow("KELDRONAdmin", "DNL", kServerDir + "Leser.dta",
                                    "250 Datei Leser.dta gespeichert");
  EXPECT_EQ(scene_.AuditRows(), (Lines{row, row}));
}

// The tool fingerprints a download to another name under its source's name;
// a strict terminal told that name checks it, one not told refuses it.
TEST_F(E2eTest, StrictTerminalChecksARenamedDownloadUnderItsSourceName) {
  struct Case {
    std::vector<std::string> options;
    std::string out;
    int exitCode;
  };
  const Case cases[] = {
      {{"--strict", "--source-name", "Leser.dta=Quelle.DTA"},
       "250 Datei Leser.dta gespeichert\n",
       0},
      {{"--strict"}, "550 fingerprint mismatch\n", 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready(c.options));
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "Quelle.DTA"), kAwkward);
    RunResult run = scene.RunTool({"DNL", scene.address(), kServerDir + "Quelle.DTA", "Leser.dta"});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(Sandbox::List(scene.sandbox().terminalDir()),
              c.exitCode == 0 ? Lines{"Leser.dta"} : Lines{});
  }
}

TEST_F(E2eTest, DownloadOfAnEmptyOrMissingFileEndsSilently) {
  ASSERT_TRUE(scene_.StartTerminal());
  ServerFile("Leer.dta", "");
  const std::pair<std::string, std::string> cases[] = {{"Leer.dta", "leer"},
                                                       {"Fehlt.dta", "No such file or directory"}};
  for (const auto& [name, why] : cases) {
    RunResult run = Run({"DNL", kServerDir + name, name},
                        "zubrinox: Quelldatei " + kServerDir + name + ": " + why + "\n");
    EXPECT_EQ(run.out, "") << name;
    EXPECT_EQ(run.exitCode, 255) << name;
  }
  EXPECT_EQ(scene_.terminal().LogLines(), Lines{});
  EXPECT_EQ(scene_.AuditRows(), Lines{});
}

TEST_F(E2eTest, DownloadAllSendsTheListedFilesAndTheMasterData) {
  struct Case {
    const char* title;
    std::string list;
    std::string master;  // content of IDSTAMM.DTA; "-" for none
    Lines sent;
  };
  const Case cases[] = {
      {"list order, master data last",
       "B.dta\nA.dta\n",
       "stamm",
       {"B.dta", "A.dta", "IDSTAMM.DTA"}},
      {"master data listed: once, in list order",
       "B.dta\r\nIDSTAMM.DTA\r\nA.dta",
       "stamm",
       {"B.dta", "IDSTAMM.DTA", "A.dta"}},
      {"empty master data is not sent", "A.dta\n", "", {"A.dta"}},
      {"no master data", "A.dta\nB.dta", "-", {"A.dta", "B.dta"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::Scene scene;
    // Every file's fingerprint is checked by the terminal.
    ASSERT_TRUE(scene.Ready({"--strict"}));
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "DNLLIST.TXT"), c.list);
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "A.dta"), kAwkward);
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "B.dta"), "bravo\r\n");
    if (c.master != "-") {
      scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "IDSTAMM.DTA"), c.master);
    }
    RunResult run = scene.RunTool({"DNLA", scene.address(), kServerDir, "xxx"});
    std::string last = "250 Datei " + c.sent.back() + " gespeichert";
    EXPECT_EQ(run.out, last + "\n");
    EXPECT_EQ(run.exitCode, 0);

    Lines commands = scene.terminal().Commands();
    Lines begun;
    for (const std::string& command : commands) {
      std::smatch name;
      static const std::regex kBegin("DOWNLOADFILE BEGIN TYP=1 \"([^\"]*)\" .*");
      if (std::regex_match(command, name, kBegin)) begun.push_back(name[1]);
    }
    EXPECT_EQ(begun, c.sent);
    EXPECT_EQ(commands.size(), 2 + 2 * c.sent.size());
    Lines stored = c.sent;
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(Sandbox::List(scene.sandbox().terminalDir()), stored);
    EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene.TerminalPath("A.dta")), kAwkward));
    EXPECT_EQ(scene.AuditRows(),
              Lines{scene.AuditRow("KELDRONAdmin", "DNLA", kServerDir + "Alle Dta-Dateien", last)});
  }
}

TEST_F(E2eTest, DownloadAllWithoutAListEndsWith98) {
  ASSERT_TRUE(scene_.StartTerminal());
  ServerFile("A.dta", "alpha");
  RunResult run = Run({"DNLA", kServerDir, "xxx"},
                      "zubrinox: Liste " + kServerDir + "DNLLIST.TXT: No such file or directory\n");
  const std::string message = "DNLLIST.TXT Datei auf Server nicht gefunden";
  EXPECT_EQ(run.out, message + "\n");
  EXPECT_EQ(run.exitCode, 98);
  EXPECT_EQ(scene_.terminal().Commands(), Lines{});
  EXPECT_EQ(scene_.AuditRows(),
            (Lines{scene_.AuditRow("KELDRONAdmin", "DNLA", kServerDir, message)}));
}

// A list past its bounds is refused at once, before any file is sized (the
// first names a missing one) or sent, and the terminal is free again: the
// next run to it goes through.
TEST_F(E2eTest, DownloadAllRefusesAListPastItsBounds) {
  const std::string listPath = kServerDir + "DNLLIST.TXT";
  std::string tooMany = "Fehlt.dta\n";
  for (int i = 0; i < 100000; ++i) tooMany += "A.dta\n";
  struct Case {
    const char* title;
    std::string list;
    std::string out;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {"more lines than allowed", tooMany,
       e2e::ToolText("DNLLIST.TXT zu lang: mehr als 100000 Einträge"), 99,
       "mehr als 100000 Eintraege, sie wird nicht gesendet"},
      {"a line longer than allowed", "Fehlt.dta\n" + std::string(4097, 'n') + "\n",
       e2e::ToolText("DNLLIST.TXT: Zeile länger als 4096 Bytes"), 99,
       "Zeile 2 laenger als 4096 Bytes, sie wird nicht gesendet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready());
    const std::string list = scene.WorkPath(listPath);
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "A.dta"), "alpha");
    scene.sandbox().WriteFile(list, c.list);
    RunResult run = scene.RunTool({"DNLA", scene.address(), kServerDir, "xxx"}, 10000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, c.out + "\n");
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, "zubrinox: Liste " + listPath + ": " + c.err + "\n");
    EXPECT_EQ(scene.terminal().Commands(), Lines{});
    EXPECT_EQ(Sandbox::List(scene.sandbox().terminalDir()), Lines{});

    RunResult next = scene.RunTool({"DNL", scene.address(), kServerDir + "A.dta", "A.dta"}, 10000);
    EXPECT_EQ(next.out, "250 Datei A.dta gespeichert\n");
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(scene.AuditRows(), (Lines{scene.AuditRow("KELDRONAdmin", "DNLA", kServerDir, c.out),
                                        scene.AuditRow("KELDRONAdmin", "DNL", kServerDir + "A.dta",
                                                       "250 Datei A.dta gespeichert")}));
  }
}

TEST_F(E2eTest, DownloadAllWithAMissingListedFileEndsSilently) {
  ASSERT_TRUE(scene_.StartTerminal());
  ServerFile("DNLLIST.TXT", "A.dta\nFehlt.dta\n");
  ServerFile("A.dta", "alpha");
  RunResult run = Run({"DNLA", kServerDir, "xxx"}, "zubrinox: Quelldatei " + kServerDir +
                                                       "Fehlt.dta: No such file or directory\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(scene_.terminal().Commands(), Lines{});
  EXPECT_EQ(Sandbox::List(scene_.sandbox().terminalDir()), Lines{});
  EXPECT_EQ(scene_.AuditRows(), Lines{});
}

TEST_F(E2eTest, UploadStoresTheFileAndDeletesItOnRequest) {
  ASSERT_TRUE(scene_.StartTerminal());
  const std::string destination = "Upload\\Bewegungsdaten.dta";
  const std::string result = "Datei \"" + destination + "\" erfolgreich gespeichert";
  for (const char* flag : {"", "0", "1"}) {
    SCOPED_TRACE(flag);
    scene_.sandbox().WriteFile(scene_.TerminalPath("Bewegungsdaten.dta"), kAwkward);
    std::vector<std::string> args{"UPL", "Bewegungsdaten.dta", destination};
    if (*flag != '\0') args.push_back(flag);
    RunResult run = Run(args);
    EXPECT_EQ(run.out, result + "\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene_.WorkPath(destination)), AsServerText(kAwkward)));
    EXPECT_EQ(Sandbox::List(scene_.WorkPath("Upload")), Lines{"Bewegungsdaten.dta"});
    EXPECT_EQ(Sandbox::Exists(scene_.TerminalPath("Bewegungsdaten.dta")), *flag != '1');
  }
  // Each command carries its own length and CRC; the simulator checked them.
  static const std::regex kUpload(
      "UPLOADFILE [0-9a-f]{4} [0-9]+ TYP=1 \"Bewegungsdaten.dta\" /d:[0-9]+");
  static const std::regex kDelete(
      "DELETEFILE [0-9a-f]{4} [0-9]+ TYP=1 \"Bewegungsdaten.dta\" /d:[0-9]+");
  Lines commands = scene_.terminal().Commands();
  ASSERT_EQ(commands.size(), 10u);
  for (size_t i : {2u, 5u, 8u}) EXPECT_TRUE(std::regex_match(commands[i], kUpload)) << commands[i];
  EXPECT_TRUE(std::regex_match(commands[9], kDelete)) << commands[9];
  for (const std::string& line : scene_.terminal().LogLines()) {
    EXPECT_EQ(line.find("check length"), std::string::npos) << line;
    EXPECT_EQ(line.find("check crc"), std::string::npos) << line;
  }
  std::string row = scene_.AuditRow("Upload", "UPL", "Bewegungsdaten.dta", result);
  EXPECT_EQ(scene_.AuditRows(), (Lines{row, row, row}));
}

TEST_F(E2eTest, UploadArrivingInSegmentsWithPauses) {
  ASSERT_TRUE(scene_.StartTerminal({"--upload-segment", "1000", "--upload-pause-ms", "5"}));
  std::string data = LargeAwkward().substr(0, 50000);
  scene_.sandbox().WriteFile(scene_.TerminalPath("Seg.dta"), data);
  RunResult run = Run({"UPL", "Seg.dta", "Upload\\Seg.dta"});
  EXPECT_EQ(run.out, "Datei \"Upload\\Seg.dta\" erfolgreich gespeichert\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene_.WorkPath("Upload\\Seg.dta")), AsServerText(data)));
}

// Terminals in the field frame their replies a little differently from the
// simulator's own habit; each variant still gives a whole transfer.
TEST_F(E2eTest, TerminalsThatFrameTheirRepliesDifferently) {
  const std::string download = "Leser 1\r\nLeser 2\r\n";
  const std::string upload = "4711;KOMMEN\n4712;GEHEN\n";
  // The upload stream: header, data, 12 bytes of trailer, then a CR LF.
  const size_t streamEnd = std::string("200 BEGIN 24\r\n").size() + upload.size() + 12;
  struct Case {
    const char* title;
    std::vector<std::string> options;
    std::string type;
  };
  const Case cases[] = {
      {"greeting without a line end", {"--no-line-end-at", "0"}, "DNL"},
      {"no reply with a line end",
       {"--no-line-end-at", "0", "--no-line-end-at", "1", "--no-line-end-at", "2",
        "--no-line-end-at", "3", "--no-line-end-at", "4"},
       "DNL"},
      {"greeting in pieces", {"--pieces-at", "0:100:1,2,10"}, "DNL"},
      {"end reply split after its code", {"--pieces-at", "4:250:3,12"}, "DNL"},
      {"CR LF after the upload trailer", {"--trailer-suffix", "\\r\\n"}, "UPL"},
      {"other bytes after the upload trailer", {"--trailer-suffix", "\\r\\nxyz"}, "UPL"},
      {"CR LF after the upload trailer, late",
       {"--trailer-suffix", "\\r\\n", "--pieces-at", "3:150:" + std::to_string(streamEnd)},
       "UPL"},
      {"blank after the upload length", {"--upload-length-blanks", "0:1"}, "UPL"},
      {"blanks around the upload length", {"--upload-length-blanks", "3:2"}, "UPL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready(c.options));
    std::string result;
    RunResult run;
    if (c.type == "DNL") {
      scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), download);
      run = scene.RunTool({"DNL", scene.address(), kServerDir + "Leser.dta", "Leser.dta"});
      result = "250 Datei Leser.dta gespeichert";
      EXPECT_EQ(Sandbox::ReadFile(scene.TerminalPath("Leser.dta")), download);
    } else {
      scene.sandbox().WriteFile(scene.TerminalPath("U.dta"), upload);
      run = scene.RunTool({"UPL", scene.address(), "U.dta", "Upload\\U.dta", "1"});
      result = "Datei \"Upload\\U.dta\" erfolgreich gespeichert";
      EXPECT_EQ(Sandbox::ReadFile(scene.WorkPath("Upload/U.dta")), AsServerText(upload));
      // The DELETEFILE reply was read as such: the terminal's copy is gone.
      EXPECT_FALSE(Sandbox::Exists(scene.TerminalPath("U.dta")));
    }
    EXPECT_EQ(run.out, result + "\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(scene.AuditRows().size(), 1u);
  }
}

TEST_F(E2eTest, DamagedUploadLeavesTheDestinationUntouched) {
  // Data whose CRC text holds a letter, so that a lower-case trailer differs.
  std::string data = kAwkward;
  while (sim::Crc16Hex(sim::Crc16(data, 0), true) == CrcLower(data)) {
    data += 'x';
  }
  for (const char* fault :
       {"--corrupt-upload-crc", "--corrupt-upload-length", "--lowercase-upload-crc"}) {
    SCOPED_TRACE(fault);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready({fault}));
    scene.sandbox().WriteFile(scene.TerminalPath("B.dta"), data);
    scene.sandbox().WriteFile(scene.WorkPath("Upload/B.dta"), "previous");
    RunResult run = scene.RunTool({"UPL", scene.address(), "B.dta", "Upload\\B.dta", "1"});
    const std::string message = e2e::ToolText("ERROR: Längenangabe oder CRC stimmt nicht überein!");
    EXPECT_EQ(run.out, message + "\n");
    EXPECT_EQ(run.exitCode, 99);
    EXPECT_EQ(Sandbox::ReadFile(scene.WorkPath("Upload/B.dta")), "previous");
    EXPECT_EQ(Sandbox::List(scene.WorkPath("Upload")), Lines{"B.dta"});
    // No DELETEFILE follows a failed upload: the terminal keeps its file.
    EXPECT_TRUE(Sandbox::Exists(scene.TerminalPath("B.dta")));
    EXPECT_EQ(scene.terminal().Commands().size(), 3u);
    EXPECT_EQ(scene.AuditRows(), Lines{scene.AuditRow("Upload", "UPL", "B.dta", message)});
  }
}

TEST_F(E2eTest, RefusedConnection) {
  // Nothing listens on this test's own address.
  ServerFile("Leser.dta", "data");
  RunResult run = Run({"DNL", kServerDir + "Leser.dta", "Leser.dta"},
                      "zubrinox: Terminal " + scene_.address() +
                          " Port 5010: Verbinden fehlgeschlagen (Wartezeit 30 s): Fehler 10061: "
                          "Verbindung abgelehnt (niemand wartet auf dem Port)\n");
  EXPECT_EQ(run.out, "Fehler Socket-Open! Error: 10061\n");
  EXPECT_EQ(run.exitCode, 10061 & 0xFF);
  EXPECT_EQ(scene_.AuditRows(),
            (Lines{scene_.AuditRow("KELDRONAdmin", "DNL", kServerDir + "Leser.dta",
                                   "Fehler Socket-Open! Error: 10061")}));
}

TEST_F(E2eTest, UnknownTerminalName) {
  // An empty label: the resolver refuses the name without asking a name
  // server (a label over 63 characters would exceed the terminal name's
  // 49 characters).
  ServerFile("Leser.dta", "data");
  RunResult run = scene_.RunTool({"DNL", "zx..unknown", kServerDir + "Leser.dta", "Leser.dta"});
  EXPECT_EQ(run.out, "Terminalname nicht gefunden!Terminalname unbekannt! Error: 11001\n");
  EXPECT_EQ(run.exitCode, 11001 & 0xFF);
}

TEST_F(E2eTest, ScriptedReplyEndsTheRunWithItsCode) {
  struct Case {
    const char* type;
    int step;
    std::string code;
    int exitCode;
  };
  // DNL: 0 greeting, 1 USER, 2 PASS, 3 BEGIN, 4 END.
  // UPL with delete: 0 greeting, 1 USER, 2 PASS, 3 UPLOADFILE, 4 DELETEFILE.
  const Case cases[] = {
      {"DNL", 0, "500", 500 & 0xFF}, {"DNL", 1, "451", 451 & 0xFF}, {"DNL", 2, "451", 451 & 0xFF},
      {"DNL", 3, "451", 451 & 0xFF}, {"DNL", 4, "451", 451 & 0xFF}, {"DNL", 2, "abc", 231},
      {"DNL", 2, "000", 231},        {"UPL", 3, "451", 451 & 0xFF}, {"UPL", 4, "451", 451 & 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " step " + std::to_string(c.step) + " " + c.code);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready({"--reply-at", std::to_string(c.step) + ":" + c.code}));
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), kAwkward);
    scene.sandbox().WriteFile(scene.TerminalPath("U.dta"), kAwkward);
    RunResult run =
        std::string(c.type) == "DNL"
            ? scene.RunTool({"DNL", scene.address(), kServerDir + "Leser.dta", "Leser.dta"})
            : scene.RunTool({"UPL", scene.address(), "U.dta", "Upload\\U.dta", "1"});
    EXPECT_EQ(run.out, c.code + " scripted\n");
    EXPECT_EQ(run.exitCode, c.exitCode);
    // The reply to the k-th command ends the run: nothing is sent after it.
    EXPECT_EQ(scene.terminal().Commands().size(), static_cast<size_t>(c.step));
    EXPECT_FALSE(Sandbox::Exists(scene.TerminalPath("Leser.dta")));
    // The upload itself was accepted before a refused DELETEFILE.
    EXPECT_EQ(Sandbox::Exists(scene.WorkPath("Upload/U.dta")),
              std::string(c.type) == "UPL" && c.step == 4);
    EXPECT_TRUE(Sandbox::Exists(scene.TerminalPath("U.dta")));
    EXPECT_EQ(scene.AuditRows().size(), 1u);
  }
}

TEST_F(E2eTest, BrokenConnectionsAreReported) {
  struct Case {
    std::vector<std::string> options;
    // The result line as a pattern (a reset may meet the tool sending or
    // receiving, whichever it is doing when the reset arrives).
    std::string out;
    int exitCode;
    // A silent terminal is given up on after the 30-second bound.
    bool waitsOutBound = false;
  };
  const Case cases[] = {
      {{"--close-at", "2"}, "Fehler Socket-Read! Error: 10035\n", 10035 & 0xFF},
      {{"--reset-at", "2"},
       "(Fehler Socket-Read|Write Error: 10054Fehler Socket-Write)! Error: 10054\n",
       10054 & 0xFF},
      {{"--oversized-at", "1:1048576"}, "X{323}\n", 231},
      {{"--silent-at", "2"}, "Fehler Socket-Read! Error: 10035\n", 10035 & 0xFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready(c.options));
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), kAwkward);
    auto started = std::chrono::steady_clock::now();
    RunResult run = scene.RunTool({"DNL", scene.address(), kServerDir + "Leser.dta", "Leser.dta"});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(run.timedOut);
    // The bound is met, not cut short nor overrun; the margin allows for slow
    // builds (sanitizers) and a busy machine.
    if (c.waitsOutBound) {
      EXPECT_GE(took, std::chrono::seconds(30));
      EXPECT_LT(took, std::chrono::seconds(50));
    } else {
      EXPECT_LT(took, std::chrono::seconds(20));
    }
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.out))) << run.out;
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_FALSE(Sandbox::Exists(scene.TerminalPath("Leser.dta")));
    EXPECT_EQ(scene.AuditRows().size(), 1u);
  }
}

}  // namespace
