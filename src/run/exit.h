// The exit routine of a run.
#pragma once

#include <functional>
#include <string>

#include "base/msgkind.h"
#include "log/fatal.h"

namespace pellox {

// The exit routine of a run; installed by the run driver so that fatal_exit
// from any floor ends the run through it.
void install_run_exit_routine();

// Posts the notify message of kind FIDO (2), ECHO (4) or SQUISH (8) from the
// notify log body_file; installed by the message posting module. Without a
// poster for the kind, no notify message of that kind is created.
using NotifyPoster = std::function<void(MessageKind kind, const std::string& body_file)>;
void set_notify_poster(NotifyPoster poster);

// The run's message body, which the exit routine closes (nothing: none).
class MessageBody;
void set_exit_message_body(MessageBody* body);

// Status text of an exit class: "No errors, created message(s)." ... "*".
const char* status_text(int cls);

}  // namespace pellox
