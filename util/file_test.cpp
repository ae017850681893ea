/*
 * Tests the file layer with gtest: each FileTest case writes its inputs into a scratch directory
 * with Put and checks the results on disk. The cases cover sizes, line reading, temporary files
 * and replacements. Replacement cases call Begin, write through Content, then either Commit or let
 * the object go out of scope, and check that the destination and the directory listing change only
 * on a successful commit. Two guard classes change process-wide state for as long as they live: an
 * environment variable that forces named temporaries, and a sync step made to fail.
 */
#include "util/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/replacement.h"
#include "util/testing/test_support.h"

namespace util {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class FileTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& bytes) { scratch_.Put(name, bytes); }
  ScratchDir scratch_;
  // dir_ is initialized from scratch_, so scratch_ must stay declared above it, since members are
  // constructed in declaration order.
  const fs::path dir_ = scratch_.path();
};

TEST_F(FileTest, FileSize) {
  Put("empty", "");
  Put("three", "abc");
  EXPECT_EQ(FileSize((dir_ / "empty").string()), 0);
  EXPECT_EQ(FileSize((dir_ / "three").string()), 3);
  // A missing file and a directory both give -1, so FileSize reports only regular files.
  EXPECT_EQ(FileSize((dir_ / "missing").string()), -1);
  EXPECT_EQ(FileSize(dir_.string()), -1);
}

TEST_F(FileTest, BackslashesSeparateDirectories) {
  fs::create_directories(dir_ / "sub");
  Put("sub/a.dta", "12345");
  // The backslashes are appended to dir_ and still reach the file, so FileSize treats them as
  // directory separators.
  EXPECT_EQ(FileSize(dir_.string() + "\\sub\\a.dta"), 5);
}

