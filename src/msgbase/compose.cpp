/*
 * Prepares outgoing message text and the numbers and control lines that go with it.
 * compose_message copies a body file between the layout's header and footer into a text file and
 * reopens it for reading. read_part and count_parts then cut that text into parts near part_limit
 * bytes. MessageIds hands out clock-based MSGID numbers that keep rising within a run and are
 * checked against a shared sequence file by reserve. build_kludges uses these numbers for each
 * part's MSGID, PID, SPLIT and FLAGS lines, and build_origin_block writes the tear line and
 * origin.
 */
#include "msgbase/compose.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "announce/format.h"
#include "announce/template.h"
#include "base/state.h"
#include "base/text.h"
#include "log/output.h"
#include "platform/fs.h"

namespace pellox {

namespace {

constexpr size_t kStoredLineMax = 15999;  // characters of a line read at once (Stored)
constexpr size_t kRawChunk = 4096;        // characters of a line read at once (Raw)

// Takes the local time and its hundredths of a second from one clock reading, so the two agree.
void now_local(std::tm& tm, unsigned& hundredths) {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ms / 1000);
  hundredths = static_cast<unsigned>((ms % 1000) / 10);
  localtime_r(&secs, &tm);
}

// The generator of the SPLIT line's number: 0 to 32767, reseeded per part.
unsigned split_random(uint32_t seed) {
  // One linear congruential step on the low 16 bits of the seed; unsigned arithmetic wraps modulo
  // 2^32. Seed 0 gives 2531011, and (2531011 >> 16) & 0x7FFF is 38.
  uint32_t state = seed & 0xFFFFu;
  state = state * 214013u + 2531011u;
  return (state >> 16) & 0x7FFFu;
}

// Puts the ^A byte that marks a control line in front and the given terminator behind.
std::string control_line(const std::string& body, const char* end) { return "\x01" + body + end; }

}  // namespace

// Keeps 300 bytes of the maximum message length for control lines and origin; a maximum of 2000
// gives parts of 1700.
unsigned part_limit_for(uint16_t msg_max_len) { return static_cast<uint16_t>(msg_max_len - 300u); }
unsigned part_limit() { return part_limit_for(cfg().announce.msg_max_len); }

// ---- message text ----------------------------------------------------------------

PostSettings announcement_post(const MessageSettings& message, const ListLayout& layout) {
  PostSettings post = plain_post(message);
  // The private header and footer replace the layout's only when set; an empty one falls back to
  // the layout's.
  post.header = message.priv_header.empty() ? layout.header : message.priv_header;
  post.footer = message.priv_footer.empty() ? layout.footer : message.priv_footer;
  return post;
}

PostSettings plain_post(const MessageSettings& message) {
  PostSettings post;
  post.message = message;
  return post;
}

// Returns the finished text opened for reading, or null after reporting the file that failed. The
// caller owns the returned file.
std::unique_ptr<platform::File> compose_message(const std::string& text_path, const std::string& body_path,
                                                const PostSettings& post) {
  platform::File body;
  if (!body.open(body_path, platform::Access::Read, platform::Share::DenyWrite, true)) {
    int err = errno;
    report(0, "Can't open \"%s\"! Error no.%i: %s", body_path.c_str(), err, platform::errno_text(err).c_str());
    return nullptr;
  }
  // Starts from the message layout and replaces only its header and footer with the post's.
  ListLayout layout = AnnounceSettings::message_layout();
  layout.header = post.header;
  layout.footer = post.footer;
  std::unique_ptr<Output> out = open_output(text_path, layout);
  if (!out) {
    int err = ENOENT;
    report(0, "Can't open \"%s\"! Error no.%i: %s", text_path.c_str(), err, platform::errno_text(err).c_str());
    return nullptr;
  }
  char buf[8192];
  for (;;) {
    size_t n = body.read(buf, sizeof buf);
    if (n > 0) put_text(out->file(), out->path, std::string_view(buf, n));
    // A block shorter than the buffer is taken as the end of the body.
    if (n < sizeof buf) break;
  }
  (void)body.close();  // read only here: closing loses nothing
  close_output(std::move(out), layout);

  // Reopened after close_output, so reads see the whole text as written.
  auto text = std::make_unique<platform::File>();
  if (!text->open(text_path, platform::Access::Read, platform::Share::DenyWrite, true)) {
    int err = errno;
    report(0, "Can't open \"%s\"! Error no.%i: %s", text_path.c_str(), err, platform::errno_text(err).c_str());
    return nullptr;
  }
  return text;
}

