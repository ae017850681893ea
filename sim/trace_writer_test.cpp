/*
 * Checks the writer's text against exact expected strings: byte quoting and splitting, piece
 * lines, header, connection and end lines, and the trace file on disk. Each case fixes a rule the
 * reader relies on when it reads the same text back. The file test works in a scratch directory,
 * reads the file back while it is still open, then checks its mode and what Create refuses.
 */
#include "sim/trace_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "util/testing/test_support.h"

namespace sim {
namespace {

using Kind = TraceItem::Kind;

TEST(TraceWriterTest, QuotesEveryByteReadably) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // The cases cover both ends of the printable range (blank and tilde), bytes just outside it
  // written as uppercase \xHH, and braces and '#', which stay literal inside quotes.
  const Case cases[] = {
      {"", R"("")"},
      {"200 T4 ready\r\n", R"("200 T4 ready\r\n")"},
      {"TYP=1 \"Leser.dta\" 18", R"("TYP=1 \"Leser.dta\" 18")"},
      {"a\\b\tc", R"("a\\b\tc")"},
      // \0 is one byte, whatever digit follows it.
      {std::string("\0"
                   "12",
                   3),
       R"("\012")"},
      {"\x01\x1f\x7f\x80\xfe\xff", R"("\x01\x1F\x7F\x80\xFE\xFF")"},
      {" ~", R"(" ~")"},
      {"{login}{data 3}#", R"("{login}{data 3}#")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteTraceBytes(c.bytes), c.text) << c.text;
  }
}

TEST(TraceWriterTest, SplitsLongPiecesIntoStringsOnOneLine) {
  // 100 letters, 100 line feeds and one letter make exactly three strings: the split counts input
  // bytes, not written characters, so the middle string holds 200 characters of \n escapes.
  std::string bytes(kTraceStringBytes, 'a');
  bytes += std::string(kTraceStringBytes, '\n') + "z";
  std::string expected = "\"" + std::string(kTraceStringBytes, 'a') + "\" \"";
  for (size_t i = 0; i < kTraceStringBytes; ++i) expected += "\\n";
  expected += "\" \"z\"";
  EXPECT_EQ(QuoteTraceBytes(bytes), expected);
  // Exactly one string's worth stays one string.
  EXPECT_EQ(QuoteTraceBytes(std::string(kTraceStringBytes, 'b')),
            "\"" + std::string(kTraceStringBytes, 'b') + "\"");
}

TEST(TraceWriterTest, WritesPieceLinesWithTheirItems) {
  struct Case {
    int64_t ms;
    TraceSide side;
    std::vector<TraceItem> items;
    const char* line;
  };
  // The third case shows runs being merged, two kBytes into "abc" and two kData counts into 12,
  // while the fourth keeps a data item ahead of bytes in the order given.
  const Case cases[] = {
      {0, TraceSide::kTerm, {{Kind::kBytes, "200 ready\r\n", 0}}, "0 term \"200 ready\\r\\n\"\n"},
      {2,
       TraceSide::kTool,
       {{Kind::kBytes, "USER ", 0}, {Kind::kLogin, "secret", 0}, {Kind::kBytes, "\r\n", 0}},
       "2 tool \"USER \" {login} \"\\r\\n\"\n"},
      // Items of a kind in a row are one item.
      {57,
       TraceSide::kTool,
       {{Kind::kBytes, "ab", 0},
        {Kind::kBytes, "c", 0},
        {Kind::kData, "", 5},
        {Kind::kData, "", 7}},
       "57 tool \"abc\" {data 12}\n"},
      {120001,
       TraceSide::kTerm,
       {{Kind::kData, "", 600}, {Kind::kBytes, "250 END", 0}},
       "120001 term {data 600} \"250 END\"\n"},
      {3, TraceSide::kTool, {{Kind::kLogin, "x", 0}}, "3 tool {login}\n"},
      {4, TraceSide::kTool, {}, "4 tool \"\"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TracePieceLine(c.ms, c.side, c.items), c.line);
  }
}

TEST(TraceWriterTest, WritesHeaderConnectionAndEndLines) {
  TracePolicy policy;
  // 2026-12-13 17:40:05 UTC.
  const int64_t when = 1797183605;
  EXPECT_EQ(TraceHeader(when, "192.0.2.10:5010", policy),
            "zubrinox-trace 1\ndate 2026-12-13T17:40:05Z\nrelay 192.0.2.10:5010\n"
            "login masked\ndata whole\n");
  policy.recordLogin = true;
  policy.data = TracePolicy::Data::kHead;
  policy.headBytes = 64;
  EXPECT_EQ(TraceHeader(when, "127.0.0.2:6000", policy),
            "zubrinox-trace 1\ndate 2026-12-13T17:40:05Z\nrelay 127.0.0.2:6000\n"
            "login recorded\ndata head:64\n");
  policy.data = TracePolicy::Data::kNone;
  // Only the last line is checked; with kNone the header writes "none" and no byte count.
  EXPECT_TRUE(TraceHeader(when, "x", policy).ends_with("\ndata none\n"));

  EXPECT_EQ(TraceConnectionLine(1, "127.0.0.1:40312"), "connection 1 from 127.0.0.1:40312\n");
  EXPECT_EQ(TraceEndLine(58, TraceSide::kTool, TraceEnd::kEnd), "58 tool end\n");
  EXPECT_EQ(TraceEndLine(7, TraceSide::kTerm, TraceEnd::kReset), "7 term reset\n");
}

TEST(TraceWriterTest, FileHoldsEachLineAsSoonAsItIsAppendedAndOnlyForItsOwner) {
  util::ScratchDir dir("trace");
  const std::string path = dir.Prefix() + "t.trace";
  std::string why;
  {
    TraceFile trace;
    ASSERT_EQ(trace.Create(path, &why), 0) << why;
    ASSERT_EQ(trace.Append("zubrinox-trace 1\n", &why), 0) << why;
    // Written through while the file is still open.
    EXPECT_EQ(dir.Get("t.trace"), "zubrinox-trace 1\n");
    ASSERT_EQ(trace.Append("0 term end\n", &why), 0) << why;
    EXPECT_EQ(dir.Get("t.trace"), "zubrinox-trace 1\n0 term end\n");
  }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the permission bits are compared: the new file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A second trace under its name is refused, and the first one stays.
  TraceFile again;
  EXPECT_EQ(again.Create(path, &why), -1);
  // why holds strerror's text for errno, so these expected strings follow the C library's
  // messages.
  EXPECT_EQ(why, "File exists");
  EXPECT_EQ(dir.Get("t.trace"), "zubrinox-trace 1\n0 term end\n");
  // A path under a directory that does not exist fails as well, with the reason for the missing
  // directory.
  EXPECT_EQ(again.Create(dir.Prefix() + "missing/t.trace", &why), -1);
  EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
}  // namespace sim
