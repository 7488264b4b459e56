// The message composer: what every posted announcement message is made of,
// whatever the base it goes to.
//
// How a base writer posts one message with it, with the run's MessageIds ids:
//
//   ids.begin_message();                            // MSGID number and message time
//   auto text = compose_message(text_path, body_path, post);  // post: PostSettings
//   if (!text) -> not posted (the composer has logged why)
//   unsigned parts = count_parts(*text, measure);  // Stored for *.MSG/Squish, Raw for Hudson
//   ids.reserve(sequence_file, settings.orig_addr, parts);  // under the base's lock
//   log_message_header(settings);
//   for p = 1 .. parts:
//     read_part(*text, measure, take_line);         // the lines of part p, as measured
//     ControlText ctl = build_kludges(ids, p, parts, flags, settings.orig_addr);  // next MSGID
//     echomail-style parts end with build_origin_block(settings.origin, settings.orig_addr)
//
// The control text keeps the line ends the program has always used (MSGID and
// PID end in "\n", SPLIT in "\r", FLAGS in nothing); a base stores its control
// lines the way its own format wants them: split it with control_fields().
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "config/settings.h"
#include "msgbase/control.h"
#include "platform/file.h"

namespace pellox {

// The most characters of a control text and of an origin block.
inline constexpr size_t CONTROL_TEXT_MAX = 255;
inline constexpr size_t ORIGIN_BLOCK_MAX = 255;

// The part limit: MSGMAXLEN minus 300, in 16 bits (724 to 32468 for 1 to 32 KB).
unsigned part_limit();
unsigned part_limit_for(uint16_t msg_max_len);

// ---- message text ----------------------------------------------------------------

// One message as the posters take it, made by the caller from the settings in
// force: the values of its message section and the templates copied around
// the body. The posters never change the settings.
struct PostSettings {
  MessageSettings message;  // sender, recipient, subject, addresses, origin, attributes, area
  std::string header;       // header template files, "," separated; empty for none
  std::string footer;       // footer template files, "," separated; empty for none
};

// An announcement of a message section: its PRIVHEADER and PRIVFOOTER where
// set, else MSGHEADER and MSGFOOTER of the announcement layout.
PostSettings announcement_post(const MessageSettings& message, const ListLayout& layout);

// A message without templates around its body.
PostSettings plain_post(const MessageSettings& message);

// Builds the message text at text_path: the header templates of post, the
// body file unchanged, the footer templates; then opens it for reading (text
// mode, others may read). Nothing, after a level-0 "Can't open" line, when the
// body file or the text cannot be opened. Failing templates or writes end the run.
std::unique_ptr<platform::File> compose_message(const std::string& text_path, const std::string& body_path,
                                                const PostSettings& post);

// How a poster measures its lines: Stored (*.MSG and Squish: the line without
// trailing white space, plus its carriage return) or Raw (Hudson: the whole
// line as read, with its line feed; a line of any length is kept whole).
enum class LineMeasure { Stored, Raw };

// One line of the message text as a poster takes it.
struct MessageLine {
  std::string text;   // Stored: without trailing white space, ending in "\r"; Raw: as read
  size_t length = 0;  // the measure of the line
};

// Reads the next line; false at the end of the message text.
bool read_message_line(platform::File& text, LineMeasure measure, MessageLine& line);

// Reads the lines of one part, handing each to take: lines are taken until the
// running length exceeds the part limit (that line is the part's last) or the
// text ends. Returns the number of lines taken (0 at the end of the text).
size_t read_part(platform::File& text, LineMeasure measure, unsigned limit,
                 const std::function<void(const MessageLine&)>& take);

// Number of parts of the whole message text (at least 1), then rewinds it.
unsigned count_parts(platform::File& text, LineMeasure measure);
unsigned count_parts(platform::File& text, LineMeasure measure, unsigned limit);

// ---- MSGID number and message time ---------------------------------------------------

// The MSGID number of a local date and time with hundredths of a second.
uint32_t msgid_from_time(const std::tm& local, unsigned hundredths);
// The MSGID number of the current date and time.
uint32_t msgid_number();

// The MSGID numbers and the message time of the run's messages. The run owns
// one and hands it to every poster, so that no two messages of a run share a
// number.
class MessageIds {
 public:
  // Starts the posting of a message: the message time becomes now and the
  // MSGID number msgid_number(), but never at or below a number this run has
  // already handed out (two messages in one hundredth of a second).
  void begin_message();

  // Makes count numbers from the current MSGID number unique for this sender
  // address beyond this run: the sequence file (beside the base) remembers
  // the last number handed out per address, and the current number is raised
  // above it; then the file records the last of the count numbers. The file
  // is locked while it is read and written (waiting at most wait_ms). false
  // with errno set when it cannot be used; the run's own number then stands.
  bool reserve(const std::string& sequence_file, const FidoAddress& addr, unsigned count,
               unsigned wait_ms = 10000);

  // The number the next control text gets; handing one out moves it on.
  uint32_t msgid() const { return msgid_; }
  void set_msgid(uint32_t number) { msgid_ = number; }
  uint32_t hand_out();

  time_t message_time() const { return message_time_; }
  void set_message_time(time_t t) { message_time_ = t; }

  // The run's journal learns the MSGIDs of a message before its first part
  // is stored: the hook gets the MSGID of every part ("2:1/2.0 0a0b0c0d") and
  // returns false when it could not record them; the message is then not
  // posted. Without a hook (the notify message) nothing is recorded.
  using PartsHook = std::function<bool(const std::vector<std::string>& msgids)>;
  void set_parts_hook(PartsHook hook) { parts_hook_ = std::move(hook); }
  // The MSGIDs the next count parts from sender will carry, handed to the
  // hook; false when the hook refused them.
  [[nodiscard]] bool announce_parts(const FidoAddress& sender, unsigned count) const;

 private:
  PartsHook parts_hook_;
  uint32_t msgid_ = 0;
  uint32_t last_handed_ = 0;  // the last number handed out
  bool handed_any_ = false;
  time_t message_time_ = 0;
};

// ---- control lines and origin --------------------------------------------------------

struct ControlText {
  std::string text;  // at most CONTROL_TEXT_MAX characters
};

// The MSGID value of number from sender: "zone:net/node.point[@domain] %08lx".
std::string msgid_text(const FidoAddress& sender, uint32_t number);

// The control text of part p of n: MSGID, PID, SPLIT (n >= 2), FLAGS (flags
// not 0: 2 IMM, 1 DIR). The SPLIT line sets the message time to now. Hands
// out the next MSGID number of ids.
ControlText build_kludges(MessageIds& ids, unsigned part, unsigned count, uint16_t flags, const FidoAddress& sender);

// The tear line and, unless origin starts with a carriage return, the origin
// and SEEN-BY lines of an echomail-style part (at most ORIGIN_BLOCK_MAX characters).
std::string build_origin_block(std::string_view origin, const FidoAddress& sender);

// Logs recipient, sender and subject at level 1.
void log_message_header(const MessageSettings& settings);

}  // namespace pellox
