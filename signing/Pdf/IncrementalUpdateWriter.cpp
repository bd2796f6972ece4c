/*
 * Finds the newest cross-reference section of a PDF and appends one more revision behind the
 * original bytes. ReadPreviousRevision works backwards from the end of the file to an offset,
 * parses the dictionary found there, and so settles whether Write ends with a table or a stream.
 * Write notes the device's position before each object, which is why the section can only follow
 * the objects. These positions go into the file as offsets from its start, so device.Tell() must
 * already count the original bytes.
 */
#include "signing/Pdf/IncrementalUpdateWriter.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace Velloran::Sign::Pdf {
namespace {

using namespace PoDoFo;

// How much is read at a time when looking for a keyword or a table's trailer.
constexpr std::size_t ScanBytes = 64 * 1024;
// A cross-reference stream's dictionary fits well within this.
constexpr std::size_t StreamHeadBytes = 8 * 1024;

[[noreturn]] void NoSection() {
    throw std::runtime_error("The document's cross-reference section cannot be found.");
}

bool IsPdfSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Returns text.size() when only white space is left, a position that std::string::compare still
// accepts.
std::size_t SkipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && IsPdfSpace(text[at])) {
        ++at;
    }
    return at;
}

// Parses the dictionary that follows tokensToSkip tokens: three pass over "12 0 obj", none are
// needed where from already lies behind the keyword. from must not exceed text.size(), because the
// remaining length is an unsigned subtraction. The result is a copy, so it outlives both text and
// the tokenizer.
PdfDictionary ParseDictionary(const std::string& text, std::size_t from, int tokensToSkip) {
    PdfTokenizer tokenizer(text.data() + from, text.size() - from);
    for (int i = 0; i < tokensToSkip; ++i) {
        const char* token = nullptr;
        if (!tokenizer.GetNextToken(token)) {
            NoSection();
        }
    }
    PdfVariant variant;
    tokenizer.GetNextVariant(variant, nullptr);
    if (!variant.IsDictionary()) {
        NoSection();
    }
    return variant.GetDictionary();
}

std::string ToText(const PdfObject& object) {
    std::string text;
    object.ToString(text, ePdfWriteMode_Compact);
    // Callers put their own separator before the value, so leading blanks are dropped.
    text.erase(0, text.find_first_not_of(' '));
    return text;
}

std::string HexOf(const unsigned char* data, std::size_t size) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += Hex[data[i] >> 4];
        text += Hex[data[i] & 0x0F];
    }
    return text;
}

void Put(AppendOutputDevice& device, const std::string& text) {
    device.Write(text.data(), text.size());
}

// The number of bytes that hold value: 255 needs one, 256 needs two, and zero still takes one. The
// sizeof bound also prevents a shift by the type's full width, which is undefined.
std::size_t BytesFor(std::size_t value) {
    std::size_t bytes = 1;
    while (bytes < sizeof(value) && (value >> (8 * bytes)) != 0) {
        ++bytes;
    }
    return bytes;
}

// Where the last whole occurrence of token that ends at or before `end` starts, or npos.
// Reads backwards a chunk at a time, so the distance from the end does not matter.
std::size_t FindLast(const ReadAt& read, std::size_t end, std::string_view token) {
    std::size_t chunkEnd = end;
    // Chunks are searched from the back, so the first hit is the last occurrence. With end at
    // 100000 and a token of five bytes, the first chunk covers 34464 to 100000 and the next one
    // ends at 34468.
    while (chunkEnd >= token.size()) {
        const std::size_t chunkStart = chunkEnd > ScanBytes ? chunkEnd - ScanBytes : 0;
        const std::string chunk = read(chunkStart, chunkEnd - chunkStart);
        const std::size_t found = chunk.rfind(token);
        if (found != std::string::npos) {
            return chunkStart + found;
        }
        if (chunkStart == 0) {
            break;
        }
        // Overlap by the token's length less one, so one split between chunks is found.
        chunkEnd = chunkStart + token.size() - 1;
    }
    return std::string::npos;
}

}  // namespace

