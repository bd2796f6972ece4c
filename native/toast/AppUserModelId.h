#pragma once
#include <string>

namespace Velloran::Toast {

// company.product[.subProduct[.version]]: the version counts only together with a
// sub-product. Texts pass unchanged, without a length limit.
std::string BuildAppUserModelId(const std::string& company, const std::string& product,
                                const std::string& subProduct, const std::string& version);

}  // namespace Velloran::Toast
