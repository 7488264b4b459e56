// Control lines and dates as the message formats store them, shared by the
// composer and the format files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellox {

// The control lines of a control text without the Ctrl-A that starts each and
// without their line ends, in order.
std::vector<std::string> control_fields(std::string_view control_text);

// "Jan" ... "Dec" for month 0 to 11.
const char* english_month(int month);

}  // namespace pellox
