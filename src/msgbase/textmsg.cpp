/*
 * Moves the run's message body file onto the configured message name; the no-argument form uses
 * the default body path. Returns 0 on success, 1 after logging errno.
 */
#include "msgbase/textmsg.h"

#include <cerrno>
#include <string>

#include "announce/msgbody.h"
#include "config/settings.h"
#include "log/command.h"
#include "log/output.h"
#include "platform/fs.h"

namespace pellox {

int write_text_message() { return write_text_message(message_body_path()); }

int write_text_message(const std::string& body) {
  report(1, "Creating text message.");
  if (move_file(body, cfg().announce.msg_name) != 0) {
    // errno is copied first, before any further call can change it.
    int err = errno;
    report(0, "Unable to remove \"%s\"! Error no.%i: %s", body.c_str(), err, platform::errno_text(err).c_str());
    return 1;
  }
  return 0;
}

}  // namespace pellox
