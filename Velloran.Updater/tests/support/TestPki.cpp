/*
 * Makes test certificates and signatures by running the openssl tool, with the certificate files
 * kept in one temporary folder. The constructor creates two CAs, whose files MakeSigner later
 * names as issuer; the certificate and key paths it returns are what Sign needs. A failed openssl
 * run throws, so later steps don't go on without its output.
 */
#include "TestPki.h"

#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using Velloran::Testing::RunProcess;
using Velloran::Testing::WriteFile;

namespace Velloran::Updater::Testing {
namespace {

void OpenSsl(std::vector<std::string> args) {
    // The program path goes in front, which makes args[1] in the error text the subcommand, such
    // as "req".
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
    // -nodes leaves the key unencrypted, so later runs need no passphrase. The CA:TRUE and
    // keyCertSign extensions are what let this certificate issue others.
    OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-days", "2", "-subj", "/CN=Velloran Test " + name, "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign", "-keyout", (dir / (name + ".key")).string(),
             "-out", (dir / (name + ".pem")).string()});
}

TestPki::Signer TestPki::MakeSigner(const std::string& name, const std::string& commonName,
                                    bool codeSigning, bool trusted) {
    const std::string ca = trusted ? "root" : "stranger";
    // These paths must match the names the constructor gave to MakeCa: trusted = false leads to
    // stranger.pem and stranger.key.
    const Signer issuer{_dir / (ca + ".pem"), _dir / (ca + ".key")};
    return Issue(name, commonName,
                 std::string("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n") +
                     "extendedKeyUsage=" + (codeSigning ? "codeSigning" : "serverAuth") + "\n",
                 &issuer);
}

// The name decides the file names, so using one twice overwrites the earlier certificate and key.
TestPki::Signer TestPki::Issue(const std::string& name, const std::string& commonName,
                               const std::string& extensions, const Signer* issuer) {
    const fs::path dir = _dir.Path();
    const std::string leaf = "leaf-" + name;  // never clashes with a CA's files
    const fs::path ext = dir / (leaf + ".ext");
    // The extensions go through a file because they are added when the certificate is issued, not
    // when the request is made.
    WriteFile(ext, extensions);
    Signer signer{dir / (leaf + ".pem"), dir / (leaf + ".key")};
    const fs::path csr = dir / (leaf + ".csr");
    OpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/CN=" + commonName, "-keyout", signer.Key.string(), "-out", csr.string()});
    std::vector<std::string> args{
        "x509", "-req",     "-in",        csr.string(), "-days",
        "2",    "-extfile", ext.string(), "-out",       signer.Certificate.string()};
    if (issuer != nullptr) {
        // -CAcreateserial lets openssl create the CA's serial number file if there is none yet.
        args.insert(args.end(), {"-CA", issuer->Certificate.string(), "-CAkey",
                                 issuer->Key.string(), "-CAcreateserial"});
    } else {
        args.insert(args.end(), {"-signkey", signer.Key.string()});
    }
    OpenSsl(args);
    return signer;
}

void TestPki::Sign(const Signer& signer, const fs::path& content, const fs::path& signature,
                   const std::vector<fs::path>& extraCertificates, const std::string& digest) {
    // Without -nodetach, openssl leaves the content out of the signature. -binary keeps it from
    // converting line endings before hashing, so the signature covers the file's exact bytes.
    std::vector<std::string> args{"cms",
                                  "-sign",
                                  "-binary",
                                  "-md",
                                  digest,
                                  "-in",
                                  content.string(),
                                  "-signer",
                                  signer.Certificate.string(),
                                  "-inkey",
                                  signer.Key.string(),
                                  "-outform",
                                  "DER",
                                  "-out",
                                  signature.string()};
    // -certfile takes a single file, so the certificates are joined into one PEM bundle beside the
    // signature.
    if (!extraCertificates.empty()) {
        const fs::path bundle = signature.string() + ".certs.pem";
        std::string pem;
        for (const fs::path& certificate : extraCertificates) {
            pem += Velloran::Testing::ReadFile(certificate);
        }
        WriteFile(bundle, pem);
        args.insert(args.end(), {"-certfile", bundle.string()});
    }
    OpenSsl(args);
}

}  // namespace Velloran::Updater::Testing
