/*
 * Reads from a field's dictionary what its widget should display, and tells whether the widget's
 * present appearance may already draw text. Values are looked up through InheritedKey, so an entry
 * set on a parent field serves its kids. TextOf turns PDF strings into UTF-8 for the other readers
 * here, and the field type together with the /Ff flags decides whether ShownText or ListBoxOptions
 * answers for a node. Display text is composed last, after option values have been compared in
 * their raw form.
 */
#include "signing/Pdf/FieldValue.h"

#include <algorithm>
#include <memory>

#include "signing/Pdf/UnicodeNormalization.h"

namespace Velloran::Sign::Pdf {
namespace {

using namespace PoDoFo;

// Field flags (bit n of /Ff is 1 << (n - 1)).
constexpr pdf_int64 PasswordFlag = 1 << 13;
// Choice fields share the type "Ch"; this bit separates combo boxes from list boxes.
constexpr pdf_int64 ComboFlag = 1 << 17;

// A combo box shows its value, or the display text /Opt pairs with it.
std::optional<std::string> ComboText(const PdfObject& widget) {
    const PdfObject* value = InheritedKey(widget, "V");
    // Of an array only the first element is shown. An empty array stays as it is, and TextOf then
    // gives none.
    if (value != nullptr && value->IsArray() && !value->GetArray().empty()) {
        value = &value->GetArray()[0];
    }
    std::optional<std::string> text = TextOf(value);
    const PdfObject* options = InheritedKey(widget, "Opt");
    if (!text || options == nullptr || !options->IsArray()) {
        return text;
    }
    // With /V (DE) and /Opt [[(DE) (Germany)]] the result is "Germany". Options that are plain
    // strings need no lookup, since the value is already their display text. A matching pair whose
    // second element is no string is passed over.
    for (const PdfObject& option : options->GetArray()) {
        if (option.IsArray() && option.GetArray().size() == 2 &&
            TextOf(&option.GetArray()[0]) == text) {
            if (std::optional<std::string> shown = TextOf(&option.GetArray()[1])) {
                return shown;
            }
        }
    }
    return text;
}

// Whether the stream may draw text: it shows text itself, or paints a form or image that
// might (those are left as the document has them). A stream that cannot be read counts too.
bool MayShowText(const PdfObject& stream) {
    char* data = nullptr;
    pdf_long length = 0;
    try {
        stream.GetStream()->GetFilteredCopy(&data, &length);
    } catch (const PdfError&) {
        return true;
    }
    // The decoded buffer belongs to this function. It must outlive the tokenizer, which reads from
    // it, and is released on each return below.
    std::unique_ptr<char, decltype(&podofo_free)> owned(data, &podofo_free);
    try {
        PdfContentsTokenizer tokenizer(data, static_cast<long>(length));
        EPdfContentsType type;
        const char* keyword = nullptr;
        PdfVariant operand;
        while (tokenizer.ReadNext(type, keyword, operand)) {
            // Operands are skipped, so the letters "Tj" inside a string are not mistaken for the
            // operator.
            if (type != ePdfContentsType_Keyword) {
                continue;
            }
            const std::string op = keyword;
            // Operators that only set up text do not count: "/Tx BMC BT ET EMC" yields false.
            if (op == "Tj" || op == "TJ" || op == "'" || op == "\"" || op == "Do" || op == "BI") {
                return true;
            }
        }
    } catch (const PdfError&) {
        return true;
    }
    return false;
}

}  // namespace

pdf_int64 FieldFlagsOf(const PdfObject& widget) {
    const PdfObject* flags = InheritedKey(widget, "Ff");
    // An /Ff that is not an integer counts as no flags.
    return flags != nullptr && flags->IsNumber() ? flags->GetNumber() : 0;
}

// Null is accepted, so a lookup's result can be passed straight in. An empty PDF string gives an
// empty text, which is distinct from none.
std::optional<std::string> TextOf(const PdfObject* value) {
    if (value == nullptr || !(value->IsString() || value->IsHexString())) {
        return std::nullopt;
    }
    return value->GetString().GetStringUtf8();
}

std::optional<std::string> ShownText(const FormNode& node) {
    const pdf_int64 flags = FieldFlagsOf(*node.Object);
    std::optional<std::string> text;
    if (node.FieldType == "Tx" && (flags & PasswordFlag) == 0) {
        text = TextOf(InheritedKey(*node.Object, "V"));
    } else if (node.FieldType == "Ch" && (flags & ComboFlag) != 0) {
        text = ComboText(*node.Object);
    }
    if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) {
        return std::nullopt;
    }
    // Composing turns "e" followed by U+0301 into the single U+00E9, which a single-byte encoding
    // such as WinAnsi can hold. Surrounding blanks are kept.
    return ToNfc(*text);
}

