#include "base/diff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace pellox {

namespace {

constexpr size_t kContext = 3;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// One line of the edit script: ' ' kept, '-' removed, '+' added, with its
// index in the old (kept, removed) or new (added) text.
struct Edit {
  char op;
  size_t index;
};

// The edit script of a[0..n) to b[0..m): common head and tail kept, the
// middle matched by the longest common subsequence where that fits kDiffWork.
std::vector<Edit> edit_script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  std::vector<Edit> script;
  for (size_t i = 0; i < head; ++i) script.push_back({' ', i});
  if (n > 0 && m > 0 && (n + 1) <= kDiffWork / (m + 1)) {
    // lcs[i][j]: the common lines of a[head+i..] and b[head+j..].
    std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;)
      for (size_t j = m; j-- > 0;)
        at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    size_t i = 0, j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[head + i] == b[head + j]) {
        script.push_back({' ', head + i});
        ++i;
        ++j;
      } else if (j < m && (i == n || at(i, j + 1) > at(i + 1, j))) {
        script.push_back({'+', head + j++});
      } else {
        script.push_back({'-', head + i++});
      }
    }
  } else {
    for (size_t i = 0; i < n; ++i) script.push_back({'-', head + i});
    for (size_t j = 0; j < m; ++j) script.push_back({'+', head + j});
  }
  for (size_t i = a.size() - tail; i < a.size(); ++i) script.push_back({' ', i});
  return script;
}

// "a,b" of a hunk header: the first line (1-based; the line before for an
// empty range) and the count.
std::string range(size_t first, size_t count) {
  return strfmt("%zu,%zu", count == 0 ? first : first + 1, count);
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, const std::string& name) {
  const std::vector<std::string_view> a = split_lines(before), b = split_lines(after);
  const std::vector<Edit> script = edit_script(a, b);
  std::string out;
  size_t k = 0;
  // Line numbers in the old and new text at script position k.
  std::vector<size_t> old_at(script.size() + 1), new_at(script.size() + 1);
  for (size_t s = 0; s < script.size(); ++s) {
    old_at[s + 1] = old_at[s] + (script[s].op != '+');
    new_at[s + 1] = new_at[s] + (script[s].op != '-');
  }
  while (k < script.size()) {
    if (script[k].op == ' ') {
      ++k;
      continue;
    }
    // A hunk: kContext kept lines around its changes; changes closer than
    // twice that share one.
    const size_t start = k >= kContext ? k - kContext : 0;
    size_t last = k;
    for (size_t s = k + 1; s < script.size(); ++s) {
      if (script[s].op != ' ')
        last = s;
      else if (s - last > 2 * kContext)
        break;
    }
    const size_t end = std::min(script.size(), last + 1 + kContext);
    if (out.empty()) out = "--- " + name + "\n+++ " + name + "\n";
    out += "@@ -" + range(old_at[start], old_at[end] - old_at[start]) + " +" +
           range(new_at[start], new_at[end] - new_at[start]) + " @@\n";
    for (size_t s = start; s < end; ++s) {
      const std::string_view line = script[s].op == '+' ? b[script[s].index] : a[script[s].index];
      out += script[s].op;
      out.append(line);
      out += '\n';
    }
    k = end;
  }
  return out;
}

}  // namespace pellox
