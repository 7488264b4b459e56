/*
 * Builds the 256-entry table at compile time; update folds in one byte per step.
 */
#include "install/crc32.h"

#include <array>

namespace pellox::install {

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    // Each entry is its index shifted right eight times, xoring in the polynomial whenever a 1 bit
    // falls out.
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    t[i] = r;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

void Crc32::update(const uint8_t* data, size_t size) {
  uint32_t r = reg_;
  // The low byte of the register xor the data byte selects the entry, which is combined with the
  // register shifted right by 8.
  for (size_t i = 0; i < size; ++i) r = kTable[(r ^ data[i]) & 0xFF] ^ (r >> 8);
  reg_ = r;
}

uint32_t crc32_of(const uint8_t* data, size_t size) {
  Crc32 c;
  c.update(data, size);
  return c.value();
}

}  // namespace pellox::install
