#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "signing/Security/X509Certificate2.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace Ui {
class SelectWindow;
}

namespace Velloran::Gui {

class ElidedLabel;
class TintedIcon;

// The second window: the certificates the user can sign with, hardware-backed ones first,
// the selected one's names, validity and kind, its details dialog, and Next.
class SelectWindow : public QWidget {
    Q_OBJECT
public:
    // Tag of every list entry.
    struct CertObj {
        Sign::Security::X509Certificate2 Certificate;
        bool IsHardware = false;
    };

    static constexpr int MaxNameLength = 100;

    // Lists the certificates of the process-wide token service. Throws
    // InvalidOperationException when there is none (or one has a name that cannot be read).
    SelectWindow(QWidget* owner, const QString& title, const QString& message);
    ~SelectWindow() override;

    // The certificate of the selected entry; none without a selection.
    std::optional<Sign::Security::X509Certificate2> SelectedCertificate() const;
    // The selected entry's tag, if it has one.
    std::optional<CertObj> SelectedCertObj() const;

    // The list text of a name: at most 100 characters, a longer one cut and ended with "...".
    static QString ListText(const QString& name);
    // The name a certificate is listed under, composed (NFC); its subject as a whole when no
    // name can be made of it.
    static QString ListName(const Sign::Security::X509Certificate2& certificate);

    QLabel* lbTitle() const;
    QLabel* lbMessage() const;
    QWidget* spCurrentCert() const;
    TintedIcon* borderIcon() const;
    ElidedLabel* tbCurrentCertSubject() const;
    ElidedLabel* tbCurrentCertIssuer() const;
    ElidedLabel* tbCurrentCertValidFromTo() const;
    QPushButton* hbCurrentCertDetails() const;
    QComboBox* cbCerts() const;
    QPushButton* btnBack() const;
    QPushButton* btnNext() const;

Q_SIGNALS:
    // The user confirmed the selection; handlers run before this window hides.
    void Next(SelectWindow* sender);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void cbCerts_SelectionChanged(int index);
    void btnNext_Click();
    void hbCurrentCertDetails_Click();

    std::unique_ptr<Ui::SelectWindow> _ui;
    QPointer<QWidget> _owner;
};

}  // namespace Velloran::Gui

Q_DECLARE_METATYPE(Velloran::Gui::SelectWindow::CertObj)
