// Bad local input: server files that cannot be read or change under the
// tool's feet, upload destinations that cannot be written, a disk that fills
// up, and damaged settings files. Each case runs the real tool against the
// terminal simulator and checks the result line, the exit status, the audit
// row and the files on both sides.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

using e2e::RunResult;
using e2e::Sandbox;
using Lines = std::vector<std::string>;

const std::string kServerDir = ".\\Files\\Terminal1\\KELDRONAdmin\\";
const std::string kSource = kServerDir + "Leser.dta";

std::string Data(size_t size) {
  std::string data;
  for (size_t i = 0; data.size() < size; ++i) {
    data += static_cast<char>('A' + i % 26);
    if (i % 70 == 69) data += '\n';
  }
  return data;
}

// Waits until the simulator's log has a line starting with prefix.
bool WaitForLog(e2e::Terminal& terminal, const std::string& prefix) {
  for (int i = 0; i < 1000; ++i) {
    for (const std::string& line : terminal.LogLines()) {
      if (line.starts_with(prefix)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The user the rows that need file permissions to hold run the tool as when
// the test runs as root, whom permissions do not stop.
constexpr int kUnprivilegedUser = 65534;

// Says whether a row that needs the permissions on path to refuse `access`
// (R_OK, W_OK) to the tool cannot run here: the test runs as a user they do
// not stop, and not as root, who could drop to another user.
bool PermissionsDoNotHold(const std::string& path, int access) {
  return ::geteuid() != 0 && ::access(path.c_str(), access) == 0;
}

TEST(LocalInputTest, DownloadSourceThatCannotBeReadOrChangesDuringTheRun) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* title;
    // Prepares the source before the run.
    std::function<void(const Sandbox& box, const std::string& path)> prepare;
    // Changes the source once the run has connected (its steps are built).
    std::function<void(const std::string& path)> duringRun;
    std::string out;
    int exitCode;
    // What standard error says about the file.
    std::string err;
    // Runs the tool as an unprivileged user (when the test runs as root).
    bool unprivileged = false;
  };
  const std::string data = Data(200000);
  const std::string diagnostic = "zubrinox: Quelldatei " + kSource + ": ";
  const Case cases[] = {
      {"a folder where the file should be",
       [](const Sandbox&, const std::string& path) { Sandbox::MakeDir(path); }, nullptr, "", 255,
       diagnostic + "keine normale Datei, sondern ein Verzeichnis\n"},
      // A FIFO with no writer would hold an ordinary open for ever.
      {"a FIFO where the file should be",
       [](const Sandbox&, const std::string& path) { ::mkfifo(path.c_str(), 0644); }, nullptr, "",
       255, diagnostic + "keine normale Datei, sondern eine FIFO\n"},
      {"no read permission",
       [&](const Sandbox& box, const std::string& path) {
         box.WriteFile(path, data);
         box.OpenToEveryone();
         ::chmod(path.c_str(), 0);
       },
       nullptr, "", 255, diagnostic + "Permission denied\n", true},
      {"truncated after its size was announced",
       [&](const Sandbox& box, const std::string& path) { box.WriteFile(path, data); },
       [&](const std::string& path) { ::truncate(path.c_str(), 1000); },
       "Quelldatei auf Server nicht lesbar\n", 99, ""},
      {"removed after its size was announced",
       [&](const Sandbox& box, const std::string& path) { box.WriteFile(path, data); },
       [](const std::string& path) { ::unlink(path.c_str()); },
       "Quelldatei auf Server nicht gefunden\n", 99, diagnostic + "No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::Scene scene;
    // The greeting drips slowly, so the source can change after the tool
    // has built its steps (before it connects) and before it sends the file.
    ASSERT_TRUE(scene.Ready({"--drip-at", "0:40"}));
    const std::string path = scene.WorkPath(kSource);
    scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "other.dta"), "x");
    c.prepare(scene.sandbox(), path);
    if (c.unprivileged && PermissionsDoNotHold(path, R_OK)) {
      e2e::SkipRow(c.title, "this user reads files without read permission");
      continue;
    }
    RunResult run;
    std::thread tool([&] {
      const std::vector<std::string> args = {"DNL", scene.address(), kSource, "Leser.dta"};
      run = c.unprivileged && root ? scene.RunToolAs(kUnprivilegedUser, args) : scene.RunTool(args);
    });
    if (c.duringRun) {
      EXPECT_TRUE(WaitForLog(scene.terminal(), "connect "));
      c.duringRun(path);
    }
    tool.join();
    ::chmod(path.c_str(), 0644);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exitCode, c.exitCode);
    Lines rows;
    if (!c.out.empty()) {
      rows.push_back(
          scene.AuditRow("KELDRONAdmin", "DNL", kSource, c.out.substr(0, c.out.size() - 1)));
    }
    EXPECT_EQ(scene.AuditRows(), rows);
    // The terminal keeps nothing of a file that did not arrive whole.
    scene.terminal().Stop();
    EXPECT_EQ(Sandbox::List(scene.sandbox().terminalDir()), Lines{});
  }
}

