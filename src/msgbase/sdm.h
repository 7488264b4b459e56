// *.MSG netmail behind the message-base interface: one file "N.msg" per
// message in a directory (records and the order of a store: msgbase/msgapi.h).
#pragma once

#include <memory>

#include "msgbase/msgbase.h"

namespace pellox::msgapi {

std::unique_ptr<MessageBase> make_sdm_base();

}  // namespace pellox::msgapi
