// Canonical Huffman decoding tables of the ARJ methods 1 to 3.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "install/bitreader.h"

namespace pellox::install {

// A decoding table built from code lengths (0 = symbol unused, at most 16):
// codes are handed out by increasing length and, within a length, by
// increasing symbol, and read most significant bit first. A table holding a
// single symbol that takes no bits is made with set_single.
class HuffmanTable {
 public:
  // False when the lengths do not form a complete code (the sum of
  // 2^(16 - length) must be exactly 2^16) or a length is above 16.
  bool build(std::span<const uint8_t> lengths);
  void set_single(uint16_t symbol);
  // Decodes one symbol and uses up its bits.
  uint16_t decode(BitReader& in) const;

 private:
  static constexpr int kLookupBits = 10;
  struct Entry {
    uint16_t symbol = 0;
    uint8_t length = 0;  // 0: the code is longer than kLookupBits
  };
  bool single_ = false;
  uint16_t single_symbol_ = 0;
  std::vector<Entry> lookup_;
  // For codes longer than kLookupBits: per length the first code, the count
  // and the index of its first symbol in sorted_.
  uint32_t first_[17] = {};
  uint32_t count_[17] = {};
  uint32_t offset_[17] = {};
  std::vector<uint16_t> sorted_;
};

}  // namespace pellox::install
