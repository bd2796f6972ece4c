// The selection window over a real NSS database, not a list made for it: one certificate
// whose subject has a multi-valued relative name (CN+UID) and one whose name is stored
// decomposed, among others. Every one is listed, each under a name made from its own
// attributes, composed. Pictures in <build>/test-artifacts/select-store/.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "Velloran.GUI/SignManager.h"
#include "Velloran.GUI/Windows/CertificateSelectionWindow.h"
#include "Velloran.GUI/Windows/ElidedLabel.h"
#include "Velloran.GUI/tests/windows/WindowTestSupport.h"
#include "signing/Services/NssInitializer.h"
#include "signing/Services/UsbTokenService.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Gui;
using namespace Velloran::Gui::Testing;

namespace {

const std::string DecomposedName = "Nguye\u0302\u0303n Thi\u0323 Nguye\u0323\u0302t A\u0301nh";
const QString ComposedName = QStringLiteral("Nguyễn Thị Nguyệt Ánh");

void RunTool(const std::vector<std::string>& argv) {
    const auto result = Velloran::Testing::RunProcess(argv, {}, 60);
    ASSERT_EQ(result.ExitCode, 0) << argv[0] << ": " << result.Stdout << result.Stderr;
}

class SelectWindowStoreTest : public ::testing::Test {
protected:
    // This process's NSS database: four certificates with their keys, as pk12util puts them
    // there for a user.
    static void SetUpTestSuite() {
        Folder = new Velloran::Testing::TempDir("select-store");
        const std::string db = "sql:" + (*Folder / "nssdb").string();
        fs::create_directories(*Folder / "nssdb");
        RunTool({"certutil", "-N", "-d", db, "--empty-password"});
        const std::vector<std::string> subjects = {
            "/O=Cong Ty X/CN=Tran Thi B",
            "/O=Cong Ty Z/CN=Pham Van D+UID=pvd",
            "/O=Cong Ty Y/CN=Le Van C",
            "/O=Cong Ty W/CN=" + DecomposedName,
        };
        for (std::size_t i = 0; i < subjects.size(); ++i) {
            const std::string stem = (*Folder / ("user" + std::to_string(i))).string();
            RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:P-256", "-nodes", "-days", "365", "-utf8",
                     "-multivalue-rdn", "-subj", subjects[i], "-keyout", stem + ".key", "-out",
                     stem + ".pem"});
            RunTool({"openssl", "pkcs12", "-export", "-inkey", stem + ".key", "-in", stem + ".pem",
                     "-name", "user" + std::to_string(i), "-passout", "pass:x", "-out",
                     stem + ".p12"});
            RunTool({"pk12util", "-i", stem + ".p12", "-d", db, "-W", "x"});
        }
        Velloran::Sign::Services::NssInitializer::Initialize(db);
        Db = db;
    }
    static void TearDownTestSuite() { delete Folder; }

    void TearDown() override {
        CloseAllWindows();
        SignManager::SetServices(nullptr, nullptr);
    }

    static fs::path Artifacts() {
        const fs::path folder =
            Velloran::Testing::BinDir().parent_path() / "test-artifacts" / "select-store";
        fs::create_directories(folder);
        return folder;
    }

    static inline Velloran::Testing::TempDir* Folder = nullptr;
    static inline std::string Db;
};

TEST_F(SelectWindowStoreTest, EveryCertificateIsListedUnderItsComposedName) {
    SignManager::SetServices(std::make_shared<Velloran::Sign::Services::UsbTokenService>(Db),
                             nullptr);
    QWidget owner;
    auto* window = new SelectWindow(&owner, QStringLiteral("Chọn chứng thư số"),
                                    QStringLiteral("Vui lòng chọn chứng thư số để ký PDF."));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    std::vector<QString> listed;
    for (int i = 0; i < window->cbCerts()->count(); ++i) {
        listed.push_back(window->cbCerts()->itemText(i));
    }
    std::sort(listed.begin(), listed.end());
    const std::vector<QString> expected = {
        QStringLiteral("Le Van C - Cong Ty Y"),
        ComposedName + QStringLiteral(" - Cong Ty W"),
        QStringLiteral("Pham Van D - Cong Ty Z"),
        QStringLiteral("Tran Thi B - Cong Ty X"),
    };
    EXPECT_EQ(listed, expected);

    for (const QString& name : {QStringLiteral("Pham Van D - Cong Ty Z"),
                                ComposedName + QStringLiteral(" - Cong Ty W")}) {
        const int index = window->cbCerts()->findText(name);
        ASSERT_GE(index, 0) << name.toStdString();
        window->cbCerts()->setCurrentIndex(index);
        EXPECT_EQ(window->tbCurrentCertSubject()->text(), name);
        EXPECT_TRUE(window->btnNext()->isEnabled());
        QTest::qWait(50);
        window->grab().save(QString::fromStdString(
            (Artifacts() / ("selected-" + std::to_string(index) + ".png")).string()));
    }
    const int composed = window->cbCerts()->findText(ComposedName + QStringLiteral(" - Cong Ty W"));
    window->cbCerts()->setCurrentIndex(composed);
    EXPECT_EQ(window->tbCurrentCertIssuer()->text(),
              QStringLiteral("Cung cấp bởi: ") + ComposedName);
}

}  // namespace
