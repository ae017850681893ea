// zubrinox-batch against a stand-in for the tool (a shell script that logs
// its arguments and working folder and answers as told by its terminal
// argument): the job file's syntax, the options, the summary, the failures
// and the bound on jobs at a time. The real tool and terminals: tests/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "util/testing/test_support.h"

namespace {

std::string Script() {
  const char* build = std::getenv("ZUBRINOX_BUILD");
  return std::string(build != nullptr ? build : ".") + "/zubrinox-batch";
}

// The stand-in: appends "<folder>|<arg>|<arg>..." to $FAKE_LOG; a terminal
// named fail<N> prints "Fehler <N>" and exits N, "mute" prints nothing and
// exits 255, "tab" prints a result with a tab and a CR; every other run
// prints "250 <destination>" and exits 0. "slow" runs keep a file in
// $FAKE_RUNNING while they run and log how many were there.
constexpr char kFake[] = R"(#!/bin/sh
line=$(pwd)
for a in "$@"; do line="$line|$a"; done
echo "$line" >>"$FAKE_LOG"
case $2 in
  fail*) echo "Fehler ${2#fail}"; echo "stderr of $2" >&2; exit "${2#fail}" ;;
  mute) exit 255 ;;
  tab) printf '250 a\tb\r\n'; exit 0 ;;
  slow*) : >"$FAKE_RUNNING/$2"; ls "$FAKE_RUNNING" | wc -l >>"$FAKE_COUNTS"; sleep 0.4
         rm "$FAKE_RUNNING/$2" ;;
esac
echo "250 $4"
)";

class BatchScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "site/run/work");
    std::filesystem::create_directories(dir_.path() / "running");
    fake_ = dir_.Put("fake", kFake);
    std::filesystem::permissions(fake_, std::filesystem::perms::owner_all);
  }

  util::RunResult Run(const std::string& jobs, std::vector<std::string> args) {
    std::string jobFile = dir_.Put("jobs", jobs);
    args.insert(args.begin(), {jobFile, "-p", fake_, "-C", Work(), "-d", "20261213"});
    util::RunResult result;
    util::RunProgram(
        Script(), args, dir_.path().string(),
        {"FAKE_LOG=" + dir_.Prefix() + "log", "FAKE_RUNNING=" + dir_.Prefix() + "running",
         "FAKE_COUNTS=" + dir_.Prefix() + "counts"},
        30000, &result);
    return result;
  }

  std::string Work() const { return (dir_.path() / "site/run/work").string(); }
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::string log = dir_.Get("log");
    if (log == "<missing>") return lines;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(log.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  util::ScratchDir dir_{"batch"};
  std::string fake_;
};

constexpr char kHeader[] = "terminal\ttype\tstatus\tresult\tseconds\n";

// The summary with each line's seconds (its last field, a count that depends
// on the clock) replaced by "s", once checked to be a number.
std::string WithoutSeconds(const std::string& summary) {
  std::string out;
  size_t start = 0;
  for (size_t end; (end = summary.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = summary.substr(start, end - start);
    size_t tab = line.rfind('\t');
    std::string seconds = tab == std::string::npos ? "" : line.substr(tab + 1);
    bool number = !seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos;
    if (start == 0 || !number) {
      out += line + "\n";
    } else {
      out += line.substr(0, tab + 1) + "s\n";
    }
  }
  return out + summary.substr(start);
}

// Blanks and tabs between fields, comments, empty lines, a CR LF line end, a
// last line without its LF, the optional flag and {date} more than once: each
// job runs once in the working folder with exactly its fields.
TEST_F(BatchScriptTest, JobFileSyntax) {
  util::RunResult r =
      Run("# nightly\n"
          "\n"
          "  DNL\tt1   /srv/a.dta  Leser.dta\n"
          "\t# indented comment\n"
          "UPL t2 Buchung.dta out/{date}/B_{date}.dta 1\r\n"
          "DNLA t3 dir/ xxx",
          {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         Work() + "|DNLA|t3|dir/|xxx",
                         Work() + "|DNL|t1|/srv/a.dta|Leser.dta",
                         Work() + "|UPL|t2|Buchung.dta|out/20261213/B_20261213.dta|1",
                     }));
  EXPECT_EQ(WithoutSeconds(r.out), std::string(kHeader) +
                                       "t1\tDNL\t0\t250 Leser.dta\ts\n"
                                       "t2\tUPL\t0\t250 out/20261213/B_20261213.dta\ts\n"
                                       "t3\tDNLA\t0\t250 xxx\ts\n");
}

