/*
 * Checks both halves of an incremental PDF update on small documents held in strings.
 * ReadPreviousRevision finds the last cross-reference section and its trailer, and
 * IncrementalUpdateWriter takes that result and appends changed objects, a new section and a
 * pointer back to the old one. The reading tests call Read() directly; the writing tests go
 * through WriteUpdate(), which reads the previous revision first and then writes objects 1, 2 and
 * 9. The two base documents, Table and Stream, differ in the kind of section they hold, and the
 * update is expected to use the same kind.
 */
#include <gtest/gtest.h>
#include <podofo/podofo.h>

#include <regex>
#include <stdexcept>

#include "signing/Pdf/IncrementalUpdateWriter.h"

using namespace Velloran::Sign::Pdf;

namespace {

// The returned function holds a reference to the string, so it must not outlive it. An offset at
// or past the end gives an empty string, because substr would throw for an offset beyond the size;
// a length reaching past the end is cut short by substr itself.
ReadAt Reader(const std::string& file) {
    return [&file](std::size_t offset, std::size_t length) {
        return offset >= file.size() ? std::string() : file.substr(offset, length);
    };
}

// The argument may be a temporary such as Table plus padding, which is gone once the calling
// statement ends. What is returned is examined after that, so it must not depend on the reader.
PreviousRevision Read(const std::string& file) {
    return ReadPreviousRevision(file.size(), Reader(file));
}

// Offsets in this text are counted by hand: the header takes 9 bytes, so object 1 starts at 9, and
// its 36 bytes put "xref" at 45, the number after startxref. A change before the table must be
// carried into both numbers and into the expectations of 45.
const std::string Table =
    "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"
    "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n"
    "trailer\n<< /Size 2 /Root 1 0 R /Info 3 0 R /ID [<0A0B> <0C0D>] >>\n"
    "startxref\n45\n%%EOF\n";

// Here the section is itself an object, number 7 at offset 9 right after the header, and its
// dictionary serves as the trailer. The whole text is 119 bytes long, which the one-byte offsets
// in the stream test rely on.
const std::string Stream =
    "%PDF-1.5\n"
    "7 0 obj\n<< /Type /XRef /Size 8 /Root 1 0 R /W [1 2 1] /Length 0 >>\nstream\n\n"
    "endstream\nendobj\nstartxref\n9\n%%EOF\n";

TEST(PreviousRevisionTest, FindsTheLastSectionAndItsTrailer) {
    PreviousRevision table = Read(Table);
    EXPECT_EQ(table.XrefOffset, 45u);
    EXPECT_FALSE(table.IsStream);
    EXPECT_EQ(table.Trailer.GetKeyAsLong("Size"), 2);
    ASSERT_NE(table.Trailer.GetKey("Root"), nullptr);
    EXPECT_EQ(table.Trailer.GetKey("Root")->GetReference().ObjectNumber(), 1u);

    PreviousRevision xrefStream = Read(Stream);
    EXPECT_EQ(xrefStream.XrefOffset, 9u);
    EXPECT_TRUE(xrefStream.IsStream);
    EXPECT_EQ(xrefStream.Trailer.GetKeyAsLong("Size"), 8);

    // A linearized file's final startxref names its first section; the last trailer in
    // the file belongs to another one.
    const std::string linearized =
        "%PDF-1.4\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 9 /Root 1 0 R /Prev 99 >>\n"
        "startxref\n0\n%%EOF\n1 0 obj\n<< >>\nendobj\n"
        "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 9 >>\nstartxref\n9\n%%EOF\n";
    // The final startxref says 9, where the first table stands. Only that table's trailer has
    // /Prev 99, so the value shows that the trailer was taken from the named section and not from
    // the end of the file.
    PreviousRevision first = Read(linearized);
    EXPECT_EQ(first.XrefOffset, 9u);
    EXPECT_EQ(first.Trailer.GetKeyAsLong("Prev"), 99);
}

// Whatever follows the last %%EOF (padding of an interrupted copy, a mail gateway's
// footer) is not looked at, however long it is: the reader finds its section the same way.
TEST(PreviousRevisionTest, FindsTheSectionWhateverFollowsTheEndMarker) {
    // The lengths lie on both sides of 64 KiB and go up to 3 MiB (3 << 20 bytes), so a search
    // limited to a tail of fixed size would miss the end marker in the longer cases.
    for (std::size_t extra :
         {std::size_t{0}, std::size_t{60000}, std::size_t{70000}, std::size_t{3 << 20}}) {
        SCOPED_TRACE(extra);
        PreviousRevision table = Read(Table + std::string(extra, '\0'));
        EXPECT_EQ(table.XrefOffset, 45u);
        EXPECT_EQ(table.Trailer.GetKeyAsLong("Size"), 2);
        PreviousRevision stream = Read(Stream + std::string(extra, 'x'));
        EXPECT_EQ(stream.XrefOffset, 9u);
        EXPECT_TRUE(stream.IsStream);
    }
    // A startxref after the last %%EOF is no section's: the one before the marker counts.
    PreviousRevision earlier = Read(Table + "startxref\n0\n");
    EXPECT_EQ(earlier.XrefOffset, 45u);
}

TEST(PreviousRevisionTest, RefusesFilesThatNameNoSection) {
    // In order: no startxref, startxref without a number, an offset past the end, an offset that
    // leads to other text, a table without a trailer, no end marker, and a cut file. The last
    // drops 20 bytes because "startxref\n45\n%%EOF\n" is 19 long; the line end before it goes too.
    for (const std::string& file : {
             std::string("%PDF-1.4\nno cross-reference at all\n%%EOF\n"),
             std::string("%PDF-1.4\nstartxref\n%%EOF\n"),
             std::string("%PDF-1.4\nstartxref\n99999\n%%EOF\n"),
             std::string("%PDF-1.4\ngarbage here\nstartxref\n9\n%%EOF\n"),
             std::string("%PDF-1.4\nxref\n0 1\n0000000000 65535 f \nstartxref\n9\n%%EOF\n"),
             std::string("%PDF-1.4\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Root 1 0 R >>\n"
                         "startxref\n9\n"),       // no end marker
             Table.substr(0, Table.size() - 20),  // truncated before its startxref
         }) {
        SCOPED_TRACE(file);
        // A try block instead of EXPECT_THROW, since the message matters as well: each of these
        // faults must give the same sentence. ADD_FAILURE does not leave the loop, so the
        // remaining files are still tried.
        try {
            Read(file);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), "The document's cross-reference section cannot be found.");
        }
    }
}

