#pragma once
#include <ctime>
#include <string>
#include <vector>

#include "signing/Security/X509Certificate2.h"

namespace Velloran::Gui::Testing {

struct TestCertificateFields {
    // Subject attributes in encoded order, e.g. {{"O", "Cong Ty X"}, {"CN", "Nguyen Van A"}}.
    std::vector<std::pair<std::string, std::string>> Subject;
    std::time_t NotBefore = 0;  // 0: one day ago
    std::time_t NotAfter = 0;   // 0: in a year
};

// A self-signed certificate made for the test, known to NSS only in memory, presented as
// found on the given kind of token: "hardware" is the fixture's SoftHSM token, software
// NSS's internal key slot. NSS must be initialised over the signing fixture's database.
Sign::Security::X509Certificate2 MakeTestCertificate(const TestCertificateFields& fields,
                                                     bool hardware);

// UTC time of a calendar day at noon.
std::time_t UtcNoon(int year, int month, int day);

}  // namespace Velloran::Gui::Testing
