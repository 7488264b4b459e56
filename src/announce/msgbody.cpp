/*
 * Builds the run's announcement message bodies in the scratch directory: open creates the main
 * body and one keyed body per message key still pending from earlier runs, the area walk writes
 * area blocks into them, close finishes every body, and body_for tells the poster which file a
 * message key posts. finish_announcements ties the end of the run together: it closes the bodies,
 * posts the messages only when enough new files were found, and always rewrites the announced
 * files list.
 */
#include "announce/msgbody.h"

#include <memory>

#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "log/output.h"
#include "model/journal.h"
#include "platform/file.h"

namespace pellox {

std::string message_body_path() {
  const RunState& state = run_state();
  // The run number is cut to 16 bits so the name keeps at most five digits, e.g. run 70000 gives
  // 70000 & 0xFFFF = 4464, so "tmp04464.msg".
  return state.scratch_dir + strfmt("tmp%05u.msg", state.run_number & 0xFFFFu);
}

std::string message_body_path(const std::string& key) {
  const RunState& state = run_state();
  return state.scratch_dir + strfmt("tmp%05u.", state.run_number & 0xFFFFu) + to_lower(key);
}

FileFault MessageBody::open(const AnnouncedFiles& files) {
  // Reset first, so a run that creates no messages leaves no keyed bodies, no incomplete mark and
  // a null file().
  keyed_.clear();
  incomplete_ = false;
  if (!creates_messages(files)) return {};
  const std::string path = message_body_path();
  auto body = std::make_unique<platform::File>();
  if (!body->open(path, platform::Access::Write, platform::Share::Exclusive, true))
    return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  file_ = std::move(body);
  // The messages that already announced a file still new elsewhere.
  for (const std::string& key : files.table.pending_keys()) {
    KeyedBody keyed;
    keyed.path = message_body_path(key);
    keyed.file = std::make_unique<platform::File>();
    if (!keyed.file->open(keyed.path, platform::Access::Write, platform::Share::Exclusive, true))
      return {"Can't open \"%s\"! Error no.%i: %s", keyed.path, errno};
    keyed_.emplace(key, std::move(keyed));
  }
  return {};
}

FileFault MessageBody::close() {
  for (auto& [key, keyed] : keyed_) {
    if (!keyed.file) continue;
    // Moving the file out makes a later close skip this body instead of closing it twice.
    std::unique_ptr<platform::File> body = std::move(keyed.file);
    if (!body->close()) return {"Can't write \"%s\"! Error no.%i: %s", keyed.path, errno};
  }
  if (!file_) return {};
  std::unique_ptr<platform::File> body = std::move(file_);
  if (!body->close()) return {"Can't write \"%s\"! Error no.%i: %s", message_body_path(), errno};
  return {};
}

std::string MessageBody::body_for(const std::string& key, bool& has_files) const {
  auto it = keyed_.find(key);
  // A key without a body of its own posts the shared body, which is taken to name files.
  if (it == keyed_.end()) {
    has_files = true;
    return message_body_path();
  }
  has_files = it->second.count > 0;
  return it->second.path;
}

bool messages_due(const AnnouncedFiles& files, unsigned run_new_files) {
  return creates_messages(files) && run_new_files >= cfg().announce.min_files;
}

int finish_announcements(AnnounceRun& run, const RunTotals& totals, const std::function<void()>& post_messages,
                         FileFault& fault) {
  if (!messages_due(run.announced, totals.new_count)) {
    // No messages are posted, but the list is still rewritten when the body closes cleanly.
    fault = run.body.close();
    if (!fault.failed()) fault = write_newfiles(run, totals);
    return EXIT_NO_MESSAGES;
  }
  report(255, "Creating messages...\t\t\t\r");
  fault = run.body.close();
  // A body that failed to close is never posted.
  if (fault.failed()) return EXIT_ERROR;
  if (post_messages) post_messages();
  fault = write_newfiles(run, totals);
  return run.body.incomplete() ? EXIT_ERROR : EXIT_MESSAGES;
}

}  // namespace pellox
