/*
 * Draws appearance streams for form widgets that have something to show but no text of their own
 * in their present appearance. DrawMissingFieldAppearances walks the field tree and hands each
 * such widget to DrawAppearance, which works out the box, font and colours, draws background and
 * border, sets the clip and then calls back to draw the content. That content is either lines of
 * text or the rows of a list box, both positioned through a TextPlacer. The widget's /AP is
 * replaced as the last step, so a widget given up on earlier keeps its old one.
 */
#include "signing/Pdf/FieldAppearance.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signing/Pdf/DefaultAppearance.h"
#include "signing/Pdf/FieldFont.h"
#include "signing/Pdf/FieldValue.h"
#include "signing/Pdf/FormFields.h"
#include "signing/Pdf/SignatureAppearance.h"
#include "signing/Pdf/TextLayout.h"

namespace Velloran::Sign::Pdf {
namespace {

using namespace PoDoFo;

constexpr double Padding = 2;  // between the border and the text
// A multi-line field of size 0 gets the largest size in this range whose lines fit, as
// poppler chooses it.
constexpr double FittedMaximum = 20;
constexpr double FittedMinimum = 4;
// A list box of size 0 shows its options at this size; the chosen ones white on black, as
// poppler shows them while the flag is set.
constexpr double ListFontSize = 12;

PdfString ToPdfString(const std::string& utf8) {
    return PdfString(reinterpret_cast<const pdf_utf8*>(utf8.c_str()));
}

// The number of components picks the colour space: 1 gray, 3 RGB, 4 CMYK. Any other number,
// including an empty array, means no colour, and the caller then draws nothing or takes its
// default.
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

// The numbers of an array entry; none when it is missing or holds anything else.
std::optional<std::vector<double>> Numbers(const PdfObject* owner, const char* key) {
    const PdfObject* array =
        owner != nullptr && owner->IsDictionary() ? owner->GetIndirectKey(key) : nullptr;
    if (array == nullptr || !array->IsArray()) {
        return std::nullopt;
    }
    std::vector<double> numbers;
    for (const PdfObject& item : array->GetArray()) {
        if (!item.IsNumber() && !item.IsReal()) {
            return std::nullopt;
        }
        numbers.push_back(item.GetReal());
    }
    return numbers;
}

std::optional<PdfColor> ColourEntry(const PdfObject* owner, const char* key) {
    const std::optional<std::vector<double>> components = Numbers(owner, key);
    return components ? ColourOf(*components) : std::nullopt;
}

// The width in /BS wins over the third number of /Border, and without either it is 1. Negative
// widths count as 0.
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

// The widget's size as its content sees it, before the turn by Rotation (0, 90, 180 or 270) is
// applied.
struct Box {
    double Width = 0, Height = 0;
    int Rotation = 0;
};

std::optional<Box> WidgetBox(const PdfObject& widget) {
    const std::optional<std::vector<double>> v = Numbers(&widget, "Rect");
    if (!v || v->size() != 4) {
        return std::nullopt;
    }
    // The corners of /Rect may come in either order, hence the absolute differences.
    Box box{std::abs((*v)[2] - (*v)[0]), std::abs((*v)[3] - (*v)[1]), 0};
    const PdfObject* characteristics = widget.GetIndirectKey("MK");
    const PdfObject* turn = characteristics != nullptr && characteristics->IsDictionary()
                                ? characteristics->GetIndirectKey("R")
                                : nullptr;
    if (turn != nullptr && turn->IsNumber()) {
        // Brings negative and large angles into 0..359: -90 gives 270 and 450 gives 90. Angles
        // that are not a quarter turn, such as 45, count as 0.
        box.Rotation = static_cast<int>(((turn->GetNumber() % 360) + 360) % 360);
        if (box.Rotation % 90 != 0) {
            box.Rotation = 0;
        }
    }
    // A quarter turn swaps the sides: a /Rect 50 wide and 200 high at 90 degrees is drawn as a box
    // of 200 x 50, which the form matrix then turns into place.
    if (box.Rotation == 90 || box.Rotation == 270) {
        std::swap(box.Width, box.Height);
    }
    if (box.Width <= 0 || box.Height <= 0) {
        return std::nullopt;
    }
    return box;
}

// The widget's own or inherited /Q goes before the form's default. 1 centres and 2 aligns right;
// LineStart treats every other value as left.
int Alignment(const PdfObject& widget, const PdfObject& acroForm) {
    const PdfObject* q = InheritedKey(widget, "Q");
    if (q == nullptr) {
        q = acroForm.GetIndirectKey("Q");
    }
    return q != nullptr && q->IsNumber() ? static_cast<int>(q->GetNumber()) : 0;
}

// Measures and aligns lines with a font it does not own. Every result depends on the size set
// last, and that size lives in the font itself, so SetSize must come before measuring and the
// painter then draws with the same size.
class TextPlacer {
public:
    TextPlacer(PdfFont& font, double width, int alignment)
        : _font(font), _width(width), _alignment(alignment) {}

