// The one mapping between the message kinds and how the configuration spells
// them: the MSGTYPE/NOTIFYMSGTYPE bit and word, the message section that
// holds a kind's settings, the letter of its message keys in the run's
// journal and in the announced files list (stored files rely on the letters).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/msgkind.h"
#include "config/settings.h"

namespace pellox {

struct MessageKindInfo {
  MessageKind kind;
  uint16_t msgtype_bit;     // MsgTypeBits
  std::string_view word;    // the MSGTYPE word
  int section;              // its message section; SECTION_NONE for none
  char key_letter;          // the letter of its message keys
};

// Every kind, in the order the runs post them.
std::span<const MessageKindInfo> message_kinds();
const MessageKindInfo& kind_info(MessageKind kind);

std::optional<MessageKind> kind_of_msgtype_bit(uint16_t bit);
std::optional<MessageKind> kind_of_msgtype_word(std::string_view word);  // any case
std::optional<MessageKind> kind_of_section(int section);
std::optional<MessageKind> kind_of_key_letter(char letter);

}  // namespace pellox
