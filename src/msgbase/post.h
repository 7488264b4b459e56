// Netmail (*.MSG), Squish and JAM posting: one announcement message, composed
// and divided into parts by the composer, written part by part through the
// message-base interface (msgbase/msgbase.h).
//
// A message that is not posted completely (the area cannot be opened or
// created, the composer fails, a part cannot be written or the area not
// closed) is logged at level 0 and the poster returns 1: the run notes it
// (MessageBody::note_incomplete), so that its new files stay unannounced and
// the run ends with errorlevel 2.
#pragma once

#include <ctime>
#include <string>

#include "base/msgkind.h"
#include "config/settings.h"
#include "msgbase/compose.h"
#include "msgbase/msgapi.h"
#include "platform/file.h"

namespace pellox {

// Posts the message of kind Netmail (into the *.MSG directory of the area
// path), Squish (into the Squish area of the area path) or Jam (into the JAM
// base of the area path, echomail or netmail by the settings' echo_area) from
// the body file, numbered by the run's ids. A Squish message without an origin
// takes the area's origin file, else the default text; a JAM echomail message
// without one the default text. 0 when every part was stored, 1 when not.
int post_to_base(MessageKind kind, const PostSettings& post, const std::string& body_path, MessageIds& ids);

// The notify message of kind Netmail, Squish or Jam from the notify log
// body_path: the kind's default settings, sent by "The FilePellox" to the
// sysop into NOTIFYMSGAREA, without templates (into a JAM base as a private
// netmail to the sysop at the board's own address).
int post_notify_to_base(MessageKind kind, const std::string& body_path, MessageIds& ids);

// The origin text from the Squish area's origin file ("<area>.sqo"; a "$" or
// "!" marking the area path is dropped): 1 when read, 0 when not.
int read_origin_file(MessageSettings& settings);

// The header of part p of n: subject prefix "[p of n] " for several parts
// (not for a file attach or request, whose subject lists file names); the
// attach and request bits only on part 1; destination the recipient address
// for netmail, the sender address for echomail; both dates written.
void fill_message_header(const MessageSettings& settings, bool netmail, msgapi::MessageHeader& header, unsigned part,
                         unsigned count, time_t written);

// The text of the next part: its lines without trailing white space, each
// ended by a carriage return, then one NUL. Returns its length (with the NUL).
size_t read_part_text(platform::File& text, std::string& part);

// Reports a message not posted completely (written of count parts stored in
// path; count 0: nothing stored).
void not_posted(unsigned written, unsigned count, const std::string& path);

// The sequence file that keeps MSGID numbers unique for a base.
std::string msgid_sequence_file(MessageKind kind, const std::string& area_path);

}  // namespace pellox
