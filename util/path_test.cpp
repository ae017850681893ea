/*
 * Checks the path helpers on backslash, slash and mixed separators, on paths ending in a
 * separator, on drive-letter paths and on paths without any separator.
 */
#include "util/path.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(PathTest, DirectoryPartKeepsTheLastSeparator) {
  EXPECT_EQ(DirectoryPart(".\\Files\\T1\\a.dta"), ".\\Files\\T1\\");
  EXPECT_EQ(DirectoryPart("./Files/T1/a.dta"), "./Files/T1/");
  EXPECT_EQ(DirectoryPart("dir\\sub/a.dta"), "dir\\sub/");
  EXPECT_EQ(DirectoryPart("a.dta"), "");
  EXPECT_EQ(DirectoryPart(".\\Files\\"), ".\\Files\\");
}

TEST(PathTest, FinalComponent) {
  EXPECT_EQ(FinalComponent("C:\\x\\Probe.TXT"), "Probe.TXT");
  EXPECT_EQ(FinalComponent("x/y\\z.dta"), "z.dta");
  EXPECT_EQ(FinalComponent("C:z.dta"), "z.dta");
  EXPECT_EQ(FinalComponent("z.dta"), "z.dta");
  // A trailing separator leaves an empty final component.
  EXPECT_EQ(FinalComponent("dir\\"), "");
}

TEST(PathTest, HoldingDirectoryName) {
  EXPECT_EQ(HoldingDirectoryName(".\\Files\\Terminal1\\KELDRONAdmin\\Leser.dta"), "KELDRONAdmin");
  EXPECT_EQ(HoldingDirectoryName(".\\Files\\Terminal1\\KELDRONAdmin\\"), "KELDRONAdmin");
  EXPECT_EQ(HoldingDirectoryName("./Files/Terminal1/KELDRONAdmin/Leser.dta"), "KELDRONAdmin");
  // The only separator comes right after the drive letter, so the text before it, "C:", is the
  // name.
  EXPECT_EQ(HoldingDirectoryName("C:\\a.dta"), "C:");
  EXPECT_EQ(HoldingDirectoryName("a.dta"), "unknown");
  // A 150-character holding name is cut to the 99 characters the user column keeps.
  EXPECT_EQ(HoldingDirectoryName("x/" + std::string(150, 'u') + "/f").size(), 99u);
}

}  // namespace
}  // namespace util
