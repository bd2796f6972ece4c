#pragma once
#include <algorithm>
#include <cctype>
#include <string_view>

namespace Velloran::Text {

// Empty or only white space: what counts as "no text given" wherever a text is optional.
inline bool IsBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace Velloran::Text
