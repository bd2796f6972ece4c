// Signing appends a true incremental update to files of every writer: the input's bytes
// stay as they are, the update holds only what signing adds or changes, its
// cross-reference section has the kind of the one before and points back to it.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "signing/Services/NssInitializer.h"
#include "signing/Services/PdfSignerService.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/SignerTest.h"
#include "signing/tests/fixtures/SignatureCheck.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Sign;
using Velloran::Sign::Testing::SigningFixture;
using Velloran::Testing::ReadFile;
using Velloran::Testing::RunProcess;
using Velloran::Testing::TempDir;

namespace {

// Large enough that rewriting the page objects would far exceed the limits on changed objects
// below.
constexpr int PageCount = 500;
constexpr std::size_t MaxUpdateBytes = 100 * 1024;
// Signature dictionary, widget-field, appearance, font (type 0, descendant, descriptor,
// program, ToUnicode), AcroForm and the cross-reference stream, with room to spare.
constexpr std::size_t MaxNewObjects = 16;
// The page, the catalog, the AcroForm (or whichever of their arrays is indirect).
constexpr std::size_t MaxChangedObjects = 3;

// The last cross-reference section of a file, read from its tail.
struct LastSection {
    // Byte position named by the final startxref, counted from the start of the file.
    std::size_t Offset = 0;
    bool IsStream = false;
    // Empty when the section has no /Prev. Comparing it with a number then gives false, so a
    // missing link fails the check.
    std::optional<std::size_t> Prev;
    std::string Trailer;  // the trailer dictionary or the stream's dictionary
};

// Searches backwards for the marker, so the newest revision wins and any amount of trailing bytes
// is tolerated. Without a marker it records a failure and returns an empty section.
LastSection ReadLastSection(const std::string& bytes) {
    LastSection section;
    const std::size_t at = bytes.rfind("startxref");
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) {
        return section;
    }
    // The marker is 9 characters long. `stoul` skips the line break after it and stops at the
    // first non-digit, so 24 characters are ample for the number.
    section.Offset = std::stoul(bytes.substr(at + 9, 24));
    std::size_t start = section.Offset;
    // A table starts with the keyword xref at that offset; a cross-reference stream starts with an
    // object header such as "6 0 obj".
    section.IsStream = bytes.compare(start, 4, "xref") != 0;
    std::size_t begin = section.IsStream ? start : bytes.find("trailer", start);
    // For a table the text runs from its trailer to the final startxref. In a linearized file that
    // spans nearly everything, but the searches take the first match, which comes from the section
    // at the start.
    std::size_t end = section.IsStream ? bytes.find("stream", start) : at;
    section.Trailer = bytes.substr(begin, end - begin);
    std::smatch match;
    if (std::regex_search(section.Trailer, match, std::regex(R"(/Prev\s+(\d+))"))) {
        section.Prev = std::stoul(match[1].str());
    }
    return section;
}

