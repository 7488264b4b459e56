// The one mapping between the message kinds and the configuration's words,
// bits, sections and message-key letters.
#include <gtest/gtest.h>

#include <set>

#include "config/msgkinds.h"

using namespace pellox;

namespace {

// One expected row of the mapping; each field is compared with the like-named field of kind_info
// for the same kind.
struct KindCase {
  MessageKind kind;
  uint16_t bit;
  const char* word;
  int section;
  char letter;
};

// Stored journals and announced files lists hold the letters; MSGTYPE the words.
constexpr KindCase kCases[] = {
    {MessageKind::Netmail, MSGTYPE_FIDO, "FIDO", SECTION_NETMAIL, 'N'},
    {MessageKind::Echomail, MSGTYPE_ECHO, "ECHO", SECTION_ECHOMAIL, 'E'},
    {MessageKind::Squish, MSGTYPE_SQUISH, "SQUISH", SECTION_SQUISH, 'S'},
    {MessageKind::Jam, MSGTYPE_JAM, "JAM", SECTION_JAM, 'J'},
    {MessageKind::Text, MSGTYPE_TEXT, "TEXT", SECTION_NONE, 'T'},
};

TEST(MessageKinds, EachKindMapsBothWays) {
  // Checking the count first makes a kind added to message_kinds without a row here fail, instead
  // of going unchecked.
  ASSERT_EQ(message_kinds().size(), std::size(kCases));
  for (const KindCase& c : kCases) {
    SCOPED_TRACE(c.word);
    const MessageKindInfo& info = kind_info(c.kind);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.msgtype_bit, c.bit);
    EXPECT_EQ(info.word, c.word);
    EXPECT_EQ(info.section, c.section);
    EXPECT_EQ(info.key_letter, c.letter);
    EXPECT_EQ(kind_of_msgtype_bit(c.bit), c.kind);
    EXPECT_EQ(kind_of_msgtype_word(c.word), c.kind);
    EXPECT_EQ(kind_of_key_letter(c.letter), c.kind);
    // Text has no section, and kind_of_section(SECTION_NONE) names no kind (asserted in the next
    // test), so the reverse lookup is skipped for it.
    if (c.section != SECTION_NONE) {
      EXPECT_EQ(kind_of_section(c.section), c.kind);
    }
  }
}

TEST(MessageKinds, UnknownSpellingsNameNoKind) {
  EXPECT_EQ(kind_of_msgtype_word("squish"), MessageKind::Squish);  // the words are read in any case
  EXPECT_FALSE(kind_of_msgtype_word("HUDSON"));
  EXPECT_FALSE(kind_of_msgtype_word(""));
  EXPECT_FALSE(kind_of_msgtype_bit(0));
  // The lookup takes one bit at a time, so a mask with two kinds set, here FIDO plus ECHO, names
  // no kind.
  EXPECT_FALSE(kind_of_msgtype_bit(MSGTYPE_FIDO | MSGTYPE_ECHO));
  EXPECT_FALSE(kind_of_section(SECTION_NONE));
  EXPECT_FALSE(kind_of_section(SECTION_FILELIST));
  EXPECT_FALSE(kind_of_key_letter('X'));
}

TEST(MessageKinds, SpellingsAreUnique) {
  std::set<uint16_t> bits;
  std::set<char> letters;
  std::set<std::string_view> words;
  for (const MessageKindInfo& k : message_kinds()) {
    // x & (x - 1) clears the lowest set bit, so the result is zero only when at most one bit is
    // set; for example 0b0110 & 0b0101 gives 0b0100 and fails.
    EXPECT_EQ(k.msgtype_bit & (k.msgtype_bit - 1), 0) << k.word << ": one bit";
    // insert returns false in .second when the value is already present, so a repeated bit, letter
    // or word fails here.
    EXPECT_TRUE(bits.insert(k.msgtype_bit).second) << k.word;
    EXPECT_TRUE(letters.insert(k.key_letter).second) << k.word;
    EXPECT_TRUE(words.insert(k.word).second) << k.word;
  }
}

}  // namespace
