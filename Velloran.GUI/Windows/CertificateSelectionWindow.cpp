/*
 * Lets the user pick the signing certificate from a combo box and shows the details of the current
 * one. The constructor asks SignManager's token service for the certificates and stores each, with
 * its hardware flag, as the item data of its entry. From then on the combo's current index is the
 * only selection state: SelectedCertObj reads the tag back, and the details panel, the Next
 * signal's handlers and the details dialog work from it. Next hides the window, while closing it
 * brings the owner back.
 */
#include "Velloran.GUI/Windows/CertificateSelectionWindow.h"
#include "Velloran.GUI/DisplayText.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <chrono>
#include <vector>

#include "Velloran.GUI/CertificateNames.h"
#include "Velloran.GUI/InvalidOperationException.h"
#include "Velloran.GUI/SignManager.h"
#include "Velloran.GUI/Theme.h"
#include "Velloran.GUI/Utilities.h"
#include "Velloran.GUI/WaitingWindow.h"
#include "Velloran.GUI/Windows/ElidedLabel.h"
#include "Velloran.GUI/Windows/MessageBoxes.h"
#include "Velloran.GUI/Windows/TintedIcon.h"
#include "ui_CertificateSelectionWindow.h"

namespace Velloran::Gui {

using Sign::Security::X509Certificate2;

namespace {

const QString UsbIcon = QStringLiteral(":/Assets/img/usb.png");
const QString CertIcon = QStringLiteral(":/Assets/img/cert.png");
const QString SmartCardIcon = QStringLiteral(":/Assets/img/smart-card.png");

// The day is that of the user's time zone, so it can differ from the UTC day in the certificate:
// 20:00 UTC on 1 March shows as 02/03 at UTC+7.
QString LocalDate(X509Certificate2::TimePoint time) {
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date(),
                              QStringLiteral("dd/MM/yyyy"));
}

}  // namespace

// Throws before anything is shown when the list is empty. MainWindow::btnNext_Click relies on
// this: it hides itself only after construction succeeds, so the user still has a window.
SelectWindow::SelectWindow(QWidget* owner, const QString& title, const QString& message)
    : QWidget(owner, Qt::Window), _ui(std::make_unique<Ui::SelectWindow>()), _owner(owner) {
    _ui->setupUi(this);
    // Closing destroys the object, so it must be created with new. Hiding it, as Next does, keeps
    // it alive.
    setAttribute(Qt::WA_DeleteOnClose);
    Theme::SetFontPixelSize(*_ui->lbTitle, 30);
    Theme::SetFontPixelSize(*_ui->lbMessage, 20);
    Theme::SetFontPixelSize(*_ui->tbCurrentCertSubject, 16);
    Theme::SetFontPixelSize(*_ui->tbCurrentCertIssuer, 14);
    Theme::SetFontPixelSize(*_ui->tbCurrentCertValidFromTo, 14);
    _ui->borderIcon->SetSource(SmartCardIcon);
    connect(_ui->cbCerts, &QComboBox::currentIndexChanged, this,
            &SelectWindow::cbCerts_SelectionChanged);
    connect(_ui->btnNext, &QPushButton::clicked, this, &SelectWindow::btnNext_Click);
    connect(_ui->btnBack, &QPushButton::clicked, this, &QWidget::close);
    connect(_ui->hbCurrentCertDetails, &QPushButton::clicked, this,
            &SelectWindow::hbCurrentCertDetails_Click);

    setWindowTitle(title);
    _ui->lbTitle->setText(title);
    _ui->lbMessage->setText(message);

    const std::vector<X509Certificate2> certificates =
        SignManager::UsbTokenService().GetAvailableCertificates();
    if (certificates.empty()) {
        throw InvalidOperationException("No certificate is available");
    }

    struct Entry {
        QString Text;
        CertObj Tag;
    };
    // Two lists put hardware entries first while keeping the service's order within each group:
    // S1, H1, S2, H2 is listed as H1, H2, S1, S2.
    std::vector<Entry> hardware;
    std::vector<Entry> software;
    for (const X509Certificate2& certificate : certificates) {
        Entry entry{ListText(ListName(certificate)),
                    CertObj{certificate, Utilities::IsHardware(certificate)}};
        (entry.Tag.IsHardware ? hardware : software).push_back(std::move(entry));
    }
    {
        // Adding the first item to an empty combo box selects it by itself, which would run the
        // change handler in the middle of filling.
        const QSignalBlocker quiet(_ui->cbCerts);
        _ui->cbCerts->clear();
        for (const auto* group : {&hardware, &software}) {
            for (const Entry& entry : *group) {
                // The variant holds its own copy of the tag, so the entry outlives these local
                // lists.
                _ui->cbCerts->addItem(entry.Text, QVariant::fromValue(entry.Tag));
            }
        }
        // Back to no selection while signals are still blocked; otherwise selecting index 0 below
        // would be no change and the panel would stay unfilled.
        _ui->cbCerts->setCurrentIndex(-1);
    }
    _ui->cbCerts->setCurrentIndex(0);  // fills the details panel

    // Fixed width, height of the content, not resizable.
    setFixedWidth(500);
    // Measured last, because the hint depends on the fonts and on the texts the selection has just
    // put in the panel.
    setFixedHeight(sizeHint().height());
}

SelectWindow::~SelectWindow() = default;