// A list that is a FIFO without a writer would hold the run, and with it the
// terminal's one connection, for ever: it is refused at once as missing, and
// the next run to that terminal goes through.
TEST(LocalInputTest, DownloadAllListThatIsAFifo) {
  e2e::Scene scene;
  ASSERT_TRUE(scene.Ready());
  const std::string list = kServerDir + "DNLLIST.TXT";
  scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "A.dta"), "alpha");
  ASSERT_EQ(::mkfifo(scene.WorkPath(list).c_str(), 0644), 0);
  RunResult run = scene.RunTool({"DNLA", scene.address(), kServerDir, "xxx"}, 10000);
  const std::string missing = "DNLLIST.TXT Datei auf Server nicht gefunden";
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.out, missing + "\n");
  EXPECT_EQ(run.exitCode, 98);
  EXPECT_EQ(run.err, "zubrinox: Liste " + list + ": keine normale Datei, sondern eine FIFO\n");

  RunResult next = scene.RunTool({"DNL", scene.address(), kServerDir + "A.dta", "A.dta"}, 10000);
  EXPECT_FALSE(next.timedOut);
  EXPECT_EQ(next.out, "250 Datei A.dta gespeichert\n");
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(scene.terminal().Commands().size(), 4u);
  EXPECT_EQ(Sandbox::List(scene.sandbox().terminalDir()), Lines{"A.dta"});
  EXPECT_EQ(scene.AuditRows(), (Lines{scene.AuditRow("KELDRONAdmin", "DNLA", kServerDir, missing),
                                      scene.AuditRow("KELDRONAdmin", "DNL", kServerDir + "A.dta",
                                                     "250 Datei A.dta gespeichert")}));
}

TEST(LocalInputTest, UploadDestinationThatCannotBeWritten) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* title;
    std::string destination;
    // Prepares the server side before the run.
    std::function<void(const Sandbox& box, const e2e::Scene& scene)> prepare;
    // The cap on the size of the files the tool writes; -1 for none.
    int64_t fileSizeLimit;
    // What standard error says after "zubrinox: Zieldatei <destination>: ".
    std::string why;
    // The path (in the working folder) whose permissions refuse the write,
    // for a row that needs them to hold: the tool then runs as an
    // unprivileged user when the test runs as root.
    const char* guarded = nullptr;
  };
  const Case cases[] = {
      {"a folder that does not exist", "Upload\\Fehlt\\U.dta", nullptr, -1,
       "No such file or directory"},
      {"a parent that is a file", "Upload\\plain.txt\\U.dta",
       [](const Sandbox& box, const e2e::Scene& scene) {
         box.WriteFile(scene.WorkPath("Upload/plain.txt"), "plain");
       },
       -1, "Not a directory"},
      {"a read-only folder", "Upload\\ro\\U.dta",
       [](const Sandbox& box, const e2e::Scene& scene) {
         Sandbox::MakeDir(scene.WorkPath("Upload/ro"));
         box.OpenToEveryone();
         ::chmod(scene.WorkPath("Upload/ro").c_str(), 0555);
       },
       -1, "Permission denied", "Upload/ro"},
      // A file the user may not write is refused as an open for writing
      // refuses it, although the folder would take a new file in its place.
      {"a read-only file in a folder that takes new files", "Upload\\U.dta",
       [](const Sandbox& box, const e2e::Scene& scene) {
         box.OpenToEveryone();
         ::chmod(scene.WorkPath("Upload/U.dta").c_str(), 0444);
       },
       -1, "Permission denied", "Upload/U.dta"},
      // Neither opened nor replaced: a FIFO would hold an open for writing
      // until a reader came.
      {"a FIFO", "Upload\\U.fifo",
       [](const Sandbox&, const e2e::Scene& scene) {
         ::mkfifo(scene.WorkPath("Upload/U.fifo").c_str(), 0666);
       },
       -1, "keine normale Datei, sondern eine FIFO"},
      {"a folder", "Upload\\U.dir",
       [](const Sandbox&, const e2e::Scene& scene) {
         Sandbox::MakeDir(scene.WorkPath("Upload/U.dir"));
       },
       -1, "keine normale Datei, sondern ein Verzeichnis"},
      // A disk that fills up: writes beyond 64 KiB fail (EFBIG) while the
      // 300 kB upload is written; the first failed write ends the upload.
      {"a full disk", "Upload\\U.dta", nullptr, 64 * 1024, "File too large"},
  };
  const std::string data = Data(300000);
  const std::string message = "Zieldatei auf Server kann nicht erzeugt werden";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready());
    scene.sandbox().WriteFile(scene.TerminalPath("U.dta"), data);
    scene.sandbox().WriteFile(scene.WorkPath("Upload/U.dta"), "previous");
    if (c.prepare) c.prepare(scene.sandbox(), scene);
    if (c.guarded != nullptr && PermissionsDoNotHold(scene.WorkPath(c.guarded), W_OK)) {
      e2e::SkipRow(c.title, "this user writes where write permission is missing");
      continue;
    }
    const std::vector<std::string> args = {"UPL", scene.address(), "U.dta", c.destination, "1"};
    auto started = std::chrono::steady_clock::now();
    RunResult run = c.guarded != nullptr && root ? scene.RunToolAs(kUnprivilegedUser, args)
                                                 : scene.RunTool(args, 90000, c.fileSizeLimit);
    auto took = std::chrono::steady_clock::now() - started;
    ::chmod(scene.WorkPath("Upload/ro").c_str(), 0755);
    EXPECT_FALSE(run.timedOut);
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(run.err, "zubrinox: Zieldatei " + c.destination + ": " + c.why + "\n");
    EXPECT_EQ(run.out, message + "\n");
    EXPECT_EQ(run.exitCode, 99);
    // Nothing written, no temporary left, the old file untouched.
    EXPECT_EQ(Sandbox::ReadFile(scene.WorkPath("Upload/U.dta")), "previous");
    Lines upload = Sandbox::List(scene.WorkPath("Upload"));
    for (const char* other : {"plain.txt", "ro", "U.fifo", "U.dir"}) {
      upload.erase(std::remove(upload.begin(), upload.end(), other), upload.end());
    }
    EXPECT_EQ(upload, Lines{"U.dta"});
    // No DELETEFILE after a failed upload: the terminal keeps its file.
    EXPECT_EQ(scene.terminal().Commands().size(), 3u);
    EXPECT_EQ(Sandbox::ReadFile(scene.TerminalPath("U.dta")), data);
    std::string user = c.destination.substr(0, c.destination.rfind('\\'));
    user = user.substr(user.rfind('\\') + 1);
    EXPECT_EQ(scene.AuditRows(), Lines{scene.AuditRow(user, "UPL", "U.dta", message)});
  }
}

