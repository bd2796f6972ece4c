#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Velloran::Sign::Pdf {

// Greedy word wrap of UTF-8 text into lines no wider than maxWidth, as measured by
// measure; explicit line breaks are kept, and a word wider than a line is split between
// characters.
std::vector<std::string> WrapText(std::string_view text, double maxWidth,
                                  const std::function<double(std::string_view)>& measure);

}  // namespace Velloran::Sign::Pdf
