#pragma once
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <string>

#include "UI/TaskDialog/TaskDialogWindow.h"

namespace Velloran::Updater::Testing {

// Runs the GUI thread's events until done() holds or the time is up; returns done().
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the GUI thread's events for a while.
void PumpFor(std::chrono::milliseconds duration);

// The visible task dialog window, or null (optionally only the one with that title).
TaskDialogWindow* OpenTaskDialog(const QString& title = {});
// Waits for one to open.
TaskDialogWindow* WaitForTaskDialog(const QString& title = {},
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

QAbstractButton* DialogButton(TaskDialogWindow* window, QDialogButtonBox::StandardButton which);
QString ContentText(TaskDialogWindow* window);
QProgressBar* ProgressBar(TaskDialogWindow* window);

}  // namespace Velloran::Updater::Testing
