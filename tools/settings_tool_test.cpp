#include "tools/settings_tool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audit/audit_spool.h"
#include "settings/settings_reader.h"
#include "util/testing/test_support.h"
#include "util/version.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class SettingsToolTest : public ::testing::Test {
 protected:
  // Runs the tool on the test's file with `input` on its standard input.
  Outcome Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"zubrinox-settings", "--file", path_});
    return RunBare(args, input);
  }
  Outcome RunBare(const std::vector<std::string>& args, const std::string& input = "") {
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    util::CapturedConsole out;
    util::CapturedConsole err;
    int status = RunSettingsTool(args, in, out.file(), err.file());
    std::fclose(in);
    return {status, out.Text(), err.Text()};
  }
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Read(const std::string& key) {
    settings::SettingRecord record;
    EXPECT_EQ(settings::ReadSetting("", key, 0, path_, &record), 0);
    return record.value;
  }
  // Writes the four database settings through the tool.
  void SetDatabaseSettings() {
    ASSERT_EQ(Run({"set", "DB", "LOGIN", "KELDRONAdmin"}).status, 0);
    ASSERT_EQ(Run({"set", "DB", "PASS", "--stdin"}, "geheim!2026x\r\nnext line\n").status, 0);
    ASSERT_EQ(Run({"set", "DB", "DB_SYSTEM", "PostgreSQL"}).status, 0);
    ASSERT_EQ(Run({"set", "ODBC", "DATABASE", "QXAUDIT"}).status, 0);
  }

  util::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  const std::string path_ = (dir_ / "Quandrix.Ini").string();
};