PreviousRevision ReadPreviousRevision(std::size_t fileSize, const ReadAt& read) {
    // As the reader does: the last %%EOF of the file (whatever follows it), and the last
    // startxref before that marker.
    const std::size_t eof = FindLast(read, fileSize, "%%EOF");
    if (eof == std::string::npos) {
        NoSection();
    }
    const std::size_t keyword = FindLast(read, eof, "startxref");
    if (keyword == std::string::npos) {
        NoSection();
    }
    // The text stops at the marker, so digits behind %%EOF can never be taken for the offset.
    const std::string tail = read(keyword, eof - keyword);
    // Nine is the length of "startxref".
    std::size_t at = SkipSpace(tail, 9);
    std::size_t offset = 0;
    std::size_t digits = 0;
    for (; at < tail.size() && std::isdigit(static_cast<unsigned char>(tail[at])); ++at) {
        offset = offset * 10 + static_cast<std::size_t>(tail[at] - '0');
        // Fifteen digits fit a 64-bit size with room to spare; a longer number is refused before
        // it can overflow.
        if (++digits > 15) {
            NoSection();
        }
    }
    // A section stands before the startxref that names it, so an offset at or behind the keyword
    // is refused, as is a missing number.
    if (digits == 0 || offset >= keyword) {
        NoSection();
    }

    PreviousRevision previous;
    previous.XrefOffset = offset;
    const std::string head = read(offset, StreamHeadBytes);
    const std::size_t first = SkipSpace(head, 0);
    // A head shorter than four bytes just compares unequal and goes on to the stream branch, where
    // parsing has to succeed.
    if (head.compare(first, 4, "xref") == 0) {
        // The table runs on to its trailer (not always the last one in the file: the final
        // startxref of a linearized file names the first-page section at its start).
        std::size_t trailer = std::string::npos;
        for (std::size_t from = offset; trailer == std::string::npos && from < fileSize;
             from += ScanBytes) {
            // Each read goes eight bytes beyond the step, so a "trailer" that begins on the last
            // byte of one step is still seen whole.
            const std::string chunk = read(from, ScanBytes + 8);
            const std::size_t found = chunk.find("trailer");
            if (found != std::string::npos) {
                trailer = from + found;
            }
        }
        if (trailer == std::string::npos) {
            NoSection();
        }
        // Seven is the length of "trailer"; the dictionary follows it directly, so no token is
        // skipped.
        previous.Trailer = ParseDictionary(read(trailer, StreamHeadBytes), 7, 0);
    } else {
        // "n g obj << ... >> stream"
        previous.IsStream = true;
        previous.Trailer = ParseDictionary(head, first, 3);
        // The offset could lead to some other object with a dictionary; only /Type /XRef marks a
        // cross-reference stream.
        const PdfObject* type = previous.Trailer.GetKey("Type");
        if (type == nullptr || !type->IsName() || type->GetName() != PdfName("XRef")) {
            NoSection();
        }
    }
    // TrailerEntries dereferences /Root without a check and relies on this one.
    if (previous.Trailer.GetKey("Root") == nullptr) {
        throw std::runtime_error("The document's trailer names no catalog.");
    }
    return previous;
}

// Builds the entries that both kinds of section share, without the enclosing brackets, so that
// WriteStream can add its own keys to the same dictionary.
std::string IncrementalUpdateWriter::TrailerEntries(std::size_t size) const {
    const PdfDictionary& trailer = _previous.Trailer;
    std::string text = "/Size " + std::to_string(size);
    text += " /Root " + ToText(*trailer.GetKey("Root"));
    // Only a reference is carried over; an /Info written directly in the trailer is left out.
    if (const PdfObject* info = trailer.GetKey("Info"); info != nullptr && info->IsReference()) {
        text += " /Info " + ToText(*info);
    }
    // The first identifier names the document for good; the second names this revision.
    const PdfObject* id = trailer.GetKey("ID");
    // Without a usable first identifier, no /ID is written at all.
    if (id != nullptr && id->IsArray() && !id->GetArray().empty() &&
        (id->GetArray()[0].IsString() || id->GetArray()[0].IsHexString())) {
        unsigned char revision[16];
        if (RAND_bytes(revision, sizeof revision) != 1) {
            throw std::runtime_error("No random bytes for the document identifier.");
        }
        text +=
            " /ID [" + ToText(id->GetArray()[0]) + " <" + HexOf(revision, sizeof revision) + ">]";
    }
    text += " /Prev " + std::to_string(_previous.XrefOffset);
    return text;
}

