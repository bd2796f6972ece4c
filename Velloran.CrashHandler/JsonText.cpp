/*
 * Fixes the escaping options for the report's strings, '+' included.
 */
#include "Velloran.CrashHandler/JsonText.h"

#include "common/JsonEscape.h"

namespace Velloran::JsonText {

std::string Quote(std::string_view utf8) {
    return JsonEscape::Quote(utf8, JsonEscape::Plus::Escaped);
}

}  // namespace Velloran::JsonText
