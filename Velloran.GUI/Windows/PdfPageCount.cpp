#include "Velloran.GUI/Windows/PdfPageCount.h"

#include <podofo/podofo.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "signing/Pdf/PdfErrorText.h"

namespace Velloran::Gui {

namespace {

// Whether a trailer (or cross-reference stream) dictionary of the file names /Encrypt:
// "/Encrypt n g R" or a direct "/Encrypt <<". Dictionaries are never compressed, so the key
// stands in the file as it is.
bool NamesEncryption(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    static constexpr std::string_view Key = "/Encrypt";
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t at = bytes.find(Key); at != std::string::npos; at = bytes.find(Key, at + 1)) {
        std::size_t i = at + Key.size();
        auto skip = [&](auto test) {
            const std::size_t from = i;
            while (i < bytes.size() && test(bytes[i])) {
                ++i;
            }
            return i > from;
        };
        skip(isSpace);
        if (bytes.compare(i, 2, "<<") == 0) {
            return true;
        }
        if (skip(isDigit) && skip(isSpace) && skip(isDigit) && skip(isSpace) && i < bytes.size() &&
            bytes[i] == 'R') {
            return true;
        }
    }
    return false;
}

}  // namespace

PdfDocumentFacts ReadPdfDocumentFacts(const std::string& path) {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        // Standard output belongs to the starter: no diagnostics of PoDoFo's own there.
        PoDoFo::PdfError::EnableDebug(false);
        PoDoFo::PdfError::EnableLogging(false);
    });
    PdfDocumentFacts facts;
    try {
        PoDoFo::PdfMemDocument document;
        document.Load(path.c_str());
        facts.PageCount = document.GetPageCount();
        facts.Encrypted = document.GetEncrypted();
    } catch (const PoDoFo::PdfError& error) {
        if (error.GetError() == PoDoFo::ePdfError_InvalidPassword) {
            facts.Encrypted = true;
            facts.NeedsPassword = true;
        } else if (NamesEncryption(path)) {
            // Not every encryption PoDoFo cannot read ends in InvalidPassword (AES ones
            // fail as internal errors, with or without a password to open them).
            facts.Encrypted = true;
        } else {
            throw PdfReadException(Sign::Pdf::DescribePdfError(error));
        }
    }
    return facts;
}

}  // namespace Velloran::Gui