// Failed jobs: the summary keeps job-file order, the status is the tool's,
// a run that prints nothing has an empty result, a tab in a result becomes
// a blank; stderr carries each job's own lines and then the failed jobs;
// the batch exits 1.
TEST_F(BatchScriptTest, FailuresAreListedAndExitOne) {
  util::RunResult r =
      Run("DNL fail77 a b\n"
          "DNL ok a b\n"
          "UPL mute a b\n"
          "DNL tab a b\n"
          "DNL fail18 a b 0\n",
          {"-j", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(WithoutSeconds(r.out), std::string(kHeader) +
                                       "fail77\tDNL\t77\tFehler 77\ts\n"
                                       "ok\tDNL\t0\t250 b\ts\n"
                                       "mute\tUPL\t255\t\ts\n"
                                       "tab\tDNL\t0\t250 a b\ts\n"
                                       "fail18\tDNL\t18\tFehler 18\ts\n");
  EXPECT_EQ(r.err,
            "zubrinox-batch: Zeile 1 (fail77): stderr of fail77\n"
            "zubrinox-batch: Zeile 5 (fail18): stderr of fail18\n"
            "zubrinox-batch: 3 von 5 Jobs fehlgeschlagen:\n"
            "zubrinox-batch: Zeile 1 DNL fail77 status 77: Fehler 77\n"
            "zubrinox-batch: Zeile 3 UPL mute status 255: \n"
            "zubrinox-batch: Zeile 5 DNL fail18 status 18: Fehler 18\n");
}

// A bad command line or job file runs nothing: status 2 and the reason.
TEST_F(BatchScriptTest, RefusedBeforeAnyJobRuns) {
  struct Case {
    const char* title;
    const char* jobs;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"three fields", "DNL ok a b\nDNL ok a\n", {}, "jobs:2: 4 oder 5 Felder erwartet"},
      {"six fields", "DNL ok a b 1 x\n", {}, "jobs:1: 4 oder 5 Felder erwartet"},
      {"only comments", "# nothing\n\n", {}, "jobs: keine Jobs"},
      {"zero jobs at a time", "DNL ok a b\n", {"-j", "0"}, "-j braucht eine Zahl ab 1: 0"},
      {"jobs at a time not a number", "DNL ok a b\n", {"-j", "x"}, "-j braucht eine Zahl"},
      {"bad date", "DNL ok a b\n", {"-d", "2026-12-13"}, "-d braucht ein Datum JJJJMMTT"},
      {"missing working folder",
       "DNL ok a b\n",
       {"-C", "/nonexistent/x"},
       "Arbeitsverzeichnis nicht gefunden: /nonexistent/x"},
      {"second job file", "DNL ok a b\n", {"other"}, "usage: zubrinox-batch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    util::RunResult r = Run(c.jobs, c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(Calls(), std::vector<std::string>{});
  }
}

// --help and --version alone print to stdout and exit 0; beside other
// arguments they are refused as unknown options.
TEST_F(BatchScriptTest, HelpAndVersion) {
  util::RunResult help;
  util::RunProgram(Script(), {"--help"}, "", {}, 30000, &help);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: zubrinox-batch [-j N]", 0), 0u) << help.out;
  util::RunResult version;
  util::RunProgram(Script(), {"--version"}, "", {}, 30000, &version);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(
      std::regex_match(version.out, std::regex("zubrinox-batch [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  util::RunResult mixed = Run("DNL ok a b\n", {"--version"});
  EXPECT_EQ(mixed.exitCode, 2);
  EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// -j bounds the jobs running at once, and they do overlap.
TEST_F(BatchScriptTest, RunsAtMostNAtATime) {
  std::string jobs;
  for (int i = 0; i < 8; ++i) jobs += "DNL slow" + std::to_string(i) + " a b\n";
  util::RunResult r = Run(jobs, {"-j", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string counts = dir_.Get("counts");
  int most = 0;
  for (char c : counts) {
    if (c >= '0' && c <= '9') most = std::max(most, c - '0');
  }
  EXPECT_EQ(most, 3) << counts;
}

}  // namespace
