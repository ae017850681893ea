// Runs the real program for each row of its command-line table and checks the
// exit status and the exact console output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "util/testing/test_support.h"
#include "util/version.h"

namespace {

namespace fs = std::filesystem;

// Runs the built program from the folder named by ZUBRINOX_BUILD, inside a fresh scratch
// directory, with its own empty ODBC configuration, so the machine's real data sources never take
// part.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("ZUBRINOX_BUILD");
    ASSERT_NE(build, nullptr) << "ZUBRINOX_BUILD names the build folder";
    program_ = (fs::path(build) / "zubrinox").string();
    // Two levels deep, so that the settings path ../../Files stays inside.
    work_ = root_ / "run" / "work";
    fs::create_directories(work_);
    // Empty odbcinst.ini and odbc.ini files, to which ODBCSYSINI and ODBCINI point in Run, leave
    // the driver manager with no data source, so every audit open fails the same way.
    fs::create_directories(root_ / "odbc");
    std::ofstream(root_ / "odbc" / "odbcinst.ini");
    std::ofstream(root_ / "odbc" / "odbc.ini");
  }

  util::RunResult Run(const std::vector<std::string>& args) {
    // An empty ODBC configuration: the audit has no data source here.
    const std::string odbc = (root_ / "odbc").string();
    util::RunResult result;
    // The child runs in work_ with only the two ODBC variables added; a run that hits the time
    // limit fails the test through timedOut.
    util::RunProgram(program_, args, work_.string(),
                     {"ODBCSYSINI=" + odbc, "ODBCINI=" + odbc + "/odbc.ini"}, 60000, &result);
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  // The exact text printed for a refused command line, banner first, byte for byte, including
  // trailing spaces before some newlines.
  std::string Usage() {
    return "\n"
           "******************************************************\n"
           "** Projekt     : Quandrix                           **\n"
           "** Tool        : ZUBRINOX                           **\n"
           "** Beschreibung:  Transfer von Dateien zwischen     **\n"
           "**                Terminal und Terminal Manager     **\n"
           "**                                                  **\n"
           "******************************************************\n"
           "\n"
           "Befehlsformat: \n"
           "ZUBRINOX.EXE TransferTyp Terminalname QuellDatei ZielDatei [Flag]\n"
           "\n"
           "TransferTyp: DNL / DNLA / UPL  (Download- / Upload)\n"
           "              DNL : Download einzelner Datei\n"
           "              DNLA: Download aller Dateien, die in DNLLIST.TXT angegeben sind.\n"
           "              UPL : Upload\n"
           "Terminalname : Name des Terminals, z.B. Terminal1\n"
           "QuellDatei: Bei Upload: Datei im Terminal, z.B.: Bewegungsdaten.dta\n"
           "            Bei Download: Datei auf Server, z.B.: "
           ".\\Files\\Terminal1\\KELDRONAdmin\\Leser.dta\n"
           "            Bei Download All: vollstaendiger Pfad der Quelldatei z.B.: "
           ".\\Files\\Terminal1\\KELDRONAdmin\\\n"
           "ZielDatei    : Bei Upload: Datei auf Server, z.B.: C:\\...\\Bewegungsdaten.dta \n"
           "               Bei Download: Datei im Terminal, z.B. Leser.dta \n"
           "               Bei Download All: Dummy z.B. xxx \n"
           "Flag         : nur Upload: 1 = Loeschen der Terminal-Datei nach erfolgreicher "
           "Uebertragung\n"
           "\n"
           "Beispiel:\n"
           "ZUBRINOX.EXE DNL Terminal1 .\\Files\\Terminal1\\KELDRONAdmin\\Leser.dta  Leser.dta\n"
           "ZUBRINOX.EXE DNLA Terminal1 .\\Files\\Terminal1\\KELDRONAdmin\\ xxx\n"
           "\n";
  }

  std::string program_;
  util::ScratchDir scratch_;
  // Members initialise in declaration order, so scratch_ must stay above root_; otherwise root_
  // would read a ScratchDir not yet built.
  const fs::path root_ = scratch_.path();
  fs::path work_;
};

// Nothing listens on this loopback address, so a connection is refused.
constexpr const char* kNoTerminal = "127.0.99.1";

