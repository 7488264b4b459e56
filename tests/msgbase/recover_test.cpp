// The message bases after a killed run: finding a message by its MSGID (what
// a recovering run counts as posted).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/record.h"
#include "msgbase/hudson.h"
#include "msgbase/hudson_reader.h"
#include "msgbase/msgapi.h"
#include "msgbase/squish.h"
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
  BaseKind kind;
  test::TempDir dir;

  explicit Base(BaseKind k) : kind(k) {}
  std::string path() const {
    switch (kind) {
      case BaseKind::Sdm: return dir / "netmail";
      case BaseKind::Squish: return dir / "area";
      case BaseKind::Hudson: return dir.path() + "/";
    }
    return {};
  }
  const char* name() const { return kind == BaseKind::Sdm ? "*.MSG" : kind == BaseKind::Squish ? "Squish" : "Hudson"; }

  bool post(unsigned serial, const std::string& text = "A line\r") {
    if (kind == BaseKind::Hudson) {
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
    OpenedArea opened = area_open(path(), true, kind == BaseKind::Squish ? AreaType::Squish : AreaType::Sdm);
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

constexpr BaseKind kKinds[] = {BaseKind::Sdm, BaseKind::Squish, BaseKind::Hudson};

}  // namespace

TEST(MsgidLookup, FindsTheMessagesOfEveryKind) {
  for (BaseKind kind : kKinds) {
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
  for (BaseKind kind : {BaseKind::Squish, BaseKind::Hudson}) {
    Base base(kind);
    SCOPED_TRACE(base.name());
    ASSERT_TRUE(base.post(1));
    const auto before = base.snapshot();
    ASSERT_TRUE(base.post(2));
    // Put back the record that counts messages: the killed run's state
    // between its last data write and that record.
    const std::string counter = kind == BaseKind::Squish ? "area.sqd" : "msginfo.bbs";
    std::string bytes = read_file(base.dir / counter);
    const std::string& old = before.at(counter);
    bytes.replace(0, kind == BaseKind::Squish ? SQ_BASE_HEADER : hudson::kInfoSize, old, 0,
                  kind == BaseKind::Squish ? SQ_BASE_HEADER : hudson::kInfoSize);
    write_file(base.dir / counter, bytes);
    EXPECT_EQ(base.lookup({msgid(1), msgid(2)}), (std::vector<bool>{true, false}));
  }
}

// The lookup reads under the base's lock: a writer holding it makes the
// lookup wait, then give up with KIT_LOCKED.
TEST(MsgidLookup, WaitsForTheWritersLock) {
  for (BaseKind kind : {BaseKind::Squish, BaseKind::Hudson}) {
    Base base(kind);
    SCOPED_TRACE(base.name());
    ASSERT_TRUE(base.post(1));
    const std::string file = base.dir / (kind == BaseKind::Squish ? "area.sqd" : "msginfo.bbs");
    const off_t byte = kind == BaseKind::Squish ? 0 : 407;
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
  Base base(BaseKind::Squish);
  ASSERT_TRUE(base.post(1));
  std::string sqd = read_file(base.dir / "area.sqd");
  put32(sqd, 120, static_cast<uint32_t>(sqd.size() + 1));  // end_frame past the file
  write_file(base.dir / "area.sqd", sqd);
  EXPECT_EQ(find_msgids(BaseKind::Squish, base.path(), {msgid(1)}, 0).result.code, KIT_DEFECTIVE);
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
std::vector<Step> append_steps(BaseKind kind, const Files& before, const Files& after) {
  auto grown = [&](const std::string& f) {
    const std::string old = before.count(f) ? before.at(f) : std::string();
    return Step{f, old.size(), after.at(f).substr(old.size()), false};
  };
  if (kind == BaseKind::Hudson)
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
  if (base.kind == BaseKind::Hudson) {
    test::HudsonBase b = test::read_hudson(base.dir.path());
    return b.problems.empty() ? "" : b.problems.front();
  }
  if (base.kind == BaseKind::Squish) return read_squish_base(read_file(base.dir / "area.sqd"), read_file(base.dir / "area.sqi")).error;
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
  for (BaseKind kind : {BaseKind::Squish, BaseKind::Hudson}) {
    for (int existing : {0, 2}) {
      Base base(kind);
      SCOPED_TRACE(std::string(base.name()) + (existing ? " with messages" : " new"));
      for (int i = 0; i < existing; ++i) ASSERT_TRUE(base.post(10 + i));
      if (!existing) {
        // A missing base needs nothing; a new one is what the writer makes
        // before its first append.
        EXPECT_EQ(recover_base(kind, base.path(), 0).code, KIT_OK);
        EXPECT_TRUE(base.snapshot().empty());
        if (kind == BaseKind::Hudson) {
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
