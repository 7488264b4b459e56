// Wildcard patterns: "*", "?", sets with ranges and negation, backslash escapes.
#pragma once

#include <string_view>

namespace pellox {

enum class MatchResult { Match = 1, PatternEnded = 2, TextEnded = 3, NotInSet = 4, Differs = 5, Malformed = 6 };
enum class PatternCheck { Valid, EscapeAtEnd, NoRangeEnd, SetOpen, SetEmpty };

bool is_pattern(std::string_view s);
MatchResult pattern_match(std::string_view pattern, std::string_view text);
PatternCheck pattern_check(std::string_view pattern);
// Logs faulty patterns with origin (the configuration keyword) unless it is empty.
bool match_diag(std::string_view pattern, std::string_view text, std::string_view origin);
// Both sides upper-cased, then match_diag.
bool match_nocase(std::string_view pattern, std::string_view text, std::string_view origin);

}  // namespace pellox