bool read_message_line(platform::File& text, LineMeasure measure, MessageLine& line) {
  // A Stored line is read up to kStoredLineMax characters, trimmed on the right and ended with CR,
  // so its length is what the base stores. A Raw line keeps its own ending.
  if (measure == LineMeasure::Stored) {
    if (!text.gets(line.text, kStoredLineMax + 1)) return false;
    trim_right(line.text);
    line.text += '\r';
    line.length = line.text.size();
    return true;
  }
  // Raw lines are kept whole, however long: Hudson text has no line limit.
  if (!text.gets(line.text, kRawChunk + 1)) return false;
  std::string more;
  while (line.text.back() != '\n' && text.gets(more, kRawChunk + 1)) line.text += more;
  line.length = line.text.size();
  return true;
}

// Reads lines until the running length passes limit. The line that crosses it still belongs to the
// part: with limit 100, lines of 60 and 50 give one part of 110. Returns the lines read, 0 at the
// end of the text.
size_t read_part(platform::File& text, LineMeasure measure, unsigned limit,
                 const std::function<void(const MessageLine&)>& take) {
  size_t lines = 0;
  size_t running = 0;
  MessageLine line;
  while (read_message_line(text, measure, line)) {
    ++lines;
    running += line.length;
    if (take) take(line);
    if (running > limit) break;
  }
  return lines;
}

// Counts the parts with a dry run of read_part, then rewinds so the caller can read the same text
// again. An empty text still counts as one part.
unsigned count_parts(platform::File& text, LineMeasure measure, unsigned limit) {
  unsigned parts = 0;
  while (read_part(text, measure, limit, nullptr) > 0) ++parts;
  (void)text.seek(0);  // a failed rewind shows as a short read of the text
  return parts == 0 ? 1 : parts;
}

unsigned count_parts(platform::File& text, LineMeasure measure) { return count_parts(text, measure, part_limit()); }

// ---- MSGID number and message time ---------------------------------------------------

uint32_t msgid_from_time(const std::tm& t, unsigned hundredths) {
  uint32_t month = static_cast<uint32_t>(t.tm_mon + 1);
  // The month term rises with each month. January gives (3057-3007)/100 = 0, February 31 and March
  // (9171-3007)/100 = 61, so 5 March gives a day_term of 66.
  uint32_t day_term = static_cast<uint32_t>(t.tm_mday) + (month * 3057u - 3007u) / 100u;
  // Hours, minutes and seconds are counted in hundredths. 5 March 10:20:30.45 gives 66*144000 +
  // 10*360000 + 20*6000 + 30*100 + 45 = 13227045.
  return day_term * 144000u + static_cast<uint32_t>(t.tm_hour) * 360000u + static_cast<uint32_t>(t.tm_min) * 6000u +
         static_cast<uint32_t>(t.tm_sec) * 100u + hundredths;
}

uint32_t msgid_number() {
  std::tm tm{};
  unsigned hundredths = 0;
  now_local(tm, hundredths);
  return msgid_from_time(tm, hundredths);
}

// Starts a message: records its time and takes a fresh clock-based number.
void MessageIds::begin_message() {
  message_time_ = std::time(nullptr);
  uint32_t n = msgid_number();
  // Never again a number this run has handed out.
  if (handed_any_ && n <= last_handed_) n = last_handed_ + 1;
  msgid_ = n;
}

// Returns the current number and moves to the next one, so the parts of a message get consecutive
// numbers. last_handed_ lets begin_message and reserve stay above every number handed out.
uint32_t MessageIds::hand_out() {
  last_handed_ = msgid_;
  handed_any_ = true;
  return msgid_++;
}

