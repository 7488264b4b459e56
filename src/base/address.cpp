/*
 * Reads, prints and completes FidoNet addresses held in a FidoAddress; parse_address sets only the
 * parts present in the text, except the point, which it always sets. For example,
 * "2:240/1234.5@fidonet" gives zone 2, net 240, node 1234, point 5 and domain "fidonet".
 */
#include "base/address.h"

#include <cstdlib>

#include "base/text.h"

namespace pellox {

namespace {

uint16_t number_at(std::string_view s, size_t pos) {
  // Reads the decimal digits from pos up to the first non-digit, giving 0 when there is none;
  // stopping past 0xFFFFFF keeps v from overflowing on long digit runs.
  unsigned long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + static_cast<unsigned long>(s[pos] - '0');
    if (v > 0xFFFFFFul) break;
    ++pos;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

void parse_address(std::string_view text, FidoAddress& a) {
  size_t at = text.find('@');
  std::string_view addr = text;
  if (text.find(':') != std::string_view::npos) a.zone = number_at(text, 0);
  size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    size_t start = slash;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    a.net = number_at(text, start);
    a.node = number_at(text, slash + 1);
  }
  size_t dot = addr.find('.');
  // A point is taken only after a dot; without one it becomes 0.
  a.point = dot == std::string_view::npos ? 0 : number_at(text, dot + 1);
  if (at != std::string_view::npos) a.domain = std::string(text.substr(at + 1, 63));
}

std::string format_address(const FidoAddress& a) {
  std::string out;
  if (a.zone != 0) out += strfmt("%u:", a.zone);
  // For a zone-less, net-less address only the node is printed, e.g. {0,0,5,0} gives "5".
  if (a.zone != 0 || a.net != 0) out += strfmt("%u/", a.net);
  out += strfmt("%u", a.node);
  if (a.point != 0 && a.node != 0) out += strfmt(".%u", a.point);
  if (!a.domain.empty()) out += "@" + a.domain;
  return out;
}

int complete_address(FidoAddress& a, const FidoAddress& bbs) {
  // Any of zone, net or node being 0 replaces the whole address, point and domain included, with
  // bbs.
  if (a.zone == 0 || a.net == 0 || a.node == 0) {
    a = bbs;
    return 1;
  }
  return 0;
}

}  // namespace pellox
