#include "native/toast/AppUserModelId.h"

namespace Velloran::Toast {

std::string BuildAppUserModelId(const std::string& company, const std::string& product,
                                const std::string& subProduct, const std::string& version) {
    std::string id = company + "." + product;
    if (!subProduct.empty()) {
        id += "." + subProduct;
        if (!version.empty()) {
            id += "." + version;
        }
    }
    return id;
}

}  // namespace Velloran::Toast
