#include "util/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "util/clock.h"
#include "util/test_support.h"

namespace util {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& bytes) { scratch_.Put(name, bytes); }
  ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

TEST_F(FileTest, FileSize) {
  Put("empty", "");
  Put("three", "abc");
  EXPECT_EQ(FileSize((dir_ / "empty").string()), 0);
  EXPECT_EQ(FileSize((dir_ / "three").string()), 3);
  EXPECT_EQ(FileSize((dir_ / "missing").string()), -1);
  EXPECT_EQ(FileSize(dir_.string()), -1);
}

TEST_F(FileTest, BackslashesSeparateDirectories) {
  fs::create_directories(dir_ / "sub");
  Put("sub/a.dta", "12345");
  EXPECT_EQ(FileSize(dir_.string() + "\\sub\\a.dta"), 5);
}

TEST_F(FileTest, ReadTextLineReadsLikeTextMode) {
  std::string longLine(100000, 'x');
  Put("list", "a\r\nb\n\n" + longLine + "\nlast");
  File file;
  ASSERT_EQ(file.OpenRead((dir_ / "list").string()), 0);
  std::string line;
  const char* expected[] = {"a\n", "b\n", "\n"};
  for (const char* e : expected) {
    ASSERT_EQ(file.ReadTextLine(&line), 1);
    EXPECT_EQ(line, e);
  }
  ASSERT_EQ(file.ReadTextLine(&line), 1);
  EXPECT_EQ(line, longLine + "\n");
  ASSERT_EQ(file.ReadTextLine(&line), 1);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(file.ReadTextLine(&line), 0);
}

// The limit counts a line's text, not its line end, and a line past it is
// refused without being read whole.
TEST_F(FileTest, ReadTextLineRefusesALineLongerThanItsLimit) {
  struct Case {
    std::string content;
    int result;
    std::string line;
  } cases[] = {
      {"abcd\r\n", 1, "abcd\n"},
      {"abcd\n", 1, "abcd\n"},
      {"abcd", 1, "abcd"},
      {"abcde\n", -2, ""},
      {"abcde", -2, ""},
      {"abcd\rx\n", -2, ""},
      {std::string(1000000, 'x') + "\n", -2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 10));
    Put("list", c.content);
    File file;
    ASSERT_EQ(file.OpenRead((dir_ / "list").string()), 0);
    std::string line;
    EXPECT_EQ(file.ReadTextLine(&line, 4), c.result);
    if (c.result == 1) {
      EXPECT_EQ(line, c.line);
    } else {
      EXPECT_LE(line.size(), 4u + 3u);
    }
  }
}

TEST_F(FileTest, TempFileReplacesDestinationOnlyWhenMoved) {
  std::string destination = (dir_ / "target.dta").string();
  Put("target.dta", "old");
  File temp;
  std::string tempPath;
  ASSERT_EQ(temp.CreateTempBeside(destination, &tempPath), 0);
  EXPECT_NE(tempPath, destination);
  EXPECT_EQ(fs::path(tempPath).parent_path(), dir_);
  // A reservation changes no size.
  ASSERT_EQ(temp.Reserve(1 << 20), 0);
  EXPECT_EQ(temp.Size(), 0);
  ASSERT_EQ(temp.Write("new!", 4), 0);
  ASSERT_EQ(temp.Sync(), 0);
  EXPECT_EQ(temp.Size(), 4);
  ASSERT_EQ(temp.Close(), 0);
  EXPECT_EQ(FileSize(destination), 3);
  ASSERT_EQ(ReplaceFile(tempPath, destination), 0);
  EXPECT_EQ(FileSize(destination), 4);
  EXPECT_FALSE(fs::exists(tempPath));
  EXPECT_EQ(RemoveFile(destination), 0);
  EXPECT_EQ(RemoveFile(destination), -1);
}

TEST_F(FileTest, ReplacementShowsNothingBeforeItsCommit) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    Put("ziel.dta", "alt");
    {
      Replacement replacement;
      ASSERT_EQ(replacement.Begin((dir_ / "ziel.dta").string()), 0);
      ASSERT_EQ(replacement.Content().Write("neu", 3), 0);
      // The content waits out of sight, even under another name.
      EXPECT_EQ(scratch_.Get("ziel.dta"), "alt");
      EXPECT_EQ(scratch_.List(), std::vector<std::string>{"ziel.dta"});
      if (commit) {
        EXPECT_EQ(replacement.Commit(), 0);
      }
    }
    EXPECT_EQ(scratch_.Get("ziel.dta"), commit ? "neu" : "alt");
    EXPECT_EQ(scratch_.List(), std::vector<std::string>{"ziel.dta"});
  }
  Replacement nowhere;
  EXPECT_EQ(nowhere.Begin((dir_ / "fehlt" / "ziel.dta").string()), -1);
  EXPECT_EQ(nowhere.Commit(), -1);
}

TEST(ClockTest, TimestampTextIsDayMonthYearTime) {
  std::tm moment{};
  moment.tm_year = 2026 - 1900;
  moment.tm_mon = 11;
  moment.tm_mday = 7;
  moment.tm_hour = 8;
  moment.tm_min = 15;
  moment.tm_isdst = -1;
  EXPECT_EQ(TimestampText(std::mktime(&moment)), "07122026081500");
  EXPECT_EQ(TimestampText().size(), 14u);
}

TEST_F(FileTest, BoundedLineReaderKeepsWhatFitsAndSkipsTheRest) {
  // Limit 6: a line counts with at most 5 bytes, its LF included.
  const std::string crossing(200000, 'y');  // beyond one read of the file
  Put("lines", "abcd\nabcd\r\nabcde\nabc\r\r\n" + crossing + "\nx\n\nabcdefg\rtail");
  // CR LF reads as LF; of a lone CR before it only the last goes.
  const char* expected[] = {"abcd\n", "abcd\n", "abcde", "abc\r\n", "yyyyy", "x\n", "\n", "abcde"};
  BoundedLineReader reader;
  ASSERT_EQ(reader.Open((dir_ / "lines").string()), 0);
  std::string line;
  for (const char* e : expected) {
    ASSERT_EQ(reader.ReadLine(6, &line), 1) << e;
    EXPECT_EQ(line, e);
  }
  EXPECT_EQ(reader.ReadLine(6, &line), 0);
  EXPECT_EQ(reader.ReadLine(6, &line), 0);
  // A last line without LF that fits is returned without one.
  Put("short", "ab\ncd");
  ASSERT_EQ(reader.Open((dir_ / "short").string()), 0);
  ASSERT_EQ(reader.ReadLine(6, &line), 1);
  ASSERT_EQ(reader.ReadLine(6, &line), 1);
  EXPECT_EQ(line, "cd");
  std::string why;
  EXPECT_EQ(reader.Open(dir_.string(), &why), -1);
  EXPECT_EQ(why, "keine normale Datei, sondern ein Verzeichnis");
}

}  // namespace
}  // namespace util