// The 14 timestamp digits differ from run to run.
std::string MaskTimestamps(const std::string& text) {
  // Replaces every run of 14 digits with "<ts>"; a run of 28 digits would become two tags.
  return std::regex_replace(text, std::regex("[0-9]{14}"), "<ts>");
}

// The first line comes from the audit sink's Open failing on the empty ODBC configuration; the
// second is the result line for the refused connection, 10061.
const std::string kRefused =
    "Datenbankverbindung fehlgeschlagen, Fehler: -1\nFehler Socket-Open! Error: 10061\n";
// With /D the start line, the script line and the open error come first, in the program's own
// "\n\r" endings; the open error has no newline before "Ende Transfer", and the audit and result
// lines follow after the end time.
const std::string kVerboseRefused =
    "Start Transfer - <ts>\n\rBefehlsfolge festlegen.\n\rOpen-Error: 10061Ende Transfer - <ts>" +
    kRefused;

// Every row must exit 99 and print exactly the banner and the usage text.
TEST_F(CommandLineTest, RefusedCommandLinesPrintTheUsage) {
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"DNL", "T1", "a.dta"},
      {"UPLOAD", "T1", "a.dta", "b.dta"},
      {"XYZ", "T1", "a.dta", "b.dta", "/D"},
      // --version counts only as the one and only argument.
      {"--version", "x"},
      {"--VERSION"},
      {"--version", "T1", "a.dta", "b.dta"},
  };
  for (const auto& args : rows) {
    util::RunResult outcome = Run(args);
    // The row's argument count labels a failure, since the rows differ in length.
    EXPECT_EQ(outcome.exitCode, 99) << args.size();
    EXPECT_EQ(outcome.out, Usage());
  }
}

