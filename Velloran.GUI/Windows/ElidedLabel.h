#pragma once
#include <QLabel>

namespace Velloran::Gui {

// One line of plain text that does not wrap; what does not fit ends with an ellipsis. The
// full text stays available as the tool tip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The text as painted for the current width.
    QString DisplayedText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Velloran::Gui
