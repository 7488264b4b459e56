/*
 * Builds and uses canonical Huffman decoding tables. build counts the codes of each length, checks
 * that they fill the code space exactly, and gives each length its first code and the position of
 * its first symbol in sorted_. Codes of at most kLookupBits bits are also spread over a direct
 * lookup table. decode tries that table first and searches length by length only for longer codes.
 */
#include "install/huffman.h"

namespace pellox::install {

bool HuffmanTable::build(std::span<const uint8_t> lengths) {
  single_ = false;
  uint32_t counts[17] = {};
  uint32_t space = 0;
  for (uint8_t len : lengths) {
    if (len > 16) return false;
    if (len) {
      ++counts[len];
      // Each code of length len takes 2^(16-len) of the 2^16 code space, so lengths {1,2,2} give
      // 32768+16384+16384 = 65536 and pass the check below; all lengths zero give 0 and fail.
      space += uint32_t{1} << (16 - len);
    }
  }
  if (space != (uint32_t{1} << 16)) return false;

  uint32_t code = 0, index = 0;
  for (int len = 1; len <= 16; ++len) {
    first_[len] = code;
    count_[len] = counts[len];
    offset_[len] = index;
    // For lengths {1,2,2}: length 1 starts at code 0, then code = (0+1)<<1 = 2 for length 2, so
    // symbol 0 gets 0, symbol 1 gets 10 and symbol 2 gets 11.
    code = (code + counts[len]) << 1;
    index += counts[len];
  }
  sorted_.assign(index, 0);
  uint32_t fill[17];
  for (int len = 1; len <= 16; ++len) fill[len] = offset_[len];
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) sorted_[fill[lengths[s]]++] = static_cast<uint16_t>(s);

  lookup_.assign(size_t{1} << kLookupBits, Entry{});
  for (int len = 1; len <= kLookupBits; ++len) {
    for (uint32_t i = 0; i < count_[len]; ++i) {
      const uint32_t c = first_[len] + i;
      // A short code fills every slot whose top bits equal it: with 10 lookup bits, the 1-bit code
      // 0 fills slots 0 to 511.
      const uint32_t span = uint32_t{1} << (kLookupBits - len);
      const uint32_t start = c << (kLookupBits - len);
      for (uint32_t k = 0; k < span; ++k) lookup_[start + k] = Entry{sorted_[offset_[len] + i], static_cast<uint8_t>(len)};
    }
  }
  return true;
}

void HuffmanTable::set_single(uint16_t symbol) {
  single_ = true;
  single_symbol_ = symbol;
}

uint16_t HuffmanTable::decode(BitReader& in) const {
  if (single_) return single_symbol_;
  const Entry& e = lookup_[in.peek(kLookupBits)];
  if (e.length) {
    in.skip(e.length);
    return e.symbol;
  }
  // A longer code: its first kLookupBits bits lead nowhere in the lookup
  // table, so walk the lengths above it. The code is complete, so one matches.
  const uint32_t bits = in.peek(16);
  for (int len = kLookupBits + 1; len <= 16; ++len) {
    const uint32_t c = bits >> (16 - len);
    // The subtraction is unsigned, so a c below first_[len] wraps to a huge value and fails the
    // test.
    if (c - first_[len] < count_[len]) {
      in.skip(len);
      return sorted_[offset_[len] + (c - first_[len])];
    }
  }
  return 0;  // not reached for a complete code
}

}  // namespace pellox::install