struct Written {
    std::string Update;
    std::string Trailer;
};

// Objects 1 to 10 exist; 1, 2 and 9 are written.
Written WriteUpdate(const std::string& previous) {
    PreviousRevision revision = Read(previous);
    PoDoFo::PdfVecObjects objects;
    std::vector<const PoDoFo::PdfObject*> written;
    for (int i = 1; i <= 10; ++i) {
        PoDoFo::PdfObject* object =
            objects.CreateObject(PoDoFo::PdfVariant(static_cast<PoDoFo::pdf_int64>(i)));
        // 1 and 2 are neighbours and 9 stands apart, which makes two runs. Object 10 exists but is
        // not written: the table test expects /Size 10, one more than 9, and the stream test
        // expects the new stream to take number 10.
        if (i == 1 || i == 2 || i == 9) {
            written.push_back(object);
        }
    }
    // The device is told how many bytes stand before the update, so the offsets written are those
    // of the finished file, while Data() gives only the appended part.
    AppendOutputDevice device(previous.size());
    IncrementalUpdateWriter(revision).Write(device, written, PoDoFo::ePdfWriteMode_Compact);
    Written result{device.Data(), {}};
    std::smatch match;
    // [\s\S] also matches line ends, and the lazy *? stops at the first ">>" that closes a line.
    // Without a match Trailer stays empty, and the searches for its keys then fail. The match
    // points into result.Update, so str() copies it out before the result is returned.
    std::regex_search(result.Update, match, std::regex(R"((trailer|/Type /XRef)[\s\S]*?>>\n)"));
    result.Trailer = match.str();
    return result;
}