    void SetSize(double size) { _font.SetFontSize(static_cast<float>(size)); }
    double Measure(std::string_view text) const {
        return _font.GetFontMetrics()->StringWidth(ToPdfString(std::string(text)));
    }
    // Fonts without a usable metric get a share of the font size instead: at size 10 the ascent is
    // 8, the descent -2 and the line height 11.5. Descent stays negative, which the baseline sums
    // rely on.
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
        // With a width of 100 and a line of 60, the spare 40 moves a centred line by 20 and a
        // right-aligned one by 40. A line that is too long makes it negative, so such a line
        // starts left of the area and is cut by the clip.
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
        // A single-line field stays on one line: each line break character becomes a space, so
        // "\r\n" gives two.
        std::string line = text;
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        if (fontSize <= 0) {
            // Measured at size 1, the text's height and width are factors per unit of size. If
            // they are 1.1 and 10 and the area is 150 x 22, the height allows 20 and the width 15,
            // so 15 is used. The result never goes below 1.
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
        // Centres the span from descent to ascent. With height 20, ascent 8 and descent -2 the
        // baseline is (20 - 10) / 2 + 2 = 7 above the bottom.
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
        // Tries 20, 19.5 and so on down to 4, wrapping anew each time because the line breaks
        // depend on the size. The first size whose lines fit the height is kept.
        for (fontSize = FittedMaximum; fontSize >= FittedMinimum; fontSize -= 0.5) {
            placer.SetSize(fontSize);
            lines = WrapText(text, width, measure);
            if (static_cast<double>(lines.size()) * placer.LineHeight() <= height) {
                break;
            }
        }
        // When no size fits, the loop ends at 3.5 and this restores 4. The lines are still those
        // wrapped at 4, so they match the size they are drawn with.
        fontSize = std::max(fontSize, FittedMinimum);
        placer.SetSize(fontSize);
    }
    // The first line hangs from the top edge by its ascent. Lines that do not fit run on below the
    // area, where the caller's clip hides them.
    double baseline = bottom + height - placer.Ascent();
    for (const std::string& line : lines) {
        painter.DrawText(placer.LineStart(left, line), baseline, ToPdfString(line));
        baseline -= placer.LineHeight();
    }
}

// Draws what the field holds inside the widget's border: text in the placer's font at the
// /DA size (0: fit), in an area of width x height whose lower left corner is at inset.
using DrawContent =
    std::function<void(PdfPainter& painter, TextPlacer& placer, const DefaultAppearance& look,
                       double inset, double width, double height)>;

// Gives the widget a new normal appearance: /MK's background and border, then the content
// in the /DA font that covers fontText and /DA's colour, clipped inside the border.
void DrawListBox(PdfPainter& painter, TextPlacer& placer, const ListBoxContent& list,
                 const DefaultAppearance& look, double left, double bottom, double width,
                 double height) {
    placer.SetSize(look.FontSize > 0 ? look.FontSize : ListFontSize);
    const double lineHeight = placer.LineHeight();
    double top = bottom + height;
    // Rows start at the list's first visible option and stop once the bottom is reached, so the
    // last row may be cut by the clip. Selected is read with the same index as Options and must be
    // as long.
    for (std::size_t i = list.TopIndex; i < list.Options.size() && top > bottom; ++i) {
        const std::string& option = list.Options[i];
        const double baseline = top - placer.Ascent();
        if (list.Selected[i]) {
            // Save and Restore confine the black bar and the white text to this row; the next one
            // is drawn in the /DA colour again.
            painter.Save();
            painter.SetGray(0);
            // The bar is wider than the text area by the padding on both sides, so it reaches the
            // inner edge of the border.
            painter.Rectangle(left - Padding, top - lineHeight, width + 2 * Padding, lineHeight);
            painter.Fill();
            painter.SetGray(1);
            painter.DrawText(placer.LineStart(left, option), baseline, ToPdfString(option));
            painter.Restore();
        } else {
            painter.DrawText(placer.LineStart(left, option), baseline, ToPdfString(option));
        }
        top -= lineHeight;
    }
}

// Lets drawContent fill a new form stream and makes that the widget's normal appearance. A widget
// without a usable rectangle or font is left as it was. fontText must hold every character that
// will be drawn, since the font is chosen by it.
void DrawAppearance(PdfDocument& document, const PdfObject& acroForm, PdfObject& widget,
                    const std::string& fontText, const DrawContent& drawContent) {
    const std::optional<Box> box = WidgetBox(widget);
    if (!box) {
        return;
    }
    // The widget or its parent fields go first, then the form's default; with neither, parsing an
    // empty string gives the default look.
    const PdfObject* da = InheritedKey(widget, "DA");
    if (da == nullptr) {
        da = acroForm.GetIndirectKey("DA");
    }
    const DefaultAppearance look = ParseDefaultAppearance(TextOf(da).value_or(""));
    PdfFont* font = FieldFont(document, widget, acroForm, look.FontName, fontText);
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
    // Without a border colour no border is drawn, so its width is 0 and the content starts right
    // after the padding.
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
            // A stroke lies half on each side of its path, so the path is moved inwards by half
            // the width. For a border of 2 in a 100 x 20 box it starts at (1, 1) and measures 98 x
            // 18, which keeps the whole line inside.
            painter.Rectangle(border / 2, border / 2, box->Width - border, box->Height - border);
            painter.Stroke();
        }
        // Marked as the field's variable text, as form editors expect to find it.
        painter.GetCanvas()->Append("/Tx BMC\n");
        // Saved after BMC and restored before EMC, so the marked content encloses the state change
        // and both stay properly nested.
        painter.Save();
        painter.SetClipRect(border, border, box->Width - 2 * border, box->Height - 2 * border);
        painter.SetColor(ColourOf(look.Colour).value_or(PdfColor(0.0)));
        painter.SetFont(font);
        // With a border of 1 the inset is 3, which leaves 94 x 14 of a 100 x 20 box. Boxes too
        // small for that still get a width and height of 1, so the fitting above never divides up
        // a negative area.
        const double inset = border + Padding;
        const double width = std::max(1.0, box->Width - 2 * inset);
        const double height = std::max(1.0, box->Height - 2 * inset);
        TextPlacer placer(*font, width, Alignment(widget, acroForm));
        drawContent(painter, placer, look, inset, width, height);
        painter.Restore();
        painter.GetCanvas()->Append("EMC\n");
        painter.FinishPage();
    } catch (...) {
        // The painter must be finished on this path too, before it is destroyed.
        painter.FinishPage();
        throw;
    }

