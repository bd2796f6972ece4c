#pragma once
#include <optional>
#include <string>

namespace Velloran::Sign::Models {

struct SignResult {
    std::optional<std::string> ResultMessage;  // set on failure only
    std::optional<std::string> SignerSubject;  // subject DN, set on success only
    bool IsSuccess = false;
};

}  // namespace Velloran::Sign::Models