std::optional<ListBoxContent> ListBoxOptions(const FormNode& node) {
    if (node.FieldType != "Ch" || (FieldFlagsOf(*node.Object) & ComboFlag) != 0) {
        return std::nullopt;
    }
    const PdfObject* options = InheritedKey(*node.Object, "Opt");
    if (options == nullptr || !options->IsArray()) {
        return std::nullopt;
    }
    ListBoxContent content;
    std::vector<std::optional<std::string>> exports;
    // Options and exports grow in step, and an unreadable option still takes a place as an empty
    // text. Skipping it would shift the positions that /I and /TI refer to.
    for (const PdfObject& option : options->GetArray()) {
        const bool pair = option.IsArray() && option.GetArray().size() == 2;
        const std::optional<std::string> exported = TextOf(pair ? &option.GetArray()[0] : &option);
        const std::optional<std::string> shown = TextOf(pair ? &option.GetArray()[1] : &option);
        content.Options.push_back(ToNfc(shown.value_or("")));
        exports.push_back(exported);
    }
    if (content.Options.empty()) {
        return std::nullopt;
    }
    content.Selected.assign(content.Options.size(), false);
    const PdfObject* indices = InheritedKey(*node.Object, "I");
    // An /I array wins even when it is empty: nothing is then selected and /V is not consulted.
    if (indices != nullptr && indices->IsArray()) {
        for (const PdfObject& index : indices->GetArray()) {
            // Indices count from zero: with three options, 0 to 2 select and 3 or -1 is ignored.
            if (index.IsNumber() && index.GetNumber() >= 0 &&
                static_cast<std::size_t>(index.GetNumber()) < content.Options.size()) {
                content.Selected[static_cast<std::size_t>(index.GetNumber())] = true;
            }
        }
    } else if (const PdfObject* value = InheritedKey(*node.Object, "V")) {
        std::vector<const PdfObject*> chosen = {value};
        if (value->IsArray()) {
            chosen.clear();
            for (const PdfObject& item : value->GetArray()) {
                chosen.push_back(&item);
            }
        }
        for (const PdfObject* item : chosen) {
            const std::optional<std::string> name = TextOf(item);
            // The test of name matters: without it, an unreadable /V item would equal, as none,
            // each option whose export value is unreadable. Options that share an export value are
            // selected together.
            for (std::size_t i = 0; name && i < exports.size(); ++i) {
                content.Selected[i] = content.Selected[i] || exports[i] == name;
            }
        }
    }
    const PdfObject* top = InheritedKey(*node.Object, "TI");
    if (top != nullptr && top->IsNumber() && top->GetNumber() > 0) {
        // A /TI of 9 with four options becomes 3. The early return for an empty list keeps the
        // subtraction from wrapping below zero.
        content.TopIndex =
            std::min(static_cast<std::size_t>(top->GetNumber()), content.Options.size() - 1);
    }
    return content;
}

bool ShowsOwnText(const PdfObject& widget) {
    const PdfObject* shown = NormalAppearance(widget);
    return shown != nullptr && MayShowText(*shown);
}

}  // namespace Velloran::Sign::Pdf