TEST_F(FileTest, ReadTextLineReadsLikeTextMode) {
  std::string longLine(100000, 'x');
  // The input holds a CR LF line, an LF line, an empty line, a 100000-byte line and a last line
  // with no line end.
  Put("list", "a\r\nb\n\n" + longLine + "\nlast");
  File file;
  ASSERT_EQ(file.OpenRead((dir_ / "list").string()), 0);
  std::string line;
  const char* expected[] = {"a\n", "b\n", "\n"};
  for (const char* e : expected) {
    // Each line read returns 1, with CR LF folded to LF; at end of file the call returns 0.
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
      // A refused read may leave a partial line, but never more than the limit plus 3 bytes.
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
  // Until ReplaceFile runs, the destination keeps its 3 old bytes, even after the temporary is
  // synced and closed.
  EXPECT_EQ(FileSize(destination), 3);
  ASSERT_EQ(ReplaceFile(tempPath, destination), 0);
  EXPECT_EQ(FileSize(destination), 4);
  EXPECT_FALSE(fs::exists(tempPath));
  EXPECT_EQ(RemoveFile(destination), 0);
  // Removing a file that is already gone returns -1.
  EXPECT_EQ(RemoveFile(destination), -1);
}

TEST_F(FileTest, ReplacementShowsNothingBeforeItsCommit) {
  // The abandoned pass runs first. Its inner block ends the Replacement without a Commit, so only
  // its destructor decides what is left on disk.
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
  // A destination inside a missing folder fails at Begin, and Commit on a Replacement that never
  // began returns -1.
  EXPECT_EQ(nowhere.Begin((dir_ / "fehlt" / "ziel.dta").string()), -1);
  EXPECT_EQ(nowhere.Commit(), -1);
}

// Makes every temporary of the file layer a named one while it lives (the
// path of file systems without unnamed files), or leaves the choice to the
// file system.
class TempFiles {
 public:
  explicit TempFiles(bool named) {
    // When named is false nothing is set, but the destructor unsets the variable either way.
    if (named) ::setenv("ZUBRINOX_TEMP_FILES", "named", 1);
  }
  ~TempFiles() { ::unsetenv("ZUBRINOX_TEMP_FILES"); }
};

// Makes the syncs at one step fail while it lives.
class FailingSync {
 public:
  explicit FailingSync(SyncStep step) { FailSyncForTesting(step); }
  // Resetting to kNone makes syncs succeed again for any code that runs later.
  ~FailingSync() { FailSyncForTesting(SyncStep::kNone); }
};

TEST_F(FileTest, ReplacementThatCannotBeMadeDurableFails) {
  struct Case {
    const char* title;
    SyncStep failing;
    bool hadOld;
    // A second name for the old file: written in place.
    bool linked;
    // What the destination holds afterwards: the old content where the
    // failure came before anything was put in place.
    bool oldStays;
  };
  const Case cases[] = {
      {"the content's sync, over an old file", SyncStep::kContent, true, false, true},
      {"the content's sync, a new file", SyncStep::kContent, false, false, true},
      {"the folder's sync after the rename", SyncStep::kFolder, true, false, false},
      {"the folder's sync after the link", SyncStep::kFolder, false, false, false},
      {"the content's sync, in place", SyncStep::kContent, true, true, true},
      {"the file's sync after the copy in place", SyncStep::kTarget, true, true, false},
  };
  for (bool named : {false, true}) {
    TempFiles temps(named);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.title) + (named ? ", named temporary" : ", unnamed temporary"));
      // The directory is rebuilt for each case, so files and links from earlier cases cannot
      // affect the listing.
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      if (c.hadOld) Put("ziel.dta", "alt und lang");
      if (c.linked) fs::create_hard_link(dir_ / "ziel.dta", dir_ / "zweit.dta");
      const Lines names = scratch_.List();
      {
        Replacement replacement;
        ASSERT_EQ(replacement.Begin((dir_ / "ziel.dta").string()), 0);
        ASSERT_EQ(replacement.Content().Write("neu", 3), 0);
        // FailingSync is declared after replacement, so it is destroyed first, and the
        // Replacement's cleanup runs with syncs working again. It is also created after Begin and
        // Write, so only the syncs inside Commit fail.
        FailingSync failing(c.failing);
        std::string why;
        EXPECT_EQ(replacement.Commit(&why), -1);
        // The reason is the system text for an input/output error.
        EXPECT_EQ(why, "Input/output error");
      }
      // The other cases fail after something was already put in place, so only the leftover check
      // below applies to them.
      if (c.oldStays) {
        EXPECT_EQ(scratch_.Get("ziel.dta"), c.hadOld ? "alt und lang" : "<missing>");
        EXPECT_EQ(scratch_.List(), names);
      }
      // Nothing else is left behind, whichever it was.
      Lines left = scratch_.List();
      // The remove-erase idiom drops both destination names; any entry still left is a stray
      // temporary.
      left.erase(std::remove(left.begin(), left.end(), "ziel.dta"), left.end());
      left.erase(std::remove(left.begin(), left.end(), "zweit.dta"), left.end());
      EXPECT_EQ(left, Lines{});
    }
  }
}

TEST_F(FileTest, FileWithOtherNamesIsWrittenInPlaceAndLosesItsLongerTail) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
    TempFiles temps(named);
    Put("ziel.dta", std::string(100000, 'a'));
    // The previous iteration's link is removed first, because create_hard_link fails on an
    // existing name.
    fs::remove(dir_ / "zweit.dta");
    fs::create_hard_link(dir_ / "ziel.dta", dir_ / "zweit.dta");
    struct stat before {};
    ASSERT_EQ(::stat((dir_ / "ziel.dta").c_str(), &before), 0);
    {
      Replacement replacement;
      ASSERT_EQ(replacement.Begin((dir_ / "ziel.dta").string()), 0);
      ASSERT_EQ(replacement.Content().Write("kurz", 4), 0);
      // The content waits elsewhere until the commit.
      EXPECT_EQ(scratch_.List(), (Lines{"ziel.dta", "zweit.dta"}));
      EXPECT_EQ(replacement.Commit(), 0);
    }
    EXPECT_EQ(scratch_.Get("ziel.dta"), "kurz");
    EXPECT_EQ(scratch_.Get("zweit.dta"), "kurz");
    struct stat after {};
    ASSERT_EQ(::stat((dir_ / "ziel.dta").c_str(), &after), 0);
    // The unchanged inode shows the file was rewritten in place. Its 100000 bytes were cut to 4,
    // so both names read "kurz".
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

