// Dates as the system section lays them out (DATEFORMAT with its day and
// month names), for every floor that prints a date: listings, messages, file
// lists and the trash report.
#pragma once

#include <ctime>
#include <string>

namespace pellox {

// Formats a date by the DATEFORMAT pattern, followed by a blank (at most 19 characters).
std::string format_date(const std::tm& t);

}  // namespace pellox
