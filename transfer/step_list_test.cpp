/*
 * Checks how the step builders fill the text, kind, server file and size, and how a step's text
 * splits into code and command.
 */
#include "transfer/step_list.h"

#include <gtest/gtest.h>

namespace transfer {
namespace {

TEST(StepListTest, CodeAndCommandOfAStep) {
  const Step end = DownloadEndStep();
  EXPECT_EQ(end.text, "250DOWNLOADFILE END ");
  EXPECT_EQ(end.kind, StepKind::kDownloadEnd);
  EXPECT_EQ(StepCode(end), "250");
  EXPECT_EQ(StepCommand(end), "DOWNLOADFILE END ");
  // The greeting step is the code alone: "200" with an empty command.
  EXPECT_EQ(StepCode(PlainStep("200")), "200");
  EXPECT_EQ(StepCommand(PlainStep("200")), "");
  EXPECT_EQ(PlainStep("331USER x").kind, StepKind::kPlain);
}

TEST(StepListTest, DownloadBeginStepCarriesItsFileAndSize) {
  const Step begin =
      DownloadBeginStep("Leser.dta", "/srv/T1/Leser.dta", 3, "A93171B6DF25935B5CEDC502F0EC4A8A");
  // The 3 is the announced byte count, placed between the quoted terminal name and the /C:
  // fingerprint.
  EXPECT_EQ(begin.text,
            "200DOWNLOADFILE BEGIN TYP=1 \"Leser.dta\" 3 /C:A93171B6DF25935B5CEDC502F0EC4A8A");
  EXPECT_EQ(begin.kind, StepKind::kDownloadBegin);
  EXPECT_EQ(begin.serverFile, "/srv/T1/Leser.dta");
  EXPECT_EQ(begin.size, 3);
}

}  // namespace
}  // namespace transfer