TEST_F(FileTest, ReplacementRefusesWhatIsNoRegularFileWithoutWaiting) {
  // A plain write-only open of a FIFO blocks while no reader has it open, so Begin must refuse
  // these entries without such an open.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
  fs::create_directories(dir_ / "ordner");
  // The link target "fifo" is relative and resolves inside dir_; the case expects Begin to follow
  // the link and report a FIFO.
  fs::create_symlink("fifo", dir_ / "zur-fifo");
  struct Case {
    const char* name;
    const char* why;
  };
  const Case cases[] = {
      {"fifo", "keine normale Datei, sondern eine FIFO"},
      {"zur-fifo", "keine normale Datei, sondern eine FIFO"},
      {"ordner", "keine normale Datei, sondern ein Verzeichnis"},
      {"fehlt/ziel.dta", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Replacement replacement;
    std::string why;
    EXPECT_EQ(replacement.Begin((dir_ / c.name).string(), &why), -1);
    EXPECT_EQ(why, c.why);
  }
  // Every refused Begin left the three entries untouched and created no temporary.
  EXPECT_EQ(scratch_.List(), (Lines{"fifo", "ordner", "zur-fifo"}));
}

TEST_F(FileTest, RoomIsCheckedAgainstTheFreeSpace) {
  Put("ziel.dta", "alt");
  fs::create_hard_link(dir_ / "ziel.dta", dir_ / "zweit.dta");
  // The check is run for a new name and for a destination with a second hard link, which is
  // written in place.
  for (const char* name : {"neu.dta", "ziel.dta"}) {
    SCOPED_TRACE(name);
    Replacement replacement;
    ASSERT_EQ(replacement.Begin((dir_ / name).string()), 0);
    std::string why;
    EXPECT_EQ(replacement.CheckRoom(1 << 20, &why), 0);
    // 2^60 bytes exceeds any free space, so the message gives the bytes needed first and the bytes
    // free last.
    const int64_t huge = int64_t{1} << 60;
    EXPECT_EQ(replacement.CheckRoom(huge, &why), -1);
    EXPECT_TRUE(why.starts_with("nicht genug Platz: " + std::to_string(huge) + " Bytes noetig, "))
        << why;
    EXPECT_TRUE(why.ends_with(" Bytes frei")) << why;
  }
}

TEST(ClockTest, TimestampTextIsDayMonthYearTime) {
  std::tm moment{};
  moment.tm_year = 2026 - 1900;
  // tm_mon counts from zero, so 11 appears as 12 in the text; tm_isdst of -1 lets mktime work out
  // daylight saving time.
  moment.tm_mon = 11;
  moment.tm_mday = 7;
  moment.tm_hour = 8;
  moment.tm_min = 15;
  moment.tm_isdst = -1;
  EXPECT_EQ(TimestampText(std::mktime(&moment)), "07122026081500");
  // Called without an argument it formats the current time: 2 digits each for day and month, 4 for
  // the year and 6 for the time, 14 in all.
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
  // Once at end of file, every further read keeps returning 0.
  EXPECT_EQ(reader.ReadLine(6, &line), 0);
  EXPECT_EQ(reader.ReadLine(6, &line), 0);
  // A last line without LF that fits is returned without one.
  Put("short", "ab\ncd");
  // Open on an already used reader starts over on the new file.
  ASSERT_EQ(reader.Open((dir_ / "short").string()), 0);
  ASSERT_EQ(reader.ReadLine(6, &line), 1);
  ASSERT_EQ(reader.ReadLine(6, &line), 1);
  EXPECT_EQ(line, "cd");
  std::string why;
  // A directory is refused when opened, not on the first read.
  EXPECT_EQ(reader.Open(dir_.string(), &why), -1);
  EXPECT_EQ(why, "keine normale Datei, sondern ein Verzeichnis");
}

}  // namespace
}  // namespace util