// "number/generation" -> where the object is, as qpdf reads the newest revision.
std::map<std::string, std::string> ShowXref(const fs::path& pdf) {
    auto result = RunProcess({"qpdf", "--show-xref", pdf.string()});
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    std::map<std::string, std::string> entries;
    std::istringstream lines(result.Stdout);
    for (std::string line; std::getline(lines, line);) {
        // A line such as "4/0: compressed; stream = 5, index = 0" splits at the first colon and
        // space into the key "4/0" and the rest as its place. Lines without that separator are
        // ignored.
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            entries[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    return entries;
}

// Returns an indirect reference such as "1 0 R", or the opening of an array up to its first hex
// string. For /ID that leaves out the second string, which may change with each update while the
// first must stay. A missing key gives an empty string, so a key absent from both trailers
// compares as equal.
std::string TrailerValue(const std::string& trailer, const std::string& key) {
    std::smatch match;
    std::regex pattern("/" + key + R"(\s*(\d+\s+\d+\s+R|\[\s*<[0-9A-Fa-f]+>))");
    return std::regex_search(trailer, match, pattern) ? match[1].str() : std::string();
}

// Hex strings may be written in either case by different writers, so both sides are raised before
// comparing. The cast to unsigned char is needed because `toupper` is undefined for negative
// values.
std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

class IncrementalUpdateTest : public Velloran::Sign::Testing::SignerTest {
protected:
    // Written once per test and then reused, since the other qpdf and Ghostscript inputs are
    // derived from it.
    fs::path Classic() {
        fs::path path = _dir / "classic.pdf";
        if (!fs::exists(path)) {
            Velloran::Sign::Testing::WriteTestPdf(path, PageCount);
        }
        return path;
    }

    fs::path ObjectStreams() {
        fs::path path = _dir / "objstm.pdf";
        if (!fs::exists(path)) {
            Run({"qpdf", "--object-streams=generate", Classic().string(), path.string()});
        }
        return path;
    }

    // The flag picks the file name as well, so both variants can exist side by side in one test
    // and their signed outputs do not collide.
    fs::path Linearized(bool objectStreams) {
        fs::path path = _dir / (objectStreams ? "linearized-objstm.pdf" : "linearized.pdf");
        std::vector<std::string> argv = {"qpdf", "--linearize"};
        if (objectStreams) {
            argv.push_back("--object-streams=generate");
        }
        argv.insert(argv.end(), {Classic().string(), path.string()});
        Run(argv);
        return path;
    }

    // A table for old readers and, through /XRefStm, a stream with the object that lives
    // in an object stream (4, the page's resources).
    fs::path Hybrid() {
        std::string out = "%PDF-1.5\n";
        std::map<int, std::size_t> offsets;
        // The offset is the length of the text so far, taken before the object is appended.
        // Anything inserted ahead of an object later on would make its recorded offset wrong.
        auto object = [&](int number, const std::string& body) {
            offsets[number] = out.size();
            out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        };
        object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources 4 0 R >>");
        // The header "4 0 " says that object 4 starts at offset 0 of the data. It is 4 bytes long,
        // which is the value of /First.
        const std::string packed = "4 0 << /ProcSet [/PDF] >>";
        object(5, "<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(packed.size()) +
                      " >>\nstream\n" + packed + "\nendstream");
        // The explicit length matters: without it the string would end at the first zero byte and
        // hold one byte instead of four. The fields follow /W [1 2 1], that is 02, 0005 and 00.
        const std::string entry("\x02\x00\x05\x00", 4);  // 4: in stream 5 at index 0
        object(6, "<< /Type /XRef /Size 7 /W [1 2 1] /Index [4 1] /Length 4 >>\nstream\n" + entry +
                      "\nendstream");
        const std::size_t xref = out.size();
        out += "xref\n0 7\n0000000000 65535 f \n";
        for (int number = 1; number <= 6; ++number) {
            // Every table entry must be exactly 20 bytes, because readers compute an entry's
            // position from its number: 10 digits, a space, 5 digits, a space, the letter, a space
            // and the line feed.
            char line[32];
            if (number == 4) {  // listed as free for readers of the table alone
                std::snprintf(line, sizeof line, "0000000000 00000 f \n");
            } else {
                std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[number]);
            }
            out += line;
        }
        // startxref names the table, not the stream, so `ReadLastSection` classes this file as a
        // table and the update is expected to be one too.
        out += "trailer\n<< /Size 7 /Root 1 0 R /XRefStm " + std::to_string(offsets[6]) +
               " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        fs::path path = _dir / "hybrid.pdf";
        Velloran::Testing::WriteFile(path, out);
        return path;
    }

    fs::path Ghostscript() {
        fs::path path = _dir / "gs.pdf";
        Run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
             "-dWriteObjStms=true", "-dWriteXRefStm=true", "-sOutputFile=" + path.string(),
             Classic().string()});
        return path;
    }

    // Signed by poppler, whose signature carries signed attributes: counted, not inspected.
    fs::path PresignedObjectStreams() {
        // A database of its own, made with an empty password, keeps this signer apart from the
        // fixture's. The order is fixed: create the database, pack key and certificates into a
        // PKCS #12 file, import that, then sign.
        const fs::path db = _dir / "pdfsigdb";
        fs::create_directories(db);
        const fs::path certs = Fixture->Folder() / "certs";
        const std::string p12 = (_dir / "soft.p12").string();
        Run({"certutil", "-N", "-d", "sql:" + db.string(), "--empty-password"});
        Run({"openssl", "pkcs12", "-export", "-inkey", (certs / "SOFTUSER.key").string(), "-in",
             (certs / "SOFTUSER.pem").string(), "-certfile", (certs / "INTER.pem").string(),
             "-name", "presign", "-passout", "pass:x", "-out", p12});
        Run({"pk12util", "-i", p12, "-d", "sql:" + db.string(), "-W", "x"});
        fs::path path = _dir / "presigned.pdf";
        // The nickname is the friendly name given to openssl above; pdfsig finds the imported
        // certificate by it.
        Run({"pdfsig", "-nssdir", "sql:" + db.string(), "-nick", "presign", "-digest", "SHA256",
             "-add-signature", ObjectStreams().string(), path.string()});
        return path;
    }

    // A failed assertion leaves only this function, so the helper that called it still returns its
    // path. Tests therefore check `HasFatalFailure` before they use the file.
    void Run(const std::vector<std::string>& argv) {
        auto result = RunProcess(argv, {}, 120);
        ASSERT_EQ(result.ExitCode, 0) << argv[0] << ": " << result.Stdout << result.Stderr;
    }

    // Signs input into output and checks that the output is input + one small update.
    // qpdf lists the input's objects from listed (the input itself unless given): it does not
    // look further than 1 KiB from the end for startxref.
    void SignAndCheckUpdate(const fs::path& input, const fs::path& output, const char* cert,
                            int signaturesBefore, int pages, const fs::path& listed = {}) {
        Models::SignParams request;
        request.InputPath = input.string();
        request.OutputPath = output.string();
        // Spreads signatures over pages: with 500 pages and none before, three signings land on
        // pages 1, 2 and 3. With one page they all land on page 1.
        request.PageNumber = 1 + signaturesBefore % pages;
        request.X = 200;
        // Steps of 300 with a height of 200 keep the boxes apart on a shared page: Y is 200, then
        // 500, then 800.
        request.Y = 200 + 300.0f * static_cast<float>(signaturesBefore);
        request.Width = 600;
        request.Height = 200;
        _signer.SignPdf(request, Cert(cert), {});

        const std::string before = ReadFile(input);
        const std::string after = ReadFile(output);
        ASSERT_GT(after.size(), before.size());
        // Any change to an earlier byte would also break the signatures already in the file.
        EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the input's bytes come first";
        EXPECT_LT(after.size() - before.size(), MaxUpdateBytes);

        const LastSection previous = ReadLastSection(before);
        const LastSection update = ReadLastSection(after);
        // The new section has to lie in the appended part. /Prev must name the input's newest
        // section, or readers would lose the objects of the revisions before.
        EXPECT_GT(update.Offset, before.size());
        EXPECT_EQ(update.Prev, previous.Offset) << update.Trailer;
        EXPECT_EQ(update.IsStream, previous.IsStream) << update.Trailer;
        // A key that the input lacks must be missing from the update as well, since both sides
        // then read as empty.
        for (const char* key : {"Root", "Info", "ID"}) {
            EXPECT_EQ(Upper(TrailerValue(update.Trailer, key)),
                      Upper(TrailerValue(previous.Trailer, key)))
                << key << " in " << update.Trailer;
        }

        // The earlier revision's objects keep their places, but for the few that change.
        const auto oldXref = ShowXref(listed.empty() ? input : listed);
        const auto newXref = ShowXref(output);
        std::size_t changed = 0, added = 0;
        // Every object known before must still be found. One with a different place counts as
        // changed, and its new offset must lie beyond the input's bytes.
        for (const auto& [object, where] : oldXref) {
            auto found = newXref.find(object);
            ASSERT_NE(found, newXref.end()) << object;
            if (found->second != where) {
                ++changed;
                // Takes the number after the last space, so "uncompressed; offset = 90000" gives
                // 90000. For a compressed object that number would be its index in the stream, so
                // a changed object is expected to be written plainly.
                EXPECT_GE(std::stoul(found->second.substr(found->second.rfind(' ') + 1)),
                          before.size())
                    << object << " moved into the update: " << found->second;
            }
        }
        for (const auto& entry : newXref) {
            added += oldXref.count(entry.first) == 0 ? 1 : 0;
        }
        // Together these limits tell an update from a rewrite: few objects replaced, and at least
        // the handful that a visible signature needs added.
        EXPECT_LE(changed, MaxChangedObjects);
        EXPECT_GE(added, 3u);
        EXPECT_LE(added, MaxNewObjects);

        // All signatures are checked, not just the new one, because an update can invalidate those
        // made earlier.
        const std::size_t signatures = signaturesBefore + 1;
        auto qpdf = Velloran::Sign::Testing::RunQpdfCheck(output);
        EXPECT_EQ(qpdf.ExitCode, 0) << qpdf.Output;
        auto pdfsig = Velloran::Sign::Testing::RunPdfsig(output, Fixture->VerifyDbFolder());
        EXPECT_EQ(pdfsig.ExitCode, 0) << pdfsig.Output;
        std::regex valid("Signature Validation: Signature is Valid\\.");
        // Counts the phrase in pdfsig's report instead of looking for it once, so a single valid
        // signature cannot hide an invalid one.
        EXPECT_EQ(static_cast<std::size_t>(std::distance(
                      std::sregex_iterator(pdfsig.Output.begin(), pdfsig.Output.end(), valid),
                      std::sregex_iterator())),
                  signatures)
            << pdfsig.Output;
        auto embedded = Velloran::Sign::Testing::ExtractSignatures(after);
        ASSERT_EQ(embedded.size(), signatures);
        // A second opinion from openssl on the extracted signatures, checked against the root
        // certificate.
        for (const auto& signature : embedded) {
            auto verify = Velloran::Sign::Testing::RunOpensslVerify(
                signature, Fixture->CertPem("ROOT"), _dir.Path());
            EXPECT_EQ(verify.ExitCode, 0) << verify.Output;
        }
        std::printf("[ size     ] %s: %zu bytes appended to %zu\n", output.filename().c_str(),
                    after.size() - before.size(), before.size());
    }

    // Each output becomes the next input, so the second and third rounds sign a file that already
    // ends in one of our own updates. From classic.pdf this makes classic-1.pdf, classic-2.pdf and
    // classic-3.pdf. `signedAlready` is the number of signatures in the input and shifts both the
    // pages used and the totals expected.
    void SignThreeTimes(const fs::path& input, int signedAlready, int pages = PageCount) {
        const char* certs[] = {"SOFTUSER", "TWINA", "TWINB"};
        fs::path current = input;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("signature " + std::to_string(i + 1));
            fs::path next = _dir / (input.stem().string() + "-" + std::to_string(i + 1) + ".pdf");
            SignAndCheckUpdate(current, next, certs[i], signedAlready + i, pages);
            // An assertion in `SignAndCheckUpdate` returns only from there. Going on would sign a
            // missing or faulty file and bury the first failure under others.
            if (HasFatalFailure()) {
                return;
            }
            current = next;
        }
    }

    TempDir _dir{"incr"};
    Services::PdfSignerService _signer;
};

