#pragma once
// Desktop notifications with action buttons, exported with C linkage so the updater (and
// anything else loading the library) can call them by name. Texts are NUL-terminated
// UTF-16 borrowed for the call; results come back only through out-parameters.
#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#include <uchar.h>
#endif

#define WINTOASTLIB_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Receives a toast's events on a thread of the notification layer: the index of the
// pressed button (or -1) and a text valid only during the call.
typedef void (*WinToastLib_Callback)(int32_t index, const char16_t* text);

// Registers the process for notifications. Returns 1 on success; on failure returns 0 and,
// when errorOut is not null, writes a NUL-terminated message of at most 256 bytes there.
WINTOASTLIB_EXPORT uint8_t WinToastLib_Initialize(
    const char16_t* appName, const char16_t* companyName, const char16_t* productName,
    const char16_t* subProduct, const char16_t* versionInformation, char* errorOut);

// Shows a notification with up to five buttons (entries with a null label or argument are
// skipped). Returns 1 once the notification service has accepted it; *errorCode gets 0 on
// success, 1 when not initialised, 6 when its events cannot be watched, 7 when the service
// did not display it. Null title and body together, or count outside 0..5, return 0 at
// once without writing *errorCode.
WINTOASTLIB_EXPORT uint8_t WinToastLib_ShowToast(const char16_t* title, const char16_t* body,
                                                 const char16_t* const* labels,
                                                 const char16_t* const* arguments, int32_t count,
                                                 WinToastLib_Callback callback, int32_t* errorCode);

// Closes every notification this process has shown and forgets them.
WINTOASTLIB_EXPORT void WinToastLib_Cleanup(void);

#ifdef __cplusplus
}
#endif
