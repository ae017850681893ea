// Uploads over existing server files: a run stopped at any point leaves the
// old file or the whole new one and nothing else, and a run asked to stop
// its row; a replaced file keeps its
// permission bits, owner and group, a link at the destination stays a link,
// and a folder that takes no new file still gets its file written in place.
// Every outcome leaves nothing behind with either kind of temporary (the
// named one forced through the file layer's test knob); in place, a file
// with other names loses its longer tail, a file system without room for
// the new content leaves the old one, and concurrent runs take turns; a
// terminal that floods a small file system is ended at once. The rows that
// mount a tmpfs need root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::AsServerText;
using e2e::RunResult;
using e2e::Sandbox;
using Lines = std::vector<std::string>;

const std::string kOld = "previous\r\n";

// Records with short lines, as terminals keep them.
std::string Records(size_t size) {
  std::string data;
  for (unsigned i = 0; data.size() < size; ++i) {
    data += std::to_string(4711 + i % 1000) + ";" + std::to_string(i) + ";KOMMEN\n";
  }
  data.resize(size);
  return data;
}

TEST(UploadReplaceTest, StopAtAnyPointLeavesTheOldFileOrTheWholeNewOne) {
  // 32 MiB in segments of 512 KiB with pauses: the run spends about a second
  // in the data, then the trailer, then the commit (sync and rename).
  const std::string data = Records(32u << 20);
  const std::string stored = AsServerText(data);
  e2e::Scene scene;
  ASSERT_TRUE(scene.Ready({"--upload-segment", "524288", "--upload-pause-ms", "15"}));
  scene.sandbox().WriteFile(scene.TerminalPath("U.dta"), data);
  const std::string destination = scene.WorkPath("Upload/U.dta");
  const std::vector<std::string> args = {"UPL", scene.address(), "U.dta", "Upload\\U.dta", "0"};

  // One whole run tells how long a run takes here.
  scene.sandbox().WriteFile(destination, kOld);
  auto started = std::chrono::steady_clock::now();
  RunResult whole = scene.RunTool(args);
  const int wholeMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count());
  ASSERT_EQ(whole.exitCode, 0) << whole.out;
  ASSERT_TRUE(Sandbox::ReadFile(destination) == stored);

  // Stops spread over the whole run and a little beyond, each signal in turn.
  // SIGKILL ends the run where it stands; the others ask it to stop: it
  // ends its dialogue, writes its row and ends by the signal.
  const int kSignals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
  const std::string success = "Datei \"Upload\\U.dta\" erfolgreich gespeichert";
  constexpr int kStops = 24;
  int stopped = 0;
  int stoppedInTheStream = 0;
  for (int i = 0; i < kStops; ++i) {
    const int signal = kSignals[i % 4];
    const int afterMs = wholeMs * (2 * i + 1) * 11 / (2 * kStops * 10);
    SCOPED_TRACE(std::string(e2e::SignalName(signal)) + " after " + std::to_string(afterMs) +
                 " ms of " + std::to_string(wholeMs));
    scene.sandbox().WriteFile(destination, kOld);
    const size_t rowsBefore = scene.AuditRows().size();
    RunResult run = scene.RunTool(args, 90000, -1, {signal, afterMs});
    EXPECT_FALSE(run.timedOut);
    std::string now = Sandbox::ReadFile(destination);
    EXPECT_TRUE(now == kOld || now == stored) << now.size() << " bytes";
    EXPECT_EQ(Sandbox::List(scene.WorkPath("Upload")), Lines{"U.dta"});
    Lines rows = scene.AuditRows();
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rowsBefore));
    if (run.signal == 0) {
      // Over before the signal came.
      EXPECT_EQ(run.exitCode, 0) << run.out;
      EXPECT_TRUE(now == stored);
      EXPECT_EQ(rows, Lines{scene.AuditRow("Upload", "UPL", "U.dta", success)});
      continue;
    }
    // Ended by the signal itself, as a shell or scheduler expects.
    EXPECT_EQ(run.signal, signal);
    ++stopped;
    if (signal == SIGKILL) {
      // Killed where it stood: no row, unless the run had written its row
      // and was only ending.
      if (!rows.empty()) {
        EXPECT_TRUE(now == stored);
        EXPECT_EQ(rows, Lines{scene.AuditRow("Upload", "UPL", "U.dta", success)});
      }
      continue;
    }
    // Stopped in the stream: the old file and a row that says so; stopped
    // once the new file was in place: the row of the upload.
    const std::string text =
        now == kOld ? std::string("Transfer gestoppt durch Signal ") + e2e::SignalName(signal)
                    : success;
    EXPECT_EQ(run.out, text + "\n");
    EXPECT_EQ(rows, Lines{scene.AuditRow("Upload", "UPL", "U.dta", text)});
    if (now == kOld) ++stoppedInTheStream;
  }
  std::printf("[ MEASURED ] %d of %d stops met the run, %d its stream\n", stopped, kStops,
              stoppedInTheStream);
  // Most stops met a running transfer, and some of the asked ones its stream.
  EXPECT_GE(stopped, kStops / 2);
  EXPECT_GE(stoppedInTheStream, 3);
}

