#include "transfer/download_all.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/fingerprint.h"
#include "transfer/texts.h"
#include "util/testing/test_support.h"

namespace transfer {
namespace {

class DownloadAllTest : public ::testing::Test {
 protected:
  DownloadAllTest() {
    script_.listSource = dir_.Prefix();
    script_.steps.push_back(PlainStep("200"));
  }

  // Puts a file in the download directory and returns the step pair that
  // downloads it.
  std::vector<std::string> File(const std::string& name, const std::string& content) {
    dir_.Put(name, content);
    return Pair(name, content);
  }
  static std::vector<std::string> Pair(const std::string& name, const std::string& content) {
    return {"200DOWNLOADFILE BEGIN TYP=1 \"" + name + "\" " + std::to_string(content.size()) +
                " /C:" + codes::FingerprintOf(name, content),
            "250DOWNLOADFILE END "};
  }
  // The steps appended after the greeting.
  std::vector<std::string> Added() const {
    std::vector<std::string> texts;
    for (size_t i = 1; i < script_.steps.size(); ++i) {
      texts.push_back(script_.steps[i].text);
    }
    return texts;
  }
  int Expand() { return ExpandDownloadAll(script_, Console(console_.file(), verbose_), &line_); }

  util::ScratchDir dir_;
  util::CapturedConsole console_;
  Script script_;
  bool verbose_ = false;
  // The result line the expansion reported.
  std::string line_;
};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(DownloadAllTest, ListedFilesThenTheMasterData) {
  auto a = File("A.DTA", "aaa");
  auto b = File("B.DTA", "bbbb");
  auto master = File("IDSTAMM.DTA", "stamm");
  dir_.Put("DNLLIST.TXT", "A.DTA\nB.DTA\n");
  EXPECT_EQ(Expand(), 0);
  EXPECT_EQ(Added(), Join({a, b, master}));
  // Each BEGIN step carries its server file and size; the run's own
  // arguments stay as they were.
  EXPECT_EQ(script_.downloadDirectory, dir_.Prefix());
  const Step& last = script_.steps[script_.steps.size() - 2];
  EXPECT_EQ(last.kind, StepKind::kDownloadBegin);
  EXPECT_EQ(last.serverFile, dir_.Prefix() + "IDSTAMM.DTA");
  EXPECT_EQ(last.size, 5);
  EXPECT_EQ(script_.steps[1].serverFile, dir_.Prefix() + "A.DTA");
  EXPECT_EQ(script_.steps.back().kind, StepKind::kDownloadEnd);
  EXPECT_EQ(script_.listSource, dir_.Prefix());
  EXPECT_EQ(line_, "");
}

TEST_F(DownloadAllTest, ListedMasterDataGoesOnceInListOrder) {
  auto a = File("A.DTA", "aaa");
  auto master = File("IDSTAMM.DTA", "stamm");
  dir_.Put("DNLLIST.TXT", "IDSTAMM.DTA\nA.DTA\n");
  EXPECT_EQ(Expand(), 0);
  EXPECT_EQ(Added(), Join({master, a}));
}

TEST_F(DownloadAllTest, EmptyMasterDataIsNotSentButAnEmptyListedFileIs) {
  auto empty = File("LEER.DTA", "");
  File("IDSTAMM.DTA", "");
  // The last line has no line end and keeps all its characters.
  dir_.Put("DNLLIST.TXT", "LEER.DTA");
  EXPECT_EQ(Expand(), 0);
  EXPECT_EQ(Added(), empty);
}

TEST_F(DownloadAllTest, NamesStandAsTheyAre) {
  // CR LF line ends, blanks kept, a line longer than any fixed buffer, and a
  // directory given with a backslash.
  std::string longName(200, 'L');
  auto blank = File(" b c.DTA", "x");
  auto longFile = File(longName, "y");
  dir_.Put("DNLLIST.TXT", " b c.DTA\r\n" + longName + "\r\n");
  script_.listSource = dir_.path().string() + "\\xxx";
  EXPECT_EQ(Expand(), 0);
  EXPECT_EQ(Added(), Join({blank, longFile}));
  EXPECT_EQ(script_.downloadDirectory, dir_.path().string() + "\\");
}

TEST_F(DownloadAllTest, EmptyListWithoutMasterDataAddsNothing) {
  dir_.Put("DNLLIST.TXT", "");
  EXPECT_EQ(Expand(), 0);
  EXPECT_TRUE(Added().empty());
}

TEST_F(DownloadAllTest, UnsizableFileEndsTheRunSilently) {
  File("A.DTA", "aaa");
  // A missing file, an empty line, which names the directory itself, and a
  // name with a NUL byte, which names no file even where its part before the
  // NUL does.
  using namespace std::string_literals;
  for (const std::string& list :
       {"A.DTA\nFEHLT.DTA\n"s, "A.DTA\n\nA.DTA\n"s, "A.DTA\nA.DTA\0.bak\n"s}) {
    SCOPED_TRACE(list);
    verbose_ = true;
    dir_.Put("DNLLIST.TXT", list);
    EXPECT_EQ(Expand(), -1);
  }
  EXPECT_EQ(console_.Text(), "");
}

// A list past its bounds is refused before any of its files is sized: the
// first line names a missing file, which would end the run silently.
TEST_F(DownloadAllTest, ListPastItsBoundsIsRefusedWhole) {
  File("A.DTA", "aaa");
  const std::string tooMany(texts::kListTooManyEntries.view());
  const std::string tooLong(texts::kListNameTooLong.view());
  std::string lines;
  for (size_t i = 1; i < kListEntriesMax; ++i) lines += "A.DTA\n";
  const std::string name(kListNameMax, 'n');
  struct Case {
    const char* title;
    std::string list;
    int status;
    std::string line;
  } cases[] = {
      {"as many lines as allowed", "FEHLT.DTA\n" + lines, -1, ""},
      {"one line more", "FEHLT.DTA\n" + lines + "A.DTA", 99, tooMany},
      {"a name as long as allowed", "FEHLT.DTA\n" + name + "\r\n", -1, ""},
      {"a name one byte longer", "FEHLT.DTA\n" + name + "n\r\n", 99, tooLong},
      {"a last line one byte longer", "A.DTA\n" + name + "n", 99, tooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    script_.steps.resize(1);
    line_.clear();
    dir_.Put("DNLLIST.TXT", c.list);
    EXPECT_EQ(Expand(), c.status);
    EXPECT_EQ(line_, c.line);
    EXPECT_TRUE(Added().empty());
  }
  EXPECT_EQ(console_.Text(), "");
}

TEST_F(DownloadAllTest, MissingList) {
  File("IDSTAMM.DTA", "stamm");
  EXPECT_EQ(Expand(), 98);
  EXPECT_TRUE(Added().empty());
  EXPECT_EQ(console_.Text(), "");

  verbose_ = true;
  EXPECT_EQ(Expand(), 98);
  EXPECT_EQ(console_.Text(), "DNLLIST.TXT Datei auf Server nicht gefunden\n");
  EXPECT_EQ(line_, "DNLLIST.TXT Datei auf Server nicht gefunden");
}

}  // namespace
}  // namespace transfer
