#include <Vornak/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::size_t Frames(const std::string& stack)
{
    return static_cast<std::size_t>(std::count(stack.begin(), stack.end(), '\n'));
}

[[gnu::noinline]] std::string StackAtDepth(int depth)
{
    if (depth == 0)
        return Vornak::GetCallStack();
    std::string stack = StackAtDepth(depth - 1);
    // Keeps the recursion from becoming a tail call.
    asm volatile("" ::: "memory");
    return stack;
}

TEST(GetCallStack, DescribesTheCallersStack)
{
    const std::string shallow = StackAtDepth(0);
    const std::string deep = StackAtDepth(6);
    EXPECT_GE(Frames(shallow), 2u);
    // A real stack grows with the calls: six more frames.
    EXPECT_EQ(Frames(deep), Frames(shallow) + 6);
    EXPECT_EQ(shallow.rfind("#0 ", 0), 0u);
}

} // namespace
