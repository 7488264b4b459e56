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

FileFault MessageBody::open(const AnnouncedFiles& files) {
  if (!creates_messages(files)) return {};
  const std::string path = message_body_path();
  auto body = std::make_unique<platform::File>();
  if (!body->open(path, platform::Access::Write, platform::Share::Exclusive, true))
    return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  file_ = std::move(body);
  return {};
}

FileFault MessageBody::close() {
  if (!file_) return {};
  std::unique_ptr<platform::File> body = std::move(file_);
  if (!body->close()) return {"Can't write \"%s\"! Error no.%i: %s", message_body_path(), errno};
  return {};
}

bool messages_due(const AnnouncedFiles& files, unsigned run_new_files) {
  return creates_messages(files) && run_new_files >= cfg().announce.min_files;
}

int finish_announcements(AnnounceRun& run, const RunTotals& totals, const std::function<void()>& post_messages,
                         FileFault& fault) {
  if (!messages_due(run.announced, totals.new_count)) {
    fault = run.body.close();
    if (!fault.failed()) fault = write_newfiles(run, totals);
    return EXIT_NO_MESSAGES;
  }
  report(255, "Creating messages...\t\t\t\r");
  fault = run.body.close();
  if (fault.failed()) return EXIT_ERROR;
  if (post_messages) post_messages();
  fault = write_newfiles(run, totals);
  return run.body.incomplete() ? EXIT_ERROR : EXIT_MESSAGES;
}

}  // namespace pellox
