#pragma once
#include <functional>

#include "signing/Security/X509Certificate2.h"

namespace Velloran::Sign::Services {

// Visits every certificate on every present token, hardware tokens first, then NSS's
// internal token; a certificate seen on several tokens is visited once, on the first.
// Reads only what each token shows without login: no login, no password callback. A
// token module's certificates are read from the token itself (see TokenCertificates.h).
// The visitor returns false to stop.
void ForEachCertificate(const std::function<bool(const Security::X509Certificate2&)>& visit);

}  // namespace Velloran::Sign::Services
