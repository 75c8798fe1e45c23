// The stack buffer's limits and maximum.
#include "imaging/imageStack.h"

#include <gtest/gtest.h>

namespace plenvora {
namespace {

// Checks that a stack takes up to 8000 x 6144 cells and keeps them when it refuses a size, and
// that its maximum is the largest sum divided by weight, or zero.
TEST(ResetStack, Limits_RefuseWithoutTouchingTheCells)
{
    TImageStack stack;
    ASSERT_TRUE(ResetStack(stack, 1176, 1176));
    EXPECT_EQ(stack.cells.size(), 1176u * 1176u);
    EXPECT_EQ(stack.Cell(1175, 1175).weight, 0.0);
    EXPECT_TRUE(ResetStack(stack, 8000, 6144));
    stack.Cell(3, 4).sum = 5.0;
    // Each side has its own limit: 8001 x 10 is refused although it needs few cells.
    EXPECT_FALSE(ResetStack(stack, 8001, 10));
    EXPECT_FALSE(ResetStack(stack, 10, 6145));
    EXPECT_EQ(stack.cells.size(), 8000u * 6144u);
}

TEST(StackMaximum, LargestMeanOfWeightedCells)
{
    TImageStack stack;
    ResetStack(stack, 5, 4);
    EXPECT_EQ(StackMaximum(stack), 0.0);
    stack.Cell(2, 3) = {510.0, 2.0};
    stack.Cell(4, 0) = {100.0, 0.0};  // no weight: no value
    EXPECT_EQ(StackMaximum(stack), 255.0);
    stack.Cell(2, 3) = {-10.0, 1.0};
    EXPECT_EQ(StackMaximum(stack), 0.0);
}

}  // namespace
}  // namespace plenvora