TEST_F(IncrementalUpdateTest, ClassicTable) {
    SignThreeTimes(Classic(), 0);
}

TEST_F(IncrementalUpdateTest, ObjectStreams) {
    // Makes sure that the input really ends in a cross-reference stream; otherwise this would only
    // repeat the table test.
    ASSERT_TRUE(ReadLastSection(ReadFile(ObjectStreams())).IsStream);
    SignThreeTimes(ObjectStreams(), 0);
}

TEST_F(IncrementalUpdateTest, PresignedWithObjectStreams) {
    const fs::path presigned = PresignedObjectStreams();
    ASSERT_FALSE(HasFatalFailure());
    // One signature is there already, so ours go on pages 2, 3 and 4 and the totals expected are
    // 2, 3 and 4.
    SignThreeTimes(presigned, 1);
}

// The final startxref names the first-page section at the start of the file.
TEST_F(IncrementalUpdateTest, Linearized) {
    for (bool objectStreams : {false, true}) {
        SCOPED_TRACE(objectStreams ? "with object streams" : "with tables");
        const fs::path written = Linearized(objectStreams);
        ASSERT_FALSE(HasFatalFailure());
        SignThreeTimes(written, 0);
    }
}

// The update is a table pointing back to the hybrid table, whose /XRefStm stays in force.
TEST_F(IncrementalUpdateTest, HybridTableAndStream) {
    const fs::path hybrid = Hybrid();
    auto check = Velloran::Sign::Testing::RunQpdfCheck(hybrid);
    ASSERT_EQ(check.ExitCode, 0) << check.Output;
    // Object 4 is free in the table, so qpdf can report this place only by following /XRefStm.
    // That shows the handmade file works as a hybrid before anything is signed.
    ASSERT_EQ(ShowXref(hybrid).at("4/0"), "compressed; stream = 5, index = 0");
    SignThreeTimes(hybrid, 0, 1);
    // Checks the last of the three outputs, so the packed object must still be reachable through a
    // chain of three updates.
    EXPECT_EQ(ShowXref(_dir / "hybrid-3.pdf").at("4/0"), "compressed; stream = 5, index = 0");
}

