/*
 * Tests StepList growth, the independence of its stored entries, splitting a step into its
 * three-character code and the rest, and freeing; each test builds its own list.
 */
#include "app/step_list.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(StepListTest, GrowsByTenAndKeepsOrder) {
  StepList list;
  EXPECT_EQ(list.capacity, 0u);
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(StepListAdd(list, "200STEP" + std::to_string(i)), 1);
    // Capacity grows ten slots at a time: the first add gives 10 and the eleventh gives 20.
    EXPECT_EQ(list.capacity, i < 10 ? 10u : 20u);
  }
  ASSERT_EQ(list.count(), 11u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(list.items[i], "200STEP" + std::to_string(i));
}

TEST(StepListTest, EntriesArePrivateCopies) {
  StepList list;
  std::string text = "250DOWNLOADFILE END ";
  StepListAdd(list, text);
  StepListAdd(list, text);
  // Changing one entry or clearing the source text must leave the other entry unchanged.
  list.items[0] += "bb3d";
  text.clear();
  EXPECT_EQ(list.items[0], "250DOWNLOADFILE END bb3d");
  EXPECT_EQ(list.items[1], "250DOWNLOADFILE END ");
  EXPECT_EQ(StepCode(list.items[1]), "250");
  EXPECT_EQ(StepCommand(list.items[1]), "DOWNLOADFILE END ");
}

TEST(StepListTest, FreeEmptiesAnyList) {
  StepList empty;
  StepListFree(empty);
  EXPECT_EQ(empty.count(), 0u);
  StepList list;
  StepListAdd(list, "200");
  StepListFree(list);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.capacity, 0u);
  EXPECT_EQ(StepCommand("200"), "");
}

}  // namespace
}  // namespace app
