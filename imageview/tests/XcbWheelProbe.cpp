// Shows a view set up as the main window's page view on a real X server and drives it with
// xdotool: a plain wheel notch, one with Alt held, a left drag and a right drag. Prints
// "zoom=<after plain> <after alt> pan=<dx>,<dy> selection=<w>,<h>" and exits.
#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <vector>

#include "imageview/tests/ViewTestSupport.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    using V = Velloran::ZoomImageView;
    using MB = V::MouseButton;
    V view;
    view.setWindowFlags(Qt::FramelessWindowHint);
    view.setGeometry(0, 0, 400, 300);
    view.SetZoomLevels({10, 15, 20, 25, 30, 50, 70, 100, 150, 200, 300, 400, 500});
    view.SetZoomWithMouseWheelBehaviour(V::MouseWheelZoomBehaviours::ZoomLevelsAltNative);
    view.SetSelectionMode(V::SelectionModes::RectangleAndPan);
    view.SetPanWithMouseButtons(MB::LeftButton);
    view.SetSelectWithMouseButtons(MB::RightButton);
    view.SetImage(Velloran::Testing::CoordinateImage(1000, 1000));
    view.show();

    int afterPlain = -1;
    int afterAlt = -1;
    QPointF beforePan;
    QPointF pan;
    auto xdotool = [](const QStringList& args) {
        QProcess process;
        process.start("xdotool", args);
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    };
    // Each step runs after the events of the previous one have been delivered.
    std::vector<std::function<void()>> steps{
        [&] {
            xdotool({"mousemove", "--sync", "200", "150", "sleep", "0.2", "click", "4"});
        },
        [&] {
            afterPlain = view.Zoom();
            xdotool(
                {"keydown", "alt", "sleep", "0.1", "click", "4", "sleep", "0.1", "keyup", "alt"});
        },
        [&] {
            afterAlt = view.Zoom();
            beforePan = view.Offset();
            // (--sync would wait for ever on a move to where the pointer already is.)
            xdotool({"mousemove", "200", "150", "mousedown", "1", "sleep", "0.1", "mousemove",
                     "--sync", "170", "140", "sleep", "0.1", "mouseup", "1"});
        },
        [&] {
            pan = view.Offset() - beforePan;
            xdotool({"mousemove", "--sync", "50", "50", "mousedown", "3", "sleep", "0.1",
                     "mousemove", "--sync", "100", "80", "sleep", "0.1", "mouseup", "3"});
        },
        [&] {
            std::printf("zoom=%d %d pan=%g,%g selection=%g,%g\n", afterPlain, afterAlt, pan.x(),
                        pan.y(), view.SelectionRegion().width(), view.SelectionRegion().height());
            std::fflush(stdout);
            app.quit();
        },
    };
    std::size_t next = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (next < steps.size()) {
            steps[next++]();
        }
    });
    timer.start(400);
    QTimer::singleShot(15000, &app, &QApplication::quit);
    return app.exec();
}
