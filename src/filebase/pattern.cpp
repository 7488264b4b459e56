/*
 * Matches names against wildcard patterns of "*", "?", bracketed sets with ranges and "!" or "^"
 * negation, and backslash escapes, comparing bytes exactly. match_at walks the pattern and the
 * text in step and hands everything after a "*" to star_search. star_search tries each start
 * position for the rest and calls match_at again. pattern_check scans only the pattern's syntax
 * and names the first fault it sees, which match_diag uses to word its log messages.
 */
#include "filebase/pattern.h"

#include <string>

#include "base/text.h"
#include "log/output.h"

namespace pellox {

namespace {

using uc = unsigned char;

MatchResult star_search(std::string_view p, std::string_view t);

// The kind of failure steers star_search: Differs, NotInSet and PatternEnded let it try a later
// start, while the other results end its search.
MatchResult match_at(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0;
  while (pi < p.size()) {
    // Once the text is used up, only a lone trailing "*" can still match the empty rest, so "A*"
    // matches "A".
    if (ti >= t.size()) return p.substr(pi) == "*" ? MatchResult::Match : MatchResult::TextEnded;
    char c = p[pi];
    if (c == '?') {
      ++pi;
      ++ti;
    } else if (c == '*') {
      return star_search(p.substr(pi + 1), t.substr(ti));
    } else if (c == '[') {
      ++pi;
      bool negated = false;
      if (pi < p.size() && (p[pi] == '!' || p[pi] == '^')) {
        negated = true;
        ++pi;
      }
      // A "]" right after "[" or its negation marks an empty set, not a member.
      if (pi < p.size() && p[pi] == ']') return MatchResult::Malformed;
      uc ch = static_cast<uc>(t[ti]);
      bool found = false;
      for (;;) {
        if (pi >= p.size()) return MatchResult::Malformed;
        if (p[pi] == ']') break;
        if (p[pi] == '\\') {
          ++pi;
          if (pi >= p.size()) return MatchResult::Malformed;
        }
        uc first = static_cast<uc>(p[pi++]);
        uc last = first;
        if (pi < p.size() && p[pi] == '-') {
          ++pi;
          if (pi >= p.size() || p[pi] == ']') return MatchResult::Malformed;
          if (p[pi] == '\\') {
            ++pi;
            if (pi >= p.size()) return MatchResult::Malformed;
          }
          last = static_cast<uc>(p[pi++]);
        }
        // Backward bounds are swapped, so "[z-a]" matches the same unsigned byte values as
        // "[a-z]".
        uc lo = first < last ? first : last, hi = first < last ? last : first;
        if (ch >= lo && ch <= hi) {
          found = true;
          break;
        }
      }
      // Fails when a plain set finds no member or a negated set finds one.
      if (negated == found) return MatchResult::NotInSet;
      // After a hit the rest of the set is skipped, stepping over escaped characters so that an
      // escaped "]" does not close it.
      while (pi < p.size() && p[pi] != ']') {
        if (p[pi] == '\\') ++pi;
        ++pi;
      }
      if (pi >= p.size()) return MatchResult::Malformed;
      ++pi;
      ++ti;
    } else if (c == '\\') {
      ++pi;
      if (pi >= p.size()) return MatchResult::Malformed;
      if (p[pi] != t[ti]) return MatchResult::Differs;
      ++pi;
      ++ti;
    } else {
      if (c != t[ti]) return MatchResult::Differs;
      ++pi;
      ++ti;
    }
  }
  // Text left over when the pattern is used up, as with "A?" against "ABC", gives PatternEnded.
  return ti < t.size() ? MatchResult::PatternEnded : MatchResult::Match;
}

MatchResult star_search(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0;
  // Runs of "*" and "?" after the star collapse into one, and each "?" still takes one text byte.
  while (pi < p.size() && (p[pi] == '?' || p[pi] == '*')) {
    if (p[pi] == '?') {
      if (ti >= t.size()) return MatchResult::TextEnded;
      ++ti;
    }
    ++pi;
  }
  if (pi >= p.size()) return MatchResult::Match;
  char next = p[pi];
  if (next == '\\') {
    if (pi + 1 >= p.size()) return MatchResult::Malformed;
    next = p[pi + 1];
  }
  // A literal next byte limits the start positions, while a set makes every position a candidate.
  // For example, "*.TXT" against "A.B.TXT" tries only positions 1 and 3, and the second one
  // matches.
  bool set = p[pi] == '[';
  for (;; ++ti) {
    if (ti >= t.size()) return MatchResult::TextEnded;
    if (set || t[ti] == next) {
      MatchResult r = match_at(p.substr(pi), t.substr(ti));
      // TextEnded stops the search, since a later start only leaves less text for the same
      // pattern.
      if (r == MatchResult::Match || r == MatchResult::TextEnded || r == MatchResult::Malformed) return r;
    }
  }
}

}  // namespace

bool is_pattern(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

MatchResult pattern_match(std::string_view pattern, std::string_view text) { return match_at(pattern, text); }

// Scans only the pattern, so it can name a fault in a part the matcher never reached.
PatternCheck pattern_check(std::string_view p) {
  size_t i = 0, n = p.size();
  while (i < n) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= n) return PatternCheck::EscapeAtEnd;
      i += 2;
      continue;
    }
    if (c != '[') {
      ++i;
      continue;
    }
    ++i;
    if (i < n && p[i] == ']') return PatternCheck::SetEmpty;
    if (i >= n) return PatternCheck::SetOpen;
    while (p[i] != ']') {
      if (p[i] == '\\') {
        if (i + 1 >= n) return PatternCheck::EscapeAtEnd;
        i += 2;
      } else {
        ++i;
      }
      if (i >= n) return PatternCheck::SetOpen;
      if (p[i] == '-') {
        ++i;
        if (i >= n || p[i] == ']') return PatternCheck::NoRangeEnd;
        if (p[i] == '\\') {
          ++i;
          if (i >= n) return PatternCheck::EscapeAtEnd;
        }
        ++i;
        if (i >= n) return PatternCheck::SetOpen;
      }
    }
    ++i;
  }
  return PatternCheck::Valid;
}

