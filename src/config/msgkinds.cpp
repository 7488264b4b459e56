/*
 * Keeps one table row per message kind and answers lookups in both directions over it: a kind
 * gives its row, and a MSGTYPE bit, MSGTYPE word, section number or key letter gives back a kind.
 * Each lookup scans the rows in table order and takes the first match, and a miss yields no kind.
 * The same array, in posting order, is what message_kinds() hands out.
 */
#include "config/msgkinds.h"

#include "base/text.h"

namespace pellox {

namespace {

constexpr MessageKindInfo kKinds[] = {
    {MessageKind::Netmail, MSGTYPE_FIDO, "FIDO", SECTION_NETMAIL, 'N'},
    {MessageKind::Echomail, MSGTYPE_ECHO, "ECHO", SECTION_ECHOMAIL, 'E'},
    {MessageKind::Squish, MSGTYPE_SQUISH, "SQUISH", SECTION_SQUISH, 'S'},
    {MessageKind::Jam, MSGTYPE_JAM, "JAM", SECTION_JAM, 'J'},
    {MessageKind::Text, MSGTYPE_TEXT, "TEXT", SECTION_NONE, 'T'},
};

// Linear scan shared by the reverse lookups: the first row for which the predicate holds decides
// the kind.
template <typename Match>
std::optional<MessageKind> find_kind(Match match) {
  for (const MessageKindInfo& k : kKinds)
    if (match(k)) return k.kind;
  return std::nullopt;
}

}  // namespace

std::span<const MessageKindInfo> message_kinds() { return kKinds; }

const MessageKindInfo& kind_info(MessageKind kind) {
  for (const MessageKindInfo& k : kKinds)
    if (k.kind == kind) return k;
  // Reached only for a kind with no row; the Netmail row then stands in.
  return kKinds[0];  // every enumerator has its row (the table test holds it so)
}

std::optional<MessageKind> kind_of_msgtype_bit(uint16_t bit) {
  return find_kind([&](const MessageKindInfo& k) { return k.msgtype_bit == bit; });
}

std::optional<MessageKind> kind_of_msgtype_word(std::string_view word) {
  // equal_nocase makes "echo" and "Echo" both give Echomail.
  return find_kind([&](const MessageKindInfo& k) { return equal_nocase(k.word, word); });
}

std::optional<MessageKind> kind_of_section(int section) {
  // The Text row carries SECTION_NONE, so without this check kind_of_section(SECTION_NONE) would
  // answer Text.
  if (section == SECTION_NONE) return std::nullopt;
  return find_kind([&](const MessageKindInfo& k) { return k.section == section; });
}

std::optional<MessageKind> kind_of_key_letter(char letter) {
  return find_kind([&](const MessageKindInfo& k) { return k.key_letter == letter; });
}

}  // namespace pellox
