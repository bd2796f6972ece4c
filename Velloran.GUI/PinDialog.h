#pragma once
#include <QDialog>
#include <memory>
#include <optional>

#include "signing/Security/SecretString.h"
#include "signing/Services/Interfaces/IPinPrompt.h"

namespace Ui {
class PinDialog;
}

class QLineEdit;

namespace Velloran::Gui {

// Asks for a token's PIN: masked input, the token's name, a hint after a wrong PIN.
class PinDialog : public QDialog {
    Q_OBJECT
public:
    explicit PinDialog(const Sign::Services::Interfaces::PinRequest& request,
                       QWidget* parent = nullptr);
    ~PinDialog() override;

    // The entered PIN once accepted; the field is wiped as it is read.
    Sign::Security::SecretString TakePin();
    QLineEdit* PinEdit() const;
    bool IsRetryHintShown() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::PinDialog> _ui;
};

// The application's PIN prompt for the signing library: the dialog on the UI thread,
// application-modal, while the signing worker waits for the answer.
class QtPinPrompt : public Sign::Services::Interfaces::IPinPrompt {
public:
    std::optional<Sign::Security::SecretString> RequestPin(
        const Sign::Services::Interfaces::PinRequest& request) override;
};

}  // namespace Velloran::Gui
