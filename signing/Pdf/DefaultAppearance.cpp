/*
 * Runs PoDoFo's content tokenizer over the string, collecting operands until an operator arrives
 * and then interpreting those just before it. For example, "/Helv 12 Tf 0 0 1 rg" gives the font
 * Helv, size 12 and the colour {0, 0, 1}.
 */
#include "signing/Pdf/DefaultAppearance.h"

#include <podofo/podofo.h>

namespace Velloran::Sign::Pdf {

using namespace PoDoFo;

DefaultAppearance ParseDefaultAppearance(std::string_view da) {
    DefaultAppearance result;
    const std::string text(da);
    std::vector<PdfVariant> operands;
    // Returns the last `count` operands, or an empty list when there are fewer or one of them is
    // not a number.
    auto numbers = [&](std::size_t count) {
        std::vector<double> values;
        if (operands.size() < count) {
            return values;
        }
        for (std::size_t i = operands.size() - count; i < operands.size(); ++i) {
            if (!operands[i].IsNumber() && !operands[i].IsReal()) {
                return std::vector<double>();
            }
            values.push_back(operands[i].GetReal());
        }
        return values;
    };
    try {
        PdfContentsTokenizer tokenizer(text.c_str(), static_cast<long>(text.size()));
        EPdfContentsType type;
        const char* keyword = nullptr;
        PdfVariant value;
        while (tokenizer.ReadNext(type, keyword, value)) {
            if (type == ePdfContentsType_Variant) {
                operands.push_back(value);
                continue;
            }
            const std::string op = keyword != nullptr ? keyword : "";
            if (op == "Tf" && operands.size() >= 2 && operands[operands.size() - 2].IsName()) {
                const std::vector<double> size = numbers(1);
                result.FontName = operands[operands.size() - 2].GetName().GetName();
                // A missing or negative size becomes 0, the value for fitting the text to the box.
                result.FontSize = size.empty() || size[0] < 0 ? 0 : size[0];
            } else if (op == "g" || op == "rg" || op == "k") {
                const std::vector<double> colour = numbers(op == "g" ? 1 : op == "rg" ? 3 : 4);
                if (!colour.empty()) {
                    result.Colour = colour;
                }
            }
            // Cleared after unknown operators too, so their operands never reach the next one.
            operands.clear();
        }
    } catch (const PdfError&) {
        // What was read up to the fault stands.
    }
    return result;
}

}  // namespace Velloran::Sign::Pdf
