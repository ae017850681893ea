/*
 * Checks UploadFrame against a table of sample streams, each with its expected Reading. The
 * reading must stay the same whether a stream is fed whole, cut at every one or two positions, or
 * fed byte by byte. Read turns a frame's events into short strings, joining data events, so
 * different cuts compare equal. One last test shows that data events point into the caller's
 * input.
 */
#include "link/upload_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace termlink {
namespace {

using namespace std::string_literals;
using Kind = UploadFrame::Event::Kind;

// What a frame said about a stream: its events, data joined however they
// were cut, and what it tells once the pieces are in.
struct Reading {
  // Entries such as "header 3", "data abc", "trailer 9738" or "broken"; consecutive data events
  // are joined into one entry.
  std::vector<std::string> events;
  bool wantsMore = false;
  bool earlyTrailer = false;
  int64_t announced = 0;

  // The defaulted comparison covers events, the three end-state flags and the announced length, so
  // one EXPECT_EQ checks a whole reading.
  bool operator==(const Reading&) const = default;
};

// gtest finds this through argument-dependent lookup to print a Reading in failure messages;
// PrintToString quotes each event so that CR, LF and NUL in data show.
void PrintTo(const Reading& reading, std::ostream* out) {
  for (const std::string& event : reading.events) *out << testing::PrintToString(event) << ' ';
  *out << "wantsMore " << reading.wantsMore << " earlyTrailer " << reading.earlyTrailer
       << " announced " << reading.announced;
}

// Feeds the pieces one by one, each from a copy of its own that is gone
// before the next, so that a frame that keeps a view of an earlier piece is
// caught (under the address sanitizer).
Reading Read(const std::vector<std::string>& pieces) {
  UploadFrame frame;
  Reading reading;
  for (const std::string& original : pieces) {
    std::string piece = original;
    std::string_view input(piece);
    // Feeds the same piece until the frame reports kNone, since one piece can hold several events
    // (header, data and trailer).
    for (;;) {
      size_t before = input.size();
      UploadFrame::Event event = frame.Feed(&input);
      if (event.kind == Kind::kNone) {
        // kNone must mean that every byte of the piece was taken; bytes left over would be
        // silently lost between pieces.
        EXPECT_TRUE(input.empty()) << "no event, and bytes left";
        break;
      }
      // Each event takes the bytes that make it, at least one.
      EXPECT_LT(input.size(), before);
      switch (event.kind) {
        case Kind::kHeader:
          reading.events.push_back("header " + std::to_string(event.length));
          break;
        case Kind::kData:
          EXPECT_FALSE(event.bytes.empty());
          // A new "data " entry starts only after a non-data event, so "abc" cut after "a" gives
          // data "a" then "bc" and still reads "data abc".
          if (reading.events.empty() || !reading.events.back().starts_with("data ")) {
            reading.events.push_back("data ");
          }
          reading.events.back() += event.bytes;
          break;
        case Kind::kTrailer:
          // A trailer lacking its "250 END" tag has empty bytes and so reads "trailer " with the
          // blank alone.
          reading.events.push_back("trailer " + std::string(event.bytes));
          break;
        case Kind::kBroken:
          reading.events.push_back("broken");
          break;
        // Never reached, because kNone breaks out of the loop above; the case keeps the switch
        // covering every kind.
        case Kind::kNone:
          break;
      }
    }
  }
  // Read only after the last piece, so these describe the stream as it would end there.
  reading.wantsMore = frame.WantsMore();
  reading.earlyTrailer = frame.EndsInEarlyTrailer();
  reading.announced = frame.Announced();
  return reading;
}

struct Sample {
  const char* name;
  std::string stream;
  Reading expected;
};

// Ends in the length 3, so any padding behind it is text after the digits, which the length
// reading stops at.
const std::string kLongHeaderBase = "200 BEGIN 3";

// A header of exactly `size` bytes with its CR LF.
std::string HeaderOf(size_t size) {
  // Pads with blanks to exactly `size` bytes: HeaderOf(4096) is 11 bytes of base, 4083 blanks and
  // CR LF. `size` must be at least 13.
  return kLongHeaderBase + std::string(size - kLongHeaderBase.size() - 2, ' ') + "\r\n";
}

// Announced is -1 wherever no good header came. The length samples bracket the digit limit: 18
// digits after the zeros are read, 19 are broken. In "fewer data than announced", the 10 data
// bytes are "abc250 END", leaving " 9738" as 5 of 12 trailer bytes. WantsMore therefore stays
// true, and the last 12 bytes behind the header, "250 END 9738", make a whole trailer, so the
// trailer counts as early. In "early only at the end", the last 12 bytes are "50 END 9738x", which
// is no trailer.
const Sample kSamples[] = {
    {"good",
     "200 BEGIN 3\r\nabc250 END 9738",
     {{"header 3", "data abc", "trailer 9738"}, false, false, 3}},
    {"length 0", "200 BEGIN 0\r\n250 END 0000", {{"header 0", "trailer 0000"}, false, false, 0}},
    {"blanks and tabs around the length",
     "200 BEGIN  \t 3 \t\r\nabc250 END 9738",
     {{"header 3", "data abc", "trailer 9738"}, false, false, 3}},
    {"text after the length, leading zeros",
     "200 BEGIN 0003Bytes\r\nabc250 END 9738",
     {{"header 3", "data abc", "trailer 9738"}, false, false, 3}},
    {"BEGIN anywhere, the first one counts",
     "xBEGIN 2 BEGIN 5\r\nab250 END 0000",
     {{"header 2", "data ab", "trailer 0000"}, false, false, 2}},
    // The length as atoi reads it.
    {"a plus sign",
     "200 BEGIN +3\r\nabc250 END 9738",
     {{"header 3", "data abc", "trailer 9738"}, false, false, 3}},
    {"leading zeros beyond the digits a length may have",
     "200 BEGIN 000000000000000000003\r\nabc250 END 9738",
     {{"header 3", "data abc", "trailer 9738"}, false, false, 3}},
    {"sign and zeros",
     "200 BEGIN \t+0003 Bytes\r\nabc250 END 9738",
     {{"header 3", "data abc", "trailer 9738"}, false, false, 3}},
    {"white space atoi skips",
     "200 BEGIN \v\f\r3\r\nabc250 END 9738",
     {{"header 3", "data abc", "trailer 9738"}, false, false, 3}},
    {"minus zero is zero",
     "200 BEGIN -000\r\n250 END 0000",
     {{"header 0", "trailer 0000"}, false, false, 0}},
    {"the most significant digits a length may have",
     "200 BEGIN +0999999999999999999\r\n",
     {{"header 999999999999999999"}, true, false, 999999999999999999}},
    {"the most digits a length may have",
     "BEGIN 000000000000000002\r\nab250 END 0000",
     {{"header 2", "data ab", "trailer 0000"}, false, false, 2}},
    {"a CR alone is no line end",
     "200 BEGIN 3\r\r\nabc250 END 9738",
     {{"header 3", "data abc", "trailer 9738"}, false, false, 3}},
    // Data that look like framing are data.
    {"framing inside the data",
     "200 BEGIN 15\r\n250 END 1234\r\n\0"s + "250 END 0000",
     {{"header 15", "data 250 END 1234\r\n\0"s, "trailer 0000"}, false, false, 15}},
    {"bytes after the trailer",
     "200 BEGIN 3\r\nabc250 END 9738\r\nxyz\0BEGIN 1\r\n"s,
     {{"header 3", "data abc", "trailer 9738"}, false, false, 3}},
    {"trailer without its tag",
     "200 BEGIN 3\r\nabcXYZ END 9738",
     {{"header 3", "data abc", "trailer "}, false, false, 3}},
    {"any character between tag and CRC",
     "200 BEGIN 3\r\nabc250 END_97x8",
     {{"header 3", "data abc", "trailer 97x8"}, false, false, 3}},
    {"header of the largest size",
     HeaderOf(4096) + "abc250 END 9738",
     {{"header 3", "data abc", "trailer 9738"}, false, false, 3}},

    {"header a byte too long", HeaderOf(4097) + "abc250 END 9738", {{"broken"}, false, false, -1}},
    {"no line end",
     "200 BEGIN 3" + std::string(5000, 'a') + "\r\n",
     {{"broken"}, false, false, -1}},
    {"no BEGIN", "200 OK\r\nabc250 END 9738", {{"broken"}, false, false, -1}},
    {"BEGIN after the line end",
     "200 OK\r\nBEGIN 3\r\nabc250 END 9738",
     {{"broken"}, false, false, -1}},
    {"BEGIN without its blank", "200 BEGIN3\r\nabc250 END 9738", {{"broken"}, false, false, -1}},
    {"letters before the length", "200 BEGIN x3\r\nabc", {{"broken"}, false, false, -1}},
    {"negative length", "200 BEGIN -3\r\nabc", {{"broken"}, false, false, -1}},
    {"empty length", "200 BEGIN \r\nabc", {{"broken"}, false, false, -1}},
    {"blanks only", "200 BEGIN  \t \r\nabc", {{"broken"}, false, false, -1}},
    {"a digit too many", "200 BEGIN 1000000000000000003\r\nabc", {{"broken"}, false, false, -1}},
    {"a minus before digits", "200 BEGIN -0003\r\nabc", {{"broken"}, false, false, -1}},
    {"a sign alone", "200 BEGIN +\r\nabc", {{"broken"}, false, false, -1}},
    {"two signs", "200 BEGIN +-3\r\nabc", {{"broken"}, false, false, -1}},
    {"a blank between sign and digits", "200 BEGIN + 3\r\nabc", {{"broken"}, false, false, -1}},

    // Streams that end early.
    {"nothing yet", "", {{}, true, false, -1}},
    {"header not ended", "200 BEGIN 3\r", {{}, true, false, -1}},
    {"data cut short", "200 BEGIN 5\r\nab", {{"header 5", "data ab"}, true, false, 5}},
    {"trailer cut short", "200 BEGIN 2\r\nab250 END 97", {{"header 2", "data ab"}, true, false, 2}},
    {"fewer data than announced, then a trailer",
     "200 BEGIN 10\r\nabc250 END 9738",
     {{"header 10", "data abc250 END"}, true, true, 10}},
    {"far fewer data than announced",
     "200 BEGIN 99\r\n250 END 0000",
     {{"header 99", "data 250 END 0000"}, true, true, 99}},
    {"a trailer inside the header is not early",
     "200 BEGIN 9 250 END 9738\r\nab",
     {{"header 9", "data ab"}, true, false, 9}},
    {"a trailer is early only at the end",
     "200 BEGIN 20\r\n250 END 9738x",
     {{"header 20", "data 250 END 9738x"}, true, false, 20}},
};

// Each sample in a single piece, the baseline for the cut tests.
TEST(UploadFrameTest, SamplesWhole) {
  for (const Sample& sample : kSamples) {
    EXPECT_EQ(Read({sample.stream}), sample.expected) << sample.name;
  }
}

// Every cut into two pieces, every cut into three (of the short samples),
// and one byte at a time give the same reading.
TEST(UploadFrameTest, SamplesCutAnywhere) {
  // SCOPED_TRACE names the sample in every failure below; an ASSERT failure ends the whole test,
  // so one bad cut does not flood the log.
  for (const Sample& sample : kSamples) {
    SCOPED_TRACE(sample.name);
    const std::string& s = sample.stream;
    // Cuts run from 0 to the full size, so an empty first or last piece is fed as well.
    for (size_t cut = 0; cut <= s.size(); ++cut) {
      ASSERT_EQ(Read({s.substr(0, cut), s.substr(cut)}), sample.expected) << "cut at " << cut;
    }
    // The size check in the loop condition skips three-piece cuts for long samples, whose
    // quadratic number of cuts, each a full read, would cost too much.
    for (size_t a = 0; s.size() <= 200 && a <= s.size(); ++a) {
      for (size_t b = a; b <= s.size(); ++b) {
        ASSERT_EQ(Read({s.substr(0, a), s.substr(a, b - a), s.substr(b)}), sample.expected)
            << "cuts at " << a << " and " << b;
      }
    }
    std::vector<std::string> bytes;
    // One-byte pieces make every boundary a cut, including inside "BEGIN ", CR LF and the trailer
    // tag.
    for (char c : s) bytes.push_back(std::string(1, c));
    EXPECT_EQ(Read(bytes), sample.expected) << "byte by byte";
  }
}

// The frame keeps the header and the trailer across pieces, never the data:
// a large upload's data come out as views of the pieces they came in.
TEST(UploadFrameTest, DataComeAsPartsOfTheInput) {
  UploadFrame frame;
  // The header "200 BEGIN 100000\r\n" is 18 bytes, followed by 100000 data bytes and no trailer.
  std::string stream = "200 BEGIN 100000\r\n" + std::string(100000, 'x');
  std::string_view input(stream);
  ASSERT_EQ(frame.Feed(&input).kind, Kind::kHeader);
  UploadFrame::Event data = frame.Feed(&input);
  ASSERT_EQ(data.kind, Kind::kData);
  // The data view starts at byte 18 of the caller's string, so the frame copied nothing.
  EXPECT_EQ(data.bytes.data(), stream.data() + 18);
  // All data in one event: nothing held back, since the frame does not buffer data.
  EXPECT_EQ(data.bytes.size(), 100000u);
  // No trailer bytes follow, so the data event took the rest of the input.
  EXPECT_TRUE(input.empty());
}

}  // namespace
}  // namespace termlink
