/*
 * Shows the first page of the input PDF as a picture in a scrollable window, and ends the process
 * when that window is closed.
 */
#include "Velloran.GUI/PlaceholderMainWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/ExitCodes.h"
#include "Velloran.GUI/Utilities.h"

namespace Velloran::Gui {

QWidget* PlaceholderMainWindow::Create() {
    // Rendered before the window exists: a failure ends the run as an unhandled one.
    const QImage page = Utilities::RenderPdfPageToBitmap(App::InputPath, 1);
    // It has no parent, so the caller receives ownership; layout, scroll area and label belong to
    // it.
    auto* window = new PlaceholderMainWindow();
    window->setWindowTitle(QStringLiteral("Chọn vị trí chữ ký"));
    window->setMinimumSize(500, 300);
    auto* layout = new QVBoxLayout(window);
    auto* scroll = new QScrollArea(window);
    auto* label = new QLabel(scroll);
    // Height follows the ratio: 1600 by 2400 pixels become 800 by 1200.
    label->setPixmap(QPixmap::fromImage(page.scaledToWidth(800, Qt::SmoothTransformation)));
    scroll->setWidget(label);
    layout->addWidget(scroll);
    return window;
}

void PlaceholderMainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    App::ExitProcess(ExitCodeCancelled);
}

}  // namespace Velloran::Gui
