#include "run/recover.h"

#include <algorithm>

#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "base/text.h"
#include "config/msgkinds.h"
#include "filebase/moves.h"
#include "log/output.h"
#include "log/summary.h"
#include "msgbase/msgapi.h"
#include "msgbase/msgbase.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// The message key: kind letter and number.
std::string message_key(char letter, unsigned number) { return std::string(1, letter) + std::to_string(number); }

}  // namespace

bool message_reached_base(const JournalMessage& m) {
  if (m.state == MessageState::Posted) return true;
  if (m.state == MessageState::Planned) return false;
  const MessageKind kind = kind_of_key_letter(m.key.empty() ? '\0' : m.key[0]).value_or(MessageKind::Netmail);
  if (kind == MessageKind::Text) return !platform::exists(m.source) && platform::exists(m.base);
  if (m.msgids.empty()) return false;
  // What a killed append of ours left is finished or undone first, so that
  // the look-up sees the base as its next writer will.
  (void)msgapi::recover_base(kind, m.base);  // a base that cannot be opened is looked up as it is
  msgapi::MsgidLookup found = msgapi::find_msgids(kind, m.base, m.msgids);
  if (!found.result.ok() || found.found.empty()) return false;
  size_t present = static_cast<size_t>(std::count(found.found.begin(), found.found.end(), true));
  if (present == found.found.size()) return true;
  // A message cut short between its parts is posted again whole: its later
  // parts would be lost otherwise, and the parts it repeats say which they are.
  if (present > 0)
    report(0, "Message in \"%s\" has only %zu of %zu part(s): the run that posted it was cut short; posted again.",
           m.base.c_str(), present, found.found.size());
  return false;
}

void settle_journal_messages(Journal& journal) {
  for (JournalMessage& m : journal.messages)
    m.state = message_reached_base(m) ? MessageState::Posted : MessageState::Failed;
}

void record_posted_messages(const Journal& journal, AnnouncedFiles& files) {
  for (const JournalMessage& m : journal.messages) {
    if (m.state != MessageState::Posted) continue;
    report(1, "Message %s into \"%s\" was posted by a run that was cut short: its files are not announced there again.",
           m.key.c_str(), m.base.c_str());
    // The file stays new, remembering this message: the journal does not
    // know which other messages the run cut short meant to post, so this run
    // posts it wherever it is still missing and then records it announced.
    for (const JournalFile& f : m.files) files.table.note_posted(f.name, f.area, f.flags, f.posted, m.key);
  }
}

void recover_messages(JournalKeeper& keeper) {
  std::string error;
  Journal& journal = keeper.data();
  if (FileFault fault = load_journal(keeper.path(), journal, error); fault.failed()) {
    if (!error.empty())
      fatal_exit(EXIT_ERROR, "%s",
                 strfmt("The run journal \"%s\" is damaged (%s)! Check the announced files list and the areas, "
                        "then remove it.",
                        keeper.path().c_str(), error.c_str())
                     .c_str());
    fatal_exit(fault);
  }
  if (journal.messages.empty()) return;
  report(1, "Finishing what the run before left undone (\"%s\").", keeper.path().c_str());
  // Each message is settled once, while the bases and the scratch files of
  // the run cut short are as it left them; the journal keeps the answer
  // until this run's announced files list holds it.
  settle_journal_messages(journal);
  if (!keeper.record()) fatal_exit(keeper.fault());
}

void recover_moves(JournalKeeper& keeper) {
  std::vector<JournalMove>& moves = keeper.data().moves;
  if (moves.empty()) return;
  size_t forward = 0, back = 0;
  for (size_t i = 0; i < moves.size();) {
    FileFault fault;
    MoveSettled settled = settle_move(moves[i], fault);
    if (fault.failed()) {
      (void)keeper.record();  // what was settled so far; the run ends anyway
      fatal_exit(fault);
    }
    if (settled == MoveSettled::Back) {
      moves.erase(moves.begin() + static_cast<long>(i));
      ++back;
      continue;
    }
    ++forward;
    ++i;
  }
  report(1, "Moves of a run that ended early: %zu finished, %zu undone.", forward, back);
  if (!keeper.record()) fatal_exit(keeper.fault());
}

