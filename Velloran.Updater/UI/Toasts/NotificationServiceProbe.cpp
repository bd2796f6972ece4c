/*
 * Makes one blocking GetCapabilities call on a session bus connection of its own and closes it
 * again. No reply gives nullopt, and OffersActions treats that like a reply without "actions".
 */
#include "UI/Toasts/NotificationServiceProbe.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>

namespace Velloran::Updater {
namespace {

// A service being started may take a moment; one that hangs must not hold the updater.
constexpr uint64_t ProbeTimeoutUs = 10'000'000;

}  // namespace

std::optional<std::vector<std::string>> NotificationServiceProbe::Capabilities() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return std::nullopt;
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char** strv = nullptr;
    std::optional<std::vector<std::string>> result;
    // The chain stops at the first failure, leaving later pointers null, which the unref calls
    // below accept.
    if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "GetCapabilities") >= 0 &&
        sd_bus_call(bus, call, ProbeTimeoutUs, &error, &reply) >= 0 &&
        sd_bus_message_read_strv(reply, &strv) >= 0) {
        // Set before the loop, so a service that answers with an empty list yields an empty vector
        // and not nullopt.
        result.emplace();
        // The caller owns both the strings and the array, so each string is freed once copied.
        for (char** p = strv; p != nullptr && *p != nullptr; ++p) {
            result->emplace_back(*p);
            free(*p);
        }
        free(strv);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return result;
}

bool NotificationServiceProbe::OffersActions() {
    const auto capabilities = Capabilities();
    return capabilities &&
           std::find(capabilities->begin(), capabilities->end(), "actions") != capabilities->end();
}

}  // namespace Velloran::Updater
