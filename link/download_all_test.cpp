#include "link/download_all.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/fingerprint.h"
#include "util/test_support.h"

namespace termlink {
namespace {

class DownloadAllTest : public ::testing::Test {
 protected:
  DownloadAllTest() {
    context_.console = console_.file();
    context_.transferType = "DNLA";
    context_.sourcePath = dir_.Prefix();
    context_.destinationPath = "xxx";
    app::StepListAdd(context_.stepList, "200");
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
    return std::vector<std::string>(context_.stepList.items.begin() + 1,
                                    context_.stepList.items.end());
  }

  util::ScratchDir dir_;
  util::CapturedConsole console_;
  app::TransferContext context_;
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
  EXPECT_EQ(ExpandDownloadAll(context_), 0);
  EXPECT_EQ(Added(), Join({a, b, master}));
  // The context is left at the last file.
  EXPECT_EQ(context_.downloadDirectory, dir_.Prefix());
  EXPECT_EQ(context_.sourcePath, dir_.Prefix() + "IDSTAMM.DTA");
  EXPECT_EQ(context_.destinationPath, "IDSTAMM.DTA");
  EXPECT_EQ(context_.fileSize, 5);
  EXPECT_EQ(context_.sizeText, "5");
  EXPECT_EQ(context_.fileFingerprint, codes::FingerprintOf("IDSTAMM.DTA", "stamm"));
}

TEST_F(DownloadAllTest, ListedMasterDataGoesOnceInListOrder) {
  auto a = File("A.DTA", "aaa");
  auto master = File("IDSTAMM.DTA", "stamm");
  dir_.Put("DNLLIST.TXT", "IDSTAMM.DTA\nA.DTA\n");
  EXPECT_EQ(ExpandDownloadAll(context_), 0);
  EXPECT_EQ(Added(), Join({master, a}));
}

TEST_F(DownloadAllTest, EmptyMasterDataIsNotSentButAnEmptyListedFileIs) {
  auto empty = File("LEER.DTA", "");
  File("IDSTAMM.DTA", "");
  // The last line has no line end and keeps all its characters.
  dir_.Put("DNLLIST.TXT", "LEER.DTA");
  EXPECT_EQ(ExpandDownloadAll(context_), 0);
  EXPECT_EQ(Added(), empty);
}

TEST_F(DownloadAllTest, NamesStandAsTheyAre) {
  // CR LF line ends, blanks kept, a line longer than any fixed buffer, and a
  // directory given with a backslash.
  std::string longName(200, 'L');
  auto blank = File(" b c.DTA", "x");
  auto longFile = File(longName, "y");
  dir_.Put("DNLLIST.TXT", " b c.DTA\r\n" + longName + "\r\n");
  context_.sourcePath = dir_.path().string() + "\\xxx";
  EXPECT_EQ(ExpandDownloadAll(context_), 0);
  EXPECT_EQ(Added(), Join({blank, longFile}));
  EXPECT_EQ(context_.downloadDirectory, dir_.path().string() + "\\");
}

TEST_F(DownloadAllTest, EmptyListWithoutMasterDataAddsNothing) {
  dir_.Put("DNLLIST.TXT", "");
  EXPECT_EQ(ExpandDownloadAll(context_), 0);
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
    context_.endSilently = false;
    context_.verbose = 1;
    dir_.Put("DNLLIST.TXT", list);
    EXPECT_EQ(ExpandDownloadAll(context_), -1);
    EXPECT_TRUE(context_.endSilently);
  }
  EXPECT_EQ(console_.Text(), "");
}

TEST_F(DownloadAllTest, MissingList) {
  File("IDSTAMM.DTA", "stamm");
  EXPECT_EQ(ExpandDownloadAll(context_), 98);
  EXPECT_TRUE(Added().empty());
  EXPECT_EQ(console_.Text(), "");

  context_.verbose = 1;
  EXPECT_EQ(ExpandDownloadAll(context_), 98);
  EXPECT_EQ(console_.Text(), "DNLLIST.TXT Datei auf Server nicht gefunden\n");
  EXPECT_FALSE(context_.endSilently);
}

}  // namespace
}  // namespace termlink
