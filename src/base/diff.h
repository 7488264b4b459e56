// A unified diff of two texts, line by line, for showing what a rewrite
// would change (the dry run's plan).
//
// Lines end at a line feed; a carriage return before it is not shown. The
// texts come from the board (listings), so any bytes are taken: the result
// is bounded by the two texts, and a change too large to match line by line
// within kDiffWork cells is shown as its old lines removed and its new lines
// added.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellox {

// Lines compared pairwise at most in the changed middle of two texts.
inline constexpr size_t kDiffWork = 4u << 20;

// "--- name\n+++ name\n" and "@@ -a,b +c,d @@" hunks with three lines of
// context; "" when the texts have the same lines.
std::string unified_diff(std::string_view before, std::string_view after, const std::string& name);

}  // namespace pellox
