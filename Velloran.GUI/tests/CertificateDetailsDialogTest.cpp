// The read-only certificate details dialog.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

#include "Velloran.GUI/CertificateDetailsDialog.h"
#include "Velloran.GUI/Utilities.h"
#include "signing/Security/X509Certificate2.h"

using Velloran::Gui::CertificateDetails;
using Velloran::Gui::CertificateDetailsDialog;

// Fills two of the fields and leaves the others empty, so one dialog shows both real values and
// the placeholder. The row numbers used below are part of the expectation: 0 is the subject, 1 the
// issuing organisation, 5 the SHA-1 fingerprint.
TEST(CertificateDetailsDialogTest, ShowsEveryDetailReadOnlyWithOnlyACloseButton) {
    CertificateDetails details;
    details.Subject = QStringLiteral("CN=<b>Nguyễn Văn A</b>,O=Cong Ty X");
    details.Sha1Fingerprint = QStringLiteral("AA:BB");
    CertificateDetailsDialog dialog(details);

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Thông tin chứng thư số"));
    auto* form = dialog.findChild<QFormLayout*>("formDetails");
    ASSERT_NE(form, nullptr);
    // Compared with the label list rather than a number, so a label without a row fails here.
    EXPECT_EQ(form->rowCount(), static_cast<int>(Velloran::Gui::CertificateDetailLabels().size()));
    auto field = [&](int row) {
        return qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
    };
    auto label = [&](int row) {
        return qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget())->text();
    };
    EXPECT_EQ(label(0), QStringLiteral("Chủ thể:"));
    EXPECT_EQ(field(0)->text(), details.Subject);
    EXPECT_EQ(field(0)->textFormat(), Qt::PlainText) << "names from certificates are not markup";
    EXPECT_EQ(label(1), QStringLiteral("Tổ chức cấp:"));
    // No issuer was set, so its row has to say so rather than stay blank.
    EXPECT_EQ(field(1)->text(), QStringLiteral("(không có)"));
    EXPECT_EQ(field(5)->text(), QStringLiteral("AA:BB"));

    const auto buttons = dialog.findChild<QDialogButtonBox*>()->buttons();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->text(), QStringLiteral("Đóng"));
    // Searches the whole dialog, so a button placed outside the button box is caught too.
    EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 1) << "no export or install actions";
}

// The empty argument holds no certificate, which the call must report by returning false.
TEST(CertificateDetailsDialogTest, NothingToShowWithoutACertificate) {
    EXPECT_FALSE(Velloran::Gui::Utilities::ShowCertDetails({}, nullptr));
}
