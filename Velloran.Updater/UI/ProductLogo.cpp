/*
 * Builds the icon from the images in the built-in resource, leaving out those that can't be read,
 * and fails when none can be.
 */
#include "UI/ProductLogo.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <stdexcept>

#include "UI/TaskDialog/GuiThread.h"

// The resource lives in this static library; make sure it is registered in every program.
static void InitLogoResource() {
    // The macro declares a global function, so this helper must stay outside every namespace.
    Q_INIT_RESOURCE(updater_logo);
}

namespace Velloran::Updater::ProductLogo {

QIcon Load() {
    InitLogoResource();
    QIcon icon;
    // Invoke waits until the work has run, so capturing icon by reference holds.
    GuiThread::Invoke([&icon] {
        QImageReader reader(QString::fromLatin1(ResourcePath));
        for (int i = 0; i < reader.imageCount(); ++i) {
            QImage image;
            if (reader.jumpToImage(i) && reader.read(&image)) {
                icon.addPixmap(QPixmap::fromImage(image));
            }
        }
    });
    if (icon.isNull() || icon.availableSizes().isEmpty()) {
        throw std::runtime_error(std::string("The product logo cannot be loaded from ") +
                                 ResourcePath);
    }
    return icon;
}

}  // namespace Velloran::Updater::ProductLogo
