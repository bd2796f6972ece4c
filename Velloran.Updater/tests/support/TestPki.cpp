#include "TestPki.h"

#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using Velloran::Testing::RunProcess;
using Velloran::Testing::WriteFile;

namespace Velloran::Updater::Testing {
namespace {

void OpenSsl(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    const auto result = RunProcess(args, {}, 60);
    if (result.ExitCode != 0) {
        throw std::runtime_error("openssl " + args[1] + " failed: " + result.Stderr);
    }
}

}  // namespace

TestPki::TestPki() {
    MakeCa("root");
    MakeCa("stranger");
}

void TestPki::MakeCa(const std::string& name) {
    const fs::path dir = _dir.Path();
    OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-days", "2", "-subj", "/CN=Velloran Test " + name, "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign", "-keyout", (dir / (name + ".key")).string(),
             "-out", (dir / (name + ".pem")).string()});
}

TestPki::Signer TestPki::MakeSigner(const std::string& name, const std::string& commonName,
                                    bool codeSigning, bool trusted) {
    const fs::path dir = _dir.Path();
    const std::string ca = trusted ? "root" : "stranger";
    const std::string leaf = "leaf-" + name;  // never clashes with a CA's files
    const fs::path ext = dir / (leaf + ".ext");
    WriteFile(ext, std::string("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n") +
                       "extendedKeyUsage=" + (codeSigning ? "codeSigning" : "serverAuth") + "\n");
    Signer signer{dir / (leaf + ".pem"), dir / (leaf + ".key")};
    const fs::path csr = dir / (leaf + ".csr");
    OpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/CN=" + commonName, "-keyout", signer.Key.string(), "-out", csr.string()});
    OpenSsl({"x509", "-req", "-in", csr.string(), "-CA", (dir / (ca + ".pem")).string(), "-CAkey",
             (dir / (ca + ".key")).string(), "-CAcreateserial", "-days", "2", "-extfile",
             ext.string(), "-out", signer.Certificate.string()});
    return signer;
}

void TestPki::Sign(const Signer& signer, const fs::path& content, const fs::path& signature) {
    OpenSsl({"cms", "-sign", "-binary", "-md", "sha256", "-in", content.string(), "-signer",
             signer.Certificate.string(), "-inkey", signer.Key.string(), "-outform", "DER", "-out",
             signature.string()});
}

}  // namespace Velloran::Updater::Testing
