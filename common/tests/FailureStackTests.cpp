// Failures carry the stack of the place they were thrown.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/FailureStack.h"

using namespace Velloran;

namespace {

// Does not derive from std::exception, so there is no what() to take a message from.
struct NotAnException {};

}  // namespace

// Outside the anonymous namespace and never inlined, so the frames have stable names.
[[gnu::noinline]] void ThrowsFromAWellKnownPlace() {
    throw std::runtime_error("tray 2");
}

// The size is 2, so at(7) throws std::out_of_range from within the library. This function is then
// a caller further down the stack, not the frame that threw.
[[gnu::noinline]] int ReadsPastTheEnd() {
    std::vector<int> values(2);
    return values.at(7);  // thrown inside the C++ library
}

[[gnu::noinline]] void ThrowsSomethingElse() {
    throw NotAnException{};
}

[[gnu::noinline]] void WrapsTheFailure() {
    try {
        ThrowsFromAWellKnownPlace();
    } catch (...) {
        // Must be called inside the handler: it captures the exception being handled and throws a
        // type that derives from both std::logic_error and std::nested_exception.
        std::throw_with_nested(std::logic_error("outer"));
    }
}

namespace {

// The returned pointer keeps the exception object alive after the handler ends; it is null when
// nothing was thrown.
template <typename Throwing>
std::exception_ptr Caught(Throwing throwing) {
    try {
        throwing();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Head is the exact first line of the description, type and message; Frame is a function name
// expected somewhere in the stack below it.
struct ThrowSiteCase {
    const char* Name;
    std::function<void()> Throw;
    std::string Head;
    std::string Frame;
};

class FailureStackThrowSite : public ::testing::TestWithParam<ThrowSiteCase> {};

TEST_P(FailureStackThrowSite, NamesTheFunctionThatThrew) {
    const ThrowSiteCase& c = GetParam();
    const std::exception_ptr failure = Caught(c.Throw);
    const std::string text = DescribeFailure(failure);
    // The stack must follow the head directly. The frame is searched for anywhere, because library
    // frames may come before it, and the two names checked last must not appear: the stack should
    // begin at the throwing code, not at the machinery that records it.
    EXPECT_TRUE(text.starts_with(c.Head + "\n   at ")) << text;
    EXPECT_NE(text.find("   at " + c.Frame), std::string::npos) << text;
    EXPECT_NE(text.find("FailureStackTests.cpp:"), std::string::npos) << text;
    EXPECT_EQ(text.find("RecordThrow"), std::string::npos) << text;
    EXPECT_EQ(text.find("__cxa_throw"), std::string::npos) << text;
}

// The out_of_range text is the wording of libstdc++, so this row depends on that library. Name
// becomes part of the test's name, where GoogleTest allows only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureStackThrowSite,
    ::testing::Values(ThrowSiteCase{"own_code", ThrowsFromAWellKnownPlace,
                                    "std::runtime_error: tray 2", "ThrowsFromAWellKnownPlace()"},
                      ThrowSiteCase{"cxx_library", [] { ReadsPastTheEnd(); },
                                    "std::out_of_range: vector::_M_range_check: __n (which is 7) "
                                    ">= this->size() (which is 2)",
                                    "ReadsPastTheEnd()"},
                      ThrowSiteCase{"not_an_exception", ThrowsSomethingElse,
                                    "(anonymous namespace)::NotAnException: Unknown failure.",
                                    "ThrowsSomethingElse()"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FailureStack, TheStackTravelsWithTheFailureToAnotherThread) {
    // The throw happens on another thread and only the exception pointer comes back, so the stack
    // has to be found through the exception and not through the state of the current thread.
    std::exception_ptr failure =
        std::async(std::launch::async, [] { return Caught(ThrowsFromAWellKnownPlace); }).get();
    EXPECT_NE(FailureStack::Of(failure).find("ThrowsFromAWellKnownPlace()"), std::string::npos);
    try {
        // Rethrowing must not replace the recorded stack with one from this line.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // Caught again, by reference to its base: the same stack.
        EXPECT_EQ(FailureStack::Of(e), FailureStack::Of(failure));
    }
}

TEST(FailureStack, NestedFailuresKeepTheirOwnStacks) {
    const std::string text = DescribeFailure(Caught(WrapsTheFailure));
    const size_t inner = text.find(" ---> std::runtime_error: tray 2\n   at ");
    const size_t end = text.find("\n   --- End of inner exception stack trace ---\n   at ");
    ASSERT_NE(inner, std::string::npos) << text;
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("std::_Nested_exception<std::logic_error>: outer ---> ")) << text;
    // The order checked is outer message, inner message, inner stack, end marker, outer stack.
    // Searching from inner and comparing with end proves that the inner frame lies between the
    // two, and the last search starts at the marker to find the outer frame.
    EXPECT_NE(text.find("ThrowsFromAWellKnownPlace()", inner), std::string::npos);
    EXPECT_LT(text.find("ThrowsFromAWellKnownPlace()", inner), end);
    EXPECT_NE(text.find("WrapsTheFailure()", end), std::string::npos) << text;
}

TEST(FailureStack, AFailureNeverThrownHasNoStack) {
    // make_exception_ptr stands in for a failure that no code threw; its text then ends with the
    // message, without a line break or an empty stack.
    const auto failure = std::make_exception_ptr(std::runtime_error("made"));
    EXPECT_EQ(FailureStack::Of(failure), "");
    EXPECT_EQ(DescribeFailure(failure), "std::runtime_error: made");
    EXPECT_EQ(DescribeFailure(nullptr), "");
}

}  // namespace
