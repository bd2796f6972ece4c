#include "signing/Pdf/FieldAppearance.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Utf8.h"
#include "signing/Pdf/DefaultAppearance.h"
#include "signing/Pdf/EmbeddedFont.h"
#include "signing/Pdf/FormFields.h"
#include "signing/Pdf/SignatureAppearance.h"
#include "signing/Pdf/TextLayout.h"
#include "signing/Pdf/UnicodeNormalization.h"

namespace Velloran::Sign::Pdf {
namespace {

using namespace PoDoFo;

// Field flags (bit n of /Ff is 1 << (n - 1)).
constexpr pdf_int64 MultilineFlag = 1 << 12;
constexpr pdf_int64 PasswordFlag = 1 << 13;
constexpr pdf_int64 ComboFlag = 1 << 17;

constexpr double Padding = 2;  // between the border and the text
// A multi-line field of size 0 gets the largest size in this range whose lines fit, as
// poppler chooses it.
constexpr double FittedMaximum = 20;
constexpr double FittedMinimum = 4;

PdfString ToPdfString(const std::string& utf8) {
    return PdfString(reinterpret_cast<const pdf_utf8*>(utf8.c_str()));
}

pdf_int64 Flags(const PdfObject& widget) {
    const PdfObject* flags = InheritedKey(widget, "Ff");
    return flags != nullptr && flags->IsNumber() ? flags->GetNumber() : 0;
}

// Literal and hexadecimal strings alike (LibreOffice writes its values in hex).
std::optional<std::string> Text(const PdfObject* value) {
    if (value == nullptr || !(value->IsString() || value->IsHexString())) {
        return std::nullopt;
    }
    return value->GetString().GetStringUtf8();
}

// A combo box shows its value, or the display text /Opt pairs with it.
std::optional<std::string> ComboText(const PdfObject& widget) {
    const PdfObject* value = InheritedKey(widget, "V");
    if (value != nullptr && value->IsArray() && !value->GetArray().empty()) {
        value = &value->GetArray()[0];
    }
    std::optional<std::string> text = Text(value);
    const PdfObject* options = InheritedKey(widget, "Opt");
    if (!text || options == nullptr || !options->IsArray()) {
        return text;
    }
    for (const PdfObject& option : options->GetArray()) {
        if (option.IsArray() && option.GetArray().size() == 2 &&
            Text(&option.GetArray()[0]) == text) {
            if (std::optional<std::string> shown = Text(&option.GetArray()[1])) {
                return shown;
            }
        }
    }
    return text;
}

// The text a viewer shows in the widget, or none when it is not a text to draw.
std::optional<std::string> ShownText(const FormNode& node) {
    const pdf_int64 flags = Flags(*node.Object);
    std::optional<std::string> text;
    if (node.FieldType == "Tx" && (flags & PasswordFlag) == 0) {
        text = Text(InheritedKey(*node.Object, "V"));
    } else if (node.FieldType == "Ch" && (flags & ComboFlag) != 0) {
        text = ComboText(*node.Object);
    }
    if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) {
        return std::nullopt;
    }
    return ToNfc(*text);
}

// The stream the widget shows normally, or null.
PdfObject* NormalAppearance(const PdfObject& widget) {
    PdfObject* appearance = widget.GetIndirectKey("AP");
    PdfObject* normal = appearance != nullptr && appearance->IsDictionary()
                            ? appearance->GetIndirectKey("N")
                            : nullptr;
    if (normal == nullptr || normal->HasStream()) {
        return normal;
    }
    const PdfObject* state = widget.GetIndirectKey("AS");
    if (!normal->IsDictionary() || state == nullptr || !state->IsName()) {
        return nullptr;
    }
    PdfObject* shown = normal->GetIndirectKey(state->GetName());
    return shown != nullptr && shown->HasStream() ? shown : nullptr;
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
    std::unique_ptr<char, decltype(&podofo_free)> owned(data, &podofo_free);
    try {
        PdfContentsTokenizer tokenizer(data, static_cast<long>(length));
        EPdfContentsType type;
        const char* keyword = nullptr;
        PdfVariant operand;
        while (tokenizer.ReadNext(type, keyword, operand)) {
            if (type != ePdfContentsType_Keyword) {
                continue;
            }
            const std::string op = keyword;
            if (op == "Tj" || op == "TJ" || op == "'" || op == "\"" || op == "Do" || op == "BI") {
                return true;
            }
        }
    } catch (const PdfError&) {
        return true;
    }
    return false;
}

std::optional<PdfColor> ColourOf(const std::vector<double>& c) {
    switch (c.size()) {
        case 1:
            return PdfColor(c[0]);
        case 3:
            return PdfColor(c[0], c[1], c[2]);
        case 4:
            return PdfColor(c[0], c[1], c[2], c[3]);
        default:
            return std::nullopt;
    }
}

std::optional<PdfColor> ColourEntry(const PdfObject* owner, const char* key) {
    const PdfObject* array =
        owner != nullptr && owner->IsDictionary() ? owner->GetIndirectKey(key) : nullptr;
    if (array == nullptr || !array->IsArray()) {
        return std::nullopt;
    }
    std::vector<double> components;
    for (const PdfObject& item : array->GetArray()) {
        if (!item.IsNumber() && !item.IsReal()) {
            return std::nullopt;
        }
        components.push_back(item.GetReal());
    }
    return ColourOf(components);
}

double BorderWidth(const PdfObject& widget) {
    const PdfObject* style = widget.GetIndirectKey("BS");
    if (style != nullptr && style->IsDictionary()) {
        const PdfObject* width = style->GetIndirectKey("W");
        if (width != nullptr && (width->IsNumber() || width->IsReal())) {
            return std::max(0.0, width->GetReal());
        }
    }
    const PdfObject* border = widget.GetIndirectKey("Border");
    if (border != nullptr && border->IsArray() && border->GetArray().size() >= 3) {
        const PdfObject& width = border->GetArray()[2];
        if (width.IsNumber() || width.IsReal()) {
            return std::max(0.0, width.GetReal());
        }
    }
    return 1;
}

// The PostScript name of the /DA font in the widget's or the form's resources, without a
// subset tag; empty when it cannot be found.
std::string DaFontName(const PdfObject& widget, const PdfObject& acroForm,
                       const std::string& resourceName) {
    if (resourceName.empty()) {
        return "";
    }
    for (const PdfObject* owner : {&widget, &acroForm}) {
        const PdfObject* resources = owner->GetIndirectKey("DR");
        const PdfObject* fonts = resources != nullptr && resources->IsDictionary()
                                     ? resources->GetIndirectKey("Font")
                                     : nullptr;
        const PdfObject* font = fonts != nullptr && fonts->IsDictionary()
                                    ? fonts->GetIndirectKey(resourceName)
                                    : nullptr;
        const PdfObject* base =
            font != nullptr && font->IsDictionary() ? font->GetIndirectKey("BaseFont") : nullptr;
        if (base != nullptr && base->IsName()) {
            std::string name = base->GetName().GetName();
            const std::size_t plus = name.find('+');
            return plus == 6 ? name.substr(plus + 1) : name;
        }
    }
    return "";
}

bool IsStandardTextFont(const std::string& name) {
    static const char* const Names[] = {
        "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
        "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
        "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique"};
    return std::find(std::begin(Names), std::end(Names), name) != std::end(Names);
}

bool WinAnsiCovers(const std::string& text) {
    const auto* encoding =
        dynamic_cast<const PdfSimpleEncoding*>(PdfEncodingFactory::GlobalWinAnsiEncodingInstance());
    if (encoding == nullptr) {
        return false;
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = Utf8::Decode(text, pos);
        if (c == U'\n' || c == U'\r' || c == U'\t') {
            continue;
        }
        if (c == 0 || c > 0xFFFF) {
            return false;
        }
        // The table is searched with the code unit as it lies in a UTF-16BE string.
        const auto unit = static_cast<pdf_utf16be>(c);
        const auto bigEndian =
            static_cast<pdf_utf16be>((unit >> 8) | static_cast<pdf_utf16be>((unit & 0xFF) << 8));
        if (encoding->GetUnicodeCharCode(bigEndian) == 0) {
            return false;
        }
    }
    return true;
}

// The metric-compatible family fontconfig finds for a standard font.
std::string FamilyFor(const std::string& postScriptName) {
    if (postScriptName.rfind("Times", 0) == 0) {
        return "Times New Roman";
    }
    if (postScriptName.rfind("Courier", 0) == 0) {
        return "Courier New";
    }
    if (postScriptName.empty() || postScriptName.rfind("Helvetica", 0) == 0) {
        return "Arial";
    }
    return postScriptName;
}

// The /DA font when it is a standard font that encodes the text, else an embedded one that
// covers it, else Helvetica (drawing what it can).
PdfFont* FontFor(PdfDocument& document, const std::string& postScriptName,
                 const std::string& text) {
    try {
        if (IsStandardTextFont(postScriptName) && WinAnsiCovers(text)) {
            return document.CreateFont(postScriptName.c_str(), false,
                                       PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                       PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
        }
        if (PdfFont* font = CreateEmbeddedFont(document, FamilyFor(postScriptName), text)) {
            return font;
        }
        return document.CreateFont("Helvetica");
    } catch (const PdfError&) {
        return nullptr;
    }
}

struct Box {
    double Width = 0, Height = 0;
    int Rotation = 0;
};

std::optional<Box> WidgetBox(const PdfObject& widget) {
    const PdfObject* rect = widget.GetIndirectKey("Rect");
    if (rect == nullptr || !rect->IsArray() || rect->GetArray().size() != 4) {
        return std::nullopt;
    }
    std::vector<double> v;
    for (const PdfObject& item : rect->GetArray()) {
        if (!item.IsNumber() && !item.IsReal()) {
            return std::nullopt;
        }
        v.push_back(item.GetReal());
    }
    Box box{std::abs(v[2] - v[0]), std::abs(v[3] - v[1]), 0};
    const PdfObject* characteristics = widget.GetIndirectKey("MK");
    const PdfObject* turn = characteristics != nullptr && characteristics->IsDictionary()
                                ? characteristics->GetIndirectKey("R")
                                : nullptr;
    if (turn != nullptr && turn->IsNumber()) {
        box.Rotation = static_cast<int>(((turn->GetNumber() % 360) + 360) % 360);
        if (box.Rotation % 90 != 0) {
            box.Rotation = 0;
        }
    }
    if (box.Rotation == 90 || box.Rotation == 270) {
        std::swap(box.Width, box.Height);
    }
    if (box.Width <= 0 || box.Height <= 0) {
        return std::nullopt;
    }
    return box;
}

int Alignment(const PdfObject& widget, const PdfObject& acroForm) {
    const PdfObject* q = InheritedKey(widget, "Q");
    if (q == nullptr) {
        q = acroForm.GetIndirectKey("Q");
    }
    return q != nullptr && q->IsNumber() ? static_cast<int>(q->GetNumber()) : 0;
}

class TextPlacer {
public:
    TextPlacer(PdfFont& font, double width, int alignment)
        : _font(font), _width(width), _alignment(alignment) {}

    void SetSize(double size) { _font.SetFontSize(static_cast<float>(size)); }
    double Measure(std::string_view text) const {
        return _font.GetFontMetrics()->StringWidth(ToPdfString(std::string(text)));
    }
    double Ascent() const {
        const double ascent = _font.GetFontMetrics()->GetAscent();
        return ascent > 0 ? ascent : _font.GetFontSize() * 0.8;
    }
    double Descent() const {
        const double descent = _font.GetFontMetrics()->GetDescent();
        return descent < 0 ? descent : -_font.GetFontSize() * 0.2;
    }
    double LineHeight() const {
        const double spacing = _font.GetFontMetrics()->GetLineSpacing();
        return spacing > 0 ? spacing : _font.GetFontSize() * 1.15;
    }
    // Where a line starts within [left, left + width).
    double LineStart(double left, const std::string& line) const {
        const double spare = _width - Measure(line);
        return _alignment == 1 ? left + spare / 2 : _alignment == 2 ? left + spare : left;
    }

private:
    PdfFont& _font;
    double _width;
    int _alignment;
};

void DrawLines(PdfPainter& painter, TextPlacer& placer, const std::string& text, bool multiline,
               double fontSize, double left, double bottom, double width, double height) {
    if (!multiline) {
        std::string line = text;
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        if (fontSize <= 0) {
            placer.SetSize(1);
            const double textHeight = placer.Ascent() - placer.Descent();
            fontSize = textHeight > 0 ? height / textHeight : height;
            const double textWidth = placer.Measure(line);
            if (textWidth > 0) {
                fontSize = std::min(fontSize, width / textWidth);
            }
            fontSize = std::max(fontSize, 1.0);
        }
        placer.SetSize(fontSize);
        const double baseline =
            bottom + (height - (placer.Ascent() - placer.Descent())) / 2 - placer.Descent();
        painter.DrawText(placer.LineStart(left, line), baseline, ToPdfString(line));
        return;
    }
    auto measure = [&](std::string_view s) { return placer.Measure(s); };
    std::vector<std::string> lines;
    if (fontSize > 0) {
        placer.SetSize(fontSize);
        lines = WrapText(text, width, measure);
    } else {
        for (fontSize = FittedMaximum; fontSize >= FittedMinimum; fontSize -= 0.5) {
            placer.SetSize(fontSize);
            lines = WrapText(text, width, measure);
            if (static_cast<double>(lines.size()) * placer.LineHeight() <= height) {
                break;
            }
        }
        fontSize = std::max(fontSize, FittedMinimum);
        placer.SetSize(fontSize);
    }
    double baseline = bottom + height - placer.Ascent();
    for (const std::string& line : lines) {
        painter.DrawText(placer.LineStart(left, line), baseline, ToPdfString(line));
        baseline -= placer.LineHeight();
    }
}

void DrawAppearance(PdfDocument& document, const PdfObject& acroForm, PdfObject& widget,
                    const std::string& text) {
    const std::optional<Box> box = WidgetBox(widget);
    if (!box) {
        return;
    }
    const PdfObject* da = InheritedKey(widget, "DA");
    if (da == nullptr) {
        da = acroForm.GetIndirectKey("DA");
    }
    const DefaultAppearance look = ParseDefaultAppearance(Text(da).value_or(""));
    PdfFont* font = FontFor(document, DaFontName(widget, acroForm, look.FontName), text);
    if (font == nullptr) {
        return;
    }

    PdfXObject appearance(PdfRect(0, 0, box->Width, box->Height), &document);
    if (box->Rotation != 0) {
        appearance.GetObject()->GetDictionary().AddKey(
            "Matrix", RotationMatrix(box->Rotation, box->Width, box->Height));
    }
    const PdfObject* characteristics = widget.GetIndirectKey("MK");
    const std::optional<PdfColor> background = ColourEntry(characteristics, "BG");
    const std::optional<PdfColor> borderColour = ColourEntry(characteristics, "BC");
    const double border = borderColour ? BorderWidth(widget) : 0;

    PdfPainter painter;
    painter.SetPage(&appearance);
    try {
        if (background) {
            painter.SetColor(*background);
            painter.Rectangle(0, 0, box->Width, box->Height);
            painter.Fill();
        }
        if (borderColour && border > 0) {
            painter.SetStrokingColor(*borderColour);
            painter.SetStrokeWidth(border);
            painter.Rectangle(border / 2, border / 2, box->Width - border, box->Height - border);
            painter.Stroke();
        }
        // Marked as the field's variable text, as form editors expect to find it.
        painter.GetCanvas()->Append("/Tx BMC\n");
        painter.Save();
        painter.SetClipRect(border, border, box->Width - 2 * border, box->Height - 2 * border);
        painter.SetColor(ColourOf(look.Colour).value_or(PdfColor(0.0)));
        painter.SetFont(font);
        const double inset = border + Padding;
        const double width = std::max(1.0, box->Width - 2 * inset);
        const double height = std::max(1.0, box->Height - 2 * inset);
        TextPlacer placer(*font, width, Alignment(widget, acroForm));
        DrawLines(painter, placer, text, (Flags(widget) & MultilineFlag) != 0, look.FontSize, inset,
                  inset, width, height);
        painter.Restore();
        painter.GetCanvas()->Append("EMC\n");
        painter.FinishPage();
    } catch (...) {
        painter.FinishPage();
        throw;
    }

    PdfDictionary appearances;
    const PdfObject* old = widget.GetIndirectKey("AP");
    if (old != nullptr && old->IsDictionary()) {
        appearances = old->GetDictionary();  // keeps /D and /R
    }
    appearances.AddKey("N", appearance.GetObject()->Reference());
    widget.GetDictionary().AddKey("AP", appearances);
}

}  // namespace

void DrawMissingFieldAppearances(PdfDocument& document, PdfObject& acroForm) {
    for (const FormNode& node : FormFieldTree(acroForm)) {
        if (!node.IsWidget) {
            continue;
        }
        const std::optional<std::string> text = ShownText(node);
        if (!text) {
            continue;
        }
        const PdfObject* shown = NormalAppearance(*node.Object);
        if (shown != nullptr && MayShowText(*shown)) {
            continue;
        }
        DrawAppearance(document, acroForm, *node.Object, *text);
    }
}

}  // namespace Velloran::Sign::Pdf
