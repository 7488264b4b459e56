// <regex> for the tests. Under the sanitizers GCC 12 warns that the move of a
// std::function inside the regex automaton "may be used uninitialized", a
// false positive in the library's own code; the warning is silenced for
// <regex> alone, not for the tests that use it.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
