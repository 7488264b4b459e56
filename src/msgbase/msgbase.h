// The message-base interface below the posting code: every kind of base the
// program posts into (*.MSG, Squish, Hudson, JAM) implements MessageBase in a
// file of its own, and the posting code gets its writer from make_base() by
// MessageKind. The format files know nothing of the configuration, the
// composer or the walk: they take paths, header fields, control text and text.
//
// Use, for one message of one or more parts:
//
//   auto base = make_base(kind);                  // nothing for a kind without a base
//   KitResult r = base->open(path, true, wait);   // creates, locks, recovers, checks
//   for each part: r = base->append(part);        // stored whole or not at all
//   r = base->close();                            // releases the lock
//
// The lock is held from open() to close(), so that no other writer (another
// node, the tosser, the editor) stores a message between the parts of ours.
//
// Errors are KitResult codes (msgbase/msgapi.h) with the operating system's
// error; KIT_REPORTED says that the format has reported what failed at level
// 0 itself, in its own words.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/msgkind.h"
#include "msgbase/msgapi.h"

namespace pellox::msgapi {

// One message (one part of an announcement) as a base stores it.
struct BaseMessage {
  MessageHeader header;  // attributes, sender, recipient, subject, addresses, dates
  unsigned board = 0;    // the board of a base that holds several (Hudson: 1 to 200)
  bool echomail = false; // a base that holds either kind (JAM): echomail, else netmail
  // The control text as the composer builds it: fields that each start with
  // Ctrl-A, whatever line ends follow them; each format stores it its way.
  std::string control;
  // The text as the posting code made it for this kind of base (lines ended
  // by carriage returns, one NUL at the end, for *.MSG and Squish; the lines
  // as read, line feeds stored as carriage returns, for Hudson).
  std::string text;
};

class MessageBase {
 public:
  virtual ~MessageBase() = default;

  // Opens the base at path (a *.MSG directory, a base's path without
  // extension, a Hudson base's directory), creating it when missing if create
  // is set and the kind allows it. Then, in this order: takes the base's lock,
  // waiting up to lock_wait_ms for another writer (KIT_LOCKED after that);
  // undoes what an interrupted append of ours left; checks that the base is
  // sound (KIT_DEFECTIVE when it is not: it is left byte for byte as it was).
  virtual KitResult open(const std::string& path, bool create, unsigned lock_wait_ms) = 0;

  // Appends one message in the crash-safe order of the format: a run killed
  // at any point leaves a base that readers accept and that the next open()
  // (or recover()) completes or undoes; a failed write leaves the base as it
  // was. The message counts once this returns KIT_OK.
  virtual KitResult append(const BaseMessage& message) = 0;

  // Releases the lock and closes the files; an error here may mean the last
  // append is not stored.
  virtual KitResult close() = 0;

  // Without posting: undoes what an interrupted append of ours left in the
  // base at path, under its lock, as open() would. KIT_OK for a missing base.
  virtual KitResult recover(const std::string& path, unsigned lock_wait_ms) = 0;

  // Without posting: marks in scan the MSGIDs that the messages the base
  // counts carry in their control lines, read under its lock. A missing base
  // holds none.
  virtual KitResult find_msgids(const std::string& path, MsgidScan& scan, unsigned lock_wait_ms) = 0;
};

// The writer of kind; nothing for a kind that has no message base (text).
std::unique_ptr<MessageBase> make_base(MessageKind kind);

// recover() of the kind's writer; KIT_OK for a kind without a base.
KitResult recover_base(MessageKind kind, const std::string& path, unsigned lock_wait_ms = 30000);

// Which of msgids ("2:5020/1042.0 0badcafe", compared exactly) the messages
// of the base carry: see MessageBase::find_msgids.
MsgidLookup find_msgids(MessageKind kind, const std::string& path, const std::vector<std::string>& msgids,
                        unsigned lock_wait_ms = 30000);

}  // namespace pellox::msgapi

namespace pellox::msgapi {

// A MessageBase over an Area of this layer (*.MSG and Squish): open, append
// and close through area_open() and the area's messages; recover() and
// find_msgids() are the format's own.
class AreaBase : public MessageBase {
 public:
  explicit AreaBase(AreaType type) : type_(type) {}
  ~AreaBase() override { (void)close(); }
  KitResult open(const std::string& path, bool create, unsigned lock_wait_ms) override;
  KitResult append(const BaseMessage& message) override;
  KitResult close() override;

 private:
  AreaType type_;
  std::unique_ptr<Area> area_;
};

}  // namespace pellox::msgapi
