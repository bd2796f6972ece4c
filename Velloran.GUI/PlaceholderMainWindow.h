#pragma once
#include <QWidget>

class QCloseEvent;

namespace Velloran::Gui {

// Stands in for the page window until it exists: renders page 1 (so an unreadable PDF ends
// the run as it will there) and ends the process with code 1 when closed.
class PlaceholderMainWindow : public QWidget {
    Q_OBJECT
public:
    static QWidget* Create();

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace Velloran::Gui
