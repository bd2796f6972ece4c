#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Models/Message.h"

namespace Velloran::Daemon {

// Reading the JSON object that the file-transfer listeners carry in a request's Data.
class RequestData {
public:
    // The parsed object. JSON null throws ArgumentNullException("Data"); text that is not
    // JSON, or JSON that is not an object, throws JsonException.
    static nlohmann::json ParseObject(const Message& request);

    // The step selector "action": absent or null throws ArgumentException("Invalid action",
    // "Data"); a value that is not a 32-bit integer throws JsonException.
    static int32_t ReadStep(const nlohmann::json& object);

    // A member that must be present and not null (ArgumentNullException("Data") otherwise).
    static const nlohmann::json& Required(const nlohmann::json& object, std::string_view key);
    // JsonException unless the value is an integer within 32 bits.
    static int32_t AsInt32(const nlohmann::json& value, std::string_view key);
    // JsonException unless the value is a string.
    static const std::string& AsString(const nlohmann::json& value, std::string_view key);
};

}  // namespace Velloran::Daemon
