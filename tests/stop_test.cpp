// Runs asked to stop, and runs whose standard output is closed or full: a
// stopped run ends its dialogue within about a second, prints and records
// "Transfer gestoppt durch Signal <name>", leaves no temporary and ends by
// the signal; a closed standard output never becomes the terminal's
// connection; a result line that cannot be written is said on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

using e2e::AsServerText;
using e2e::RunResult;
using e2e::Sandbox;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string kServerDir = ".\\Files\\Terminal1\\KELDRONAdmin\\";

// A run of the tool started in the background, its output captured.
class BackgroundRun {
 public:
  BackgroundRun(e2e::Scene& scene, const std::vector<std::string>& args)
      : out_(std::tmpfile()), err_(std::tmpfile()) {
    pid_ = scene.StartTool(args, ::fileno(out_), ::fileno(err_));
  }
  ~BackgroundRun() {
    if (pid_ > 0 && !awaited_) util::AwaitProgram(pid_, 0, true, &result_);
    std::fclose(out_);
    std::fclose(err_);
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  int pid() const { return pid_; }

  // Waits until `ready` holds (polled every 5 ms) or the run ends; true when
  // it holds while the run is still going.
  bool WaitFor(const std::function<bool()>& ready, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Sends signal and waits for the run to end; returns how it ended and the
  // seconds from the signal to its end in *seconds.
  RunResult StopWith(int signal, double* seconds, int timeoutMs = 30000) {
    auto sent = Clock::now();
    ::kill(pid_, signal);
    util::AwaitProgram(pid_, timeoutMs, true, &result_);
    *seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    awaited_ = true;
    result_.out = util::StreamText(out_);
    result_.err = util::StreamText(err_);
    return result_;
  }

 private:
  std::FILE* out_;
  std::FILE* err_;
  int pid_ = -1;
  bool awaited_ = false;
  RunResult result_;
};

TEST(StopTest, AStoppedDownloadAllEndsAtOnceWithItsRow) {
  // 20,000 small files, each its own BEGIN and END: the run is stopped once
  // the terminal holds a few hundred of them.
  constexpr int kFiles = 20000;
  e2e::Scene scene;
  ASSERT_TRUE(scene.Ready());
  const std::string folder = scene.WorkPath(kServerDir);
  std::string list;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = std::string("F").append(std::to_string(i)).append(".dta");
    list += name + "\n";
    scene.sandbox().WriteFile(folder + name, "4711;" + std::to_string(i) + "\r\n");
  }
  scene.sandbox().WriteFile(folder + "DNLLIST.TXT", list);
  const Lines serverFiles = Sandbox::List(folder);

  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(e2e::SignalName(signal));
    const size_t rowsBefore = scene.AuditRows().size();
    const size_t filesBefore = util::CountEntries(scene.sandbox().terminalDir());
    BackgroundRun run(scene, {"DNLA", scene.address(), kServerDir, "xxx"});
    ASSERT_GT(run.pid(), 0);
    ASSERT_TRUE(run.WaitFor(
        [&] { return util::CountEntries(scene.sandbox().terminalDir()) >= filesBefore + 300; },
        60000));
    double seconds = 0;
    RunResult result = run.StopWith(signal, &seconds);
    std::printf("[ MEASURED ] %s: ended %.3f s after the signal\n", e2e::SignalName(signal),
                seconds);
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(result.signal, signal);
    const std::string text =
        std::string("Transfer gestoppt durch Signal ") + e2e::SignalName(signal);
    EXPECT_EQ(result.out, text + "\n");
    EXPECT_EQ(result.err, "");
    Lines rows = scene.AuditRows();
    ASSERT_EQ(rows.size(), rowsBefore + 1);
    // The row names the file being sent when the stop came.
    const std::string& row = rows.back();
    EXPECT_TRUE(row.starts_with("KELDRONAdmin|DNLA|" + kServerDir + "F")) << row;
    EXPECT_TRUE(row.ends_with("|" + scene.address() + "|" + text)) << row;
    // The run stopped part way; the server folder holds nothing new.
    EXPECT_LT(util::CountEntries(scene.sandbox().terminalDir()), static_cast<size_t>(kFiles));
    EXPECT_EQ(Sandbox::List(folder), serverFiles);
  }
  // Whatever reached the terminal is whole, and nothing else is there.
  scene.terminal().Stop();
  for (const std::string& name : Sandbox::List(scene.sandbox().terminalDir())) {
    ASSERT_TRUE(name.starts_with("F") && name.ends_with(".dta")) << name;
    std::string number = name.substr(1, name.size() - 5);
    EXPECT_EQ(Sandbox::ReadFile(scene.TerminalPath(name)), "4711;" + number + "\r\n") << name;
  }
}

