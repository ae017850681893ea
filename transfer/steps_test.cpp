/*
 * Checks the script builders: the login steps, the upload command against a worked example,
 * four-digit CRC text, upload and delete steps with and without the delete flag, the range and
 * spread of random tags, and download steps for a present, an empty and a missing server file.
 */
#include "transfer/steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "codes/crc16.h"
#include "util/testing/test_support.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;

TEST(StepsTest, LoginSteps) {
  StepList list;
  AddLoginSteps(list, "BRAXOLT07122026081500");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].text, "200");
  EXPECT_EQ(list[1].text, "331USER BRAXOLT07122026081500");
  EXPECT_EQ(list[2].text, "230PASS BRAXOLT07122026081500");
  for (const Step& step : list) EXPECT_EQ(step.kind, StepKind::kPlain);
}

TEST(StepsTest, UploadCommandOfTheWorkedExample) {
  std::string argument = TerminalFileArgument("Bewegungsdaten.dta", 4711);
  EXPECT_EQ(argument, "TYP=1 \"Bewegungsdaten.dta\" /d:4711");
  // This length is the count that TerminalFileStep writes after the CRC.
  EXPECT_EQ(argument.size(), 34u);
  EXPECT_EQ(TerminalFileStep("UPLOADFILE", argument),
            "200UPLOADFILE fc61 34 TYP=1 \"Bewegungsdaten.dta\" /d:4711");
}

TEST(StepsTest, SmallCrcKeepsLeadingZeros) {
  // Find a tag whose argument text has a CRC below 0x1000: its text must
  // still be four digits.
  for (int tag = 0; tag <= 32767; ++tag) {
    std::string argument = TerminalFileArgument("a.dta", tag);
    uint16_t crc = codes::Crc16(argument.data(), argument.size(), 0);
    if (crc >= 0x1000) continue;
    std::string step = TerminalFileStep("DELETEFILE", argument);
    // Nineteen characters are "200DELETEFILE " (14), the four CRC digits and a space.
    EXPECT_EQ(step.substr(0, 19), "200DELETEFILE 0" + codes::Crc16Text(crc).substr(1) + " ");
    return;
  }
  FAIL() << "no tag with a small CRC";
}

TEST(StepsTest, UploadStepsWithAndWithoutDelete) {
  const std::regex form(
      "200(UPLOADFILE|DELETEFILE) [0-9a-f]{4} ([0-9]+) (TYP=1 \"T\\.dta\" /d:([0-9]+))");
  for (int deleteFlag : {0, 1}) {
    TransferRequest request;
    request.source = "T.dta";
    request.deleteAfterUpload = deleteFlag != 0;
    // Each pass seeds alike, so both passes draw the same upload tag.
    RandomTag tags(12345);
    StepList list;
    AddUploadSteps(request, tags, list);
    ASSERT_EQ(list.size(), deleteFlag ? 2u : 1u);
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string& step = list[i].text;
      EXPECT_EQ(list[i].kind, i == 0 ? StepKind::kUpload : StepKind::kPlain);
      std::smatch match;
      ASSERT_TRUE(std::regex_match(step, match, form)) << step;
      EXPECT_EQ(match[1], i == 0 ? "UPLOADFILE" : "DELETEFILE");
      // The length field must equal the character count of the captured argument.
      EXPECT_EQ(std::stoul(match[2]), match[3].length());
      EXPECT_EQ(step, TerminalFileStep(match[1].str(), match[3].str()));
    }
  }
}

TEST(StepsTest, RandomTagsStayInRangeAndVary) {
  RandomTag tags(1765500000);
  std::set<int> seen;
  for (int i = 0; i < 1000; ++i) {
    int tag = tags.Next();
    ASSERT_GE(tag, 0);
    ASSERT_LE(tag, 32767);
    seen.insert(tag);
  }
  // More than 900 distinct tags out of 1000 draws from 32768 values shows they vary.
  EXPECT_GT(seen.size(), 900u);
  // Seeds one second apart must still give different first tags.
  EXPECT_NE(RandomTag(1765500000).Next(), RandomTag(1765500001).Next());
}

class DownloadStepsTest : public ::testing::Test {
 protected:
  util::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

TEST_F(DownloadStepsTest, CarriesSizeAndFingerprint) {
  // Same name and content as the fingerprint worked example, so the /C: value is the same.
  std::ofstream(dir_ / "Probe.TXT", std::ios::binary) << "abc";
  TransferRequest request;
  request.source = (dir_ / "Probe.TXT").string();
  request.destination = "Leser.dta";
  StepList list;
  ASSERT_EQ(AddDownloadSteps(request, list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text,
            "200DOWNLOADFILE BEGIN TYP=1 \"Leser.dta\" 3 /C:A93171B6DF25935B5CEDC502F0EC4A8A");
  EXPECT_EQ(list[1].text, "250DOWNLOADFILE END ");
  EXPECT_EQ(list[0].kind, StepKind::kDownloadBegin);
  EXPECT_EQ(list[1].kind, StepKind::kDownloadEnd);
  EXPECT_EQ(list[0].serverFile, request.source);
  EXPECT_EQ(list[0].size, 3);
}

TEST_F(DownloadStepsTest, RefusesEmptyOrMissingFiles) {
  // Constructing the stream creates an empty file.
  std::ofstream(dir_ / "empty.dta", std::ios::binary);
  for (const char* name : {"empty.dta", "missing.dta"}) {
    TransferRequest request;
    request.source = (dir_ / name).string();
    request.destination = "x";
    StepList list;
    EXPECT_EQ(AddDownloadSteps(request, list), -1) << name;
    // A refusal appends nothing.
    EXPECT_EQ(list.size(), 0u);
  }
}

}  // namespace
}  // namespace transfer
