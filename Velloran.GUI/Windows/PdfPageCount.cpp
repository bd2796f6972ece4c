#include "Velloran.GUI/Windows/PdfPageCount.h"

#include <podofo/podofo.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <stdexcept>

namespace Velloran::Gui {
namespace {

std::string Describe(const PoDoFo::PdfError& error) {
    std::string text = "PDF error ";
    const char* name = PoDoFo::PdfError::ErrorName(error.GetError());
    text += name ? name : "unknown";
    const char* message = PoDoFo::PdfError::ErrorMessage(error.GetError());
    if (message && *message) {
        text += ": ";
        text += message;
    }
    for (const PoDoFo::PdfErrorInfo& info : error.GetCallstack()) {
        if (!info.GetInformation().empty()) {
            text += " (" + info.GetInformation() + ")";
            break;
        }
    }
    return text;
}

// Whether a trailer (or cross-reference stream) dictionary of the file names /Encrypt.
// Dictionaries are never compressed, so the key stands in the file as it is.
bool NamesEncryption(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    static const std::regex key(R"(/Encrypt\s*\d+\s+\d+\s+R)");
    return std::regex_search(bytes, key);
}

}  // namespace

PdfDocumentFacts ReadPdfDocumentFacts(const std::string& path) {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        // PoDoFo would otherwise print its own diagnostics on standard output, which belongs
        // to the starter.
        PoDoFo::PdfError::EnableDebug(false);
        PoDoFo::PdfError::EnableLogging(false);
    });
    PdfDocumentFacts facts;
    try {
        // The document owns its reader (device) and closes it when it goes out of scope.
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
            throw PdfReadException(Describe(error));
        }
    }
    return facts;
}

int PdfPageCount(const std::string& path) {
    const PdfDocumentFacts facts = ReadPdfDocumentFacts(path);
    if (facts.NeedsPassword) {
        throw PdfReadException("The PDF cannot be opened without its password");
    }
    return facts.PageCount;
}

}  // namespace Velloran::Gui
