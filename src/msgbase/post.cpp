/*
 * Posts an announcement into a *.MSG, Squish or JAM base. post_to_base fills in a missing origin,
 * then opens the base through make_base, which also locks it. The composer writes the text to a
 * temporary file, the MSGIDs are reserved and journaled, and the parts are read and appended one
 * at a time, each with its own header and control lines. After a successful open the base is
 * closed on every path. post_notify_to_base feeds it fixed settings for the sysop's notice.
 */
#include "msgbase/post.h"

#include <cerrno>
#include <ctime>

#include "base/state.h"
#include "base/text.h"
#include "config/msgkinds.h"
#include "log/output.h"
#include "log/paths.h"
#include "msgbase/compose.h"
#include "msgbase/msgbase.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// The subject is cut to 71 characters, prefix included; an origin file line is read up to 127
// characters and its text is kept to 49.
constexpr size_t kSubjectMax = 71;
constexpr size_t kOriginLineMax = 127;
constexpr size_t kOriginTextMax = 49;
// Bits of the first part only: the subject lists the files they concern.
constexpr uint16_t kFileBits = MSGATTR_FIL | MSGATTR_FRQ | MSGATTR_URQ;

msgapi::NetAddress net_address(const FidoAddress& a) { return {a.zone, a.net, a.node, a.point}; }

std::string os_error_text(int err) { return platform::errno_text(err); }

// How long a poster waits for another writer's lock on a base.
constexpr unsigned kLockWaitMs = 30000;

// The level-0 line for an area that could not be opened, by the layer's code.
void report_area_error(MessageKind kind, const std::string& path, const msgapi::KitResult& result) {
  int err = result.err;
  const char* style = kind == MessageKind::Jam ? "JAM" : "Squish style";
  switch (result.code) {
    // The format has already written its own level-0 line, so nothing is added here.
    case msgapi::KIT_REPORTED:
      break;
    case msgapi::KIT_DEFECTIVE:
      report(0, "%s message area \"%s\" defective.", style, path.c_str());
      break;
    case msgapi::KIT_NOMEM:
      report(0, "%s: Out of memory!", path.c_str());
      break;
    case msgapi::KIT_CANTCREATE:
      report(0, "Can't create \"%s\"! Error no.%i: %s", path.c_str(), err, os_error_text(err).c_str());
      break;
    case msgapi::KIT_LOCKED:
      report(0, "%s message area \"%s\" is locked by another program; message not posted.", style, path.c_str());
      break;
    default:
      report(0, "Can't open \"%s\"! Error no.%i: %s", path.c_str(), err, os_error_text(err).c_str());
      break;
  }
}

}  // namespace

// A count of 0 is passed when the failure came before the parts were counted, that is on open or
// compose.
void not_posted(unsigned written, unsigned count, const std::string& path) {
  if (count == 0)
    report(0, "Message not posted completely: nothing stored in \"%s\".", path.c_str());
  else
    report(0, "Message not posted completely: %u of %u part(s) stored in \"%s\".", written, count, path.c_str());
}

std::string msgid_sequence_file(MessageKind kind, const std::string& area_path) {
  std::string path = area_path;
  strip_backslashes(path);
  // Squish and JAM keep the sequence beside the base files, so area "mail/echo" gives
  // "mail/echo.seq"; a *.MSG area keeps "pellox.seq" inside its directory, joined with the area
  // path's own separator.
  if (kind == MessageKind::Squish || kind == MessageKind::Jam) return path + ".seq";
  path += sep_of(area_path);
  return path + "pellox.seq";
}

