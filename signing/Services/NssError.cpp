/*
 * Builds one readable line from an NSPR/NSS error code; a code without a known name starts as
 * "error" plus its number, and the description follows when there is one.
 */
#include "signing/Services/NssError.h"

#include <prerror.h>
#include <secerr.h>

namespace Velloran::Sign::Services {

std::string NssErrorText(int errorCode) {
    const char* name = PR_ErrorToName(errorCode);
    const char* text = PR_ErrorToString(errorCode, PR_LANGUAGE_I_DEFAULT);
    std::string result = name ? name : ("error " + std::to_string(errorCode));
    if (text && *text) {
        result += ": ";
        result += text;
    }
    return result;
}

}  // namespace Velloran::Sign::Services
