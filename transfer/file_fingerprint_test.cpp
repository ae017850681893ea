/*
 * Tests FileFingerprint against codes' in-memory FingerprintOf and against a plain MD5 of the
 * lower-cased final name followed by the bytes, in upper-case hex. Each test writes its files into
 * the fixture's scratch directory and reads them back through FileFingerprint. The cases cover
 * name case and separators, an empty file, files spanning several read blocks, sizes on either
 * side of both block bounds, and unreadable paths that must leave the output untouched.
 */
#include "transfer/file_fingerprint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "codes/fingerprint.h"
#include "codes/md5.h"
#include "util/testing/test_support.h"

namespace transfer {
namespace {

using codes::FingerprintOf;
using codes::FingerprintStream;
using codes::HexLower;
using codes::Md5Of;

namespace fs = std::filesystem;

class FingerprintTest : public ::testing::Test {
 protected:
  // Writes bytes to dir/name and returns the file's path.
  std::string Put(const std::string& name, const std::string& bytes) {
    return scratch_.Put(name, bytes);
  }

  // A non-zero return fails the test without stopping it, and the string is still returned, empty
  // in that case, so the comparison that follows fails too.
  std::string Fingerprint(const std::string& path) {
    std::string fingerprint;
    EXPECT_EQ(FileFingerprint(path, &fingerprint), 0) << path;
    return fingerprint;
  }

  util::ScratchDir scratch_;
  // Members are initialized in declaration order, so scratch_ must stay declared above dir_, which
  // reads its path.
  const fs::path dir_ = scratch_.path();
};

// The plain MD5 of text in the fingerprint's upper-case form.
std::string Md5Upper(const std::string& text) {
  uint8_t digest[16];
  Md5Of(text.data(), text.size(), digest);
  std::string hex = HexLower(digest, sizeof digest);
  for (char& c : hex) {
    // Only a to f are touched; the digits pass through unchanged.
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return hex;
}

TEST_F(FingerprintTest, WorkedExample) {
  const char* kExpected = "A93171B6DF25935B5CEDC502F0EC4A8A";
  EXPECT_EQ(Fingerprint(Put("Probe.TXT", "abc")), kExpected);
  EXPECT_EQ(FingerprintOf("C:\\any\\where\\Probe.TXT", "abc"), kExpected);
  // The expected digest is the MD5 of "probe.txt" followed by "abc": the lower-cased name comes
  // first, then the content.
  EXPECT_EQ(Md5Upper("probe.txtabc"), kExpected);
}

TEST_F(FingerprintTest, NameCountsLowerCasedAndOnlyItsFinalComponent) {
  const std::string upper = Fingerprint(Put("DATA.TXT", "payload"));
  const std::string lower = Fingerprint(Put("data.txt", "payload"));
  EXPECT_EQ(upper, lower);
  EXPECT_NE(Fingerprint(Put("data2.txt", "payload")), lower);
  EXPECT_EQ(FingerprintOf(".\\Files\\T1\\Data.Txt", "payload"), lower);
  EXPECT_EQ(FingerprintOf("./Files/T1/data.txt", "payload"), lower);
  EXPECT_EQ(FingerprintOf("dir\\sub/DATA.txt", "payload"), lower);
  // A drive prefix with no separator is dropped too, leaving "data.txt".
  EXPECT_EQ(FingerprintOf("D:data.txt", "payload"), lower);
  // Only ASCII letters change case; other bytes are hashed as they are.
  EXPECT_EQ(FingerprintOf("\xC4RGER.TXT", ""), Md5Upper("\xC4rger.txt"));
}

TEST_F(FingerprintTest, PathsWithEitherSeparatorReachTheFile) {
  fs::create_directories(dir_ / "sub");
  Put("sub/Leser.dta", "12345");
  const std::string expected = FingerprintOf("leser.dta", "12345");
  // Both separators reach the file, and the name is hashed lower-cased as "leser.dta".
  EXPECT_EQ(Fingerprint(dir_.string() + "\\sub\\Leser.dta"), expected);
  EXPECT_EQ(Fingerprint(dir_.string() + "/sub/Leser.dta"), expected);
}

TEST_F(FingerprintTest, EmptyFileIsTheDigestOfTheNameAlone) {
  EXPECT_EQ(Fingerprint(Put("Empty.DTA", "")), Md5Upper("empty.dta"));
}

// A file spanning several read blocks, with a tail that fills none.
TEST_F(FingerprintTest, LargeFileEqualsInMemoryFingerprint) {
  // 3 MiB plus 12345 bytes gives three full 1 MiB reads, then a 12345-byte tail.
  std::string content(3 * (size_t{1} << 20) + 12345, '\0');
  uint32_t x = 7;
  for (char& c : content) {
    // Linear congruential step; only the top byte is taken, since the low bits of such a generator
    // repeat with short periods.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  const std::string fingerprint = Fingerprint(Put("big.dta", content));
  EXPECT_EQ(fingerprint, FingerprintOf("big.dta", content));
  ASSERT_EQ(fingerprint.size(), 32u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  FingerprintStream stream("BIG.DTA");
  // Piece sizes run 1, 8, 57, 400 and onward, wrapping below 100004, so the stream is fed in
  // irregular chunks; the upper-case name "BIG.DTA" also checks that the stream folds case.
  for (size_t at = 0, piece = 1; at < content.size(); piece = piece * 7 % 100003 + 1) {
    size_t take = std::min(piece, content.size() - at);
    stream.Update(content.data() + at, take);
    at += take;
  }
  EXPECT_EQ(stream.Finish(), fingerprint);
}

// Files are read in blocks of about their size, between 4 KiB and 1 MiB:
// sizes on either side of both bounds read whole.
TEST_F(FingerprintTest, FilesAroundTheReadBlockBoundsReadWhole) {
  const size_t kKiB = 1024;
  // 4095 bytes still gets a 4096-byte block read into the stack buffer, 4096 fills it exactly,
  // 4097 needs the heap buffer, and 1 MiB plus 1 takes a second read.
  for (size_t size : {4 * kKiB - 1, 4 * kKiB, 4 * kKiB + 1, 300 * kKiB + 7, 1024 * kKiB - 1,
                      1024 * kKiB, 1024 * kKiB + 1}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + i / 4093);
    EXPECT_EQ(Fingerprint(Put("block.dta", content)), FingerprintOf("block.dta", content));
  }
}

TEST_F(FingerprintTest, UnreadableFileLeavesTheOutputUnchanged) {
  std::string fingerprint = "previous";
  EXPECT_EQ(FileFingerprint((dir_ / "missing.dta").string(), &fingerprint), -1);
  EXPECT_EQ(fingerprint, "previous");
  // A directory opens or reads as a failure, just like a missing file.
  EXPECT_EQ(FileFingerprint(dir_.string(), &fingerprint), -1);
  EXPECT_EQ(fingerprint, "previous");
}

}  // namespace
}  // namespace transfer
