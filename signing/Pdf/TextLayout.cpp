/*
 * Breaks text into display lines using a width function supplied by the caller, so the code itself
 * knows nothing about fonts. Each paragraph between line feeds is cut into words, which are added
 * to the current line for as long as the measured result fits. A word that does not fit closes
 * that line and is then rebuilt character by character, which also splits it if it is too wide
 * alone.
 */
#include "signing/Pdf/TextLayout.h"

#include "common/Utf8.h"

namespace Velloran::Sign::Pdf {
namespace {

// Runs of spaces and tabs act as one separator, so indentation and double spaces do not survive
// wrapping. The returned views point into line and are valid only while its text lives.
std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

}  // namespace

// With a width of 5 and one unit per character, "ab cdefghij" gives "ab", "cdefg" and "hij"; the
// tail "hij" stays open, so a following "k" would join it as "hij k".
std::vector<std::string> WrapText(std::string_view text, double maxWidth,
                                  const std::function<double(std::string_view)>& measure) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Equality is let through so that text that is empty or ends in a line feed still yields its
    // last, empty paragraph.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view paragraph = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!paragraph.empty() && paragraph.back() == '\r') {
            paragraph.remove_suffix(1);
        }
        std::string current;
        for (std::string_view word : SplitWords(paragraph)) {
            std::string candidate =
                current.empty() ? std::string(word) : current + " " + std::string(word);
            if (measure(candidate) <= maxWidth) {
                current = std::move(candidate);
                continue;
            }
            if (!current.empty()) {
                lines.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is emptied before being
                // reused.
                current.clear();
            }
            // The word alone: split it between characters when it is still too wide.
            std::size_t i = 0;
            while (i < word.size()) {
                std::size_t after = i;
                // Decode is called only for how far it moves after, so that a multi-byte character
                // is never cut in two.
                Utf8::Decode(word, after);
                const std::size_t n = after - i;
                std::string next = current + std::string(word.substr(i, n));
                // The empty check gives every line at least one character, even one wider than
                // maxWidth; otherwise empty lines would be pushed.
                if (!current.empty() && measure(next) > maxWidth) {
                    lines.push_back(std::move(current));
                    current = std::string(word.substr(i, n));
                } else {
                    current = std::move(next);
                }
                i += n;
            }
        }
        lines.push_back(std::move(current));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    // Only trailing blank lines are dropped: "a\n\nb\n" keeps the one between a and b.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

}  // namespace Velloran::Sign::Pdf
