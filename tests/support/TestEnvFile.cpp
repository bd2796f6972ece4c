// Compiled into each test executable: the environment its CMake registration asked for.
#include <cstdlib>
#include <fstream>
#include <string>

namespace Velloran::Testing {

void ApplyTestEnvFile() {
    std::ifstream in(VELLORAN_TEST_ENV_FILE);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
}

}  // namespace Velloran::Testing
