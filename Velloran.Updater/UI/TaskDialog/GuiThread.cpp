/*
 * Forwards both calls to the shared GuiThread helper, which does the thread check and hand-over.
 */
#include "UI/TaskDialog/GuiThread.h"

#include "common/qt/GuiThread.h"

namespace Velloran::Updater::GuiThread {

bool IsCurrent() {
    return Velloran::GuiThread::IsCurrent();
}

void Invoke(const std::function<void()>& work) {
    Velloran::GuiThread::Invoke(work);
}

}  // namespace Velloran::Updater::GuiThread
