// Echomail posting: one announcement message, composed and divided into parts
// by the composer, appended part by part to the Hudson message base in
// ECHOPATH (msgbase/hudson.h), one message of the base per part.
//
// The base is held under its lock from the first part to the last, so that
// another node, the tosser or the editor never writes between the parts of
// one message. A message that is not posted completely (the base is locked,
// damaged or cannot be written, the composer fails) is logged at level 0 and
// reported by returning 1, which the run notes (MessageBody::note_incomplete):
// its new files stay unannounced and the run ends with errorlevel 2.
#pragma once

#include <string>

#include "config/settings.h"
#include "msgbase/compose.h"

namespace pellox {

// How long a poster waits for another writer's lock on the base.
inline constexpr unsigned kHudsonLockWaitMs = 60000;

// Posts the echomail message of post (board BOARD, the second word of its
// settings) from the body file into the Hudson base in base_dir (ending in a
// separator), numbered by the run's ids. 0 when every part was written, 1 when not.
int post_hudson(const PostSettings& post, const std::string& base_dir, const std::string& body_path,
                MessageIds& ids, unsigned wait_ms = kHudsonLockWaitMs);
// The same into ECHOPATH with the run's message body file.
int post_hudson(const PostSettings& post, MessageIds& ids);

// The notify message of kind ECHO from the notify log body_path: the echomail
// default settings, sent by "The FilePellox" to the sysop with attribute 96,
// no origin line and no templates, into the board NOTIFYMSGAREA of the base
// in ECHOPATH.
int post_notify_hudson(const std::string& body_path, MessageIds& ids);

}  // namespace pellox
