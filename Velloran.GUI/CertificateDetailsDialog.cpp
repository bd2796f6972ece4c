/*
 * Shows a certificate's details in a modal dialog. Utilities::ShowCertDetails first has
 * CertificateDetails::From turn the certificate into text, then runs the dialog on the result. The
 * constructor builds the rows from the CertificateDetailLabels table, so the form file fixes only
 * the frame around them.
 */
#include "Velloran.GUI/CertificateDetailsDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include "Velloran.GUI/Utilities.h"
#include "signing/Security/X509Certificate2.h"
#include "ui_CertificateDetailsDialog.h"

namespace Velloran::Gui {

CertificateDetailsDialog::CertificateDetailsDialog(const CertificateDetails& details,
                                                   QWidget* parent)
    : QDialog(parent), _ui(std::make_unique<Ui::CertificateDetailsDialog>()) {
    _ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    for (const CertificateDetailLabel& row : CertificateDetailLabels()) {
        QString value = details.*row.Field;
        if (value.isEmpty()) {
            value = QStringLiteral("(không có)");
        }
        auto* field = new QLabel(value, this);
        field->setTextFormat(Qt::PlainText);  // names come from the certificate
        field->setWordWrap(true);
        field->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        _ui->formDetails->addRow(QString::fromUtf8(row.Label) + QStringLiteral(":"), field);
    }
    _ui->buttonBox->button(QDialogButtonBox::Close)->setText(QStringLiteral("Đóng"));
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Defined here because the unique_ptr must see the complete Ui class to delete it, and the header
// only declares that class.
CertificateDetailsDialog::~CertificateDetailsDialog() = default;

bool Utilities::ShowCertDetails(const Sign::Security::X509Certificate2& certificate,
                                QWidget* owner) {
    if (!certificate) {
        return false;
    }
    CertificateDetailsDialog dialog(CertificateDetails::From(certificate), owner);
    // With an owner, only its window chain is blocked; without one, the whole application is.
    dialog.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    dialog.exec();
    // True means the dialog was shown and has been closed, however the user closed it.
    return true;
}

}  // namespace Velloran::Gui
