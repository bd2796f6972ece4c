/*
 * Pins down ZoomLevelCollection, a sorted set of distinct integer levels, and the stepping between
 * them. Plain tests cover editing, lookup, copying and the error cases, and several check the
 * contents again after a throw because some operations keep partial results. Stepping is table
 * driven: each StepCase row picks a collection, an operation and its inputs, and one parameterised
 * body runs it and compares the result. The rows hold pointers, so the collections they use have
 * namespace scope and outlive the tests.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "imageview/ZoomLevelCollection.h"

namespace Velloran {
namespace {

std::vector<int> Levels(const ZoomLevelCollection& collection) {
    return {collection.begin(), collection.end()};
}

const ZoomLevelCollection kWindowLevels{10, 15, 20, 25, 30, 50, 70, 100, 150, 200, 300, 400, 500};

TEST(ZoomLevelCollection, DefaultHoldsTheStockLevelsAndIsFreshOnEveryRead) {
    ZoomLevelCollection first = ZoomLevelCollection::Default();
    EXPECT_EQ(Levels(first),
              (std::vector<int>{7,   10,  15,  20,  25,  30,  50,   70,   100,  150, 200,
                                300, 400, 500, 600, 700, 800, 1200, 1600, 3200, 6400}));
    EXPECT_FALSE(first.IsReadOnly());
    // Clearing this copy must not affect what the next Default() call returns, which still has all
    // 21 levels.
    first.Clear();
    EXPECT_EQ(ZoomLevelCollection::Default().Count(), 21);
}

TEST(ZoomLevelCollection, KeepsLevelsSortedAndDistinct) {
    ZoomLevelCollection levels{50, 10};
    levels.Add(40);
    EXPECT_EQ(Levels(levels), (std::vector<int>{10, 40, 50}));
    EXPECT_THROW(levels.Add(50), DuplicateZoomLevelError);
    EXPECT_EQ(Levels(levels), (std::vector<int>{10, 40, 50}));
    EXPECT_EQ(levels[1], 40);
    EXPECT_EQ(levels.IndexOf(50), 2);
    EXPECT_EQ(levels.IndexOf(45), -1);
    EXPECT_TRUE(levels.Contains(10));
    EXPECT_FALSE(levels.Contains(11));
}

TEST(ZoomLevelCollection, AddRangeStopsAtADuplicateKeepingEarlierValues) {
    ZoomLevelCollection levels{20};
    // Values go in one at a time in the order given: 30 and 10 are added, 20 throws, and 40 is
    // never reached.
    EXPECT_THROW(levels.AddRange({30, 10, 20, 40}), DuplicateZoomLevelError);
    EXPECT_EQ(Levels(levels), (std::vector<int>{10, 20, 30}));
}

TEST(ZoomLevelCollection, IndexedWriteRemovesThenAddsInSortedPlace) {
    ZoomLevelCollection levels{10, 20, 30};
    // Index 0 names the level to drop, not where the new one lands: 10 goes and 35 sorts to the
    // end.
    levels.Set(0, 35);
    EXPECT_EQ(Levels(levels), (std::vector<int>{20, 30, 35}));
    // The removal stands when the new value is already present.
    EXPECT_THROW(levels.Set(0, 30), DuplicateZoomLevelError);
    EXPECT_EQ(Levels(levels), (std::vector<int>{30, 35}));
}

TEST(ZoomLevelCollection, PositionErrorsAndUnsupportedInsert) {
    ZoomLevelCollection levels{10, 20};
    EXPECT_THROW((void)levels[2], std::out_of_range);
    EXPECT_THROW((void)levels[-1], std::out_of_range);
    EXPECT_THROW(levels.RemoveAt(2), std::out_of_range);
    // A bad position must fail before anything is removed, as the Levels check below confirms.
    EXPECT_THROW(levels.Set(5, 1), std::out_of_range);
    EXPECT_THROW(levels.Insert(0, 5), NotImplementedError);
    EXPECT_EQ(Levels(levels), (std::vector<int>{10, 20}));
    EXPECT_TRUE(levels.Remove(10));
    EXPECT_FALSE(levels.Remove(10));
    levels.RemoveAt(0);
    EXPECT_EQ(levels.Count(), 0);
}

TEST(ZoomLevelCollection, CopyToWritesWhatFitsThenFails) {
    ZoomLevelCollection levels{10, 20, 30};
    std::array<int, 5> wide{};
    levels.CopyTo(wide, 1);
    EXPECT_EQ(wide, (std::array<int, 5>{0, 10, 20, 30, 0}));
    std::array<int, 3> narrow{};
    // Starting at slot 1 of three, 10 and 20 are written before 30 finds no room, and they stay
    // written.
    EXPECT_THROW(levels.CopyTo(narrow, 1), std::out_of_range);
    EXPECT_EQ(narrow, (std::array<int, 3>{0, 10, 20}));
}

struct StepCase {
    const char* name;
    const ZoomLevelCollection* levels;
    enum { Nearest, Next, Previous } op;
    int value;
    // Cap for Next and floor for Previous, where 0 means no limit; the Nearest branch does not
    // pass it on.
    int bound;
    int expected;
};

class ZoomLevelSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(ZoomLevelSteps, Step) {
    const StepCase& c = GetParam();
    int result = c.op == StepCase::Nearest ? c.levels->FindNearest(c.value)
                 : c.op == StepCase::Next  ? c.levels->NextZoom(c.value, c.bound)
                                           : c.levels->PreviousZoom(c.value, c.bound);
    EXPECT_EQ(result, c.expected) << c.name;
}

const ZoomLevelCollection kDefault = ZoomLevelCollection::Default();

// Steps start from the nearest level, not from the value itself. For 130 the nearest is 150, so
// Next gives 200 and Previous gives 100; for 37 in the window levels it is 30, giving 50 and 25. A
// bound then clamps the step: from 100 the next level is 150, but a cap of 120 returns 120.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoomLevelSteps,
    ::testing::Values(StepCase{"tie goes to lower", &kDefault, StepCase::Nearest, 125, 0, 100},
                      StepCase{"next from tie", &kDefault, StepCase::Next, 125, 0, 150},
                      StepCase{"next from 130 skips", &kDefault, StepCase::Next, 130, 0, 200},
                      StepCase{"next from 120", &kDefault, StepCase::Next, 120, 0, 150},
                      StepCase{"previous from 130", &kDefault, StepCase::Previous, 130, 0, 100},
                      StepCase{"last stays", &kDefault, StepCase::Next, 6400, 0, 6400},
                      StepCase{"first stays", &kDefault, StepCase::Previous, 7, 0, 7},
                      StepCase{"far above", &kDefault, StepCase::Previous, 10000, 0, 3200},
                      StepCase{"cap below level", &kDefault, StepCase::Next, 100, 120, 120},
                      StepCase{"cap at level", &kDefault, StepCase::Next, 100, 150, 150},
                      StepCase{"negative cap ignored", &kDefault, StepCase::Next, 100, -1, 150},
                      StepCase{"floor above level", &kDefault, StepCase::Previous, 100, 80, 80},
                      StepCase{"zero floor ignored", &kDefault, StepCase::Previous, 100, 0, 70},
                      StepCase{"window top", &kWindowLevels, StepCase::Next, 500, 0, 500},
                      StepCase{"window bottom", &kWindowLevels, StepCase::Previous, 10, 0, 10},
                      StepCase{"window far above", &kWindowLevels, StepCase::Next, 6400, 0, 500},
                      StepCase{"window fit 37 up", &kWindowLevels, StepCase::Next, 37, 0, 50},
                      StepCase{"window fit 37 down", &kWindowLevels, StepCase::Previous, 37, 0,
                               25}));

TEST(ZoomLevelCollection, EmptyCollection) {
    ZoomLevelCollection empty;
    // With no levels, FindNearest hands the value back, while stepping has no level to start from
    // and throws.
    EXPECT_EQ(empty.FindNearest(42), 42);
    EXPECT_THROW(empty.NextZoom(42), std::out_of_range);
    EXPECT_THROW(empty.PreviousZoom(42), std::out_of_range);
}

}  // namespace
}  // namespace Velloran
