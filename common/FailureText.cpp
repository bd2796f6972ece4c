/*
 * Puts failures and call stacks into words. The two DescribeException overloads call each other:
 * the pointer form rethrows to reach the std::exception inside, and the reference form passes a
 * nested failure back to the pointer form, so a chain is written outermost first until nothing is
 * nested. Type names and stack symbols go through the C++ runtime's demangler and stay raw when it
 * refuses them.
 */
#include "common/FailureText.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace Velloran {
namespace {

using MallocedText = std::unique_ptr<char, decltype(&std::free)>;

std::string Join(std::string type, std::string_view message, const FailureTextStyle& style) {
    if (!message.empty() || !style.OmitEmptyMessage) {
        type += ": ";
        type += message;
    }
    return type;
}

// backtrace_symbols gives "module(mangled+0xoffset) [0xaddress]".
std::string DemangleFrame(const char* frame) {
    std::string text(frame);
    const size_t open = text.find('(');
    const size_t plus = text.find('+', open == std::string::npos ? 0 : open);
    // A frame without a symbol name has '+' right after '(' and is returned unchanged. In
    // "app(_Z3foov+0x12)" open is 3 and plus is 11, so the 7 characters "_Z3foov" are cut out and
    // the result reads "app(foo()+0x12)".
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) {
        return text;
    }
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    MallocedText demangled(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                           &std::free);
    if (status != 0 || !demangled) {
        return text;
    }
    return text.substr(0, open + 1) + demangled.get() + text.substr(plus);
}

}  // namespace

std::string Demangle(const char* mangledName) {
    int status = 0;
    MallocedText demangled(abi::__cxa_demangle(mangledName, nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangledName);
}

std::string TypeName(const std::type_info& type) {
    return Demangle(type.name());
}

std::string DescribeException(const std::exception& failure, const FailureTextStyle& style) {
    std::string text = Join(TypeName(typeid(failure)), failure.what(), style);
    // std::nested_exception is not a std::exception, so only a cast on the dynamic type finds it.
    // Its pointer is null when it was made with no exception being handled.
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&failure)) {
        if (nested->nested_ptr()) {
            text += " ---> " + DescribeException(nested->nested_ptr(), style);
        }
    }
    return text;
}

std::string DescribeException(std::exception_ptr failure, const FailureTextStyle& style) {
    if (!failure) {
        return {};
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return DescribeException(e, style);
    } catch (...) {
        // Valid only inside this handler, while the rethrown object is the current exception.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? Join(TypeName(*type), style.NoMessage, style)
                    : std::string(style.UnknownFailure);
    }
}

// Kept out of line so that frame 0 is always this function, whatever the optimiser does.
[[gnu::noinline]] std::string CurrentStack(int skipFrames) {
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    // The pointers and their strings are one malloc block, so a single free releases both. If it
    // is null, the frames are still counted out, as "?".
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                         &std::free);
    std::string text;
    for (int i = 1 + skipFrames; i < count; ++i) {
        text += "   at ";
        text += symbols ? DemangleFrame(symbols.get()[i]) : std::string("?");
        text += "\n";
    }
    return text;
}

}  // namespace Velloran