// Bytes after the last %%EOF stay where they are and the update follows them; the
// section before the marker is found however many there are.
TEST_F(IncrementalUpdateTest, BytesAfterTheEndMarker) {
    const fs::path plain = _dir / "plain.pdf";
    Velloran::Sign::Testing::WriteTestPdf(plain, 1);
    // The first two sizes lie on either side of 64 KiB (65536 bytes) and the last is 1 MiB, so a
    // search limited to a fixed tail of the file would be noticed.
    for (std::size_t extra : {std::size_t{60000}, std::size_t{70000}, std::size_t{1 << 20}}) {
        SCOPED_TRACE(extra);
        const fs::path padded = _dir / ("padded-" + std::to_string(extra) + ".pdf");
        Velloran::Testing::WriteFile(padded, ReadFile(plain) + std::string(extra, '\0'));
        // The unpadded file is given for listing. Padding follows all objects, so their offsets
        // are the same in both files. The signed output ends in a new startxref, and qpdf can read
        // it directly.
        SignAndCheckUpdate(padded, _dir / ("padded-" + std::to_string(extra) + "-signed.pdf"),
                           "SOFTUSER", 0, 1, plain);
    }
}

TEST_F(IncrementalUpdateTest, GhostscriptOutput) {
    const fs::path written = Ghostscript();
    // If Ghostscript failed, there is no file to sign, and the cause is already reported by `Run`.
    ASSERT_FALSE(HasFatalFailure());
    SignThreeTimes(written, 0);
}

}  // namespace
