#include "Listeners/RequestData.h"

#include <limits>

#include "Infrastructure/Exceptions.h"

namespace Velloran::Daemon {

nlohmann::json RequestData::ParseObject(const Message& request) {
    nlohmann::json object = AppJsonCtx::Parse(request.Data.value_or(std::string()));
    if (object.is_null()) {
        throw ArgumentNullException("Data");
    }
    if (!object.is_object()) {
        throw JsonException("The JSON value in 'Data' must be an object.");
    }
    return object;
}

int32_t RequestData::ReadStep(const nlohmann::json& object) {
    const auto found = object.find("action");
    if (found == object.end() || found->is_null()) {
        throw ArgumentException("Invalid action", "Data");
    }
    return AsInt32(*found, "action");
}

const nlohmann::json& RequestData::Required(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        throw ArgumentNullException("Data");
    }
    return *found;
}

int32_t RequestData::AsInt32(const nlohmann::json& value, std::string_view key) {
    constexpr auto Min = std::numeric_limits<int32_t>::min();
    constexpr auto Max = std::numeric_limits<int32_t>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number <= static_cast<uint64_t>(Max)) {
            return static_cast<int32_t>(number);
        }
    } else if (value.is_number_integer()) {
        const auto number = value.get<int64_t>();
        if (number >= Min && number <= Max) {
            return static_cast<int32_t>(number);
        }
    }
    throw JsonException("The JSON value of '" + std::string(key) +
                        "' could not be converted to a 32-bit integer.");
}

const std::string& RequestData::AsString(const nlohmann::json& value, std::string_view key) {
    if (!value.is_string()) {
        throw JsonException("The JSON value of '" + std::string(key) +
                            "' could not be converted to a string.");
    }
    return value.get_ref<const std::string&>();
}

}  // namespace Velloran::Daemon
