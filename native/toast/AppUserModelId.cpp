/*
 * Builds two dotted application identifiers from company, product and sub-product names: one joins
 * them unchanged, the other filters each part for use as a desktop entry name.
 */
#include "native/toast/AppUserModelId.h"

namespace Velloran::Toast {

std::string BuildAppUserModelId(const std::string& company, const std::string& product,
                                const std::string& subProduct, const std::string& version) {
    std::string id = company + "." + product;
    // The version counts only along with a sub-product; without one it is dropped.
    if (!subProduct.empty()) {
        id += "." + subProduct;
        if (!version.empty()) {
            id += "." + version;
        }
    }
    return id;
}

namespace {

std::string DesktopEntryElement(const std::string& text) {
    std::string element;
    for (const char c : text) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (allowed) {
            element += c;
        }
    }
    // Checked after filtering, since removal can bring a digit to the front: ".7 Zip" becomes
    // "7Zip", then "_7Zip".
    if (!element.empty() && element.front() >= '0' && element.front() <= '9') {
        element.insert(element.begin(), '_');
    }
    return element;
}

}  // namespace

std::string BuildDesktopEntryId(const std::string& company, const std::string& product,
                                const std::string& subProduct) {
    std::string id;
    int parts = 0;
    for (const std::string* part : {&company, &product, &subProduct}) {
        const std::string element = DesktopEntryElement(*part);
        if (!element.empty()) {
            id += (id.empty() ? "" : ".") + element;
            ++parts;
        }
    }
    // Parts left empty by the filter are skipped, and fewer than two remaining parts give an empty
    // string, not a one-word id.
    return parts >= 2 ? id : std::string();
}

}  // namespace Velloran::Toast
