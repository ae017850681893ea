#include "sim/checks.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

// CRC-16/ARC check values from the published CRC catalogue.
TEST(SimChecksTest, Crc16KnownAnswersAndPieces) {
  EXPECT_EQ(Crc16("123456789", 0), 0xBB3D);
  EXPECT_EQ(Crc16("abc", 0), 0x9738);
  EXPECT_EQ(Crc16("", 0), 0x0000);
  EXPECT_EQ(Crc16("", 0x1234), 0x1234);
  // A stream cut anywhere gives what it gives whole.
  const std::string digits = "123456789";
  for (size_t cut = 0; cut <= digits.size(); ++cut) {
    std::string_view whole(digits);
    EXPECT_EQ(Crc16(whole.substr(cut), Crc16(whole.substr(0, cut), 0)), 0xBB3D) << cut;
  }
  // Eight bytes at a time give what the bit-by-bit rule gives, over every
  // byte value at every offset of a block.
  std::string bytes;
  for (int i = 0; i < 777; ++i) bytes.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
  uint16_t bitwise = 0;
  for (char c : bytes) {
    bitwise = static_cast<uint16_t>(bitwise ^ static_cast<unsigned char>(c));
    for (int bit = 0; bit < 8; ++bit) {
      bitwise = (bitwise & 1) != 0 ? static_cast<uint16_t>((bitwise >> 1) ^ 0xA001)
                                   : static_cast<uint16_t>(bitwise >> 1);
    }
  }
  EXPECT_EQ(Crc16(bytes, 0), bitwise);
  EXPECT_EQ(Crc16Hex(0xBB3D, false), "bb3d");
  EXPECT_EQ(Crc16Hex(0xBB3D, true), "BB3D");
  EXPECT_EQ(Crc16Hex(0x000A, true), "000A");
}

// With an empty name the fingerprint is the MD5 of the content alone: the
// RFC 1321 test suite (appendix A.5).
TEST(SimChecksTest, Md5TestSuite) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& [input, digest] : cases) {
    EXPECT_EQ(FingerprintOf("", input), digest) << input;
    // Fed a byte at a time, across the 64-byte blocks.
    Fingerprint bytewise("");
    for (char c : input) bytewise.Update(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.Finish(), digest) << input;
  }
}

// The name counts lower-cased (ASCII letters only) and without its folders.
TEST(SimChecksTest, FingerprintTakesTheLowerCasedFinalComponent) {
  const std::string probe = "A93171B6DF25935B5CEDC502F0EC4A8A";  // MD5 of "probe.txtabc"
  for (const char* name : {"Probe.TXT", "probe.txt", "PROBE.TXT", "C:\\Daten\\Probe.TXT",
                           ".\\Files\\T1\\Probe.TXT", "dir/sub/Probe.TXT", "D:Probe.TXT"}) {
    EXPECT_EQ(FingerprintOf(name, "abc"), probe) << name;
  }
  // The name is hashed ahead of the content, not beside it.
  EXPECT_EQ(FingerprintOf("probe.tx", "tabc"), probe);
  EXPECT_NE(FingerprintOf("Probe2.TXT", "abc"), probe);
  // Letters beyond ASCII keep their case: UTF-8 "Ä" is not "ä".
  EXPECT_EQ(FingerprintOf("\xC3\x84.TXT", "abc"), FingerprintOf("\xC3\x84.txt", "abc"));
  EXPECT_NE(FingerprintOf("\xC3\x84.txt", "abc"), FingerprintOf("\xC3\xA4.txt", "abc"));
}

}  // namespace
}  // namespace sim