// Used for both the list entry and the subject label. Only the list passes the result through
// ListText, so the label gets the uncut name.
QString SelectWindow::ListName(const X509Certificate2& certificate) {
    try {
        return DisplayText(Utilities::GetMeaningfulName(certificate));
    } catch (const std::exception&) {
        // A subject we cannot read into a name must not cost the user the other entries.
        return DisplayText(certificate.Subject());
    }
}

// Lengths count UTF-16 units, and the dots come on top of the limit. A name of 100 units stays
// whole and one of 101 becomes 100 plus "...", 103 in all. If unit 100 is the first half of a
// surrogate pair, 99 are kept, giving 102.
QString SelectWindow::ListText(const QString& name) {
    if (name.size() <= MaxNameLength) {
        return name;
    }
    qsizetype cut = MaxNameLength;
    if (name.at(cut - 1).isHighSurrogate()) {
        --cut;  // never half a character
    }
    return name.left(cut) + QStringLiteral("...");
}

std::optional<SelectWindow::CertObj> SelectWindow::SelectedCertObj() const {
    const int index = _ui->cbCerts->currentIndex();
    if (index < 0) {
        return std::nullopt;
    }
    const QVariant tag = _ui->cbCerts->itemData(index);
    // Without this check, value() could turn a foreign or absent tag into a default-built CertObj,
    // which callers would take for a real selection.
    if (tag.metaType() != QMetaType::fromType<CertObj>()) {
        return std::nullopt;
    }
    return tag.value<CertObj>();
}

std::optional<X509Certificate2> SelectWindow::SelectedCertificate() const {
    if (const std::optional<CertObj> entry = SelectedCertObj()) {
        return entry->Certificate;
    }
    return std::nullopt;
}

// This and the following accessors hand out widgets that belong to the form; the pointers are
// valid only while this window exists.
QLabel* SelectWindow::lbTitle() const {
    return _ui->lbTitle;
}
QLabel* SelectWindow::lbMessage() const {
    return _ui->lbMessage;
}
QWidget* SelectWindow::spCurrentCert() const {
    return _ui->spCurrentCert;
}
TintedIcon* SelectWindow::borderIcon() const {
    return _ui->borderIcon;
}
ElidedLabel* SelectWindow::tbCurrentCertSubject() const {
    return _ui->tbCurrentCertSubject;
}
ElidedLabel* SelectWindow::tbCurrentCertIssuer() const {
    return _ui->tbCurrentCertIssuer;
}
ElidedLabel* SelectWindow::tbCurrentCertValidFromTo() const {
    return _ui->tbCurrentCertValidFromTo;
}
QPushButton* SelectWindow::hbCurrentCertDetails() const {
    return _ui->hbCurrentCertDetails;
}
QComboBox* SelectWindow::cbCerts() const {
    return _ui->cbCerts;
}
QPushButton* SelectWindow::btnBack() const {
    return _ui->btnBack;
}
QPushButton* SelectWindow::btnNext() const {
    return _ui->btnNext;
}

void SelectWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window, and must not undo the user's placement. Each show made by the program centres it
    // again.
    if (!event->spontaneous()) {
        CenterOnScreen(this);
    }
}

// Back and the title bar both end here. The owner was hidden when this window opened, so it must
// be shown again; the QPointer is null if it has been destroyed meanwhile.
void SelectWindow::closeEvent(QCloseEvent* event) {
    if (_owner) {
        _owner->show();
    }
    event->accept();
}

// Ignores the index argument and reads the selection from the combo box, so Next is enabled only
// for an entry that carries a valid tag.
void SelectWindow::cbCerts_SelectionChanged(int) {
    const std::optional<CertObj> entry = SelectedCertObj();
    if (!entry) {
        _ui->btnNext->setEnabled(false);
        return;  // the panel keeps its last texts and icon
    }
    _ui->btnNext->setEnabled(true);
    const X509Certificate2& certificate = entry->Certificate;
    const QString simple = DisplayText(CertificateNames::SimpleDisplayName(certificate.Handle()));
    // The list's name: on Linux no attribute holds a friendly name of the user's choosing.
    _ui->tbCurrentCertSubject->setText(ListName(certificate));
    _ui->tbCurrentCertIssuer->setText(QStringLiteral("Cung cấp bởi: ") + simple);
    _ui->tbCurrentCertValidFromTo->setText(
        QStringLiteral("Hiệu lực: từ ") + LocalDate(certificate.NotBefore()) +
        QStringLiteral(" đến ") + LocalDate(certificate.NotAfter()));
    _ui->borderIcon->SetSource(entry->IsHardware ? UsbIcon : CertIcon);
}

void SelectWindow::btnNext_Click() {
    if (_ui->cbCerts->currentIndex() >= 0) {
        // Handlers connected directly run inside this call: MainWindow::SelectWindow_Next stores
        // the certificate and shows the preview before this window disappears.
        Q_EMIT Next(this);
        hide();  // not closed: the owner stays hidden behind the preview
        return;
    }
    // A second guard, since the change handler already disables Next when nothing is selected.
    MessageBoxes::ShowOwned(this, QMessageBox::Warning, QStringLiteral("Thiếu dữ liệu"),
                            QStringLiteral("Vui lòng chọn 1 chứng chỉ để tiếp tục."));
}

void SelectWindow::hbCurrentCertDetails_Click() {
    if (const std::optional<CertObj> entry = SelectedCertObj()) {
        Utilities::ShowCertDetails(entry->Certificate, this);
    }
}

}  // namespace Velloran::Gui
