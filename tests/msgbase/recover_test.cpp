// The message bases after a killed run: finding a message by its MSGID (what
// a recovering run counts as posted).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/record.h"
#include "msgbase/hudson.h"
#include "msgbase/hudson_reader.h"
#include "msgbase/msgapi.h"
#include "msgbase/squish.h"
#include "fault_cases.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "test_util.h"

using namespace pellox;
using namespace pellox::msgapi;
using test::read_file;
using test::write_file;

namespace {

namespace fs = std::filesystem;

std::string msgid(unsigned serial) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2:5020/1042.0 %08x", serial);
  return buf;
}

std::string control(unsigned serial) { return "\x01MSGID: " + msgid(serial) + "\n\x01PID: The FilePellox V1.00-1\n"; }

// A base of one kind in a temporary directory, posted to as the posters do.
struct Base {
  MessageKind kind;
  test::TempDir dir;

  explicit Base(MessageKind k) : kind(k) {}
  std::string path() const {
    switch (kind) {
      case MessageKind::Netmail: return dir / "netmail";
      case MessageKind::Squish: return dir / "area";
      case MessageKind::Echomail: return dir.path() + "/";
      default: break;
    }
    return {};
  }
  const char* name() const { return kind == MessageKind::Netmail ? "*.MSG" : kind == MessageKind::Squish ? "Squish" : "Hudson"; }

  bool post(unsigned serial, const std::string& text = "A line\r") {
    if (kind == MessageKind::Echomail) {
      hudson::Message m;
      m.board = 3;
      m.attrib = 96;
      m.to = "All";
      m.from = "Sysop";
      m.subject = "New files";
      m.text = control(serial) + text;
      m.when.tm_year = 126;
      m.when.tm_mday = 1;
      hudson::Base b;
      return b.open(path(), 0) && b.append(m);
    }
    OpenedArea opened = area_open(path(), true, kind == MessageKind::Squish ? AreaType::Squish : AreaType::Sdm);
    if (!opened.area) return false;
    MessageHeader h;
    h.attr = 0x100;
    h.from = "Sysop";
    h.to = "All";
    h.subject = "New files";
    h.orig = {2, 5020, 1042, 0};
    h.dest = {2, 5020, 1, 0};
    h.written.tm_year = h.arrived.tm_year = 126;
    h.written.tm_mday = h.arrived.tm_mday = 1;
    auto msg = opened.area->create_message();
    KitResult r = msg->write(&h, {}, static_cast<uint32_t>(text.size()), control(serial));
    if (r) r = msg->write(nullptr, text, static_cast<uint32_t>(text.size()), {});
    if (r) r = msg->close();
    KitResult closed = opened.area->close();
    return r.ok() && closed.ok();
  }

  std::vector<bool> lookup(const std::vector<std::string>& ids, unsigned wait_ms = 0) const {
    MsgidLookup l = find_msgids(kind, path(), ids, wait_ms);
    EXPECT_TRUE(l.result.ok()) << name() << ": code " << l.result.code << " errno " << l.result.err;
    return l.found;
  }

  // Every byte of every file of the base.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) out[fs::relative(e.path(), dir.path())] = read_file(e.path());
    return out;
  }
};

constexpr MessageKind kKinds[] = {MessageKind::Netmail, MessageKind::Squish, MessageKind::Echomail};

}  // namespace

TEST(MsgidLookup, FindsTheMessagesOfEveryKind) {
  for (MessageKind kind : kKinds) {
    Base base(kind);
    SCOPED_TRACE(base.name());
    // A missing base holds none.
    EXPECT_EQ(base.lookup({msgid(1)}), std::vector<bool>{false});
    for (unsigned serial : {1u, 2u, 3u}) ASSERT_TRUE(base.post(serial));
    // Also a message whose MSGID is not its first control line, and a long one.
    ASSERT_TRUE(base.post(5, std::string(3000, 'x') + "\r"));
    const std::vector<bool> want = {true, false, true, true, true, false, true};
    EXPECT_EQ(base.lookup({msgid(1), msgid(4), msgid(3), "MSGID: " + msgid(2), msgid(5), "2:5020/1042.0", msgid(1)}),
              want);
    EXPECT_EQ(base.lookup({}), std::vector<bool>{});
  }
}

