/*
 * Tests the spool format and file handling: every byte of every field survives encoding and
 * decoding, malformed lines are refused, concurrent appenders beside a delivering thread lose or
 * double no row, and an append behind a cut-off last line keeps the new row whole.
 */
#include "audit/audit_spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/file.h"
#include "util/testing/test_support.h"

namespace audit {
namespace {

TEST(AuditSpoolTest, EveryByteOfEveryValueReadsBack) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  // The rows cover all 256 byte values, empty fields, and values that already look like escapes or
  // hold tabs, CR and LF.
  const SpoolRow rows[] = {
      {"2026-12-13 10:44:30", "KELDRONAdmin", "DNL", ".\\Files\\Terminal1\\Leser.dta", "Terminal1",
       "250 DOWNLOADFILE END ok"},
      {"2026-12-13 10:44:30", everyByte, "UPL", everyByte, everyByte, everyByte},
      {"2026-12-13 10:44:30", "", "", "", "", ""},
      {"2026-12-13 10:44:30", "\\t\\\\n\\x41\\", "\t\t", "\r\n", "\\", "\x1a\x7f\xff"},
  };
  for (const SpoolRow& row : rows) {
    std::string line = EncodeSpoolRow(row);
    // One line of printable bytes, tabs between the fields.
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5);
    // Apart from the final LF only tabs and printable bytes may appear, since 0x7F and bytes below
    // 0x20 are escaped.
    for (char c : line.substr(0, line.size() - 1)) {
      auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(c == '\t' || (byte >= 0x20 && byte != 0x7f)) << static_cast<int>(byte);
    }
    SpoolRow back;
    ASSERT_TRUE(DecodeSpoolRow(line, &back));
    EXPECT_EQ(back, row);
  }
  // One exact encoding: a tab in a value becomes \t, a backslash \\, an LF \n and byte 1 \x01, and
  // the empty last field leaves the line ending in a tab and an LF.
  EXPECT_EQ(EncodeSpoolRow({"2026-12-13 10:44:30", "a\tb", "c\\d", "e\nf", "\x01", ""}),
            "2026-12-13 10:44:30\ta\\tb\tc\\\\d\te\\nf\t\\x01\t\n");
}

TEST(AuditSpoolTest, LinesNotInTheFormatAreRefused) {
  const char* lines[] = {
      "",
      "2026-12-13 10:44:30\tu\tDNL\tf\tT",          // five fields
      "2026-12-13 10:44:30\tu\tDNL\tf\tT\tr\tx",    // seven
      "2026-12-13 10:44:30\tu\\q\tDNL\tf\tT\tr",    // unknown escape
      "2026-12-13 10:44:30\tu\\x4\tDNL\tf\tT\tr",   // short hex escape
      "2026-12-13 10:44:30\tu\\x4g\tDNL\tf\tT\tr",  // not hex
      "2026-12-13 10:44:30\tu\\\tDNL\tf\tT\tr",     // a lone backslash
      "2026-12-13 10:44\tu\tDNL\tf\tT\tr",          // a cut time
      "2026-12-13T10:44:30\tu\tDNL\tf\tT\tr",       // another time form
      "2026-13-13 10:44:30\tu\tDNL\tf\tT\tr",       // a month out of range
      "2026-12-13 24:00:00\tu\tDNL\tf\tT\tr",       // an hour out of range
  };
  // Each line is refused, from the empty line through the field count, the escapes and the time
  // form.
  for (const char* line : lines) {
    SpoolRow row;
    EXPECT_FALSE(DecodeSpoolRow(line, &row)) << line;
  }
}