void IncrementalUpdateWriter::Write(AppendOutputDevice& device,
                                    std::vector<const PdfObject*> objects,
                                    EPdfWriteMode mode) const {
    // The vector is the method's own copy, so it can be reordered. Sorting brings consecutive
    // numbers together for the subsections and puts repeated pointers side by side, which
    // std::unique needs to drop them.
    std::sort(objects.begin(), objects.end(), [](const PdfObject* a, const PdfObject* b) {
        return a->Reference() < b->Reference();
    });
    objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
    std::vector<Entry> entries;
    // A missing or negative /Size counts as zero, and the loop below raises it as needed.
    std::size_t size =
        static_cast<std::size_t>(std::max<pdf_int64>(0, _previous.Trailer.GetKeyAsLong("Size", 0)));
    for (const PdfObject* object : objects) {
        const PdfReference& ref = object->Reference();
        // The offset has to be taken before WriteObject moves the device on.
        entries.push_back({ref.ObjectNumber(), ref.GenerationNumber(), device.Tell()});
        object->WriteObject(&device, mode, nullptr);
        // /Size is one more than the highest object number. With a previous size of 20, rewriting
        // object 7 leaves 20, while a new object 25 makes it 26.
        size = std::max<std::size_t>(size, ref.ObjectNumber() + 1);
    }
    if (_previous.IsStream) {
        WriteStream(device, std::move(entries), size);
    } else {
        WriteTable(device, entries, size);
    }
}

void IncrementalUpdateWriter::WriteTable(AppendOutputDevice& device,
                                         const std::vector<Entry>& entries,
                                         std::size_t size) const {
    // startxref must name the first byte of "xref", so the position is taken before anything is
    // written.
    const std::size_t xref = device.Tell();
    Put(device, "xref\n");
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t end = i + 1;
        // Extends the run while numbers follow one another: objects 4, 5 and 9 give the
        // subsections "4 2" and "9 1".
        while (end < entries.size() && entries[end].Number == entries[end - 1].Number + 1) {
            ++end;
        }
        Put(device, std::to_string(entries[i].Number) + " " + std::to_string(end - i) + "\n");
        for (; i < end; ++i) {
            char line[32];
            // Each entry is exactly 20 bytes including the two-byte line end, because readers
            // locate entries by multiplication. Offset 1234 with generation 0 becomes "0000001234
            // 00000 n".
            std::snprintf(line, sizeof line, "%010zu %05zu n\r\n", entries[i].Offset,
                          entries[i].Generation);
            Put(device, line);
        }
    }
    Put(device, "trailer\n<< " + TrailerEntries(size) + " >>\nstartxref\n" + std::to_string(xref) +
                    "\n%%EOF\n");
}

void IncrementalUpdateWriter::WriteStream(AppendOutputDevice& device, std::vector<Entry> entries,
                                          std::size_t size) const {
    // The stream lists itself too, as the object after all others.
    const std::size_t xref = device.Tell();
    // size lies above every number listed so far, so it is free for the stream itself and keeps
    // the entries in order. /Size then has to grow by one to cover it.
    entries.push_back({size, 0, xref});
    size += 1;
    std::size_t maxGeneration = 0;
    for (const Entry& entry : entries) {
        maxGeneration = std::max(maxGeneration, entry.Generation);
    }
    // The stream comes after all the objects, so its own offset is the largest, and the width that
    // holds it holds the others too.
    const std::size_t offsetBytes = BytesFor(xref);
    const std::size_t generationBytes = BytesFor(maxGeneration);
    std::string data;
    std::string index;
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t end = i + 1;
        while (end < entries.size() && entries[end].Number == entries[end - 1].Number + 1) {
            ++end;
        }
        index += (index.empty() ? "" : " ") + std::to_string(entries[i].Number) + " " +
                 std::to_string(end - i);
        for (; i < end; ++i) {
            // Type 1 marks an object stored at a plain file offset. The two fields after it are
            // the offset and the generation.
            data += '\x01';
            // Fields are written high byte first: offset 70000 in three bytes is 01 11 70.
            for (std::size_t b = offsetBytes; b-- > 0;) {
                data += static_cast<char>((entries[i].Offset >> (8 * b)) & 0xFF);
            }
            for (std::size_t b = generationBytes; b-- > 0;) {
                data += static_cast<char>((entries[i].Generation >> (8 * b)) & 0xFF);
            }
        }
    }
    // The widths in /W and the runs in /Index must match how data was built above. No /Filter is
    // named, so the bytes go out as they are and /Length is simply their count.
    Put(device, std::to_string(size - 1) + " 0 obj\n<< /Type /XRef " + TrailerEntries(size) +
                    " /W [1 " + std::to_string(offsetBytes) + " " +
                    std::to_string(generationBytes) + "] /Index [" + index + "] /Length " +
                    std::to_string(data.size()) + " >>\nstream\n");
    Put(device, data);
    Put(device, "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
}

}  // namespace Velloran::Sign::Pdf
