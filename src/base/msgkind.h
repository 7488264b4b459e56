// The kinds of message the program posts, one name for each everywhere: the
// configuration maps its MSGTYPE words and message sections onto these
// (config/msgkinds.h), the posting code chooses a base writer by them and the
// message-base layer opens a base of a kind (msgbase/msgbase.h).
#pragma once

#include <cstdint>

namespace pellox {

enum class MessageKind : uint8_t {
  Netmail,   // *.MSG netmail, one file per message in a directory
  Echomail,  // Hudson echomail, a board of the base in ECHOPATH
  Squish,    // a Squish area (.sqd/.sqi)
  Text,      // the message body moved to a text file
  Jam,       // a JAM base (.jhr/.jdt/.jdx/.jlr), netmail or echomail
};

}  // namespace pellox
