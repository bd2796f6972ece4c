#include "signing/Services/NssError.h"

#include <prerror.h>
#include <secerr.h>
#include <sslerr.h>

namespace Velloran::Sign::Services {
namespace {

// Codes that NSS's key and certificate functions set but whose texts live in a table this
// process never loads (the SSL library's): what they mean where we meet them.
const char* OwnText(int errorCode) {
    switch (errorCode) {
        case SSL_ERROR_NO_CERTIFICATE:
            // Set by the private-key lookup of a certificate (after the token's login).
            return "the certificate's private key was not found on its token";
        default:
            return nullptr;
    }
}

}  // namespace

std::string NssErrorText(int errorCode) {
    if (const char* own = OwnText(errorCode); own != nullptr) {
        return std::string(own) + " (NSS error " + std::to_string(errorCode) + ")";
    }
    const char* name = PR_ErrorToName(errorCode);
    if (name == nullptr) {
        // NSS would answer "Unknown code ___P 3": say only what we know.
        return "NSS error " + std::to_string(errorCode) + ", for which NSS has no description";
    }
    std::string result = name;
    const char* text = PR_ErrorToString(errorCode, PR_LANGUAGE_I_DEFAULT);
    if (text && *text) {
        result += ": ";
        result += text;
    }
    return result;
}

}  // namespace Velloran::Sign::Services