TEST(MsgidLookup, ScanReadsEveryFormOfControlLines) {
  struct Case {
    const char* what;
    std::string text;
    bool found;
  } cases[] = {
      {"*.MSG lines", "\x01INTL 2:5020/1 2:5020/1042\r\x01MSGID: 2:5020/1042.0 0000000a\r\x01PID: x\rText", true},
      {"Squish fields back to back", "\x01PID: x\x01MSGID: 2:5020/1042.0 0000000a\x01" "FLAGS DIR", true},
      {"line feeds and trailing blanks", "\n\x01MSGID:  2:5020/1042.0 0000000a \r\n", true},
      {"field name in other case", "\x01msgid: 2:5020/1042.0 0000000a\r", true},
      {"after the text's NUL", std::string("\x01PID: x\r", 8) + '\0' + "\x01MSGID: 2:5020/1042.0 0000000a\r", false},
      {"another serial", "\x01MSGID: 2:5020/1042.0 0000000b\r", false},
      {"a longer MSGID", "\x01MSGID: 2:5020/1042.0 0000000a0\r", false},
      {"no Ctrl-A", "MSGID: 2:5020/1042.0 0000000a\r", false},
      {"cut short", "\x01MSGID: 2:5020/1042.0 000000", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    MsgidScan scan({"2:5020/1042.0 0000000a"});
    scan.scan(c.text);
    EXPECT_EQ(scan.found()[0], c.found) << c.what;
    EXPECT_EQ(scan.all_found(), c.found) << c.what;
  }
}

// What an append killed before it was complete left is no message: the
// Squish header and the Hudson information record do not count it yet.
TEST(MsgidLookup, UncountedAppendsAreNotMessages) {
  for (MessageKind kind : {MessageKind::Squish, MessageKind::Echomail}) {
    Base base(kind);
    SCOPED_TRACE(base.name());
    ASSERT_TRUE(base.post(1));
    const auto before = base.snapshot();
    ASSERT_TRUE(base.post(2));
    // Put back the record that counts messages: the killed run's state
    // between its last data write and that record.
    const std::string counter = kind == MessageKind::Squish ? "area.sqd" : "msginfo.bbs";
    std::string bytes = read_file(base.dir / counter);
    const std::string& old = before.at(counter);
    bytes.replace(0, kind == MessageKind::Squish ? SQ_BASE_HEADER : hudson::kInfoSize, old, 0,
                  kind == MessageKind::Squish ? SQ_BASE_HEADER : hudson::kInfoSize);
    write_file(base.dir / counter, bytes);
    EXPECT_EQ(base.lookup({msgid(1), msgid(2)}), (std::vector<bool>{true, false}));
  }
}

// The lookup reads under the base's lock: a writer holding it makes the
// lookup wait, then give up with KIT_LOCKED.
TEST(MsgidLookup, WaitsForTheWritersLock) {
  for (MessageKind kind : {MessageKind::Squish, MessageKind::Echomail}) {
    Base base(kind);
    SCOPED_TRACE(base.name());
    ASSERT_TRUE(base.post(1));
    const std::string file = base.dir / (kind == MessageKind::Squish ? "area.sqd" : "msginfo.bbs");
    const off_t byte = kind == MessageKind::Squish ? 0 : 407;
    int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    const double start = platform::monotonic_seconds();
    MsgidLookup l = find_msgids(kind, base.path(), {msgid(1)}, 200);
    EXPECT_GE(platform::monotonic_seconds() - start, 0.19);
    EXPECT_EQ(l.result.code, KIT_LOCKED);
    EXPECT_EQ(l.found, std::vector<bool>{false});
    ::close(fd);
    EXPECT_EQ(base.lookup({msgid(1)}), std::vector<bool>{true});
  }
}

TEST(MsgidLookup, DefectiveSquishBaseIsReported) {
  Base base(MessageKind::Squish);
  ASSERT_TRUE(base.post(1));
  std::string sqd = read_file(base.dir / "area.sqd");
  put32(sqd, 120, static_cast<uint32_t>(sqd.size() + 1));  // end_frame past the file
  write_file(base.dir / "area.sqd", sqd);
  EXPECT_EQ(find_msgids(MessageKind::Squish, base.path(), {msgid(1)}, 0).result.code, KIT_DEFECTIVE);
}

// ---- recovery of a killed append -------------------------------------------------

namespace {

using Files = std::map<std::string, std::string>;

// One write of an append, in the order the writer makes it: bytes put at an
// offset of a file (appended when at is the file's old size). A kill lands
// between two writes, or inside an appending one (a part of its bytes on
// disk); a write in place is too small to be torn.
struct Step {
  std::string file;
  size_t at;
  std::string bytes;
  bool in_place;
};

// The files after the first n steps, and the first cut bytes of step n.
Files apply(Files files, const std::vector<Step>& steps, size_t n, size_t cut) {
  for (size_t i = 0; i <= n && i < steps.size(); ++i) {
    const Step& s = steps[i];
    const size_t take = i < n ? s.bytes.size() : cut;
    std::string& f = files[s.file];
    if (f.size() < s.at + take) f.resize(s.at + take, '\0');
    f.replace(s.at, take, s.bytes, 0, take);
  }
  return files;
}

// The writes of one append, from the base before and after it.
std::vector<Step> append_steps(MessageKind kind, const Files& before, const Files& after) {
  auto grown = [&](const std::string& f) {
    const std::string old = before.count(f) ? before.at(f) : std::string();
    return Step{f, old.size(), after.at(f).substr(old.size()), false};
  };
  if (kind == MessageKind::Echomail)
    return {grown("msgtxt.bbs"), grown("msghdr.bbs"), grown("msgtoidx.bbs"), grown("msgidx.bbs"),
            Step{"msginfo.bbs", 0, after.at("msginfo.bbs").substr(0, hudson::kInfoSize), true}};
  std::vector<Step> steps = {grown("area.sqd"), grown("area.sqi")};
  const uint32_t last = get32(before.at("area.sqd"), 108);
  if (last != 0) steps.push_back({"area.sqd", last + 4u, after.at("area.sqd").substr(last + 4, 4), true});
  steps.push_back({"area.sqd", 0, after.at("area.sqd").substr(0, SQ_BASE_HEADER), true});
  return steps;
}

// A file of 0 bytes reads as a missing one (a new base's files made by the
// append that was undone).
Files without_empty(Files files) {
  std::erase_if(files, [](const auto& f) { return f.second.empty(); });
  return files;
}

void restore(const Base& base, const Files& files) {
  for (auto& e : fs::directory_iterator(base.dir.path())) fs::remove_all(e.path());
  for (const auto& [name, bytes] : files) write_file(base.dir / name, bytes);
  platform::forget_dir_cache();
}

// What the strict readers say of the base ("" when it holds).
std::string problems(const Base& base) {
  if (base.kind == MessageKind::Echomail) {
    test::HudsonBase b = test::read_hudson(base.dir.path());
    return b.problems.empty() ? "" : b.problems.front();
  }
  if (base.kind == MessageKind::Squish) return read_squish_base(read_file(base.dir / "area.sqd"), read_file(base.dir / "area.sqi")).error;
  std::string out;
  for (auto& e : fs::directory_iterator(base.path())) {
    StoredMessage m;
    if (e.path().extension() != ".msg") {
      out += "stray file " + e.path().filename().string() + "; ";
    } else if (!parse_stored_message(read_file(e.path()), m) || m.control.empty()) {
      out += "bad " + e.path().string();
    }
  }
  return out;
}

}  // namespace

// Every state a killed append of ours can leave, in a base with messages and
// in a new one: opening the base undoes it (or, once the counting record was
// written, keeps the message), and the base is byte for byte the base before
// (or after) the append; the next message goes in and the strict readers
// accept the base.
TEST(BaseRecovery, EveryKilledAppendStateIsUndone) {
  for (MessageKind kind : {MessageKind::Squish, MessageKind::Echomail}) {
    for (int existing : {0, 2}) {
      Base base(kind);
      SCOPED_TRACE(std::string(base.name()) + (existing ? " with messages" : " new"));
      for (int i = 0; i < existing; ++i) ASSERT_TRUE(base.post(10 + i));
      if (!existing) {
        // A missing base needs nothing; a new one is what the writer makes
        // before its first append.
        EXPECT_EQ(recover_base(kind, base.path(), 0).code, KIT_OK);
        EXPECT_TRUE(base.snapshot().empty());
        if (kind == MessageKind::Echomail) {
          hudson::Base b;
          ASSERT_TRUE(b.open(base.path(), 0));
        } else {
          ASSERT_TRUE(area_open(base.path(), true, AreaType::Squish).area);
        }
      }
      const Files before = base.snapshot();
      ASSERT_TRUE(base.post(20, std::string(700, 'y') + "\r"));
      const Files after = base.snapshot();
      const std::vector<Step> steps = append_steps(kind, before, after);
      for (size_t n = 0; n < steps.size(); ++n) {
        std::vector<size_t> cuts = {steps[n].bytes.size()};
        if (!steps[n].in_place) cuts = {1, steps[n].bytes.size() / 2, steps[n].bytes.size() - 1, steps[n].bytes.size()};
        for (size_t cut : cuts) {
          SCOPED_TRACE("killed at write " + std::to_string(n + 1) + " of " + std::to_string(steps.size()) + " with " +
                       std::to_string(cut) + " bytes down");
          restore(base, apply(before, steps, n, cut));
          const bool counted = n + 1 == steps.size();
          EXPECT_EQ(base.lookup({msgid(20)}), std::vector<bool>{counted});
          ASSERT_EQ(recover_base(kind, base.path(), 0).code, KIT_OK);
          EXPECT_TRUE(without_empty(base.snapshot()) == without_empty(counted ? after : before))
              << "not the base before or after the append";
          ASSERT_TRUE(base.post(30));
          EXPECT_EQ(problems(base), "");
          EXPECT_EQ(base.lookup({msgid(20), msgid(30)}), (std::vector<bool>{counted, true}));
        }
      }
    }
  }
}

// The writers cut by the seam at every call of every kind (before the call,
// after it, a write half done), as a kill leaves them: opening the base
// afterwards leaves it as before the message or with the message whole,
// without a temporary file of ours, and the next message goes in.
TEST(BaseRecovery, KilledAtEveryCallOfEveryKind) {
  namespace fault = platform::fault;
  using fault::Kind;
  using fault::Mode;
  const std::pair<Kind, Mode> cuts[] = {
      {Kind::Write, Mode::Before}, {Kind::Write, Mode::Short}, {Kind::Write, Mode::After},
      {Kind::Sync, Mode::Before},  {Kind::Sync, Mode::After},  {Kind::Create, Mode::Before},
      {Kind::Create, Mode::After}, {Kind::Link, Mode::After},  {Kind::Remove, Mode::Before},
      {Kind::Rename, Mode::Before},
  };
  for (MessageKind kind : kKinds) {
    for (int existing : {0, 2}) {
      Base base(kind);
      SCOPED_TRACE(std::string(base.name()) + (existing ? " with messages" : " new"));
      if (kind == MessageKind::Netmail) fs::create_directories(base.path());
      for (int i = 0; i < existing; ++i) ASSERT_TRUE(base.post(10 + i));
      const Files before = base.snapshot();
      unsigned calls[fault::kKinds] = {};
      {
        fault::Scope seam;
        ASSERT_TRUE(base.post(20, std::string(700, 'y') + "\r"));
        for (int k = 0; k < fault::kKinds; ++k) calls[k] = fault::count(static_cast<Kind>(k));
      }
      const Files after = base.snapshot();
      // A new base may also be left created and empty.
      restore(base, before);
      if (kind == MessageKind::Echomail) {
        hudson::Base b;
        ASSERT_TRUE(b.open(base.path(), 0));
      } else {
        ASSERT_TRUE(area_open(base.path(), true, kind == MessageKind::Squish ? AreaType::Squish : AreaType::Sdm).area);
      }
      const Files empty = without_empty(base.snapshot());
      for (auto [k, mode] : cuts) {
        for (unsigned n = 1; n <= calls[static_cast<int>(k)]; ++n) {
          SCOPED_TRACE(test::fault_name({k, mode, 0}, n));
          restore(base, before);
          const pid_t child = fork();
          ASSERT_GE(child, 0);
          if (child == 0) {
            fault::kill_nth(k, n, mode);
            (void)base.post(20, std::string(700, 'y') + "\r");
            _exit(0);
          }
          int status = 0;
          waitpid(child, &status, 0);
          ASSERT_TRUE(WIFSIGNALED(status)) << "the seam did not end the writer";
          platform::forget_dir_cache();
          ASSERT_EQ(recover_base(kind, base.path(), 0).code, KIT_OK);
          const Files now = without_empty(base.snapshot());
          const bool posted = now == without_empty(after);
          EXPECT_TRUE(posted || now == without_empty(before) || now == empty)
              << "not the base before or after the message";
          EXPECT_EQ(base.lookup({msgid(20)}), std::vector<bool>{posted});
          ASSERT_TRUE(base.post(30));
          EXPECT_EQ(problems(base), "");
        }
      }
    }
  }
}

// Damage that a killed append of ours does not leave is refused as before,
// and the base stays byte for byte as it is.
TEST(BaseRecovery, ForeignDamageIsRefusedAndLeftAlone) {
  using test::le16;
  // A Hudson base of two messages of three and two blocks.
  Base hudson_base(MessageKind::Echomail);
  ASSERT_TRUE(hudson_base.post(1, std::string(600, 'a') + "\r"));
  ASSERT_TRUE(hudson_base.post(2, std::string(300, 'b') + "\r"));
  const Files sound = hudson_base.snapshot();
  const std::string& txt = sound.at("msgtxt.bbs");
  const std::string& hdr = sound.at("msghdr.bbs");
  std::string foreign_block(256, '\0');
  foreign_block[0] = 20;
  foreign_block.replace(1, 20, "\x01MSGID: 1:1/1 1234");  // another program's text, no PID of ours
  std::string header_past_end = hdr;
  put16(header_past_end, 187 + 8, 40);  // the last header's chain starts past the end
  struct Case {
    const char* what;
    std::map<std::string, std::string> changes;
    const char* message;
  } cases[] = {
      {"msgtxt.bbs cut by one whole block", {{"msgtxt.bbs", txt.substr(0, txt.size() - 256)}},
       "MSGTXT.BBS holds 4 text blocks, its headers own 5. Run fix utility!"},
      {"msgtxt.bbs emptied", {{"msgtxt.bbs", ""}}, "MSGTXT.BBS holds 0 text blocks, its headers own 5."},
      {"the last header's chain past the end", {{"msghdr.bbs", header_past_end}},
       "MSGTXT.BBS holds 5 text blocks, its headers own 42."},
      {"another program's partial block", {{"msgtxt.bbs", txt + foreign_block.substr(0, 100)}},
       "MSGTXT.BBS does not end on a whole text block."},
      {"a header record of another program (not the next number)",
       {{"msghdr.bbs", hdr + hdr.substr(0, 187)}}, "Hudson base index files have wrong size."},
      {"a header without its text",
       {{"msghdr.bbs", hdr + [&] {
           std::string h = hdr.substr(187, 187);
           put16(h, 0, 3);
           put16(h, 8, 5);
           return h;
         }()}},
       "Hudson base index files have wrong size."},
      {"an index record of another program",
       {{"msghdr.bbs", hdr + hdr.substr(187)}, {"msgtoidx.bbs", sound.at("msgtoidx.bbs") + std::string(36, '\0')},
        {"msgidx.bbs", sound.at("msgidx.bbs") + le16(7) + "\x03"}},
       "Hudson base information record is behind its index"},
      {"information record cut", {{"msginfo.bbs", sound.at("msginfo.bbs").substr(0, 200)}},
       "Hudson base index files have wrong size."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files damaged = sound;
    for (const auto& [name, bytes] : c.changes) damaged[name] = bytes;
    restore(hudson_base, damaged);
    test::Messages messages;
    EXPECT_FALSE(hudson_base.post(3));
    EXPECT_TRUE(messages.contains(c.message));
    EXPECT_TRUE(hudson_base.snapshot() == damaged) << "the damaged base was changed";
  }

  // A Squish base whose bytes after end_frame are not an append of ours: left
  // as they are (readers pass over them), the next append writes over them.
  Base squish_base(MessageKind::Squish);
  ASSERT_TRUE(squish_base.post(1));
  const Files squish_sound = squish_base.snapshot();
  for (const std::string& tail : {std::string("junk"), std::string("\x53\x44\xAE\xAF", 4) + std::string(8, 'z')}) {
    Files damaged = squish_sound;
    damaged["area.sqd"] += tail;
    restore(squish_base, damaged);
    EXPECT_EQ(recover_base(MessageKind::Squish, squish_base.path(), 0).code, KIT_OK);
    EXPECT_TRUE(squish_base.snapshot() == damaged);
  }
  // A defective header is refused, the base untouched.
  Files damaged = squish_sound;
  put32(damaged["area.sqd"], 8, 5);  // high_msg not num_msg
  damaged["area.sqd"] += std::string("\x53\x44\xAE\xAF", 4);
  restore(squish_base, damaged);
  EXPECT_EQ(recover_base(MessageKind::Squish, squish_base.path(), 0).code, KIT_DEFECTIVE);
  EXPECT_TRUE(squish_base.snapshot() == damaged);
}

// An earlier version created a new Hudson base's information record empty
// first: a run killed then left msginfo.bbs of 0 bytes, alone or with the
// first message cut short. The base is mended to an empty one; a first
// message that is whole stays and is counted (the record may have been lost
// after it was posted, as when the record of a base is emptied).
TEST(BaseRecovery, EmptyInformationRecordOfAKilledNewBase) {
  Base base(MessageKind::Echomail);
  ASSERT_TRUE(base.post(1));
  Files after = base.snapshot();
  const std::string empty_info = test::le16(1) + std::string(404, '\0');
  for (size_t keep : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(keep);
    Files killed = {{"msginfo.bbs", ""}};
    const char* order[] = {"msgtxt.bbs", "msghdr.bbs", "msgtoidx.bbs", "msgidx.bbs"};
    for (size_t i = 0; i < keep; ++i) killed[order[i]] = after.at(order[i]);
    restore(base, killed);
    EXPECT_EQ(recover_base(MessageKind::Echomail, base.path(), 0).code, KIT_OK);
    if (keep < 4) {
      EXPECT_TRUE(without_empty(base.snapshot()) == (Files{{"msginfo.bbs", empty_info}}));
    } else {
      EXPECT_TRUE(base.snapshot() == after);
    }
    ASSERT_TRUE(base.post(2));
    EXPECT_EQ(problems(base), "");
  }
}

// Stale temporary files of ours go; one a live writer holds, and names that
// are not ours, stay.
TEST(BaseRecovery, TemporaryFilesOfKilledRunsAreRemoved) {
  Base base(MessageKind::Netmail);
  ASSERT_TRUE(base.post(1));
  const std::string dir = base.path() + "/";
  write_file(dir + "pellox-01234-0.tmp", "half a message");
  write_file(dir + "PELLOX-01234-1.TMP", "");
  write_file(dir + "pellox-1234-0.tmp", "not ours");
  write_file(dir + "other.tmp", "not ours");
  write_file(dir + "pellox-01235-0.tmp", "held");
  platform::File held;
  ASSERT_TRUE(held.open(dir + "pellox-01235-0.tmp", platform::Access::ReadWrite, platform::Share::Exclusive, false));
  platform::forget_dir_cache();
  ASSERT_EQ(recover_base(MessageKind::Netmail, base.path(), 0).code, KIT_OK);
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(base.path())) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"2.msg", "pellox-1234-0.tmp", "other.tmp", "pellox-01235-0.tmp"}));
  (void)held.close();
}

