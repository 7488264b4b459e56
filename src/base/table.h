// Sorting and searching the large in-memory tables (announced files, file lists).
#pragma once

#include <algorithm>
#include <vector>

namespace pellox {

// Sorts a table by a three-way comparison (negative, zero, positive). The
// order of elements that compare equal is not defined.
template <typename T, typename Compare>
void table_sort(std::vector<T>& table, Compare compare) {
  std::sort(table.begin(), table.end(), [&](const T& a, const T& b) { return compare(a, b) < 0; });
}

// Binary search in a table sorted with the same comparison: an element that
// compares equal to the key, or nullptr.
template <typename T, typename Key, typename Compare>
const T* table_search(const Key& key, const std::vector<T>& table, Compare compare) {
  size_t lo = 0, hi = table.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = compare(key, table[mid]);
    if (c == 0) return &table[mid];
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return nullptr;
}

}  // namespace pellox
