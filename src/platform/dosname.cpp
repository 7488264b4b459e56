/*
 * Decides whether one byte may appear in a DOS file name: ASCII letters and digits, seven listed
 * high bytes, or the punctuation string.
 */
#include "platform/dosname.h"

#include <cstring>

namespace pellox::platform {

bool is_name_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return true;
  switch (u) {
    case 142: case 153: case 154: case 132: case 148: case 129: case 225: return true;
    default: break;
  }
  // The zero test is needed because strchr also finds the string's terminating NUL, so a zero byte
  // would otherwise count as a name character.
  return u != 0 && std::strchr("_^$~!#%&-{}()@'", c) != nullptr;
}

}  // namespace pellox::platform
