#include "Velloran.GUI/Windows/PageZoom.h"

#include <QComboBox>
#include <QLocale>
#include <QPalette>

#include "imageview/ZoomImageView.h"

namespace Velloran::Gui {

void PageZoom::Install(ZoomImageView& view, QComboBox& combo) {
    ZoomLevelCollection levels;
    for (int level : Levels) {
        levels.Add(level);
    }
    view.SetZoomLevels(levels);

    const QSignalBlocker quiet(combo);  // filling is not a choice of the user
    combo.clear();
    combo.addItem(QStringLiteral("Vừa với cửa sổ"));
    for (int level : Levels) {
        combo.addItem(QString::number(level) + QLatin1Char('%'));
    }
    combo.setCurrentIndex(-1);
    // A zoom that is no item is shown as the placeholder text: in the normal text colour,
    // since it is the zoom in force, not a hint.
    QPalette palette = combo.palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::PlaceholderText,
                         palette.color(group, QPalette::ButtonText));
    }
    combo.setPalette(palette);
}

std::optional<int> PageZoom::ParsePercent(const QString& text) {
    if (!text.endsWith(QLatin1Char('%'))) {
        return std::nullopt;
    }
    const QString number = text.chopped(1).trimmed();
    bool ok = false;
    int value = QLocale().toInt(number, &ok);
    if (!ok) {
        value = number.toInt(&ok);  // plain digits whatever the locale
    }
    return ok ? std::optional<int>(value) : std::nullopt;
}

void PageZoom::ApplySelection(ZoomImageView& view, const QComboBox& combo) {
    const int index = combo.currentIndex();
    if (index < 0) {
        return;
    }
    if (index == FitItemIndex) {
        view.SetZoom(view.ZoomLevelToFit());
        return;
    }
    if (const std::optional<int> zoom = ParsePercent(combo.itemText(index))) {
        view.SetZoom(*zoom);  // the view clamps it
    }
}

void PageZoom::ShowZoom(const ZoomImageView& view, QComboBox& combo) {
    const QString text = QString::number(view.Zoom()) + QLatin1Char('%');
    combo.setPlaceholderText(text);
    combo.setCurrentIndex(combo.findText(text, Qt::MatchExactly));
}

void PageZoom::Step(ZoomImageView& view, bool zoomIn) {
    view.SetZoom(view.GetZoomLevel(zoomIn ? ZoomImageView::ZoomActions::ZoomIn
                                          : ZoomImageView::ZoomActions::ZoomOut),
                 true);
}

}  // namespace Velloran::Gui
