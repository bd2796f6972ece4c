#pragma once
#include <QString>
#include <array>
#include <optional>

class QComboBox;

namespace Velloran {
class ZoomImageView;
}

namespace Velloran::Gui {

// The zoom levels and zoom combo box shared by the two page views.
class PageZoom {
public:
    static constexpr std::array<int, 13> Levels{10,  15,  20,  25,  30,  50, 70,
                                                100, 150, 200, 300, 400, 500};
    static constexpr int FitItemIndex = 0;
    static constexpr int ActualSizeItemIndex = 8;  // "100%"

    // Gives the view the 13 levels and fills the combo: "Vừa với cửa sổ", then "10%".."500%".
    static void Install(ZoomImageView& view, QComboBox& combo);
    // The combo's selection to the view: item 0 fits, "N%" sets N; anything else: nothing.
    static void ApplySelection(ZoomImageView& view, const QComboBox& combo);
    // The view's zoom to the combo: selects the item "N%", or none when no item has that
    // text (the zoom is then shown as the combo's placeholder text).
    static void ShowZoom(const ZoomImageView& view, QComboBox& combo);
    // Zoom in or out one level, keeping the image point at the centre of the view in place.
    static void Step(ZoomImageView& view, bool zoomIn);
    // "150%" -> 150 (white space around the number and a leading sign allowed).
    static std::optional<int> ParsePercent(const QString& text);
};

}  // namespace Velloran::Gui
