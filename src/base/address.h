// FidoNet addresses: zone:net/node.point@domain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellox {

struct FidoAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  std::string domain;  // up to 63 characters

  bool complete() const { return zone != 0 && net != 0 && node != 0; }
  bool operator==(const FidoAddress&) const = default;
};

// Fields the text does not give keep their values.
void parse_address(std::string_view text, FidoAddress& addr);
std::string format_address(const FidoAddress& addr);
// Replaces an incomplete address by bbs; returns 1 when it did, else 0.
int complete_address(FidoAddress& addr, const FidoAddress& bbs);

}  // namespace pellox