TEST_F(SettingsToolTest, SetStoresWhatTheReaderReads) {
  Outcome first = Run({"set", "DB", "LOGIN", "KELDRONAdmin"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "Gespeichert: LOGIN in Sektion DB.\n");
  EXPECT_EQ(first.err, "");
  Outcome fromInput = Run({"set", "DB", "PASS", "--stdin"}, "geheim!2026x\r\nnext line\n");
  EXPECT_EQ(fromInput.status, 0);
  EXPECT_EQ(fromInput.out, "Gespeichert: PASS in Sektion DB.\n");
  EXPECT_EQ(Run({"set", "ODBC", "DATABASE", "QXAUDIT"}).status, 0);
  EXPECT_EQ(Run({"set", "DB", "LOGIN", "admin2"}).status, 0);

  EXPECT_EQ(Read("LOGIN"), "admin2");
  EXPECT_EQ(Read("PASS"), "geheim!2026x");
  EXPECT_EQ(Read("DATABASE"), "QXAUDIT");
  // The stored form of the password is the one operators' files hold.
  EXPECT_NE(FileText(path_).find("2;PASS;3B247961DB1A8E01531265A84F53170A\n"), std::string::npos);
}

TEST_F(SettingsToolTest, ListShowsRecordsWithoutValues) {
  SetDatabaseSettings();
  Outcome listed = Run({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out,
            "Zeile\tNummer\tSektion\tSchluessel\n"
            "1\t1\tDB\tLOGIN\n"
            "3\t2\tDB\tPASS\n"
            "5\t3\tDB\tDB_SYSTEM\n"
            "7\t4\tODBC\tDATABASE\n");
  EXPECT_EQ(listed.err, "");
}

TEST_F(SettingsToolTest, GetShowsValuesButNeverLoginOrPassword) {
  SetDatabaseSettings();
  Outcome database = Run({"get", "DATABASE"});
  EXPECT_EQ(database.status, 0);
  EXPECT_EQ(database.out, "QXAUDIT\n");
  EXPECT_EQ(database.err, "");

  for (const char* key : {"LOGIN", "PASS", "pass"}) {
    Outcome refused = Run({"get", key});
    EXPECT_EQ(refused.status, 1) << key;
    EXPECT_EQ(refused.out, "") << key;
    EXPECT_EQ(refused.err, std::string("Fehler: der Wert von ") + key + " wird nicht angezeigt.\n");
  }
}

TEST_F(SettingsToolTest, GetRefusesWhenALoginRecordAnswersTheLookup) {
  // A login record numbered 0 answers every key looked up after it.
  Put("1;DB;\n0;LOGIN;8B5B20F8979C7F90AAAD499DD61B178A\n");
  ASSERT_EQ(Run({"set", "ODBC", "DATABASE", "QXAUDIT"}).status, 1);
  Outcome refused = Run({"get", "DATABASE"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Fehler: fuer DATABASE liest zubrinox den Eintrag LOGIN, dessen Wert nicht angezeigt "
            "wird.\n");
  EXPECT_EQ(refused.err.find("KELDRONAdmin"), std::string::npos);
}

TEST_F(SettingsToolTest, ShadowingRecordsAreReported) {
  Put("7 ohne Sektion\n7;X;6DD5C1A8ED8DCEA0\n");
  Outcome set = Run({"set", "DB", "PASS", "p"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.out, "Gespeichert: PASS in Sektion DB.\n");
  EXPECT_EQ(set.err,
            "Warnung: zubrinox liest fuer PASS den Eintrag in Zeile 1, weil er die Nummer 0 oder "
            "keine Sektion hat; bitte diesen Eintrag berichtigen.\n");
  Outcome listed = Run({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "Zeile\tNummer\tSektion\tSchluessel\n1\t7\t\tX\n3\t8\tDB\tPASS\n");
  EXPECT_EQ(listed.err,
            "Warnung: der Eintrag in Zeile 1 hat die Nummer 0 oder keine Sektion; zubrinox liest "
            "ihn fuer jeden Schluessel, der nicht vor ihm steht.\n");
}

TEST_F(SettingsToolTest, BadCallsAreRefusedClearly) {
  const std::string hint = "Hilfe: zubrinox-settings --help\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{}, "", 2, "Fehler: kein Befehl angegeben.\n" + hint},
      {{"frob"}, "", 2, "Fehler: unbekannter Befehl \"frob\".\n" + hint},
      {{"set", "DB", "PASS"}, "", 2, "Fehler: falsche Zahl von Angaben fuer \"set\".\n" + hint},
      {{"list", "extra"}, "", 2, "Fehler: falsche Zahl von Angaben fuer \"list\".\n" + hint},
      {{"--verbose", "list"}, "", 2, "Fehler: unbekannte Option \"--verbose\".\n" + hint},
      // Options only by their full names, the file's name only as the next word.
      {{"--fi", "x", "list"}, "", 2, "Fehler: unbekannte Option \"--fi\".\n" + hint},
      {{"--he"}, "", 2, "Fehler: unbekannte Option \"--he\".\n" + hint},
      {{"--file=x", "list"}, "", 2, "Fehler: unbekannte Option \"--file=x\".\n" + hint},
      {{"--help=1"}, "", 2, "Fehler: unbekannte Option \"--help=1\".\n" + hint},
      {{"--", "list"}, "", 2, "Fehler: unbekannte Option \"--\".\n" + hint},
      {{"--verbose", "--help"}, "", 2, "Fehler: unbekannte Option \"--verbose\".\n" + hint},
      // A word with one dash ends the options: it is the command.
      {{"-f", "x", "list"}, "", 2, "Fehler: unbekannter Befehl \"-f\".\n" + hint},
      {{"set", "", "PASS", "x"},
       "",
       2,
       "Fehler: die Sektion darf nicht leer sein und weder ';' noch Steuerzeichen enthalten.\n"},
      {{"set", "DB", "PA;SS", "x"},
       "",
       2,
       "Fehler: der Schluessel darf nicht leer sein und weder ';' noch Steuerzeichen "
       "enthalten.\n"},
      {{"set", "DB", "PASS", "--stdin"}, "", 2, "Fehler: keine Eingabe auf der Standardeingabe.\n"},
      {{"set", "DB", "PASS", "--stdin"},
       std::string("a\0b\n", 4),
       2,
       "Fehler: der Wert darf kein NUL-Zeichen enthalten.\n"},
      {{"list"}, "", 1, "Fehler: " + path_ + " kann nicht gelesen werden.\n"},
      {{"get", "DATABASE"}, "", 1, "Fehler: " + path_ + " kann nicht gelesen werden.\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Run(c.args, c.input);
    EXPECT_EQ(outcome.status, c.status) << c.err;
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(fs::exists(path_)) << c.err;
  }
  Outcome missingName = RunBare({"zubrinox-settings", "--file"});
  EXPECT_EQ(missingName.status, 2);
  EXPECT_EQ(missingName.err, "Fehler: --file braucht einen Dateinamen.\n" + hint);

  Put("1;DB;\n1;LOGIN;8B5B20F8979C7F90AAAD499DD61B178A\n2;DB;\n");
  Outcome unpaired = Run({"set", "DB", "PASS", "x"});
  EXPECT_EQ(unpaired.status, 1);
  EXPECT_EQ(unpaired.err, "Fehler: " + path_ +
                              " endet mit einer Zeile, die zu keinem Eintrag gehoert (jeder "
                              "Eintrag hat zwei Zeilen); die Datei bleibt unveraendert.\n");
  Outcome absent = Run({"get", "DATABASE"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "Fehler: kein Eintrag fuer DATABASE.\n");
}

TEST_F(SettingsToolTest, SpoolShowsTheRowsWaitingAndTheOldest) {
  const fs::path spool = fs::path(path_).parent_path() / "zubrinox-audit.spool";
  auto line = [](const std::string& time) {
    return audit::EncodeSpoolRow({time, "u", "DNL", "f\tg", "T1", "250\nEND"});
  };
  struct Case {
    const char* what;
    std::string spool;  // none when empty
    std::string out;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"no spool", "", "keine Zeilen warten\n", 0, ""},
      {"one row", line("2026-12-13 10:44:30"), "1 Zeile wartet, vom 2026-12-13 10:44:30\n", 0, ""},
      {"three rows, the oldest not first",
       line("2026-12-13 10:44:31") + line("2026-12-13 10:44:30") + line("2026-12-14 00:00:00"),
       "3 Zeilen warten, die aelteste vom 2026-12-13 10:44:30\n", 0, ""},
      {"a damaged line", line("2026-12-13 10:44:30") + "2026-12-13 10:44:31\tcut\n",
       "1 Zeile wartet, vom 2026-12-13 10:44:30\n", 1,
       "Warnung: 1 Zeilen in " + spool.string() +
           " sind unlesbar; zubrinox laesst sie dort stehen.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(spool);
    if (!c.spool.empty()) std::ofstream(spool, std::ios::binary) << c.spool;
    Outcome outcome = Run({"spool"});
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST_F(SettingsToolTest, ARecordTheReaderWouldCutIsRefused) {
  Outcome outcome = Run({"set", "DB", "LOGIN", std::string(200, 'x')});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err,
            "Fehler: der Eintrag waere laenger, als zubrinox liest (Beschreibungszeile 199, "
            "Eintragszeile 399 Zeichen mit Zeilenende); die Datei bleibt unveraendert.\n");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(Run({"set", "DB", "LOGIN", std::string(150, 'x')}).status, 0);
}

TEST_F(SettingsToolTest, HelpDescribesEveryCommand) {
  Outcome help = RunBare({"zubrinox-settings", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* text :
       {"Aufruf: zubrinox-settings [--file DATEI] BEFEHL ...\n", "  set SEKTION SCHLUESSEL WERT ",
        "  set SEKTION SCHLUESSEL --stdin ", "  list ", "  get SCHLUESSEL ", "  spool ",
        "../../Files/Quandrix.Ini", "  --version ",
        "\nOptionen:\n"
        "  --file DATEI  die Einstellungsdatei; ohne diese Angabe ../../Files/Quandrix.Ini,\n"
        "                vom Arbeitsverzeichnis aus\n"
        "  --help        zeigt diese Hilfe\n"
        "  --version     zeigt Programmname und Version\n\n"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
}

TEST_F(SettingsToolTest, VersionNamesTheProgramAndDoesNothingElse) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--version", "set", "DB", "LOGIN", "x"}}) {
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, std::string("zubrinox-settings ") + util::Version() + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(fs::exists(path_));
  }
}

// Runs a shell command line; returns the exit status, or -1 when it did not exit.
int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SettingsToolTest, TheProgramReadsItsStandardInput) {
  const char* build = std::getenv("ZUBRINOX_BUILD");
  ASSERT_NE(build, nullptr) << "run through ctest (ZUBRINOX_BUILD names the build folder)";
  std::string program = (fs::path(build) / "zubrinox-settings").string();
  std::string out = (dir_ / "out.txt").string();
  std::string tail = " > '";
  tail.append(out).append("' 2>&1");
  std::string call = "'";
  call.append(program).append("' --file '").append(path_).append("' ");

  EXPECT_EQ(Shell(std::string("printf 'geheim!2026x\\n' | ")
                      .append(call)
                      .append("set DB PASS --stdin")
                      .append(tail)),
            0);
  EXPECT_EQ(FileText(out), "Gespeichert: PASS in Sektion DB.\n");
  EXPECT_EQ(Read("PASS"), "geheim!2026x");
  EXPECT_EQ(Shell(std::string(call).append("get PASS").append(tail)), 1);
  EXPECT_EQ(FileText(out), "Fehler: der Wert von PASS wird nicht angezeigt.\n");
}

}  // namespace
}  // namespace tools
