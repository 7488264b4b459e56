#include "run/recover.h"

#include <algorithm>

#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "base/text.h"
#include "log/output.h"
#include "msgbase/msgapi.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// The message key: kind letter and number.
std::string message_key(char letter, unsigned number) { return std::string(1, letter) + std::to_string(number); }

}  // namespace

bool message_reached_base(const JournalMessage& m) {
  if (m.state == MessageState::Posted) return true;
  if (m.state == MessageState::Planned) return false;
  if (!m.key.empty() && m.key[0] == 'T') return !platform::exists(m.source) && platform::exists(m.base);
  if (m.msgids.empty()) return false;
  msgapi::BaseKind kind = msgapi::BaseKind::Sdm;
  if (m.key[0] == 'S') kind = msgapi::BaseKind::Squish;
  if (m.key[0] == 'E') kind = msgapi::BaseKind::Hudson;
  msgapi::MsgidLookup found = msgapi::find_msgids(kind, m.base, m.msgids);
  if (!found.result.ok() || found.found.empty() || !found.found[0]) return false;
  size_t present = static_cast<size_t>(std::count(found.found.begin(), found.found.end(), true));
  // Parts are stored in order; a message cut after its first part counts as
  // posted (posting it again would repeat what the network already has).
  if (present < found.found.size())
    report(0, "Message in \"%s\" has only %zu of %zu part(s): the run that posted it was cut short.",
           m.base.c_str(), present, found.found.size());
  return true;
}

FileFault record_posted_messages(const Journal& journal, const std::string& list_path) {
  std::vector<bool> posted;
  bool any = false;
  for (const JournalMessage& m : journal.messages) {
    posted.push_back(message_reached_base(m));
    any = any || posted.back();
  }
  if (!any) return {};

  AnnouncedFiles files;
  if (FileFault fault = load_oldfiles(files, list_path, "", true); fault.failed()) return fault;
  std::vector<DupeRecord> records;
  for (const OldFileLine& line : files.lines) records.push_back({line.name, line.area, line.flags, line.posted});
  sort_dupecheck(records);

  for (size_t i = 0; i < journal.messages.size(); ++i) {
    if (!posted[i]) continue;
    const JournalMessage& m = journal.messages[i];
    report(1, "Message %s into \"%s\" was posted by a run that was cut short: its files are recorded.",
           m.key.c_str(), m.base.c_str());
    // The file stays new, remembering this message: the run does not know
    // which other messages the run cut short meant to post, so the next run
    // posts it wherever it is still missing and then records it announced.
    for (const JournalFile& f : m.files) {
      DupeRecord key{f.name, 0, 0, {}};
      auto range = std::equal_range(records.begin(), records.end(), key,
                                    [](const DupeRecord& a, const DupeRecord& b) { return a.name < b.name; });
      if (range.first == range.second) {
        DupeRecord rec{f.name, f.area, static_cast<uint16_t>(f.flags & ~OLD_ANNOUNCED), f.posted};
        posted_add(rec.posted, m.key);
        records.insert(range.first, std::move(rec));
        continue;
      }
      for (auto it = range.first; it != range.second; ++it) {
        if (it->flags & OLD_ANNOUNCED) continue;  // recorded already
        posted_add(it->posted, m.key);
      }
    }
  }
  return write_oldfiles_list(records, list_path);
}

void recover_messages(JournalKeeper& keeper, const std::string& list_path) {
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
  if (journal.empty()) return;
  report(1, "Finishing what the run before left undone (\"%s\").", keeper.path().c_str());
  if (!journal.messages.empty()) {
    if (FileFault fault = record_posted_messages(journal, list_path); fault.failed()) fatal_exit(fault);
    messages_recorded(keeper);
    if (keeper.failed()) fatal_exit(keeper.fault());
  }
}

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
  return posted ? 0 : 1;
}

void messages_recorded(JournalKeeper& keeper) {
  if (keeper.data().messages.empty()) return;
  keeper.data().messages.clear();
  (void)keeper.record();
}

}  // namespace pellox