void record_journal_marks(const Journal& journal, AnnouncedFiles& files) {
  for (const JournalMark& mark : journal.marks) files.table.note_flags(mark.name, mark.area, mark.flags);
}

namespace {

// The message and, once posted, the files it announced, for the run summary.
void record_message_summary(char letter, unsigned number, const JournalMessage& m, bool posted) {
  SummaryMessage s;
  const MessageKind kind = kind_of_key_letter(letter).value_or(MessageKind::Text);
  switch (kind) {
    case MessageKind::Netmail: s.kind = "netmail"; break;
    case MessageKind::Echomail: s.kind = "echomail"; break;
    case MessageKind::Squish: s.kind = "squish"; break;
    case MessageKind::Jam: s.kind = "jam"; break;
    case MessageKind::Text: s.kind = "text"; break;
  }
  s.number = number;
  s.base = m.base;
  s.posted = posted;
  s.msgids = m.msgids;
  if (kind != MessageKind::Text) {
    const MessageSettings& settings = message_settings(kind_info(kind).section);
    s.to = settings.to;
    s.subject = settings.subject;
  }
  summary_message(s);
  if (!posted) return;
  for (const JournalFile& f : m.files) summary_file(SummaryList::Announced, f.area, to_lower(plain_name(f.name)));
}

}  // namespace

int post_journaled(RunWork& work, MessageIds& ids, char letter, unsigned number, const std::string& base,
                   const std::function<int(const std::string& body)>& post) {
  AnnounceRun& run = work.announce;
  JournalKeeper& keeper = work.files.journal;
  const std::string key = message_key(letter, number);
  bool has_files = true;
  const std::string body = run.body.body_for(key, has_files);
  if (!has_files) {
    report(1, "Message %s: its new files were all announced by it before.", key.c_str());
    return 0;
  }

  JournalMessage planned;
  planned.key = key;
  planned.base = base;
  if (letter == 'T') planned.source = body;
  for (const RunNewFile& f : run.scan.run_new)
    if (!posted_has(f.posted, key)) planned.files.push_back({f.name, f.area, f.flags, f.posted});
  std::vector<JournalMessage>& messages = keeper.data().messages;
  messages.push_back(std::move(planned));
  const size_t index = messages.size() - 1;

  int result = 1;
  if (!keeper.record()) {
    report(0, "Message %s not posted: the run's journal could not be written.", key.c_str());
  } else {
    if (letter == 'T') {
      // The move itself tells whether the text message is in place.
      messages[index].state = MessageState::Posting;
      if (keeper.record()) result = post(body);
    } else {
      ids.set_parts_hook([&keeper, index](const std::vector<std::string>& msgids) {
        JournalMessage& m = keeper.data().messages[index];
        m.msgids = msgids;
        m.state = MessageState::Posting;
        return keeper.record();
      });
      result = post(body);
      ids.set_parts_hook(nullptr);
    }
  }
  JournalMessage& m = messages[index];
  bool posted = result == 0;
  if (!posted && m.state == MessageState::Posting) {
    m.state = MessageState::Failed;
    // Parts that did reach the base are not posted again.
    posted = message_reached_base(m);
  }
  m.state = posted ? MessageState::Posted : MessageState::Failed;
  (void)keeper.record();  // a failure is kept in the keeper: the run ends with errorlevel 2
  run.outcome[key] = posted;
  if (result != 0) run.body.note_incomplete();
  record_message_summary(letter, number, m, posted);
  return posted ? 0 : 1;
}

void messages_recorded(JournalKeeper& keeper) {
  Journal& journal = keeper.data();
  if (journal.messages.empty() && journal.marks.empty()) return;
  journal.messages.clear();
  journal.marks.clear();
  (void)keeper.record();
}

}  // namespace pellox