TEST(StopTest, AStoppedUploadKeepsTheOldFileAndWritesItsRow) {
  // 64 kB at 20 kB/s: the stop meets the stream.
  const std::string data(64000, 'u');
  e2e::Scene scene;
  ASSERT_TRUE(scene.Ready({"--upload-rate", "20000"}));
  scene.sandbox().WriteFile(scene.TerminalPath("U.dta"), data);
  const std::string destination = scene.WorkPath("Upload/U.dta");
  scene.sandbox().WriteFile(destination, "previous\r\n");

  BackgroundRun run(scene, {"UPL", scene.address(), "U.dta", "Upload\\U.dta", "1"});
  ASSERT_GT(run.pid(), 0);
  // Well inside the stream: the header is in, the data are coming.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  double seconds = 0;
  RunResult result = run.StopWith(SIGTERM, &seconds);
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(result.out, "Transfer gestoppt durch Signal SIGTERM\n");
  EXPECT_EQ(scene.AuditRows(), Lines{scene.AuditRow("Upload", "UPL", "U.dta",
                                                    "Transfer gestoppt durch Signal SIGTERM")});
  EXPECT_EQ(Sandbox::ReadFile(destination), "previous\r\n");
  EXPECT_EQ(Sandbox::List(scene.WorkPath("Upload")), Lines{"U.dta"});
  // Not deleted: the terminal keeps its file.
  EXPECT_EQ(Sandbox::ReadFile(scene.TerminalPath("U.dta")), data);
}

TEST(StopTest, AClosedStandardOutputNeverBecomesTheConnection) {
  // Verbose: progress lines go to standard output, which is closed.
  const std::string data(300000, 'd');
  e2e::Scene scene;
  ASSERT_TRUE(scene.Ready());
  scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), data);
  std::FILE* err = std::tmpfile();
  int pid = scene.StartTool({"DNL", scene.address(), kServerDir + "Leser.dta", "Leser.dta", "/D"},
                            -1, ::fileno(err));
  ASSERT_GT(pid, 0);
  RunResult result;
  util::AwaitProgram(pid, 60000, true, &result);
  std::string errors = util::StreamText(err);
  std::fclose(err);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(e2e::SameBytes(Sandbox::ReadFile(scene.TerminalPath("Leser.dta")), data));
  ASSERT_EQ(scene.AuditRows().size(), 1u);
  EXPECT_TRUE(scene.AuditRows()[0].ends_with("|250 Datei Leser.dta gespeichert"))
      << scene.AuditRows()[0];
}

TEST(StopTest, AResultLineThatCannotBeWrittenIsSaidOnStandardError) {
  e2e::Scene scene;
  ASSERT_TRUE(scene.Ready());
  scene.sandbox().WriteFile(scene.WorkPath(kServerDir + "Leser.dta"), "4711;KOMMEN\r\n");
  struct Case {
    const char* title;
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {"a transfer that went well", {"DNL", scene.address(), kServerDir + "Leser.dta", "L.dta"}, 0},
      {"a transfer the terminal refused",
       {"UPL", scene.address(), "Fehlt.dta", "Upload\\F.dta"},
       550 & 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    std::FILE* err = std::tmpfile();
    int pid = scene.StartTool(c.args, full, ::fileno(err));
    ::close(full);
    ASSERT_GT(pid, 0);
    RunResult result;
    util::AwaitProgram(pid, 60000, true, &result);
    std::string errors = util::StreamText(err);
    std::fclose(err);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(errors, "zubrinox: Ergebnis nicht ausgegeben: No space left on device\n");
  }
  EXPECT_EQ(scene.AuditRows().size(), 2u);
}

}  // namespace