TEST(AuditSpoolTest, ConcurrentAppendersAndADeliveryLoseNoRow) {
  util::ScratchDir dir("spool");
  const std::string spool = SpoolPathFor((dir.path() / "Quandrix.Ini").string());
  EXPECT_EQ(spool, (dir.path() / "zubrinox-audit.spool").string());
  // Eight writers append 60 rows each, 480 in all, with file values "w/i" unique per row.
  constexpr int kWriters = 8;
  constexpr int kRowsEach = 60;
  std::vector<int> failures(kWriters, 0);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRowsEach; ++i) {
        SpoolRow row{"2026-12-13 10:44:30",
                     "u",
                     "DNL",
                     std::to_string(w) + "/" + std::to_string(i),
                     "T",
                     "r"};
        std::string why;
        if (AppendSpoolRow(spool, row, 30000, &why) != 0) ++failures[w];
      }
    });
  }
  // Meanwhile a run delivers: under the lock it takes the rows there and
  // rewrites the spool with every other one left.
  std::multiset<std::string> delivered;
  // The flag ends the delivery loop once every writer has joined; delivered is read only after
  // delivery.join().
  std::atomic<bool> writing = true;
  std::thread delivery([&] {
    while (writing) {
      util::FileLock lock;
      std::string why;
      // A lock timeout simply starts another pass.
      if (lock.Acquire(SpoolLockPath(spool), 30000, &why) != 0) continue;
      std::vector<std::string> lines;
      // An ASSERT inside the lambda returns only from the lambda, ending the delivery thread.
      ASSERT_EQ(ReadSpoolLines(spool, &lines, &why), 0) << why;
      std::vector<std::string> kept;
      for (size_t i = 0; i < lines.size(); ++i) {
        SpoolRow row;
        ASSERT_TRUE(DecodeSpoolRow(lines[i], &row)) << lines[i];
        // Even-indexed lines count as delivered, odd ones are written back, so each pass both
        // removes and rewrites rows.
        if (i % 2 == 0) {
          delivered.insert(row.file);
        } else {
          kept.push_back(lines[i]);
        }
      }
      ASSERT_EQ(RewriteSpool(spool, kept, &why), 0) << why;
    }
  });
  for (std::thread& t : writers) t.join();
  writing = false;
  delivery.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;

  std::vector<std::string> lines;
  std::string why;
  ASSERT_EQ(ReadSpoolLines(spool, &lines, &why), 0) << why;
  std::multiset<std::string> all = delivered;
  for (const std::string& line : lines) {
    SpoolRow row;
    ASSERT_TRUE(DecodeSpoolRow(line, &row)) << line;
    all.insert(row.file);
  }
  std::multiset<std::string> expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kRowsEach; ++i)
      expected.insert(std::to_string(w) + "/" + std::to_string(i));
  }
  // Delivered plus remaining rows must equal the expected multiset exactly, so a row lost or
  // duplicated anywhere fails here.
  EXPECT_EQ(all, expected);
  EXPECT_GT(delivered.size(), 0u);
  // Nothing but the spool and its lock stays behind.
  EXPECT_EQ(util::CountEntries(dir.path()), lines.empty() ? 1u : 2u);
}

TEST(AuditSpoolTest, AppendingBehindACutLineKeepsTheRowWhole) {
  util::ScratchDir dir("spool");
  const std::string spool = SpoolPathFor((dir.path() / "Quandrix.Ini").string());
  SpoolRow row{"2026-12-13 10:44:30", "u", "DNL", "f", "T", "r"};
  // A tail without an LF stands for a line cut short by a crash.
  ASSERT_EQ(util::WriteBytes(spool, "2026-12-13 10:4"), 0);
  std::string why;
  ASSERT_EQ(AppendSpoolRow(spool, row, 1000, &why), 0) << why;
  SpoolState state;
  ASSERT_EQ(ReadSpoolState(spool, &state, &why), 0) << why;
  // The cut text is one damaged line and the appended row one readable row, so the LF was
  // prefixed.
  EXPECT_EQ(state.rows, 1);
  EXPECT_EQ(state.damaged, 1);
  EXPECT_EQ(state.oldest, "2026-12-13 10:44:30");
  // A spool that is not a regular file is refused at once, never waited on.
  const std::string fifo = (dir.path() / "fifo").string();
  // A FIFO in place of the spool must give -1 and the stated reason.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(AppendSpoolRow(fifo, row, 1000, &why), -1);
  EXPECT_EQ(why, "keine normale Datei, sondern eine FIFO");
  ::unlink(fifo.c_str());
  // Rewriting with no lines removes the spool.
  ASSERT_EQ(RewriteSpool(spool, {}, &why), 0) << why;
  ASSERT_EQ(ReadSpoolState(spool, &state, &why), 0) << why;
  EXPECT_EQ(state.rows + state.damaged, 0);
}

}  // namespace
}  // namespace audit
