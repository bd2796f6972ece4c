#pragma once
#include <stdexcept>

namespace Velloran::Gui {

// A call that is not valid for the object's current state or content.
class InvalidOperationException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace Velloran::Gui