    PdfDictionary appearances;
    const PdfObject* old = widget.GetIndirectKey("AP");
    if (old != nullptr && old->IsDictionary()) {
        appearances = old->GetDictionary();  // keeps /D and /R
    }
    // Replaces only the normal appearance, whether it was one stream or a set of states, with a
    // reference to the new stream.
    appearances.AddKey("N", appearance.GetObject()->Reference());
    widget.GetDictionary().AddKey("AP", appearances);
}

}  // namespace

void DrawMissingFieldAppearances(PdfDocument& document, PdfObject& acroForm) {
    for (const FormNode& node : FormFieldTree(acroForm)) {
        if (!node.IsWidget) {
            continue;
        }
        // Text is asked for first; only a node without any is looked at as a list box. A node that
        // has neither, or already shows its own text, is passed over.
        const std::optional<std::string> text = ShownText(node);
        const std::optional<ListBoxContent> list = text ? std::nullopt : ListBoxOptions(node);
        if ((!text && !list) || ShowsOwnText(*node.Object)) {
            continue;
        }
        PdfObject& widget = *node.Object;
        const bool multiline = (FieldFlagsOf(widget) & MultilineFieldFlag) != 0;
        // The attempt is made per widget, so one that fails does not keep the rest from being
        // drawn. Only PoDoFo's errors are held back here; other exceptions reach the caller.
        try {
            if (text) {
                DrawAppearance(
                    document, acroForm, widget, *text,
                    [&](PdfPainter& painter, TextPlacer& placer, const DefaultAppearance& look,
                        double inset, double width, double height) {
                        DrawLines(painter, placer, *text, multiline, look.FontSize, inset, inset,
                                  width, height);
                    });
            } else {
                // All options are joined, not just the chosen ones, so that the font picked covers
                // every row that can be drawn.
                std::string all;
                for (const std::string& option : list->Options) {
                    all += option + "\n";
                }
                DrawAppearance(
                    document, acroForm, widget, all,
                    [&](PdfPainter& painter, TextPlacer& placer, const DefaultAppearance& look,
                        double inset, double width, double height) {
                        DrawListBox(painter, placer, *list, look, inset, inset, width, height);
                    });
            }
        } catch (const PdfError&) {
            // The widget keeps what it had (its /AP is set only once the stream is drawn);
            // a field the library cannot draw does not stop the signing.
        }
    }
}

}  // namespace Velloran::Sign::Pdf
