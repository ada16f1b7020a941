// Text for the toolkit.
#pragma once

#include <string>

namespace platform {

// Valid UTF-8 passes unchanged, anything else is read as CP1252.
std::string toUtf8(const std::string& text);

} // namespace platform