int read_origin_file(MessageSettings& s) {
  std::string name = s.area_path;
  // A leading "$" or "!" is not part of the file name, so "$mail/echo" reads "mail/echo.SQO".
  if (!name.empty() && (name.front() == '$' || name.front() == '!')) name.erase(0, 1);
  name += ".SQO";
  log_only(1, "Read origin from \"%s\".", name.c_str());
  platform::File in;
  // A file that can't be opened returns 0 and leaves s.origin as it was, so the caller falls back
  // to the default.
  if (!in.open(name, platform::Access::Read, platform::Share::DenyWrite, true)) return 0;
  std::string line;
  (void)in.gets(line, kOriginLineMax + 1);  // no line leaves the origin empty
  (void)in.close();  // read only here: closing loses nothing
  if (line.size() > kOriginTextMax) line.resize(kOriginTextMax);
  trim(line);
  s.origin = line;
  return 1;
}

void fill_message_header(const MessageSettings& s, bool netmail, msgapi::MessageHeader& h, unsigned part,
                         unsigned count, time_t written) {
  h = msgapi::MessageHeader{};
  uint16_t attrib = s.attrib;
  // From part 2 on, the attach and request bits are cleared, so only part 1 carries the file
  // action.
  if (part >= 2) attrib = static_cast<uint16_t>(attrib & ~kFileBits);
  h.attr = attrib;
  h.from = s.from.substr(0, 35);
  h.to = s.to.substr(0, 35);
  // For example, part 2 of 3 with subject "New files" becomes "[2 of 3] New files", and the whole
  // is then cut to 71.
  if (count > 1 && !(s.attrib & kFileBits)) {
    std::string subject = strfmt("[%u of %u] ", part, count) + s.subject;
    if (subject.size() > kSubjectMax) subject.resize(kSubjectMax);
    h.subject = subject;
  } else {
    h.subject = s.subject.substr(0, kSubjectMax);
  }
  h.orig = net_address(s.orig_addr);
  h.dest = net_address(netmail ? s.dest_addr : s.orig_addr);
  localtime_r(&written, &h.written);
  h.arrived = h.written;
}

size_t read_part_text(platform::File& text, std::string& part) {
  part.clear();
  read_part(text, LineMeasure::Stored, part_limit(), [&](const MessageLine& line) { part += line.text; });
  // One NUL ends the text; for echomail the caller pops it to put the origin block in front of it.
  part += '\0';
  return part.size();
}

