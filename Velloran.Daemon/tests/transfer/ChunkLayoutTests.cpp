// Chunks of an upload are written at their final offsets, whatever the order they come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Listeners/ChunkLayout.h"

namespace Velloran::Daemon {
namespace {

struct OrderCase {
    const char* Name;
    std::vector<int64_t> Lengths;  // of each index
    std::vector<int64_t> Order;    // indexes as sent; empty = a shuffle of all
    bool Placed;                   // false: some chunk is refused
};

// Plays the chunks into a buffer of the file's size, as the listener does into the file.
bool Assemble(const OrderCase& c, std::string& file, std::string& expected) {
    const int64_t size = std::accumulate(c.Lengths.begin(), c.Lengths.end(), int64_t{0});
    const auto total = static_cast<int64_t>(c.Lengths.size());
    std::vector<int64_t> starts(c.Lengths.size(), 0);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        starts[i] = starts[i - 1] + c.Lengths[i - 1];
    }
    expected.clear();
    for (int64_t i = 0; i < size; ++i) {
        expected += static_cast<char>('a' + i % 26);
    }
    std::vector<int64_t> order = c.Order;
    if (order.empty()) {
        order.resize(c.Lengths.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
    }
    file.assign(static_cast<std::size_t>(size), '?');
    ChunkLayout layout(size, total);
    for (const int64_t index : order) {
        const int64_t length = c.Lengths[static_cast<std::size_t>(index)];
        int64_t offset = 0;
        try {
            offset = layout.Locate(index, length);
        } catch (const ChunkPlacementError&) {
            return false;
        }
        EXPECT_GE(offset, 0);
        EXPECT_LE(offset + length, size) << "written past the file's size";
        file.replace(static_cast<std::size_t>(offset), static_cast<std::size_t>(length),
                     expected.substr(static_cast<std::size_t>(starts[index]),
                                     static_cast<std::size_t>(length)));
        layout.Add(index, length);
    }
    EXPECT_EQ(layout.Received(), total);
    EXPECT_EQ(layout.InOrderBytes(), size);
    return true;
}

class ChunkOrders : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ChunkOrders, LandAtTheirFinalOffsetsOrAreRefused) {
    std::string file;
    std::string expected;
    const bool placed = Assemble(GetParam(), file, expected);
    EXPECT_EQ(placed, GetParam().Placed);
    if (placed) {
        EXPECT_EQ(file, expected);
    }
}

std::vector<int64_t> Equal(int count, int64_t length, int64_t last) {
    std::vector<int64_t> lengths(static_cast<std::size_t>(count - 1), length);
    lengths.push_back(last);
    return lengths;
}

std::vector<int64_t> Reverse(int count) {
    std::vector<int64_t> order(static_cast<std::size_t>(count));
    std::iota(order.rbegin(), order.rend(), 0);
    return order;
}

INSTANTIATE_TEST_SUITE_P(
    Layout, ChunkOrders,
    ::testing::Values(OrderCase{"InOrder", Equal(5, 7, 3), {0, 1, 2, 3, 4}, true},
                      OrderCase{"Reverse", Equal(12, 100, 100), Reverse(12), true},
                      OrderCase{"ReverseShortLast", Equal(12, 100, 1), Reverse(12), true},
                      OrderCase{"Shuffled", Equal(40, 9, 4), {}, true},
                      OrderCase{"ShuffledOneByteChunks", Equal(300, 1, 1), {}, true},
                      OrderCase{"PairsSwapped", Equal(6, 5, 2), {1, 0, 3, 2, 5, 4}, true},
                      OrderCase{"LastFirst", Equal(4, 5, 2), {3, 0, 1, 2}, true},
                      OrderCase{"SingleChunk", {10}, {0}, true},
                      OrderCase{"EmptyFile", {0}, {0}, true},
                      OrderCase{"RepeatedInPlace", Equal(4, 5, 5), {2, 0, 2, 1, 0, 3}, true},
                      // Unequal lengths have a place only where everything before them is known.
                      OrderCase{"UnequalInOrder", {300, 200, 500}, {0, 1, 2}, true},
                      OrderCase{"UnequalLastFirst", {300, 200, 500}, {2, 0, 1}, true},
                      OrderCase{"UnequalReverse", {300, 200, 500, 100}, Reverse(4), false},
                      OrderCase{"UnequalThenLastAhead", {3, 2, 3, 3}, {0, 1, 3, 2}, true},
                      OrderCase{"UnequalThenAhead", {3, 2, 3, 3, 3}, {0, 1, 3, 2, 4}, false},
                      OrderCase{"AheadThenUnequalBefore", {2, 3, 3, 3}, {2, 0, 1, 3}, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ChunkLayout, NothingIsPlacedPastTheAnnouncedSize) {
    ChunkLayout layout(10, 3);
    EXPECT_EQ(layout.Locate(0, 4), 0);
    layout.Add(0, 4);
    EXPECT_THROW(layout.Locate(1, 7), ChunkPlacementError);  // 4 + 7 > 10
    EXPECT_THROW(layout.Locate(2, 11), ChunkPlacementError);
    EXPECT_EQ(layout.Locate(2, 2), 8);
    // Ahead of a missing chunk with the common length, but past the end.
    ChunkLayout wide(10, 5);
    EXPECT_THROW(wide.Locate(3, 4), ChunkPlacementError);
}

// A million one-byte chunks in reverse order: one bit each, not a record each.
TEST(ChunkLayout, BookkeepingIsABitPerChunkThatComesAhead) {
    constexpr int64_t Count = 1'000'000;
    ChunkLayout layout(Count, Count);
    for (int64_t index = Count - 1; index > 0; --index) {
        ASSERT_EQ(layout.Locate(index, 1), index);
        layout.Add(index, 1);
    }
    EXPECT_EQ(layout.InOrderChunks(), 0);
    const ChunkLayout::Joined joined = layout.Add(0, 1);
    EXPECT_EQ(joined.From, 1);
    EXPECT_EQ(joined.To, Count);
    EXPECT_EQ(layout.Received(), Count);
    EXPECT_LT(sizeof(ChunkLayout), 128u);
}

}  // namespace
}  // namespace Velloran::Daemon