// Data is on disk before what makes it visible to readers: the *.MSG file
// before its link to its number, the Squish frame and index record before the
// base header, the Hudson text before its header and the records before the
// information record.
TEST(BaseRecovery, DataIsSyncedBeforeWhatMakesItVisible) {
  namespace fault = platform::fault;
  using fault::Kind;
  for (MessageKind kind : kKinds) {
    Base base(kind);
    SCOPED_TRACE(base.name());
    if (kind == MessageKind::Netmail) fs::create_directories(base.path());
    ASSERT_TRUE(base.post(1));
    fault::Scope seam;
    ASSERT_TRUE(base.post(2));
    const auto& calls = fault::calls();
    // The index of the last call of kind on a file named name (-1: none).
    auto last = [&](Kind k, const std::string& name, long before = -1) {
      long at = -1;
      for (long i = 0; i < static_cast<long>(calls.size()) && (before < 0 || i < before); ++i)
        if (calls[i].kind == k && fs::path(calls[i].host).filename() == name) at = i;
      return at;
    };
    auto first = [&](Kind k, const std::string& name) {
      for (long i = 0; i < static_cast<long>(calls.size()); ++i)
        if (calls[i].kind == k && fs::path(calls[i].host).filename() == name) return i;
      return -1L;
    };
    if (kind == MessageKind::Netmail) {
      long link = -1;
      std::string temp;
      for (long i = 0; i < static_cast<long>(calls.size()); ++i)
        if (calls[i].link && fs::path(calls[i].host).filename() == "3.msg") link = i;
      for (const auto& c : calls)
        if (c.kind == Kind::Write) temp = fs::path(c.host).filename();
      ASSERT_GE(link, 0);
      ASSERT_TRUE(is_writer_temp_name(temp)) << temp;
      EXPECT_GE(last(Kind::Sync, temp, link), last(Kind::Write, temp, link));
      EXPECT_GE(last(Kind::Sync, temp, link), 0) << "linked before it was synced";
      EXPECT_EQ(last(Kind::Write, temp), last(Kind::Write, temp, link)) << "written after its link";
    } else if (kind == MessageKind::Squish) {
      const long header = last(Kind::Write, "area.sqd");  // the base header is the append's last write
      ASSERT_GE(header, 0);
      EXPECT_GT(last(Kind::Sync, "area.sqi", header), last(Kind::Write, "area.sqi"));
      EXPECT_GT(last(Kind::Sync, "area.sqd", header), last(Kind::Write, "area.sqd", header));
      EXPECT_GT(last(Kind::Sync, "area.sqd"), header) << "base header not synced";
    } else {
      const long info = first(Kind::Write, "msginfo.bbs");
      const long header = first(Kind::Write, "msghdr.bbs");
      ASSERT_GE(info, 0);
      EXPECT_GT(header, last(Kind::Sync, "msgtxt.bbs", header));
      EXPECT_GT(last(Kind::Sync, "msgtxt.bbs", header), last(Kind::Write, "msgtxt.bbs"));
      for (const char* f : {"msghdr.bbs", "msgtoidx.bbs", "msgidx.bbs"})
        EXPECT_GT(last(Kind::Sync, f, info), last(Kind::Write, f)) << f;
      EXPECT_GT(last(Kind::Sync, "msginfo.bbs"), info) << "information record not synced";
    }
  }
}

// The bases as a DOS configuration names them: a drive letter, backslashes,
// another case than on disk.
TEST(MsgidLookup, DosPathsOfTheBases) {
  for (MessageKind kind : kKinds) {
    Base base(kind);
    SCOPED_TRACE(base.name());
    if (kind == MessageKind::Netmail) fs::create_directories(base.path());
    ASSERT_TRUE(base.post(1));
    setenv("PELLOX_DRIVE_Q", base.dir.path().c_str(), 1);
    platform::forget_dir_cache();
    const std::string dos = kind == MessageKind::Netmail ? "Q:\\NETMAIL\\" : kind == MessageKind::Squish ? "q:\\AREA" : "Q:\\";
    MsgidLookup l = find_msgids(kind, dos, {msgid(1), msgid(2)}, 0);
    EXPECT_TRUE(l.result.ok()) << l.result.code << " " << l.result.err;
    EXPECT_EQ(l.found, (std::vector<bool>{true, false}));
    EXPECT_EQ(recover_base(kind, dos, 0).code, KIT_OK);
    unsetenv("PELLOX_DRIVE_Q");
  }
}
