/*
 * Picks the message-base writer for a MessageKind and, without posting, runs its recovery or its
 * MSGID lookup. A kind with no writer (text, or a value outside the switch) gets nothing, and both
 * helpers then return a default result.
 */
#include "msgbase/msgbase.h"

#include <cerrno>

#include "log/paths.h"
#include "msgbase/hudson.h"
#include "msgbase/jam.h"
#include "msgbase/sdm.h"
#include "msgbase/squish.h"

namespace pellox::msgapi {

std::unique_ptr<MessageBase> make_base(MessageKind kind) {
  switch (kind) {
    case MessageKind::Netmail: return make_sdm_base();
    case MessageKind::Echomail: return hudson::make_hudson_base();
    case MessageKind::Squish: return make_squish_base();
    case MessageKind::Jam: return jam::make_jam_base();
    case MessageKind::Text: return nullptr;
  }
  return nullptr;
}

KitResult recover_base(MessageKind kind, const std::string& path, unsigned lock_wait_ms) {
  std::unique_ptr<MessageBase> base = make_base(kind);
  if (!base) return {};
  std::string stripped = path;
  strip_backslashes(stripped);
  // A path that strip_backslashes leaves empty fails with KIT_CANTOPEN and ENOENT before the base
  // is touched.
  if (stripped.empty()) return {KIT_CANTOPEN, ENOENT};
  return base->recover(path, lock_wait_ms);
}

MsgidLookup find_msgids(MessageKind kind, const std::string& path, const std::vector<std::string>& msgids,
                        unsigned lock_wait_ms) {
  MsgidScan scan(msgids);
  MsgidLookup out;
  std::unique_ptr<MessageBase> base = make_base(kind);
  if (!msgids.empty() && base) out.result = base->find_msgids(path, scan, lock_wait_ms);
  // A failed lookup marks every MSGID as not found, one flag per entry of msgids.
  out.found = out.result.ok() ? scan.found() : std::vector<bool>(msgids.size(), false);
  return out;
}

}  // namespace pellox::msgapi