int post_to_base(MessageKind kind, const PostSettings& post, const std::string& body_path, MessageIds& ids) {
  // An echomail-style message carries the origin block; a netmail one the
  // recipient's address and the FLAGS of the second attribute word.
  const bool echo = kind == MessageKind::Squish || (kind == MessageKind::Jam && post.message.echo_area);
  MessageSettings s = post.message;
  std::string path = s.area_path;
  strip_backslashes(path);

  // Squish tries the area's origin file first and takes the default only when that returns 0; JAM
  // echomail goes straight to the default of a fresh MessageSettings for the kind's section.
  if (echo && s.origin.empty() && (kind != MessageKind::Squish || read_origin_file(s) == 0)) {
    MessageSettings defaults;
    apply_message_defaults(defaults, kind_info(kind).section, cfg().system);
    s.origin = defaults.origin;
  }

  std::unique_ptr<msgapi::MessageBase> area = msgapi::make_base(kind);
  // Starting as a failure means a kind for which make_base gives nothing is reported as an area
  // that can't be opened.
  msgapi::KitResult opened{msgapi::KIT_BADARG, EINVAL};
  if (area) opened = area->open(path, true, kLockWaitMs);
  if (!opened) {
    report_area_error(kind, path, opened);
    not_posted(0, 0, path);
    return 1;
  }

  const RunState& rs = run_state();
  const std::string text_path = rs.run_file(rs.temp_dir(), "msg", ".tmp");
  std::unique_ptr<platform::File> text = compose_message(text_path, body_path, post);
  // The base is closed to release its lock, and the message is reported with nothing stored.
  if (!text) {
    (void)area->close();
    not_posted(0, 0, path);
    return 1;
  }

  ids.begin_message();
  const std::string origin = echo ? build_origin_block(s.origin, s.orig_addr) : std::string();
  const unsigned count = count_parts(*text, LineMeasure::Stored);
  log_message_header(s);
  // A sequence file that can't be used is only logged at level 2; posting goes on.
  if (!ids.reserve(msgid_sequence_file(kind, s.area_path), s.orig_addr, count)) {
    int err = errno;
    log_only(2, "MSGID sequence \"%s\" not used: Error no.%i: %s", msgid_sequence_file(kind, s.area_path).c_str(),
             err, os_error_text(err).c_str());
  }

  // The journal holds the MSGIDs before the first part is stored, so that a
  // run cut short can tell whether this message reached the base.
  const bool journaled = ids.announce_parts(s.orig_addr, count);
  // Without the journal the loop stores nothing, and the end reports 0 of count parts stored.
  if (!journaled) report(0, "Message not posted: the run's journal could not be written.");
  report(255, "Writing \"%s\".  (part 001/%03u) \b", path.c_str(), count);
  unsigned written = 0;
  std::string part;
  for (unsigned p = 1; journaled && p <= count; ++p) {
    // The line ends in a space and a backspace, so eight backspaces return to the start of
    // "001/003)" and "002/003) " overwrites it in place.
    report(255, "\b\b\b\b\b\b\b\b%03u/%03u) \b", p, count);
    read_part_text(*text, part);
    if (echo) {
      // The origin block follows the lines; the one NUL ends the whole text.
      part.pop_back();
      part += origin;
      part += '\0';
    }
    msgapi::BaseMessage message;
    fill_message_header(s, !echo, message.header, p, count, ids.message_time());
    message.control = build_kludges(ids, p, count, echo ? 0 : s.second, s.orig_addr).text;
    message.echomail = echo;
    message.text = part;
    const msgapi::KitResult stored = area->append(message);
    if (!stored) {
      int err = stored.err;
      report(255, "\n");
      // Breaking keeps written at the number of parts actually stored.
      if (stored.code != msgapi::KIT_REPORTED)
        report(0, "Can't write \"%s\"! Error no.%i: %s", path.c_str(), err, os_error_text(err).c_str());
      break;
    }
    ++written;
    check_break();
  }
  report(255, "\n");

  (void)text->close();  // read only here: closing loses nothing
  text.reset();
  // A temporary file that can't be removed is reported but does not fail the post.
  if (!platform::remove_file(text_path)) {
    int err = errno;
    report(0, "Unable to remove \"%s\"! Error no.%i: %s", text_path.c_str(), err, os_error_text(err).c_str());
  }
  msgapi::KitResult closed = area->close();
  // A close error after every part was stored may mean the last one is lost, so it counts as
  // count-1 stored; after an earlier failure it is not reported separately.
  if (!closed && written == count) {
    int err = closed.err;
    report(0, "Can't write \"%s\"! Error no.%i: %s", path.c_str(), err, os_error_text(err).c_str());
    written = count - 1;
  }
  if (written < count) {
    not_posted(written, count, path);
    return 1;
  }
  return 0;
}

int post_notify_to_base(MessageKind kind, const std::string& body_path, MessageIds& ids) {
  MessageSettings m;
  apply_message_defaults(m, kind_info(kind).section, cfg().system);
  m.from = kProgramTitle;
  m.to = cfg().system.sysop_name.substr(0, 35);
  m.subject = "Pellox's last actions";
  if (kind == MessageKind::Squish) {
    // A non-empty origin keeps post_to_base from using the origin file or the default.
    m.origin = "\r";
    m.attrib = MSGATTR_LOC;
  } else {
    // Other kinds post a private local netmail, and echo_area false makes a JAM notice netmail.
    m.attrib = MSGATTR_PVT | MSGATTR_LOC;
    m.echo_area = false;
  }
  m.area_path = cfg().system.notify_area;
  return post_to_base(kind, plain_post(m), body_path, ids);
}

}  // namespace pellox
