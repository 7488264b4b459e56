#include "announce/msgbody.h"

#include <memory>

#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "log/output.h"
#include "platform/file.h"

namespace pellox {

std::string message_body_path() {
  const RunState& state = run_state();
  return state.scratch_dir + strfmt("tmp%05u.msg", state.run_number & 0xFFFFu);
}

void MessageBody::open(const AnnouncedFiles& files) {
  if (!creates_messages(files)) return;
  const std::string path = message_body_path();
  auto body = std::make_unique<platform::File>();
  if (!body->open(path, platform::Access::Write, platform::Share::Exclusive, true))
    fatal_exit(2, "Can't open \"%s\"! Error no.%i: %s", path.c_str());
  file_ = std::move(body);
}

void MessageBody::close() {
  if (!file_) return;
  std::unique_ptr<platform::File> body = std::move(file_);
  if (!body->close()) fatal_exit(2, "Can't write \"%s\"! Error no.%i: %s", message_body_path().c_str());
}

bool messages_due(const AnnouncedFiles& files, unsigned run_new_files) {
  return creates_messages(files) && run_new_files >= cfg().announce.min_files;
}

int finish_announcements(AnnounceRun& run, const RunTotals& totals, const std::function<void()>& post_messages) {
  if (!messages_due(run.announced, totals.new_count)) {
    run.body.close();
    write_newfiles(run, totals);
    return EXIT_NO_MESSAGES;
  }
  report(255, "Creating messages...\t\t\t\r");
  run.body.close();
  if (post_messages) post_messages();
  write_newfiles(run, totals);
  return run.body.incomplete() ? EXIT_ERROR : EXIT_MESSAGES;
}

}  // namespace pellox
