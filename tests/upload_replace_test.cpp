// Uploads over existing server files: a run stopped at any point leaves the
// old file or the whole new one and nothing else; a replaced file keeps its
// permission bits, owner and group, a link at the destination stays a link,
// and a folder that takes no new file still gets its file written in place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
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

const char* SignalName(int signal) {
  switch (signal) {
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
  }
  return "?";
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
  const int kSignals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
  constexpr int kStops = 24;
  int stopped = 0;
  for (int i = 0; i < kStops; ++i) {
    const int signal = kSignals[i % 4];
    const int afterMs = wholeMs * (2 * i + 1) * 11 / (2 * kStops * 10);
    SCOPED_TRACE(std::string(SignalName(signal)) + " after " + std::to_string(afterMs) + " ms of " +
                 std::to_string(wholeMs));
    scene.sandbox().WriteFile(destination, kOld);
    RunResult run = scene.RunTool(args, 90000, -1, {signal, afterMs});
    EXPECT_FALSE(run.timedOut);
    std::string now = Sandbox::ReadFile(destination);
    EXPECT_TRUE(now == kOld || now == stored) << now.size() << " bytes";
    EXPECT_EQ(Sandbox::List(scene.WorkPath("Upload")), Lines{"U.dta"});
    if (run.signal != 0) {
      // Ended by the signal itself, as a shell or scheduler expects.
      EXPECT_EQ(run.signal, signal);
      ++stopped;
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.out;
      EXPECT_TRUE(now == stored);
    }
  }
  // Most stops met a running transfer.
  EXPECT_GE(stopped, kStops / 2);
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
      std::printf("[  SKIPPED ROW ] %s: not possible for this user\n", c.title);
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
