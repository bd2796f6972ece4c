#pragma once
#include <podofo/podofo.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "signing/Pdf/AppendOutputDevice.h"

namespace Velloran::Sign::Pdf {

// The file's newest cross-reference section, as its final startxref names it, and that
// section's trailer (a table's trailer, or the cross-reference stream's dictionary). A
// hybrid file's section is a table: its /XRefStm is reached through our /Prev.
struct PreviousRevision {
    std::size_t XrefOffset = 0;
    bool IsStream = false;
    PoDoFo::PdfDictionary Trailer;
};

// Reads `length` bytes at `offset` of the original file (fewer at its end).
using ReadAt = std::function<std::string(std::size_t offset, std::size_t length)>;

// Finds the newest section from the file's tail. Throws when the file names none.
PreviousRevision ReadPreviousRevision(std::size_t fileSize, const ReadAt& read);

// Appends one revision after the original bytes: the given objects, then a
// cross-reference section of the previous section's kind that lists exactly them (and
// itself, when it is a stream), with /Prev pointing back and the previous trailer's /Root,
// /Info and first /ID; startxref and %%EOF end it.
class IncrementalUpdateWriter {
public:
    explicit IncrementalUpdateWriter(const PreviousRevision& previous) : _previous(previous) {}

    // The objects are written in object-number order with the given write mode.
    void Write(AppendOutputDevice& device, std::vector<const PoDoFo::PdfObject*> objects,
               PoDoFo::EPdfWriteMode mode) const;

private:
    struct Entry {
        std::size_t Number;
        std::size_t Generation;
        std::size_t Offset;
    };
    std::string TrailerEntries(std::size_t size) const;
    void WriteTable(AppendOutputDevice& device, const std::vector<Entry>& entries,
                    std::size_t size) const;
    void WriteStream(AppendOutputDevice& device, std::vector<Entry> entries,
                     std::size_t size) const;

    const PreviousRevision& _previous;
};

}  // namespace Velloran::Sign::Pdf