// Runs the tool for one upload as the user `uid` (-1: as the test runs).
RunResult UploadAs(e2e::Scene& scene, const std::string& destination, int uid) {
  std::vector<std::string> args = {"UPL", scene.address(), "U.dta", destination, "0"};
  if (uid < 0) return scene.RunTool(args);
  return scene.RunToolAs(uid, args);
}

TEST(UploadReplaceTest, ReplacedFilesKeepWhatWasSetOnThem) {
  const bool root = ::geteuid() == 0;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const std::string data = "4711;KOMMEN\n4712;GEHEN\n";
  const std::string stored = AsServerText(data);
  struct Case {
    const char* title;
    std::string destination;  // relative to the working folder
    // Prepares the server side; returns false when the case cannot run here.
    std::function<bool(e2e::Scene& scene)> prepare;
    // Checks what the upload left.
    std::function<void(e2e::Scene& scene)> check;
    // Runs the tool as an unprivileged user (when the test runs as root).
    bool unprivileged = false;
  };
  auto path = [](e2e::Scene& scene, const std::string& relative) {
    return scene.WorkPath(relative);
  };
  auto mode = [](const std::string& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 ? info.st_mode : mode_t{0};
  };
  ino_t lockedInode = 0;
  const Case cases[] = {
      {"a new file gets the usual mode", "Upload\\Neu.dta", nullptr,
       [&](e2e::Scene& scene) {
         EXPECT_EQ(mode(path(scene, "Upload/Neu.dta")) & 07777, 0666 & ~mask);
         EXPECT_EQ(Sandbox::ReadFile(path(scene, "Upload/Neu.dta")), stored);
       }},
      {"permission bits are kept", "Upload\\U.dta",
       [&](e2e::Scene& scene) {
         scene.sandbox().WriteFile(path(scene, "Upload/U.dta"), kOld);
         return ::chmod(path(scene, "Upload/U.dta").c_str(), 0604) == 0;
       },
       [&](e2e::Scene& scene) { EXPECT_EQ(mode(path(scene, "Upload/U.dta")) & 07777, 0604u); }},
      {"owner and group are kept", "Upload\\U.dta",
       [&](e2e::Scene& scene) {
         scene.sandbox().WriteFile(path(scene, "Upload/U.dta"), kOld);
         // Only root may give a file to another user.
         return root && ::chown(path(scene, "Upload/U.dta").c_str(), 4321, 4322) == 0;
       },
       [&](e2e::Scene& scene) {
         struct stat info {};
         ASSERT_EQ(::stat(path(scene, "Upload/U.dta").c_str(), &info), 0);
         EXPECT_EQ(info.st_uid, 4321u);
         EXPECT_EQ(info.st_gid, 4322u);
       }},
      {"a link stays a link to the file that takes the content", "Upload\\U.dta",
       [&](e2e::Scene& scene) {
         scene.sandbox().WriteFile(path(scene, "Stamm/U.dta"), kOld);
         fs::create_symlink("../Stamm/U.dta", path(scene, "Upload/U.dta"));
         return true;
       },
       [&](e2e::Scene& scene) {
         EXPECT_TRUE(fs::is_symlink(path(scene, "Upload/U.dta")));
         EXPECT_EQ(fs::read_symlink(path(scene, "Upload/U.dta")), "../Stamm/U.dta");
         EXPECT_EQ(Sandbox::ReadFile(path(scene, "Stamm/U.dta")), stored);
         EXPECT_EQ(Sandbox::List(path(scene, "Stamm")), Lines{"U.dta"});
       }},
      {"a link to a file not there yet", "Upload\\U.dta",
       [&](e2e::Scene& scene) {
         Sandbox::MakeDir(path(scene, "Stamm"));
         fs::create_symlink("../Stamm/Neu.dta", path(scene, "Upload/U.dta"));
         return true;
       },
       [&](e2e::Scene& scene) {
         EXPECT_TRUE(fs::is_symlink(path(scene, "Upload/U.dta")));
         EXPECT_EQ(Sandbox::ReadFile(path(scene, "Stamm/Neu.dta")), stored);
       }},
      {"a folder that takes no new file, with a file that may be written", "Upload\\locked\\U.dta",
       [&](e2e::Scene& scene) {
         scene.sandbox().WriteFile(path(scene, "Upload/locked/U.dta"), kOld);
         struct stat info {};
         ::stat(path(scene, "Upload/locked/U.dta").c_str(), &info);
         lockedInode = info.st_ino;
         // The run's user reaches everything else of the sandbox.
         scene.sandbox().OpenToEveryone();
         return ::chmod(path(scene, "Upload/locked/U.dta").c_str(), 0666) == 0 &&
                ::chmod(path(scene, "Upload/locked").c_str(), 0555) == 0;
       },
       [&](e2e::Scene& scene) {
         struct stat info {};
         ASSERT_EQ(::stat(path(scene, "Upload/locked/U.dta").c_str(), &info), 0);
         EXPECT_EQ(info.st_ino, lockedInode);  // written in place
         EXPECT_EQ(Sandbox::List(path(scene, "Upload/locked")), Lines{"U.dta"});
         ::chmod(path(scene, "Upload/locked").c_str(), 0755);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready());
    scene.sandbox().WriteFile(scene.TerminalPath("U.dta"), data);
    if (c.prepare && !c.prepare(scene)) {
      e2e::SkipRow(c.title, "not possible for this user");
      continue;
    }
    RunResult run = UploadAs(scene, c.destination, c.unprivileged && root ? 65534 : -1);
    EXPECT_EQ(run.out, "Datei \"" + c.destination + "\" erfolgreich gespeichert\n");
    EXPECT_EQ(run.exitCode, 0);
    std::string target = path(scene, c.destination);
    EXPECT_EQ(Sandbox::ReadFile(target), stored);
    c.check(scene);
    EXPECT_EQ(scene.AuditRows().size(), 1u);
  }
}

}  // namespace

