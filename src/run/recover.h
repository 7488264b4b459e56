// The run journal at work: announcement messages posted under it, and the
// recovery a run does first when the run before it was cut short.
//
// Posting: before a message is composed, the journal names it (its key, base
// and the files it announces); before its first part is stored, the MSGIDs
// of its parts; after it, whether it was posted. The announced files list
// then records, per file, the messages that announced it; the journal's
// messages are cleared once that list is written.
//
// Recovery, under the lock of the announced files list and before anything
// else of the run: a message the journal names counts as posted when it was
// recorded so, or when the MSGIDs of all its parts are in its base (the text message:
// when its body was moved into place). The files of posted messages are
// entered into the announced files list as still new, with the keys of the
// messages that announced them: the run posts them only into the messages
// that lack them (which the journal of a run cut short may not even name
// yet), and then records them announced.
#pragma once

#include <functional>
#include <string>

#include "announce/oldfiles.h"
#include "areas/walk.h"
#include "model/journal.h"
#include "msgbase/compose.h"

namespace pellox {

// Whether the message of the journal reached its base: recorded as posted,
// or (posting or failed) every MSGID of its parts is in the base; a text message when
// its body is gone and the message file is there. A base that cannot be read
// counts as not reached (then it cannot have been appended to either).
bool message_reached_base(const JournalMessage& message);

// Settles every message of the journal: posted (it reached its base) or failed.
void settle_journal_messages(Journal& journal);

// Enters the files of the journal's posted messages into the announced files
// list as loaded (its table and lines), as still new with the message's key.
void record_posted_messages(const Journal& journal, AnnouncedFiles& files);

// The start-up recovery from the journal of keeper (its path set), before
// the scratch directories of runs cut short are swept: their messages are
// settled and the journal saved; record_posted_messages then enters their
// files once the announced files list is loaded. The journal keeps them until
// this run's list is written (messages_recorded). Ends the run (class 2) when
// the journal is damaged or cannot be written.
void recover_messages(JournalKeeper& keeper);

// Settles the moves (kill, trash, repack) of the journal loaded by
// recover_messages, under the same lock: each goes forward (kept until its
// area is read and rewritten) or back (dropped); the journal is saved. Ends
// the run (class 2) when the journal or a trash report cannot be written.
void recover_moves(JournalKeeper& keeper);

// Enters the repacked and described flags that the journal keeps for files
// of a run cut short into the announced files list as loaded (its table and
// lines).
void record_journal_marks(const Journal& journal, AnnouncedFiles& files);

// Posts the announcement message of kind letter ('N', 'E', 'S', 'J', 'T') and
// number under the journal: base is where it goes, post posts it from a body
// file (0 posted). A message whose files were all announced by it in an
// earlier run is not posted. Records the outcome in the run's announcing;
// returns 0 when posted (or nothing was due), 1 when not.
int post_journaled(RunWork& work, MessageIds& ids, char letter, unsigned number, const std::string& base,
                   const std::function<int(const std::string& body)>& post);

// After the announced files list is written: the journal forgets the
// messages and the flags it kept for the list.
void messages_recorded(JournalKeeper& keeper);

}  // namespace pellox
