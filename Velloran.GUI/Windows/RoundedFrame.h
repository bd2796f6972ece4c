#pragma once
#include <QFrame>

namespace Velloran::Gui {

// The frame around the windows' buttons: a 1-pixel border with 4-pixel corners in the
// palette's border colour (so it follows light and dark), over the button colour. The
// button inside is flat; the frame shows its hover and pressed states.
class RoundedFrame : public QFrame {
    Q_OBJECT
public:
    explicit RoundedFrame(QWidget* parent = nullptr);

    // Colour of the border for a palette: its mid tone, the text-field border of Fusion.
    static QColor BorderColor(const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace Velloran::Gui