// Sets the environment that the tool's runs inherit while it lives: every
// temporary a named one or not (the file layer's test knob), and the system
// temporary folder.
class TempEnvironment {
 public:
  TempEnvironment(bool named, const std::string& tempFolder) {
    if (named) ::setenv("ZUBRINOX_TEMP_FILES", "named", 1);
    ::setenv("TMPDIR", tempFolder.c_str(), 1);
  }
  ~TempEnvironment() {
    ::unsetenv("ZUBRINOX_TEMP_FILES");
    ::unsetenv("TMPDIR");
  }
  TempEnvironment(const TempEnvironment&) = delete;
  TempEnvironment& operator=(const TempEnvironment&) = delete;
};

const char* TempKind(bool named) { return named ? "named temporary" : "unnamed temporary"; }

// Runs the tool and watches the folders for temporaries while it runs;
// *sawTemporary tells whether one showed up.
RunResult RunWatching(e2e::Scene& scene, const std::vector<std::string>& args,
                      int64_t fileSizeLimit, e2e::StopRequest stop,
                      const std::vector<std::string>& folders, bool* sawTemporary) {
  std::atomic<bool> done{false};
  std::atomic<bool> saw{false};
  std::thread watcher([&] {
    while (!done) {
      for (const std::string& folder : folders) {
        for (const std::string& name : Sandbox::List(folder)) {
          if (name.find(".part-") != std::string::npos || name.starts_with("zubrinox-upload-")) {
            saw = true;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  RunResult run = scene.RunTool(args, 90000, fileSizeLimit, stop);
  done = true;
  watcher.join();
  *sawTemporary = saw;
  return run;
}

TEST(UploadReplaceTest, EveryOutcomeLeavesNothingBehindWithEitherKindOfTemporary) {
  const std::string data = Records(4u << 20);
  const std::string stored = AsServerText(data);
  // Longer than the new content: in place, its tail must go.
  const std::string old(6u << 20, 'o');
  const std::string failed = "Zieldatei auf Server kann nicht erzeugt werden\n";
  struct Outcome {
    const char* title;
    std::vector<std::string> terminalOptions;
    int64_t fileSizeLimit;
    // SIGTERM this long after the start; 0 for none.
    int stopAfterMs;
    std::string out;
    // What standard error says after "zubrinox: Zieldatei Upload\U.dta: ".
    std::string why;
    bool replaced;
  };
  const Outcome outcomes[] = {
      {"success", {}, -1, 0, "Datei \"Upload\\U.dta\" erfolgreich gespeichert\n", "", true},
      {"damaged",
       {"--corrupt-upload-crc"},
       -1,
       0,
       e2e::ToolText("ERROR: Längenangabe oder CRC stimmt nicht überein!") + "\n",
       "",
       false},
      {"stopped",
       {"--upload-segment", "262144", "--upload-pause-ms", "25"},
       -1,
       150,
       "",
       "",
       false},
      // Writes past 1 MiB fail as on a full disk.
      {"disk full", {}, 1 << 20, 0, failed, "File too large", false},
  };
  for (bool named : {false, true}) {
    // A second name makes the destination one that is written in place.
    for (bool inPlace : {false, true}) {
      for (const Outcome& o : outcomes) {
        SCOPED_TRACE(std::string(o.title) + ", " + TempKind(named) +
                     (inPlace ? ", in place" : ", beside"));
        e2e::Scene scene;
        ASSERT_TRUE(scene.Ready(o.terminalOptions));
        const std::string temp = scene.sandbox().root() + "/tmp";
        Sandbox::MakeDir(temp);
        TempEnvironment environment(named, temp);
        scene.sandbox().WriteFile(scene.TerminalPath("U.dta"), data);
        const std::string destination = scene.WorkPath("Upload/U.dta");
        scene.sandbox().WriteFile(destination, old);
        Lines names = {"U.dta"};
        if (inPlace) {
          fs::create_hard_link(destination, scene.WorkPath("Upload/U2.dta"));
          names.push_back("U2.dta");
        }
        bool sawTemporary = false;
        RunResult run =
            RunWatching(scene, {"UPL", scene.address(), "U.dta", "Upload\\U.dta", "1"},
                        o.fileSizeLimit, {o.stopAfterMs > 0 ? SIGTERM : 0, o.stopAfterMs},
                        {scene.WorkPath("Upload"), temp}, &sawTemporary);
        EXPECT_FALSE(run.timedOut);
        if (o.stopAfterMs > 0) {
          EXPECT_EQ(run.signal, SIGTERM);
          // Only a named temporary has a name to be seen by.
          EXPECT_EQ(sawTemporary, named);
        } else {
          EXPECT_EQ(run.out, o.out);
          EXPECT_EQ(run.exitCode, o.replaced ? 0 : 99);
          EXPECT_EQ(run.err,
                    o.why.empty() ? "" : "zubrinox: Zieldatei Upload\\U.dta: " + o.why + "\n");
        }
        EXPECT_TRUE(e2e::SameBytes(Sandbox::ReadFile(destination), o.replaced ? stored : old));
        if (inPlace) {
          EXPECT_TRUE(e2e::SameBytes(Sandbox::ReadFile(scene.WorkPath("Upload/U2.dta")),
                                     o.replaced ? stored : old));
        }
        EXPECT_EQ(Sandbox::List(scene.WorkPath("Upload")), names);
        EXPECT_EQ(Sandbox::List(temp), Lines{});
        // The terminal's copy goes only after a success.
        EXPECT_EQ(Sandbox::Exists(scene.TerminalPath("U.dta")), !o.replaced);
      }
    }
  }
}

// Says whether a row that mounts a file system is left out because the test
// does not run as root (and reports it skipped).
bool SkippedUnlessRoot(const char* title) {
  if (::geteuid() == 0) return false;
  e2e::SkipRow(title, "needs root to mount a tmpfs");
  return true;
}

// The bytes of storage the file at path takes.
int64_t Allocated(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_blocks) * 512 : -1;
}

TEST(UploadReplaceTest, InPlaceUploadThatFindsNoRoomLeavesTheOldFile) {
  // A 1 MiB file system holding a 600 KiB file, in a folder that takes no
  // new file from the run's user: the upload is written in place.
  const std::string old = Records(600 << 10);
  struct Case {
    const char* title;
    std::string data;
    // Bytes still needed over what the old file takes, as the refusal
    // names them.
    int64_t needed;
  };
  // Fits as announced, but not as stored: each LF becomes CR LF, so the
  // reservation before the copy finds no room.
  const std::string lineEnds(700 << 10, '\n');
  const std::string large = Records(2 << 20);
  const Case cases[] = {
      {"the announced length cannot fit", large, static_cast<int64_t>(large.size())},
      {"the stored content cannot fit", lineEnds, static_cast<int64_t>(2 * lineEnds.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (SkippedUnlessRoot(c.title)) continue;
    e2e::Scene scene;
    ASSERT_TRUE(scene.Ready());
    scene.sandbox().WriteFile(scene.TerminalPath("U.dta"), c.data);
    e2e::TmpfsMount small(scene.WorkPath("Upload/small"), 1 << 20);
    ASSERT_TRUE(small.mounted()) << small.error();
    const std::string destination = scene.WorkPath("Upload/small/U.dta");
    scene.sandbox().WriteFile(destination, old);
    scene.sandbox().OpenToEveryone();
    ASSERT_EQ(::chmod(scene.WorkPath("Upload/small").c_str(), 0555), 0);
    const int64_t free = small.FreeBytes();
    const int64_t needed = c.needed - Allocated(destination);

    RunResult run = UploadAs(scene, "Upload\\small\\U.dta", 65534);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, "Zieldatei auf Server kann nicht erzeugt werden\n");
    EXPECT_EQ(run.exitCode, 99);
    EXPECT_EQ(run.err, "zubrinox: Zieldatei Upload\\small\\U.dta: nicht genug Platz: " +
                           std::to_string(needed) + " Bytes noetig, " + std::to_string(free) +
                           " Bytes frei\n");
    EXPECT_TRUE(e2e::SameBytes(Sandbox::ReadFile(destination), old));
    EXPECT_EQ(Sandbox::List(scene.WorkPath("Upload/small")), Lines{"U.dta"});
    EXPECT_EQ(small.FreeBytes(), free);
  }
}

TEST(UploadReplaceTest, FloodingTerminalIsEndedAtOnce) {
  struct Case {
    const char* title;
    // What the terminal's file holds; it sends it over and over.
    std::string file;
    const char* announced;
    // The size of the file system that takes the upload.
    int64_t room;
    // What standard error says after the path, given the free bytes.
    std::function<std::string(int64_t free)> why;
  };
  const Case cases[] = {
      {"an announcement far beyond the free space", "4711;KOMMEN\n", "1000000000000000", 4 << 20,
       [](int64_t free) {
         return "nicht genug Platz: 1000000000000000 Bytes noetig, " + std::to_string(free) +
                " Bytes frei";
       }},
      // 60 MiB of line ends are stored as 120 MiB: the first write that
      // finds the disk full ends the upload, long before the data do.
      {"an announcement that fits, data stored larger", std::string(4096, '\n'), "62914560",
       64 << 20, [](int64_t) { return std::string("No space left on device"); }},
  };
  for (bool named : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.title) + ", " + TempKind(named));
      if (SkippedUnlessRoot(c.title)) continue;
      e2e::Scene scene;
      ASSERT_TRUE(scene.Ready({"--upload-announce", c.announced}));
      scene.sandbox().WriteFile(scene.TerminalPath("U.dta"), c.file);
      e2e::TmpfsMount small(scene.WorkPath("Upload/small"), c.room);
      ASSERT_TRUE(small.mounted()) << small.error();
      const std::string temp = scene.sandbox().root() + "/tmp";
      Sandbox::MakeDir(temp);
      TempEnvironment environment(named, temp);
      scene.sandbox().WriteFile(scene.WorkPath("Upload/small/U.dta"), kOld);
      const int64_t free = small.FreeBytes();

      auto started = std::chrono::steady_clock::now();
      RunResult run = scene.RunTool({"UPL", scene.address(), "U.dta", "Upload\\small\\U.dta", "1"});
      auto took = std::chrono::steady_clock::now() - started;
      EXPECT_FALSE(run.timedOut);
      EXPECT_LT(took, std::chrono::seconds(10));
      EXPECT_EQ(run.out, "Zieldatei auf Server kann nicht erzeugt werden\n");
      EXPECT_EQ(run.exitCode, 99);
      EXPECT_EQ(run.err, "zubrinox: Zieldatei Upload\\small\\U.dta: " + c.why(free) + "\n");
      // The space is free again, the old file as it was, nothing left.
      EXPECT_EQ(small.FreeBytes(), free);
      EXPECT_EQ(Sandbox::ReadFile(scene.WorkPath("Upload/small/U.dta")), kOld);
      EXPECT_EQ(Sandbox::List(scene.WorkPath("Upload/small")), Lines{"U.dta"});
      EXPECT_EQ(Sandbox::List(temp), Lines{});
      EXPECT_TRUE(Sandbox::Exists(scene.TerminalPath("U.dta")));
      // The tool read no further: the terminal could not send the rest.
      const Lines log = scene.terminal().LogLines();
      EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("check send: connection ended after ");
      }));
    }
  }
}

