#pragma once
#include <string>

namespace Velloran::Toast {

// company.product[.subProduct[.version]]: the version counts only together with a
// sub-product. Texts pass unchanged, without a length limit.
std::string BuildAppUserModelId(const std::string& company, const std::string& product,
                                const std::string& subProduct, const std::string& version);

// The desktop-entry ID (file name without ".desktop") for the application: company,
// product and sub-product in reverse-DNS style, each kept to the letters, digits, "_" and
// "-" that desktop-entry names allow (blanks and other characters dropped, "_" before a
// leading digit), empty parts left out. No version, so it stays the same across versions.
// Empty when fewer than two parts remain.
std::string BuildDesktopEntryId(const std::string& company, const std::string& product,
                                const std::string& subProduct);

}  // namespace Velloran::Toast