namespace {

// One line of a sequence file: "<address> <8 hex digits>".
bool parse_sequence_line(std::string_view line, std::string& addr, uint32_t& last) {
  // A valid line has an address before its first blank and exactly 8 hex digits after it; strtoul
  // must consume all 8.
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos || blank == 0) return false;
  std::string hex = trimmed(line.substr(blank + 1));
  if (hex.size() != 8) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(hex.c_str(), &end, 16);
  if (end != hex.c_str() + 8) return false;
  addr = std::string(line.substr(0, blank));
  last = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Reserves count numbers from msgid_ for addr in the shared sequence file. It raises msgid_ past
// the address's stored last number and past this run's last one, then stores the last number it
// reserved. Returns false when an open, lock, seek, write or sync fails, with that step's errno
// kept.
bool MessageIds::reserve(const std::string& sequence_file, const FidoAddress& addr, unsigned count, unsigned wait_ms) {
  platform::File seq;
  if (!seq.open(sequence_file, platform::Access::ReadWrite, platform::Share::None, false)) {
    if (errno != ENOENT) return false;
    // A missing file is created. If another process creates it first (EEXIST), it is opened
    // instead.
    if (!seq.open(sequence_file, platform::Access::Create, platform::Share::None, false) &&
        !(errno == EEXIST && seq.open(sequence_file, platform::Access::ReadWrite, platform::Share::None, false)))
      return false;
  }
  // Byte 0 is locked, waiting up to wait_ms, so runs that share the file take turns.
  if (!seq.lock_range(0, 1, wait_ms)) return false;
  if (!seq.seek(0)) return false;
  std::string content = seq.read_all();
  const std::string key = format_address(addr);

  // Numbers are kept 8 hex digits wide, so a known address's line is
  // rewritten in place; a new address is appended.
  bool found = false;
  int64_t offset = 0;
  int64_t number_at = -1;
  uint32_t last = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string::npos ? content.size() : nl + 1;
    std::string line = content.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::string a;
    uint32_t v = 0;
    // The loop reads to the end, so a later line for the same address overrides an earlier one.
    if (parse_sequence_line(line, a, v) && a == key) {
      found = true;
      last = v;
      // Points past the address and its blank, where the 8 hex digits start.
      number_at = offset + static_cast<int64_t>(a.size()) + 1;
    }
    offset += static_cast<int64_t>(end - pos);
    pos = end;
  }
  if (found && msgid_ <= last) msgid_ = last + 1;
  if (handed_any_ && msgid_ <= last_handed_) msgid_ = last_handed_ + 1;
  // With msgid_ 0x100 and count 3, the numbers 0x100 to 0x102 are reserved and 00000102 is stored.
  // With count 0, msgid_ itself is stored.
  uint32_t new_last = msgid_ + (count == 0 ? 0 : count - 1);
  std::string hex = strfmt("%08x", new_last);

  bool ok;
  if (found) {
    // The new digits are the same width, so overwriting them leaves the rest of the file as it
    // was.
    ok = seq.seek(number_at) && seq.write(hex) && seq.flush();
  } else {
    std::string line = key + " " + hex + "\r\n";
    // A file whose last line has no line end gets one first, so the new line starts on its own.
    if (!content.empty() && content.back() != '\n') line = "\r\n" + line;
    ok = seq.seek(static_cast<int64_t>(content.size())) && seq.write(line) && seq.flush();
  }
  // On disk before a message that uses the numbers is: after a power cut the
  // next run must not hand them out again.
  ok = ok && seq.sync();
  int err = errno;
  // releases the lock; nothing was written since the last checked write
  (void)seq.close();  // releases the lock
  // Restored after close, so the caller sees the error of the step that failed.
  errno = err;
  return ok;
}

// ---- control lines and origin --------------------------------------------------------

std::string msgid_text(const FidoAddress& sender, uint32_t number) {
  // Writes zone:net/node.point, adds @domain when one is set, then the number as 8 lower-case hex
  // digits, as in "2:1/2.0 0000abcd".
  std::string id = strfmt("%u:%u/%u.%u", sender.zone, sender.net, sender.node, sender.point);
  if (!sender.domain.empty()) id += "@" + sender.domain;
  return strfmt("%s %08lx", id.c_str(), static_cast<unsigned long>(number));
}