TEST(LocalInputTest, DamagedSettingsFileStillEndsTheRunWithItsStatus) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131 + 7) % 256);
  struct Case {
    const char* title;
    std::string settings;
    // The size the file is then grown to, with a hole (none when 0).
    int64_t grownTo = 0;
  };
  const Case cases[] = {
      {"damaged lines", ";;;;\n1\n;DATABASE\n1;;\nDATABASE;1;00\n1;DATABASE;\n\n;\n"},
      {"odd and bad hex",
       "1;LOGIN;ABC\n1;PASS;0\n1;DB_SYSTEM;ZZZZZZZZZZZZZZZZ\n1;DATABASE;0123456789abcdef0\n"},
      {"a huge line",
       "1;DATABASE;" + std::string(2 << 20, 'A') + "\n1;LOGIN;" + std::string(100000, '7') + "\n"},
      // Read with bounded memory: one line of 2 GiB of NUL bytes.
      {"2 GiB in one line", "1;DB;\n1;DATABASE;", int64_t{2} << 30},
      {"binary garbage", binary},
      {"empty", ""},
  };
  const std::string data = Data(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready());
    scene.sandbox().WriteFile(scene.sandbox().settingsPath(), c.settings);
    if (c.grownTo > 0) {
      ASSERT_EQ(::truncate(scene.sandbox().settingsPath().c_str(), c.grownTo), 0);
    }
    scene.sandbox().WriteFile(scene.WorkPath(kSource), data);
    RunResult run = scene.RunTool({"DNL", scene.address(), kSource, "Leser.dta"});
    EXPECT_FALSE(run.timedOut);
    // No data source to be found: the row waits in the spool, and says so.
    // The data source named is the damaged file's.
    std::string dataSource = run.err.substr(0, run.err.find(" fehlgeschlagen"));
    dataSource = dataSource.substr(std::min(dataSource.size(), dataSource.find('"')));
    EXPECT_EQ(run.err,
              e2e::SpooledDiagnostic(
                  scene.sandbox().root(),
                  "Verbinden mit Datenquelle " + dataSource +
                      " fehlgeschlagen, SQLSTATE IM002, nativer Fehler 0: [unixODBC][Driver "
                      "Manager]Data source name not found and no default driver specified"));
    EXPECT_EQ(run.out,
              "Datenbankverbindung fehlgeschlagen, Fehler: -1\n250 Datei Leser.dta gespeichert\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Sandbox::ReadFile(scene.TerminalPath("Leser.dta")), data);
    EXPECT_EQ(scene.AuditRows(), Lines{});
    EXPECT_EQ(
        e2e::SpoolRows(scene.sandbox().spoolPath()),
        Lines{scene.AuditRow("KELDRONAdmin", "DNL", kSource, "250 Datei Leser.dta gespeichert")});
  }
}

}  // namespace
