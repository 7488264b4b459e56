// CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial 0xEDB88320), as ARJ
// uses it for headers and file data: register preset to all ones, the stored
// value is the register's complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellox::install {

class Crc32 {
 public:
  void update(const uint8_t* data, size_t size);
  uint32_t value() const { return ~reg_; }

 private:
  uint32_t reg_ = 0xFFFFFFFFu;
};

uint32_t crc32_of(const uint8_t* data, size_t size);

}  // namespace pellox::install