// Passes the hook the MSGIDs the next count parts will carry, consecutive from the current number,
// without handing them out. Returns true when no hook is set.
bool MessageIds::announce_parts(const FidoAddress& sender, unsigned count) const {
  if (!parts_hook_) return true;
  std::vector<std::string> ids;
  for (unsigned p = 0; p < count; ++p) ids.push_back(msgid_text(sender, msgid_ + p));
  return parts_hook_(ids);
}

// Builds one part's control lines and then hands out its number, so calls for the parts of one
// message give consecutive MSGIDs.
ControlText build_kludges(MessageIds& ids, unsigned part, unsigned count, uint16_t flags, const FidoAddress& sender) {
  ControlText ctl;
  const uint32_t msgid = ids.msgid();
  ctl.text += control_line("MSGID: " + msgid_text(sender, msgid), "\n");
  ctl.text += control_line(strfmt("PID: %s %s", kProgramTitle, kProgramVersion), "\n");
  // A SPLIT line is added only for split messages. It refreshes the message time, seeds its random
  // field from this part's MSGID number and ends with CR, not LF.
  if (count >= 2) {
    std::tm tm{};
    unsigned hundredths = 0;
    now_local(tm, hundredths);
    ids.set_message_time(std::time(nullptr));
    std::string node = strfmt("@%u/%u", sender.net, sender.node);
    ctl.text += control_line(strfmt("SPLIT: %02u %s %02u %02u:%02u:%02u %-12s %05u %02u/%02u +++++++++++",
                                    static_cast<unsigned>(tm.tm_mday), english_month(tm.tm_mon),
                                    static_cast<unsigned>(tm.tm_year % 100), static_cast<unsigned>(tm.tm_hour),
                                    static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec),
                                    node.c_str(), split_random(msgid), part, count),
                             "\r");
  }
  if (flags != 0) {
    std::string line = "FLAGS ";
    if (flags & MSGFLAG_IMM) line += "IMM ";
    if (flags & MSGFLAG_DIR) line += "DIR ";
    // Drops the blank after the last flag name; the FLAGS line takes no terminator.
    line.pop_back();
    ctl.text += control_line(line, "");
  }
  // The control text is cut to CONTROL_TEXT_MAX characters.
  if (ctl.text.size() > CONTROL_TEXT_MAX) ctl.text.resize(CONTROL_TEXT_MAX);
  ids.hand_out();
  return ctl;
}

std::string build_origin_block(std::string_view origin, const FidoAddress& sender) {
  // The tear line is always written. An origin starting with CR leaves out both the origin line
  // and SEEN-BY.
  std::string block = strfmt("\r--- \"%s\" %s\r", kProgramTitle, kProgramVersion);
  if (origin.empty() || origin.front() != '\r') {
    std::string point = sender.point != 0 ? strfmt(".%u", sender.point) : std::string();
    std::string text(origin.substr(0, 49));
    // The origin text is cut to 49 characters and the point is shown only when it is not zero:
    // sender 2:1/2.0 with origin "My BBS" gives " * Origin: My BBS (2:1/2)".
    block += strfmt(" * Origin: %s (%u:%u/%u%s)\r", text.c_str(), sender.zone, sender.net, sender.node, point.c_str());
    block += strfmt("SEEN-BY: %u/%u\r", sender.net, sender.node);
  }
  // The whole block is cut to ORIGIN_BLOCK_MAX characters.
  if (block.size() > ORIGIN_BLOCK_MAX) block.resize(ORIGIN_BLOCK_MAX);
  return block;
}

// Logs the message's addressee, sender and subject at report level 1.
void log_message_header(const MessageSettings& settings) {
  report(1, "To     : %s", settings.to.c_str());
  report(1, "From   : %s", settings.from.c_str());
  report(1, "Subject: %s", settings.subject.c_str());
}

}  // namespace pellox
