#include "announce/msgbody.h"

#include <memory>

#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "log/output.h"
#include "model/filearea.h"
#include "platform/file.h"

namespace pellox {

namespace {
std::unique_ptr<platform::File> g_body;
bool g_incomplete = false;
}  // namespace

void note_message_incomplete() { g_incomplete = true; }
bool messages_incomplete() { return g_incomplete; }
void reset_messages_incomplete() { g_incomplete = false; }

std::string message_body_path() {
  const RunState& state = run_state();
  return state.scratch_dir + strfmt("tmp%05u.msg", state.run_number & 0xFFFFu);
}

void open_message_body() {
  if (!creates_messages()) return;
  const std::string path = message_body_path();
  auto body = std::make_unique<platform::File>();
  if (!body->open(path, platform::Access::Write, platform::Share::Exclusive, true))
    fatal_exit(2, "Can't open \"%s\"! Error no.%i: %s", path.c_str());
  g_body = std::move(body);
}

platform::File* message_body() { return g_body.get(); }

void close_message_body() {
  if (!g_body) return;
  std::unique_ptr<platform::File> body = std::move(g_body);
  if (!body->close()) fatal_exit(2, "Can't write \"%s\"! Error no.%i: %s", message_body_path().c_str());
}

bool messages_due(unsigned run_new_files) {
  return creates_messages() && run_new_files >= cfg().announce.min_files;
}

int finish_announcements(const std::function<void()>& post_messages) {
  if (!messages_due(run_totals().new_count)) {
    close_message_body();
    write_newfiles();
    return EXIT_NO_MESSAGES;
  }
  report(255, "Creating messages...\t\t\t\r");
  close_message_body();
  if (post_messages) post_messages();
  write_newfiles();
  return messages_incomplete() ? EXIT_ERROR : EXIT_MESSAGES;
}

}  // namespace pellox
