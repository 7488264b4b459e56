// The text message: the run's message body file, moved to MSGNAME.
#pragma once

#include <string>

namespace pellox {

// Moves the body file to the file named by MSGNAME, replacing it. 0 when the
// text message was written, 1 otherwise (the failure is logged).
int write_text_message();
// The same with the body file body.
int write_text_message(const std::string& body);

}  // namespace pellox
