#pragma once
#include <QImage>
#include <QWidget>

namespace Velloran::Gui {

// A picture drawn in the theme's icon colour: only the picture's alpha is used, as a mask
// filled with App::IconBrush (black on light palettes, white on dark ones), scaled
// uniformly into the widget.
class TintedIcon : public QWidget {
    Q_OBJECT
public:
    explicit TintedIcon(QWidget* parent = nullptr);

    const QImage& Source() const { return _source; }
    // The resource path of the current picture, for whoever needs to tell which it is.
    const QString& SourcePath() const { return _sourcePath; }
    // Loads the picture from a resource or file; false (picture unchanged) when it fails.
    bool SetSource(const QString& path);

    // The picture as drawn now: mask filled with the colour, at size.
    QImage Render(const QSize& size) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QImage _source;
    QString _sourcePath;
};

}  // namespace Velloran::Gui
