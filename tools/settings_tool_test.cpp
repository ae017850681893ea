/*
 * Drives RunSettingsTool in-process and checks the exit status, both output streams and the
 * settings file on disk (bytes, mode, owner) after each run. The fixture puts "--file" and a file
 * in a fresh scratch folder in front of each command, feeds standard input through a temporary
 * file and captures out and err. Values are read back with settings::ReadSetting using the same
 * lookup that "get" uses. Tests that change the umask or the working folder put it back right
 * after the run. One test runs the built program through a shell and needs ZUBRINOX_BUILD.
 */
#include "tools/settings_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

// One run's result: the exit status and all the text written to out and to err.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Reads in binary, so a "\r\n" in the file compares byte for byte with the expected text.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Each test gets its own scratch folder; path_ names a file in it that exists only once a test or
// the tool creates it.
class SettingsToolTest : public ::testing::Test {
 protected:
  // Runs the tool on the test's file with `input` on its standard input.
  Outcome Run(std::vector<std::string> args, const std::string& input = "") {
    // The option comes before the command because the tool stops reading options at the first word
    // that does not start with "--".
    args.insert(args.begin(), {"zubrinox-settings", "--file", path_});
    return RunBare(args, input);
  }
  Outcome RunBare(const std::vector<std::string>& args, const std::string& input = "") {
    // A real FILE* serves as standard input; with empty input the first fgetc hits EOF, which "set
    // ... --stdin" reports as missing input.
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    // Reading must start at the first byte just written.
    std::rewind(in);
    util::CapturedConsole out;
    util::CapturedConsole err;
    int status = RunSettingsTool(args, in, out.file(), err.file());
    std::fclose(in);
    return {status, out.Text(), err.Text()};
  }
  // Writes the file as the tool leaves a new one: its owner's alone.
  void Put(const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the mode is set.
    std::ofstream(path_, std::ios::binary) << bytes;
    // Owner-only, so no readable-by-others warning appears in err, which most tests compare
    // exactly.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string Read(const std::string& key) {
    settings::SettingRecord record;
    // Section "" and number 0 are the lookup RunGet makes, so this returns the value the program
    // takes; EXPECT rather than ASSERT because ASSERT needs a void function.
    EXPECT_EQ(settings::ReadSetting("", key, 0, path_, &record), 0);
    return record.value;
  }
  // Writes the four database settings through the tool.
  void SetDatabaseSettings() {
    ASSERT_EQ(Run({"set", "DB", "LOGIN", "KELDRONAdmin"}).status, 0);
    // Only the first line reaches the file, and the "\r" before its line end is dropped, as
    // Read("PASS") shows in the next test.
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
  // Setting LOGIN again replaces its entry instead of adding a second one, so the lookup below
  // yields the new value.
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

  // The lowercase key is refused too, because IsSecretKey compares in upper case.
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
  // The value is written, but set reports 1: the earlier LOGIN record, numbered 0, is the one a
  // lookup of DATABASE takes.
  ASSERT_EQ(Run({"set", "ODBC", "DATABASE", "QXAUDIT"}).status, 1);
  Outcome refused = Run({"get", "DATABASE"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Fehler: fuer DATABASE liest zubrinox den Eintrag LOGIN, dessen Wert nicht angezeigt "
            "wird.\n");
  // Nothing from the login record's value reaches the message.
  EXPECT_EQ(refused.err.find("KELDRONAdmin"), std::string::npos);
}

TEST_F(SettingsToolTest, ShadowingRecordsAreReported) {
  // The first line has no ';', and the listing below shows this record with an empty section, so
  // it answers every lookup.
  Put("7 ohne Sektion\n7;X;6DD5C1A8ED8DCEA0\n");
  // The write succeeds, so "Gespeichert" is printed; the shadowing check runs afterwards and sets
  // the status to 1.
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

// No case may create the file or print to out. Errors found before a command runs end with the
// help hint; errors that RunSet prints itself have no hint.
TEST_F(SettingsToolTest, BadCallsAreRefusedClearly) {
  const std::string hint = "Hilfe: zubrinox-settings --help\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  };
  // "--verbose --help" fails on the first unknown option before --help prints anything. "--"
  // begins with "--", so it is refused as an option rather than ending the options.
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
      {{"list"},
       "",
       1,
       "Fehler: " + path_ + " kann nicht gelesen werden: No such file or directory\n"},
      {{"get", "DATABASE"},
       "",
       1,
       "Fehler: " + path_ + " kann nicht gelesen werden: No such file or directory\n"},
  };
  // Every case runs against an absent file, so a case that wrongly wrote one would also break the
  // cases after it.
  for (const Case& c : cases) {
    Outcome outcome = Run(c.args, c.input);
    EXPECT_EQ(outcome.status, c.status) << c.err;
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(fs::exists(path_)) << c.err;
  }
  // RunBare, because Run would add a path after --file; here --file is the last word, so its value
  // is missing.
  Outcome missingName = RunBare({"zubrinox-settings", "--file"});
  EXPECT_EQ(missingName.status, 2);
  EXPECT_EQ(missingName.err, "Fehler: --file braucht einen Dateinamen.\n" + hint);

  // The third line is a record's first line without its second, which set refuses with
  // kUnpairedLine, exit status 1.
  Put("1;DB;\n1;LOGIN;8B5B20F8979C7F90AAAD499DD61B178A\n2;DB;\n");
  Outcome unpaired = Run({"set", "DB", "PASS", "x"});
  EXPECT_EQ(unpaired.status, 1);
  EXPECT_EQ(unpaired.err, "Fehler: " + path_ +
                              " endet mit einer Zeile, die zu keinem Eintrag gehoert (jeder "
                              "Eintrag hat zwei Zeilen); die Datei bleibt unveraendert.\n");
  // The refused set left the file unchanged, so it holds only LOGIN and DATABASE has no record.
  Outcome absent = Run({"get", "DATABASE"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "Fehler: kein Eintrag fuer DATABASE.\n");
}

TEST_F(SettingsToolTest, SpoolShowsTheRowsWaitingAndTheOldest) {
  // The spool lies beside the settings file, under the name the help text gives.
  const fs::path spool = fs::path(path_).parent_path() / "zubrinox-audit.spool";
  auto line = [](const std::string& time) {
    // The fields include a tab and a line end, so each case also shows that such a row still
    // counts as one row.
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
    // Removed before each case, so cases do not add up and "no spool" finds no file.
    fs::remove(spool);
    if (!c.spool.empty()) std::ofstream(spool, std::ios::binary) << c.spool;
    Outcome outcome = Run({"spool"});
    EXPECT_EQ(outcome.out, c.out);
    // Three rows whose oldest is not the first show that the oldest time is found by comparing the
    // times, not by position.
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST_F(SettingsToolTest, ARecordTheReaderWouldCutIsRefused) {
  // A 200-character value is refused and a 150-character one is accepted. The message prints each
  // limit minus one, so 199 and 399 mean kDescriptorLineLimit is 200 and kEntryLineLimit is 400.
  Outcome outcome = Run({"set", "DB", "LOGIN", std::string(200, 'x')});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err,
            "Fehler: der Eintrag waere laenger, als zubrinox liest (Beschreibungszeile 199, "
            "Eintragszeile 399 Zeichen mit Zeilenende); es wird keine Datei angelegt.\n");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(Run({"set", "DB", "LOGIN", std::string(150, 'x')}).status, 0);
  const std::string before = FileText(path_);
  Outcome again = Run({"set", "DB", "PASS", std::string(200, 'x')});
  EXPECT_EQ(again.status, 2);
  // With a file present, the same refusal says the file stays as it was, and its bytes show it.
  EXPECT_NE(again.err.find("Zeilenende); die Datei bleibt unveraendert.\n"), std::string::npos);
  EXPECT_EQ(FileText(path_), before);
}

// The file's permission bits, or -1 when there is no file.
int ModeOf(const std::string& path) {
  struct stat info {};
  // The mask drops the file-type bits, keeping the permission, set-id and sticky bits.
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The values are only obscured, so the file's permissions are what keeps
// them private: a new file is its owner's alone whatever the umask, an update
// keeps the mode the operator chose, and a file others may read is named in a
// warning. Failures name the file by its absolute path and say why.
TEST_F(SettingsToolTest, PermissionsKeepTheLoginPrivateAndFailuresSayWhy) {
  // Written as the existing file in every case with a modeBefore of 0 or more.
  const std::string record = "1;DB;\n1;LOGIN;8B5B20F8979C7F90AAAD499DD61B178A\n";
  const std::string saved = "Gespeichert: PASS in Sektion DB.\n";
  const std::string listed = "Zeile\tNummer\tSektion\tSchluessel\n1\t1\tDB\tLOGIN\n";
  // The exact text WarnIfReadableByOthers prints, with the mode as four octal digits.
  auto warning = [&](const char* mode) {
    return "Warnung: " + path_ + " ist fuer Gruppe oder andere lesbar (Modus " + mode +
           "); die Werte darin sind nur verschleiert, nicht geschuetzt: chmod go-rwx gibt sie "
           "nur dem Eigentuemer.\n";
  };
  // A name as long as a folder entry may be: the file itself fits, a
  // temporary beside it (the name and a suffix) does not.
  const std::string longName = (dir_ / std::string(250, 'L')).string();
  // The FIFO, the folder and "plain" are made once and stay for all cases; none of them is a
  // regular file that set may replace.
  const std::string fifo = (dir_ / "fifo.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.ini");
  // A path through this regular file fails with "Not a directory".
  std::ofstream(dir_ / "plain") << "x";

  struct Case {
    const char* what;
    // The file before the run: its mode, or -1 for none.
    int modeBefore;
    mode_t umask;
    std::vector<std::string> args;  // behind --file
    std::string file;               // the --file value; the test's file when empty
    // What standard error holds (a fragment when errIsFragment, else all of it).
    std::string err;
    bool errIsFragment;
    std::string out;
    int status;
    int modeAfter;  // -1: no regular file
  };
  // The warning follows the bits 044: 0640 & 044 is 040, so it warns, while 0620 & 044 is 0, so it
  // stays silent. A new file gets 0600 under the umasks 0, 022 and 077.
  const Case cases[] = {
      {"created under umask 022",
       -1,
       022,
       {"set", "DB", "PASS", "x"},
       "",
       "",
       false,
       saved,
       0,
       0600},
      {"created under umask 0", -1, 0, {"set", "DB", "PASS", "x"}, "", "", false, saved, 0, 0600},
      {"created under umask 077",
       -1,
       077,
       {"set", "DB", "PASS", "x"},
       "",
       "",
       false,
       saved,
       0,
       0600},
      {"update keeps 0600", 0600, 022, {"set", "DB", "PASS", "x"}, "", "", false, saved, 0, 0600},
      {"update keeps 0640, warned",
       0640,
       022,
       {"set", "DB", "PASS", "x"},
       "",
       warning("0640"),
       false,
       saved,
       0,
       0640},
      {"update keeps 0604, warned",
       0604,
       022,
       {"set", "DB", "PASS", "x"},
       "",
       warning("0604"),
       false,
       saved,
       0,
       0604},
      {"group may write but not read: no warning",
       0620,
       022,
       {"set", "DB", "PASS", "x"},
       "",
       "",
       false,
       saved,
       0,
       0620},
      {"list warns", 0644, 022, {"list"}, "", warning("0644"), false, listed, 0, 0644},
      {"get warns",
       0644,
       022,
       {"get", "DB_SYSTEM"},
       "",
       warning("0644") + "Fehler: kein Eintrag fuer DB_SYSTEM.\n",
       false,
       "",
       1,
       0644},
      {"a folder that does not exist",
       -1,
       022,
       {"set", "DB", "PASS", "x"},
       (dir_ / "missing" / "Quandrix.Ini").string(),
       "Fehler: " + (dir_ / "missing" / "Quandrix.Ini").string() +
           " kann nicht angelegt werden: No such file or directory\n",
       false,
       "",
       1,
       -1},
      {"a file where a folder should be",
       -1,
       022,
       {"set", "DB", "PASS", "x"},
       (dir_ / "plain" / "Quandrix.Ini").string(),
       "Fehler: " + (dir_ / "plain" / "Quandrix.Ini").string() +
           " kann nicht angelegt werden: Not a directory\n",
       false,
       "",
       1,
       -1},
      {"no room for the temporary's name",
       0640,
       022,
       {"set", "DB", "PASS", "x"},
       longName,
       "Fehler: " + longName +
           " kann nicht geschrieben werden: File name too long; die Datei bleibt unveraendert.\n",
       false,
       "",
       1,
       0640},
      {"a FIFO",
       -1,
       022,
       {"set", "DB", "PASS", "x"},
       fifo,
       "Fehler: " + fifo + " kann nicht gelesen werden: keine normale Datei, sondern eine FIFO\n",
       false,
       "",
       1,
       -1},
      {"a folder",
       -1,
       022,
       {"list"},
       (dir_ / "folder.ini").string(),
       " kann nicht gelesen werden: keine normale Datei, sondern ein Verzeichnis\n",
       true,
       "",
       1,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.file.empty() ? path_ : c.file;
    // Only path_ is removed on each pass; another file is removed at the end, and only when the
    // case wrote it.
    fs::remove(path_);
    if (c.modeBefore >= 0) {
      std::ofstream(file, std::ios::binary) << record;
      // chmod sets the exact mode whatever the umask.
      ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.modeBefore)), 0);
    }
    std::vector<std::string> args = {"zubrinox-settings", "--file", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The umask applies to the whole process, so it is changed only around the run and restored at
    // once.
    const mode_t old = ::umask(c.umask);
    Outcome outcome = RunBare(args);
    ::umask(old);
    if (c.errIsFragment) {
      EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    } else {
      EXPECT_EQ(outcome.err, c.err);
    }
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, c.status);
    // A FIFO or folder counts as -1, just like no file.
    EXPECT_EQ(fs::is_regular_file(file) ? ModeOf(file) : -1, c.modeAfter);
    // No temporary is left behind.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      // A name containing ".part-" means a temporary was left behind; this is checked after
      // failing runs as well.
      EXPECT_EQ(entry.path().string().find(".part-"), std::string::npos) << entry.path();
    }
    if (file != path_ && c.modeBefore >= 0) fs::remove(file);
  }
}

// The service that runs zubrinox must still read the file after an
// administrator changed a value in it.
TEST_F(SettingsToolTest, AnUpdateKeepsTheFilesOwnerAndGroup) {
  // Only root may give the file to another user, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give the file to another user";
  Put("1;DB;\n1;LOGIN;8B5B20F8979C7F90AAAD499DD61B178A\n");
  ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
  // 02640 has the set-group-id bit; group read (040) also makes set print the warning, which does
  // not change the exit status.
  ASSERT_EQ(::chmod(path_.c_str(), 02640), 0);
  Outcome set = Run({"set", "DB", "PASS", "x"});
  EXPECT_EQ(set.status, 0);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  // The set-group-id bit, which a change of owner clears, is set again.
  EXPECT_EQ(info.st_mode & 07777, 02640u);
}

// A relative --file is named by its absolute path, from the folder the tool
// runs in.
TEST_F(SettingsToolTest, MessagesNameTheFileByItsAbsolutePath) {
  // The working folder applies to the whole process, so it is saved and restored before any
  // expectation runs.
  const fs::path before = fs::current_path();
  fs::create_directory(dir_ / "run");
  fs::current_path(dir_ / "run");
  // From "run", "../Files/./Quandrix.Ini" resolves to dir_/Files/Quandrix.Ini; the message drops
  // the "./", as the expected text shows.
  Outcome listed = RunBare({"zubrinox-settings", "--file", "../Files/./Quandrix.Ini", "list"});
  Outcome spooled = RunBare({"zubrinox-settings", "--file", "../Files/Quandrix.Ini", "spool"});
  fs::current_path(before);
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.err, "Fehler: " + (dir_ / "Files" / "Quandrix.Ini").string() +
                            " kann nicht gelesen werden: No such file or directory\n");
  // A folder that does not exist holds no spool: nothing waits.
  EXPECT_EQ(spooled.out, "keine Zeilen warten\n");
}

TEST_F(SettingsToolTest, HelpDescribesEveryCommand) {
  // RunBare, because --help is enough on its own and prints the help before any command is read.
  Outcome help = RunBare({"zubrinox-settings", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // In the option block, "  --file DATEI" is 14 characters, so it is padded to column 16. A line
  // break in a help text is followed by 16 spaces, which aligns the second --file line. The block
  // ends with "\n\n" because kUsageTail begins with a line end.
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
    // Run adds "--file path_" first, and ApplyFile lets reading go on; --version then ends the run
    // with status 0, so the following set never runs and no file appears.
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, std::string("zubrinox-settings ") + util::Version() + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(fs::exists(path_));
  }
}

// Runs a shell command line; returns the exit status, or -1 when it did not exit.
int Shell(const std::string& command) {
  // std::system returns a wait status; a shell killed by a signal did not exit, which gives -1.
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SettingsToolTest, TheProgramReadsItsStandardInput) {
  const char* build = std::getenv("ZUBRINOX_BUILD");
  // A missing ZUBRINOX_BUILD makes the test fail, not skip.
  ASSERT_NE(build, nullptr) << "run through ctest (ZUBRINOX_BUILD names the build folder)";
  std::string program = (fs::path(build) / "zubrinox-settings").string();
  std::string out = (dir_ / "out.txt").string();
  // Both streams go to one file that each call overwrites, and single quotes keep paths with
  // spaces intact.
  std::string tail = " > '";
  tail.append(out).append("' 2>&1");
  std::string call = "'";
  call.append(program).append("' --file '").append(path_).append("' ");

  // The value arrives through a pipe, so main's own standard input is exercised, not a temporary
  // file.
  EXPECT_EQ(Shell(std::string("printf 'geheim!2026x\\n' | ")
                      .append(call)
                      .append("set DB PASS --stdin")
                      .append(tail)),
            0);
  EXPECT_EQ(FileText(out), "Gespeichert: PASS in Sektion DB.\n");
  EXPECT_EQ(Read("PASS"), "geheim!2026x");
  // The refusal reaches a real process's output, and the password does not.
  EXPECT_EQ(Shell(std::string(call).append("get PASS").append(tail)), 1);
  EXPECT_EQ(FileText(out), "Fehler: der Wert von PASS wird nicht angezeigt.\n");
}

}  // namespace
}  // namespace tools