TEST(IncrementalUpdateWriterTest, TableListsTheObjectsInRunsAndPointsBack) {
    Written w = WriteUpdate(Table);
    const std::size_t base = Table.size();
    // Offsets are file offsets: the update stands after the original bytes.
    auto at = [&](int number) { return base + w.Update.find(std::to_string(number) + " 0 obj"); };
    char expected[256];
    // A header such as "1 2" means two entries from object 1 on. An entry is 10 digits, a space, 5
    // digits, a space, "n" and CR LF: 20 bytes, the fixed length PDF readers count on to jump to
    // an entry.
    std::snprintf(expected, sizeof expected,
                  "xref\n1 2\n%010zu 00000 n\r\n%010zu 00000 n\r\n9 1\n%010zu 00000 n\r\n", at(1),
                  at(2), at(9));
    EXPECT_NE(w.Update.find(expected), std::string::npos) << w.Update;
    // The space after the number keeps /Size 100 from passing as /Size 10.
    EXPECT_NE(w.Trailer.find("/Size 10 "), std::string::npos) << w.Trailer;
    EXPECT_NE(w.Trailer.find("/Root 1 0 R"), std::string::npos) << w.Trailer;
    EXPECT_NE(w.Trailer.find("/Info 3 0 R"), std::string::npos) << w.Trailer;
    EXPECT_NE(w.Trailer.find("/Prev 45"), std::string::npos) << w.Trailer;
    // The first half of /ID names the document and stays as it was; the second names the revision
    // and is replaced by 16 new bytes, written as 32 hex digits.
    EXPECT_TRUE(std::regex_search(w.Trailer, std::regex("/ID \\[<0A0B> <[0-9A-F]{32}>\\]")))
        << w.Trailer;
    // The first "xref\n" in the update is the table's own, since the one inside "startxref\n"
    // comes after it.
    const std::size_t xref = base + w.Update.find("xref\n");
    EXPECT_NE(w.Update.find("startxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);
}

TEST(IncrementalUpdateWriterTest, StreamListsTheObjectsAndItselfAndPointsBack) {
    Written w = WriteUpdate(Stream);
    // The stream is object 10 (after 9), so /Size is 11; offsets below 256 take one byte.
    EXPECT_NE(w.Trailer.find("/Size 11 "), std::string::npos) << w.Trailer;
    EXPECT_NE(w.Trailer.find("/Prev 9"), std::string::npos) << w.Trailer;
    // /Index holds pairs of first number and count: 1 and 2, then 9 and 10, the stream being
    // listed in itself. Three fields of one byte make 3 bytes an entry, and four entries give the
    // /Length of 12.
    EXPECT_NE(w.Trailer.find("/W [1 1 1] /Index [1 2 9 2]"), std::string::npos) << w.Trailer;
    EXPECT_NE(w.Trailer.find("/Length 12"), std::string::npos) << w.Trailer;
    EXPECT_EQ(w.Trailer.find("/Info"), std::string::npos) << "none before, none now";
    const std::size_t header = w.Update.find("10 0 obj\n");
    ASSERT_NE(header, std::string::npos);
    // The search starts at object 10's header, and 7 is the length of "stream\n", so data is the
    // first byte of the entries.
    const std::size_t data = w.Update.find("stream\n", header) + 7;
    const std::string entries = w.Update.substr(data, 12);
    const int numbers[] = {1, 2, 9, 10};
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(numbers[index]);
        const std::size_t at =
            Stream.size() + w.Update.find(std::to_string(numbers[index]) + " 0 obj");
        EXPECT_EQ(entries[index * 3], '\x01') << "in use";
        // Entry k takes bytes 3k to 3k+2: type, offset, generation. The cast is needed because
        // char may be signed, and an offset of 128 or more would then compare as a negative
        // number.
        EXPECT_EQ(static_cast<unsigned char>(entries[index * 3 + 1]), at);
        EXPECT_EQ(entries[index * 3 + 2], '\x00') << "generation 0";
    }
}

}  // namespace