TEST_F(CommandLineTest, VersionAloneShowsTheVersion) {
  // The version string must be three dot-separated numbers.
  EXPECT_TRUE(std::regex_match(util::Version(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << util::Version();
  util::RunResult outcome = Run({"--version"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, std::string("zubrinox ") + util::Version() + "\n");
}

// --help alone shows banner, usage, /D, the exit statuses and the manual on
// stdout and exits 0; anywhere else it is an ordinary argument.
TEST_F(CommandLineTest, HelpAloneShowsUsageStatusesAndManual) {
  // --help must write nothing to stderr and exit 0.
  util::RunResult help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(
      help.out,
      Usage() +
          "/D           : nach ZielDatei bzw. Flag (eines der Argumente 5 bis 7): ausfuehrliche\n"
          "               Ausgabe des Ablaufs auf der Konsole. Fehlermeldungen auf stderr\n"
          "               (\"zubrinox: ...\") erscheinen immer, mit oder ohne /D.\n"
          "\n"
          "Exit-Status:\n"
          "  0      Erfolg\n"
          "  1      Terminalname zu lang (50 Zeichen oder mehr) oder Flag weder 0 noch 1\n"
          "  99     zu wenige Argumente oder unbekannter TransferTyp; Datei- oder Speicherfehler,\n"
          "         Laenge oder CRC eines Uploads falsch\n"
          "  98     DNLA: DNLLIST.TXT fehlt im Quellverzeichnis\n"
          "  999    das Terminal lehnte mit einer Antwort ohne lesbaren Code ab\n"
          "  -1     zu sendende Datei fehlt, ist leer oder nicht lesbar (keine Ergebniszeile)\n"
          "  sonst  der Antwortcode des Terminals (z.B. 530 Anmeldung abgelehnt, 550 Datei\n"
          "         nicht vorhanden) oder die Fehlernummer der Verbindung: 10035 Terminal\n"
          "         stumm (keine Antwort binnen 30 s), 10053 Verbinden oder Senden nicht\n"
          "         binnen 30 s angenommen, 10054 Verbindung zurueckgesetzt, 10061\n"
          "         Verbindung abgelehnt, 10065 nicht erreichbar, 11001 Name unbekannt.\n"
          "  Unter Linux ist der Exit-Status die Zahl modulo 256 (ein Rest 0 gibt 1):\n"
          "  -1 = 255, 999 = 231, 10035 = 51, 10053 = 69, 10054 = 70, 10061 = 77,\n"
          "  11001 = 249, 530 = 18, 550 = 38.\n"
          "  Unter Windows ist er die volle Zahl.\n"
          "  Ein Lauf, der durch SIGTERM, SIGINT oder SIGHUP angehalten wird, endet durch\n"
          "  das Signal (Linux 128 + Signalnummer, z.B. 143; Windows 0xC000013A).\n"
          "\n"
          "Handbuch: man zubrinox (Linux); unter Windows QUICKSTART.txt im Programmordner.\n");

  // The comparison in main is exact and needs --help to be the only argument, so each of these
  // goes to the parser and is refused with status 99.
  const std::vector<std::vector<std::string>> ordinary = {
      {"--HELP"}, {"--help", "x"}, {"-h"}, {"/?"}};
  for (const auto& args : ordinary) {
    util::RunResult outcome = Run(args);
    EXPECT_EQ(outcome.exitCode, 99) << args[0];
    EXPECT_EQ(outcome.out, Usage()) << args[0];
  }
  // As a DNL source, "--help" is just a missing file: the run ends silently with status -1, which
  // exits 255 on POSIX. Only stderr names the file.
  util::RunResult asSource = Run({"DNL", kNoTerminal, "--help", "Leser.dta"});
  EXPECT_EQ(asSource.exitCode, 255);
  EXPECT_EQ(asSource.out, "");
  EXPECT_NE(asSource.err.find("Quelldatei --help: "), std::string::npos) << asSource.err;
}

TEST_F(CommandLineTest, ArgumentRows) {
  // An empty file and a 10-byte file in the working directory let the DNL rows reach the
  // connection or end silently.
  std::ofstream(work_ / "empty.dta");
  std::ofstream(work_ / "data.dta") << "0123456789";
  // Exactly at the limit, so it is refused.
  const std::string name50(50, 'T');
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  } rows[] = {
      // The type is its first four characters in any case.
      {{"upl", kNoTerminal, "a.dta", "b.dta"}, 77, kRefused},
      {{"DNLA1", kNoTerminal, ".\\dir\\", "xxx"}, 77, kRefused},
      {{"dnl", kNoTerminal, "data.dta", "Leser.dta"}, 77, kRefused},
      // Terminal names of 50 characters or more are refused.
      {{"UPL", name50, "a.dta", "b.dta"}, 1, ""},
      {{"UPL", name50, "a.dta", "b.dta", "/D"}, 1, "Terminalname zu lang !!!\n"},
      // The delete flag is 0 or 1; "/D" reads as 0.
      {{"UPL", "T1", "a.dta", "b", "2"}, 1, ""},
      {{"UPL", "T1", "a.dta", "b", "2", "/D"}, 1, "falsches L\xc3\xb6schFlag !!!\n"},
      {{"UPL", kNoTerminal, "a.dta", "C:\\x\\a.dta", "/D"}, 77, kVerboseRefused},
      {{"UPL", kNoTerminal, "a.dta", "b", "1", "/d"}, 77, kVerboseRefused},
      {{"UPL", kNoTerminal, "a.dta", "b", "1", "/DX"}, 77, kRefused},
      {{"DNL", kNoTerminal, "data.dta", "x", "x", "x", "/d"}, 77, kVerboseRefused},
      // A file to download that is empty or missing ends the run silently.
      {{"DNL", kNoTerminal, "empty.dta", "Leser.dta"}, 255, ""},
      {{"DNL", kNoTerminal, "missing.dta", "Leser.dta"}, 255, ""},
      // --version among a transfer's arguments is an ordinary argument.
      {{"DNL", kNoTerminal, "--version", "Leser.dta"}, 255, ""},
      {{"DNL", kNoTerminal, "data.dta", "--version", "--version"}, 77, kRefused},
      {{"UPL", kNoTerminal, "a.dta", "b", "--version"}, 77, kRefused},
  };
  for (const Row& row : rows) {
    util::RunResult outcome = Run(row.args);
    // Cuts the terminal name to 12 characters so that the 50-character rows stay readable in
    // failure messages.
    std::string label = row.args[0] + " " + row.args[1].substr(0, 12) + " " + row.args[2];
    EXPECT_EQ(outcome.exitCode, row.exitCode) << label;
    EXPECT_EQ(MaskTimestamps(outcome.out), row.out) << label;
  }
}

}  // namespace
