// Frames per second of the image view while panning and while zooming an A4 page rendered at
// 300 dpi (2480 x 3508), offscreen, at zoom 17 (fit in 800 x 600), 100 and 500. Below 100 %
// the page is drawn from a smooth downscale; "1st" is the paint that makes it for a level.
// Usage: velloran_imageview_bench [frames [width height]]
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "imageview/ZoomImageView.h"

namespace {

QImage PageImage() {
    QImage image(2480, 3508, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = ((x / 40 + y / 40) % 2) ? qRgb(250, 250, 250) : qRgb(x % 256, y % 256, 90);
        }
    }
    return image;
}

struct Figures {
    double framesPerSecond;
    double millisecondsPerFrame;
};

template <typename Step>
Figures Measure(Velloran::ZoomImageView& view, int frames, Step step) {
    // Warm up the caches (checkerboard brush, converted image) first.
    view.viewport()->repaint();
    QElapsedTimer timer;
    timer.start();
    for (int frame = 0; frame < frames; ++frame) {
        step(frame);
        view.viewport()->repaint();
    }
    double ms = timer.nsecsElapsed() / 1e6;
    return {frames * 1000.0 / ms, ms / frames};
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    const int width = argc > 2 ? std::atoi(argv[2]) : 800;
    const int height = argc > 3 ? std::atoi(argv[3]) : 600;

    // 800 x 600 makes the fit level 17, the first row of figures.
    Velloran::ZoomImageView view;
    view.resize(width, height);
    view.SetImage(PageImage());
    view.show();
    QApplication::processEvents();

    std::printf("ZoomImageView %dx%d (fit level %d), image 2480x3508, %d frames each\n",
                view.width(), view.height(), view.ZoomLevelToFit(), frames);
    std::printf("%-6s %-8s %10s %12s\n", "zoom", "action", "fps", "ms/frame");
    for (int zoom : {17, 100, 500}) {
        view.SetZoom(zoom);
        view.SetOffset({0, 0});
        Figures still = Measure(view, frames, [](int) {});
        Figures pan = Measure(view, frames, [&](int frame) {
            // Back and forth diagonally so the offset never pins at a range end.
            double step = (frame / 50) % 2 ? -7.0 : 7.0;
            view.SetOffset(view.Offset() + QPointF(step, step));
        });
        Figures zooming = Measure(
            view, frames, [&](int frame) { view.SetZoom(frame % 2 ? zoom : zoom + 3, true); });
        view.SetZoom(zoom);
        // Below 100 % the first paint at a level makes its smooth downscale.
        Figures firstPaint{0, 0};
        if (zoom < 100) {
            view.SetImage(QImage());
            QImage fresh = PageImage();
            view.SetImage(fresh);
            view.SetZoom(zoom);
            QElapsedTimer timer;
            timer.start();
            view.viewport()->repaint();
            const double ms = timer.nsecsElapsed() / 1e6;
            firstPaint = {1000.0 / ms, ms};
        }
        if (firstPaint.millisecondsPerFrame > 0) {
            std::printf("%-6d %-8s %10.1f %12.3f\n", zoom, "1st", firstPaint.framesPerSecond,
                        firstPaint.millisecondsPerFrame);
        }
        std::printf("%-6d %-8s %10.1f %12.3f\n", zoom, "paint", still.framesPerSecond,
                    still.millisecondsPerFrame);
        std::printf("%-6d %-8s %10.1f %12.3f\n", zoom, "pan", pan.framesPerSecond,
                    pan.millisecondsPerFrame);
        std::printf("%-6d %-8s %10.1f %12.3f\n", zoom, "zoom", zooming.framesPerSecond,
                    zooming.millisecondsPerFrame);
    }
    return 0;
}