TEST(UploadReplaceTest, ConcurrentUploadsInPlaceTakeTurns) {
  // Twenty terminals upload different contents of different lengths to one
  // file with a second name, so that each run writes it in place. Each
  // terminal holds its trailer back until all have sent their data, then
  // all trailers go at once: the runs commit at the same moment.
  constexpr int kRuns = 20;
  constexpr int kHoldMs = 3000;
  std::vector<std::unique_ptr<e2e::Scene>> scenes;
  std::vector<std::string> stored;
  for (int i = 0; i < kRuns; ++i) {
    std::string data;
    for (int line = 0; data.size() < (6u << 20) + static_cast<size_t>(i) * 40000; ++line) {
      data += "Terminal " + std::to_string(i) + ";" + std::to_string(line) + ";KOMMEN\n";
    }
    // The stream is cut (and paused) between the data and the trailer.
    const size_t trailerAt =
        ("200 BEGIN " + std::to_string(data.size()) + "\r\n").size() + data.size();
    scenes.push_back(std::make_unique<e2e::Scene>(i * 4));
    ASSERT_TRUE(scenes.back()->Ready(
        {"--pieces-at", "3:" + std::to_string(kHoldMs) + ":" + std::to_string(trailerAt)}));
    scenes.back()->sandbox().WriteFile(scenes.back()->TerminalPath("U.dta"), data);
    stored.push_back(AsServerText(data));
  }
  e2e::Scene& home = *scenes.front();
  const std::string destination = home.WorkPath("Upload/U.dta");
  home.sandbox().WriteFile(destination, std::string(7u << 20, 'o'));
  fs::create_hard_link(destination, home.WorkPath("Upload/U2.dta"));

  std::vector<RunResult> runs(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      e2e::Scene& scene = *scenes[static_cast<size_t>(i)];
      runs[static_cast<size_t>(i)] =
          scene.RunTool({"UPL", scene.address(), "U.dta", destination, "0"});
    });
  }
  // Each terminal is stopped in its pause before the trailer; once all
  // pauses are over, all go on at once.
  std::vector<bool> held(kRuns, false);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int waiting = kRuns; waiting > 0 && std::chrono::steady_clock::now() < deadline;) {
    for (int i = 0; i < kRuns; ++i) {
      if (held[static_cast<size_t>(i)]) continue;
      for (const std::string& line : scenes[static_cast<size_t>(i)]->terminal().LogLines()) {
        if (!line.starts_with("reply 250 END")) continue;
        ::kill(scenes[static_cast<size_t>(i)]->terminal().pid(), SIGSTOP);
        held[static_cast<size_t>(i)] = true;
        --waiting;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs + 200));
  for (const auto& scene : scenes) ::kill(scene->terminal().pid(), SIGCONT);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::count(held.begin(), held.end(), true), kRuns);

  int succeeded = 0;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const RunResult& run = runs[static_cast<size_t>(i)];
    EXPECT_FALSE(run.timedOut);
    if (run.exitCode == 0) {
      ++succeeded;
      EXPECT_EQ(run.out, "Datei \"" + destination + "\" erfolgreich gespeichert\n");
    } else {
      // A run that fails says so cleanly.
      EXPECT_EQ(run.exitCode, 99);
      EXPECT_EQ(run.out, "Zieldatei auf Server kann nicht erzeugt werden\n");
    }
  }
  EXPECT_GE(succeeded, 1);
  const std::string now = Sandbox::ReadFile(destination);
  int matches = 0;
  for (const std::string& content : stored) matches += now == content ? 1 : 0;
  EXPECT_EQ(matches, 1) << "the file holds " << now.size() << " bytes of no single upload";
  EXPECT_TRUE(Sandbox::ReadFile(home.WorkPath("Upload/U2.dta")) == now);
  EXPECT_EQ(Sandbox::List(home.WorkPath("Upload")), (Lines{"U.dta", "U2.dta"}));
}