bool match_diag(std::string_view pattern, std::string_view text, std::string_view origin) {
  // An empty pattern or an empty text never matches, not even when both are empty.
  if (pattern.empty() || text.empty()) return false;
  if (!is_pattern(pattern)) return pattern == text;
  MatchResult r = pattern_match(pattern, text);
  PatternCheck k = pattern_check(pattern);
  std::string o(origin), pat(pattern);
  if (r == MatchResult::Match) {
    // A match still counts when the checker finds a fault; the pattern is only logged as
    // suspicious.
    if (k != PatternCheck::Valid && !o.empty()) report_event("%s: \"%s\" suspicious pattern format.", o.c_str(), pat.c_str());
    return true;
  }
  // Only a Malformed verdict is explained, and only when an origin is given; ordinary mismatches
  // stay silent.
  if (r == MatchResult::Malformed && !o.empty()) {
    switch (k) {
      case PatternCheck::Valid:
        report(0, "%s: Internal disagreement on pattern \"%s\".", o.c_str(), pat.c_str());
        break;
      case PatternCheck::SetEmpty:
        report(0, "%s: [..] construct is empty in \"%s\".", o.c_str(), pat.c_str());
        break;
      case PatternCheck::SetOpen:
        report(0, "%s: [..] construct is open in \"%s\".", o.c_str(), pat.c_str());
        break;
      case PatternCheck::NoRangeEnd:
        report(0, "%s: No end of range in [..] construct of \"%s\".", o.c_str(), pat.c_str());
        break;
      case PatternCheck::EscapeAtEnd:
        report(0, "%s: Literal escape at end of pattern \"%s\".", o.c_str(), pat.c_str());
        break;
    }
  }
  return false;
}

bool match_nocase(std::string_view pattern, std::string_view text, std::string_view origin) {
  // The logged pattern is then the upper-cased one.
  return match_diag(to_upper(pattern), to_upper(text), origin);
}

}  // namespace pellox
