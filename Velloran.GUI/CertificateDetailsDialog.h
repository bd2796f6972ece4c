#pragma once
#include <QDialog>
#include <memory>

#include "Velloran.GUI/CertificateDetails.h"

namespace Ui {
class CertificateDetailsDialog;
}

namespace Velloran::Gui {

// Read-only view of a certificate: no export, no adding to a store, no editing.
class CertificateDetailsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CertificateDetailsDialog(const CertificateDetails& details, QWidget* parent = nullptr);
    ~CertificateDetailsDialog() override;

private:
    std::unique_ptr<Ui::CertificateDetailsDialog> _ui;
};

}  // namespace Velloran::Gui
