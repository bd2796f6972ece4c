// The text of a failure as the programs log and report it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/FailureText.h"

using namespace Velloran;

namespace {

// The anonymous namespace is part of the demangled type name, so the expected texts contain it.
class OutOfPaper : public std::runtime_error {
public:
    OutOfPaper() : std::runtime_error("tray 2") {}
};

struct NotAnException {};

std::exception_ptr NestedFailure() {
    try {
        try {
            throw std::invalid_argument("inner");
        } catch (...) {
            // Called while the inner exception is being handled, which is how it gets attached to
            // the outer one.
            std::throw_with_nested(OutOfPaper());
        }
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace

// Outside the anonymous namespace, so that the stack test's own frame has a name.

TEST(FailureText, DynamicTypeAndMessage) {
    const OutOfPaper failure;
    // Through the base reference the static type is std::exception, so the expected name can come
    // only from the object's dynamic type.
    const std::exception& asBase = failure;
    EXPECT_EQ(DescribeException(asBase), "(anonymous namespace)::OutOfPaper: tray 2");
    EXPECT_EQ(DescribeException(std::make_exception_ptr(failure)),
              "(anonymous namespace)::OutOfPaper: tray 2");
    EXPECT_EQ(DescribeException(nullptr), "");
}

TEST(FailureText, NestedFailuresFollowTheOuterOne) {
    const std::string text = DescribeException(NestedFailure());
    // Only the end is compared, as the wrapper type in front is named by the standard library; the
    // '>' closes its template argument.
    EXPECT_TRUE(text.ends_with("OutOfPaper>: tray 2 ---> std::invalid_argument: inner")) << text;
}

TEST(FailureText, StyleWordsTheCornerCases) {
    const auto other = std::make_exception_ptr(NotAnException{});
    const auto silent = std::make_exception_ptr(std::runtime_error(""));
    EXPECT_EQ(DescribeException(other), "(anonymous namespace)::NotAnException: Unknown failure.");
    EXPECT_EQ(DescribeException(silent), "std::runtime_error: ");
    // The default style keeps the ": " after the type even when the message is empty. With this
    // one, both the foreign type and the empty message shrink to the bare type name.
    const FailureTextStyle terse{"", "unknown", true};
    EXPECT_EQ(DescribeException(other, terse), "(anonymous namespace)::NotAnException");
    EXPECT_EQ(DescribeException(silent, terse), "std::runtime_error");
}

TEST(FailureText, StackStartsAtTheCaller) {
    const std::string stack = CurrentStack();
    EXPECT_TRUE(stack.starts_with("   at ")) << stack;
    EXPECT_EQ(stack.find("Velloran::CurrentStack"), std::string::npos) << stack;
    EXPECT_NE(stack.find("StackStartsAtTheCaller"), std::string::npos) << stack;
    // An argument of 1 must give a shorter text than the plain call from the same function.
    EXPECT_LT(CurrentStack(1).size(), stack.size());
}
