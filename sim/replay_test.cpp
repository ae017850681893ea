#include "sim/replay.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/checks.h"

namespace sim {
namespace {

// "<WORD> <crc> <len> <argument>" with the CRC and length that fit.
std::string FileCommand(const std::string& word, const std::string& argument) {
  return word + " " + Crc16Hex(Crc16(argument, 0), false) + " " + std::to_string(argument.size()) +
         " " + argument;
}

TEST(ReplayTest, MatchesFileCommandsButForTheirRandomNumber) {
  const std::string recorded = FileCommand("UPLOADFILE", "TYP=1 \"Leser.dta\" /d:4711");
  struct Case {
    const char* title;
    std::string received;
    bool matches;
  };
  const Case cases[] = {
      {"the same line", recorded, true},
      {"another number, CRC and length with it",
       FileCommand("UPLOADFILE", "TYP=1 \"Leser.dta\" /d:7"), true},
      {"the largest number", FileCommand("UPLOADFILE", "TYP=1 \"Leser.dta\" /d:32767"), true},
      {"a number too large", FileCommand("UPLOADFILE", "TYP=1 \"Leser.dta\" /d:32768"), false},
      {"no number", FileCommand("UPLOADFILE", "TYP=1 \"Leser.dta\" /d:"), false},
      {"another name", FileCommand("UPLOADFILE", "TYP=1 \"Leser.dtb\" /d:4711"), false},
      {"another command", FileCommand("DELETEFILE", "TYP=1 \"Leser.dta\" /d:4711"), false},
      {"a CRC that does not fit", "UPLOADFILE 0000 22 TYP=1 \"Leser.dta\" /d:4711", false},
      {"a length that does not fit",
       "UPLOADFILE " + Crc16Hex(Crc16("TYP=1 \"Leser.dta\" /d:4711", 0), false) +
           " 23 TYP=1 \"Leser.dta\" /d:4711",
       false},
      {"not a file command", "USER x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileCommandsMatch(recorded, c.received), c.matches) << c.title << ": " << c.received;
  }
}

}  // namespace
}  // namespace sim
