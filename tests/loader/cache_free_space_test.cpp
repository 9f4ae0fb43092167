// Tests of the store's free-space map: carving, releasing with merges, best fit and extension.
#include "loader/cache_free_space.h"

#include <map>

#include <gtest/gtest.h>

namespace {

using Blocks = std::map<uint32_t, uint32_t>;

TEST(CacheFreeSpaceMap, CarveCutsFrontBackOrMiddleAndReleaseMergesBothSides) {
  CacheFreeSpaceMap map;
  map.Reset(1000);
  ASSERT_TRUE(map.Carve(0, 12));      // front
  ASSERT_TRUE(map.Carve(900, 100));   // back
  ASSERT_TRUE(map.Carve(400, 100));   // middle
  EXPECT_EQ(map.Blocks(), (Blocks{{12, 388}, {500, 400}}));
  EXPECT_EQ(map.FreeTotal(), 788u);
  ASSERT_TRUE(map.Carve(500, 400));   // a whole block
  EXPECT_EQ(map.Blocks(), (Blocks{{12, 388}}));

  ASSERT_TRUE(map.Release(500, 400));                       // touches nothing free
  ASSERT_TRUE(map.Release(400, 100));                       // joins both neighbours
  EXPECT_EQ(map.Blocks(), (Blocks{{12, 888}}));
  ASSERT_TRUE(map.Release(900, 100));
  EXPECT_EQ(map.Blocks(), (Blocks{{12, 988}}));
  EXPECT_EQ(map.FreeTotal(), 988u);
}

TEST(CacheFreeSpaceMap, RangesThatAreNotWhollyFreeOrWhollyUsedAreRefusedUnchanged) {
  CacheFreeSpaceMap map;
  map.Reset(100);
  ASSERT_TRUE(map.Carve(10, 20));
  EXPECT_FALSE(map.Carve(5, 10));     // half used
  EXPECT_FALSE(map.Carve(90, 20));    // past the end
  EXPECT_FALSE(map.Release(0, 15));   // partly free
  EXPECT_FALSE(map.Release(25, 10));  // partly free
  EXPECT_FALSE(map.Release(95, 10));  // past the end
  EXPECT_FALSE(map.Carve(0xFFFFFFF0u, 0x20));
  EXPECT_EQ(map.Blocks(), (Blocks{{0, 10}, {30, 70}}));
  EXPECT_EQ(map.FreeTotal(), 80u);
}

TEST(CacheFreeSpaceMap, BestFitTakesTheFirstExactFitElseTheSmallestExcessAtTheLowestOffset) {
  CacheFreeSpaceMap map;
  map.Reset(1000);
  // Free blocks: [0,50) [100,130) [200,230) [300,340) [400,1000)
  ASSERT_TRUE(map.Carve(50, 50));
  ASSERT_TRUE(map.Carve(130, 70));
  ASSERT_TRUE(map.Carve(230, 70));
  ASSERT_TRUE(map.Carve(340, 60));
  uint32_t offset = 0;
  ASSERT_TRUE(map.FindBestFit(40, offset));
  EXPECT_EQ(offset, 300u);  // exact
  ASSERT_TRUE(map.FindBestFit(25, offset));
  EXPECT_EQ(offset, 100u);  // excess 5 at 100 and at 200: the lower one
  ASSERT_TRUE(map.FindBestFit(45, offset));
  EXPECT_EQ(offset, 0u);
  ASSERT_TRUE(map.FindBestFit(600, offset));
  EXPECT_EQ(offset, 400u);
  EXPECT_FALSE(map.FindBestFit(601, offset));
}

TEST(CacheFreeSpaceMap, ExtensionJoinsAFreeTailOrAddsABlock) {
  CacheFreeSpaceMap map;
  map.Reset(100);
  map.Extend(200);
  EXPECT_EQ(map.Blocks(), (Blocks{{0, 200}}));
  ASSERT_TRUE(map.Carve(150, 50));
  map.Extend(300);
  EXPECT_EQ(map.Blocks(), (Blocks{{0, 150}, {200, 100}}));
  EXPECT_EQ(map.FreeTotal(), 250u);
  EXPECT_EQ(map.TotalSize(), 300u);
  map.Extend(250);  // never shrinks
  EXPECT_EQ(map.TotalSize(), 300u);
}

}  // namespace
