/*
 * Posts one announcement as echomail into a Hudson base. post_hudson composes the text into a
 * temporary file, counts its Raw-measured parts, opens the base under its lock, reserves MSGID
 * numbers, hands them to the run's journal, then appends one base message per part through
 * post_hudson_part. The temporary text is removed however the posting ends, and 1 is returned
 * whenever any part stays unwritten. The shorter entry points supply ECHOPATH, the body path or
 * the notify settings.
 */
#include "msgbase/echomail.h"

#include <cerrno>
#include <ctime>

#include "announce/msgbody.h"
#include "base/state.h"
#include "base/text.h"
#include "config/parsers.h"
#include "log/fatal.h"
#include "log/output.h"
#include "msgbase/compose.h"
#include "msgbase/msgbase.h"
#include "msgbase/post.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// One part as one message of the base: the control lines, the part's lines as
// read and the origin block; the same subject in every part.
bool post_hudson_part(const MessageSettings& s, unsigned part, unsigned count, platform::File& text,
                      msgapi::MessageBase& base, MessageIds& ids) {
  msgapi::BaseMessage m;
  m.board = s.second;
  m.header.attr = static_cast<uint8_t>(s.attrib & 0xFF);
  m.header.dest = {s.dest_addr.zone, s.dest_addr.net, s.dest_addr.node, s.dest_addr.point};
  m.header.orig = {s.orig_addr.zone, s.orig_addr.net, s.orig_addr.node, s.orig_addr.point};
  m.header.to = s.to;
  m.header.from = s.from;
  m.header.subject = s.subject;
  // build_kludges runs first: it hands out this part's MSGID and, for a split message, sets the
  // message time that is read below.
  m.control = build_kludges(ids, part, count, 0, s.orig_addr).text;
  // The text's read position carries over between calls, so each part continues where the previous
  // one stopped; count_parts rewound it beforehand.
  read_part(text, LineMeasure::Raw, part_limit(), [&](const MessageLine& line) { m.text += line.text; });
  m.text += build_origin_block(s.origin, s.orig_addr);
  time_t now = ids.message_time();
  localtime_r(&now, &m.header.written);
  m.header.arrived = m.header.written;
  return base.append(m).ok();  // the base has reported why not
}

}  // namespace

int post_hudson(const PostSettings& post, const std::string& base_dir, const std::string& body_path,
                MessageIds& ids, unsigned wait_ms) {
  const MessageSettings& s = post.message;
  // An empty directory is reported as a missing ECHOPATH setting.
  if (base_dir.empty()) {
    report(0, "Echomail path missing!");
    not_posted(0, 0, "ECHOPATH");
    return 1;
  }
  ids.begin_message();
  const RunState& rs = run_state();
  const std::string text_path = rs.run_file(rs.temp_dir(), "msg", ".tmp");
  std::unique_ptr<platform::File> text = compose_message(text_path, body_path, post);
  if (!text) {
    not_posted(0, 0, base_dir);
    return 1;
  }
  const unsigned count = count_parts(*text, LineMeasure::Raw);
  report(1, "Posting echomail message in board no.%i.", static_cast<int>(s.second));
  log_message_header(s);

  unsigned written = 0;
  std::unique_ptr<msgapi::MessageBase> base = msgapi::make_base(MessageKind::Echomail);
  // The lock is held from the first part to the last.
  if (base->open(base_dir, true, wait_ms).ok()) {  // else the base has reported why not
    const std::string sequence = msgid_sequence_file(MessageKind::Echomail, base_dir);
    // A failed reservation is only logged; the numbers from begin_message are still used.
    if (!ids.reserve(sequence, s.orig_addr, count)) {
      int err = errno;
      log_only(2, "MSGID sequence \"%s\" not used: Error no.%i: %s", sequence.c_str(), err,
               platform::errno_text(err).c_str());
    }
    // The journal holds the MSGIDs before the first part is stored.
    const bool journaled = ids.announce_parts(s.orig_addr, count);
    // When the journal refuses, the loop below never runs, so written stays 0 and the message is
    // reported as not posted.
    if (!journaled) report(0, "Message not posted: the run's journal could not be written.");
    report(255, "Writing part 001/%03u  \b", count);
    for (unsigned p = 1; journaled && p <= count; ++p) {
      report(255, "\b\b\b\b\b\b\b\b%03u/%03u  \b", p, count);
      // The first failing part stops the loop; parts already appended stay in the base.
      if (!post_hudson_part(s, p, count, *text, *base, ids)) break;
      ++written;
      check_break();
    }
    report(255, "\n");
    (void)base->close();  // the last append counted when it returned
  }

  (void)text->close();  // read only here: closing loses nothing
  text.reset();
  // A failed removal is reported but does not change the result.
  if (!platform::remove_file(text_path)) {
    int err = errno;
    report(0, "Unable to remove \"%s\"! Error no.%i: %s", text_path.c_str(), err, platform::errno_text(err).c_str());
  }
  // This also covers a base that could not be opened, since count is at least 1 and written is
  // then 0.
  if (written < count) {
    not_posted(written, count, base_dir);
    return 1;
  }
  return 0;
}

int post_hudson(const PostSettings& post, MessageIds& ids) {
  return post_hudson(post, cfg().announce.echo_path, message_body_path(), ids);
}

int post_notify_hudson(const std::string& body_path, MessageIds& ids) {
  MessageSettings m;
  apply_message_defaults(m, SECTION_ECHOMAIL, cfg().system);
  m.from = kProgramTitle;
  // The sysop name is cut to 35 characters.
  m.to = cfg().system.sysop_name.substr(0, 35);
  m.subject = "Pellox's last actions";
  // An origin starting with a carriage return gives only the tear line, without origin and SEEN-BY
  // lines.
  m.origin = "\r";
  m.attrib = 96;
  int board = decimal_value(cfg().system.notify_area);
  // A negative value from decimal_value becomes board 0.
  m.second = static_cast<uint16_t>(board < 0 ? 0 : board);
  return post_hudson(plain_post(m), cfg().announce.echo_path, body_path, ids);
}

}  // namespace pellox
