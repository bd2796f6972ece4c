#pragma once
#include <cstdint>

namespace Velloran {

// Four-part version; a part the version leaves undefined is -1.
struct Version {
    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Build = -1;
    int32_t Revision = -1;
};

}  // namespace Velloran
