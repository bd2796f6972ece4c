/*
 * Asks the user for a token PIN and returns it as an optional secret. RequestPin passes the call
 * through UiThread::Invoke, builds a fresh dialog from the request and blocks in exec until it is
 * answered. The PIN travels back as the return value of that lambda; a refusal or an exception
 * ends as an empty optional.
 */
#include "Velloran.GUI/PinDialog.h"

#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QShowEvent>

#include "Velloran.GUI/UiThread.h"
#include "Velloran.GUI/WaitingWindow.h"
#include "ui_PinDialog.h"

namespace Velloran::Gui {
namespace {
Q_LOGGING_CATEGORY(lcPin, "velloran.gui.pin")
}

using Sign::Security::SecretString;
using Sign::Services::Interfaces::PinRequest;

PinDialog::PinDialog(const PinRequest& request, QWidget* parent)
    : QDialog(parent), _ui(std::make_unique<Ui::PinDialog>()) {
    _ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    const QString token = QString::fromStdString(request.TokenName);
    _ui->lblPrompt->setText(
        token.isEmpty() ? QStringLiteral("Nhập mã PIN của thiết bị ký số:")
                        : QStringLiteral("Nhập mã PIN của thiết bị \u201C%1\u201D:").arg(token));
    _ui->lblRetry->setVisible(request.IsRetry);
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Đồng ý"));
    _ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Huỷ"));
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    _ui->txtPin->setFocus();
}

PinDialog::~PinDialog() {
    // The line edit is still alive here: it is a child widget, deleted by the QWidget base
    // destructor after this body has run.
    if (_ui && _ui->txtPin) {
        _ui->txtPin->clear();
    }
}

// The field is empty afterwards, so a second call yields a PIN of length zero.
SecretString PinDialog::TakePin() {
    QByteArray bytes = _ui->txtPin->text().toUtf8();
    SecretString pin(bytes.constData(), static_cast<size_t>(bytes.size()));
    bytes.fill('\0');
    _ui->txtPin->clear();
    return pin;
}

QLineEdit* PinDialog::PinEdit() const {
    return _ui->txtPin;
}

bool PinDialog::IsRetryHintShown() const {
    // isVisible would be false until the dialog itself is shown; isHidden reflects the choice made
    // in the constructor.
    return !_ui->lblRetry->isHidden();
}

void PinDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for instance on restoring from minimised;
    // centring then would undo a position the user chose.
    if (!event->spontaneous()) {
        CenterOnScreen(this);
        _ui->txtPin->setFocus();
    }
}

std::optional<SecretString> QtPinPrompt::RequestPin(const PinRequest& request) {
    // Called from NSS's password callback: nothing may be thrown back through it, so a
    // prompt that cannot be shown counts as cancelled.
    try {
        return UiThread::Invoke([&request]() -> std::optional<SecretString> {
            PinDialog dialog(request);
            // Cancel, Escape and closing the window give Rejected.
            if (dialog.exec() != QDialog::Accepted) {
                return std::nullopt;
            }
            return dialog.TakePin();
        });
    } catch (const std::exception& e) {
        qCWarning(lcPin) << "PIN prompt failed:" << e.what();
    } catch (...) {
        qCWarning(lcPin) << "PIN prompt failed";
    }
    return std::nullopt;
}

}  // namespace Velloran::Gui
