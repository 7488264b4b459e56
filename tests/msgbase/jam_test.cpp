// JAM bases byte for byte: the CRC, a new base, appends, where each control
// line goes, damaged and locked bases, and appends cut at every call.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "base/record.h"
#include "msgbase/jam.h"
#include "fault_cases.h"
#include "platform/fault.h"
#include "test_util.h"

using namespace pellox;
using namespace pellox::jam;
using test::read_file;
using test::write_file;

namespace {

// Takes a calendar year and a month from 1, and converts them to tm's counts from 1900 and from 0.
std::tm local(int year, int mon, int mday, int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

const std::tm kNow = local(2024, 3, 1, 12, 0, 0);  // 1709294400

// The netmail of the format notes' worked example.
NewMessage netmail() {
  NewMessage m;
  m.netmail = true;
  m.attr = ATTR_PRIVATE;
  m.from = "Alice Sender";
  m.to = "Bob Receiver";
  m.subject = "Netmail test";
  m.orig = "2:5020/1042.5";
  m.dest = "1:234/56.7";
  m.written = m.processed = kNow;
  m.control = "\x01MSGID: 2:5020/1042.5 0badcafe\r\x01PID: JAMWRITE 1\r";
  // Each \n is stored as \r, as text1 shows.
  m.text = "Hello Bob.\nSecond line.\n";
  return m;
}

// serial gives each echomail its own MSGID, which find_msgids and the recovery test look up.
NewMessage echomail(const std::string& serial, const std::string& text = "New files\r") {
  NewMessage m;
  m.from = "Sysop";
  m.to = "All";
  m.subject = "New files";
  m.orig = "2:5020/1042";
  m.written = m.processed = kNow;
  m.control = "\x01MSGID: 2:5020/1042 " + serial + "\n";
  m.text = text + "--- pellox\r * Origin: Board (2:5020/1042)\r";
  return m;
}

// An 8-byte subfield header: a 16-bit id at offset 0, two zero bytes, and a 32-bit data length at
// offset 4, followed by the data. subfield(2, "Sysop") is 13 bytes.
std::string subfield(uint16_t id, const std::string& data) {
  std::string b(8, '\0');
  put16(b, 0, id);
  put32(b, 4, static_cast<uint32_t>(data.size()));
  return b + data;
}

struct Files {
  std::string jhr, jdt, jdx, jlr;
  // The defaulted == compares all four files, so a single test checks the whole base.
  bool operator==(const Files&) const = default;
};

Files files_of(const std::string& base) {
  return {read_file(base + ".jhr"), read_file(base + ".jdt"), read_file(base + ".jdx"), read_file(base + ".jlr")};
}

void put_files(const std::string& base, const Files& f) {
  write_file(base + ".jhr", f.jhr);
  write_file(base + ".jdt", f.jdt);
  write_file(base + ".jdx", f.jdx);
  write_file(base + ".jlr", f.jlr);
}

// Passing true selects the strict reader, which reports damage in error.
Base read(const Files& f) { return read_base(f.jhr, f.jdt, f.jdx, f.jlr, true); }

// The second argument to open lets it create the base, the third is the lock wait in milliseconds.
// The first failing step's result is returned and the later steps are skipped.
msgapi::KitResult post(const std::string& base, const NewMessage& m) {
  Area area;
  msgapi::KitResult r = area.open(base, true, 0, kNow);
  if (r) r = area.append(m);
  if (r) r = area.close();
  return r;
}

}  // namespace

TEST(JamCrc, KnownVectors) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"", 0xFFFFFFFFu},         {"123456789", 0x340BC6D9u}, {"All", 0xC4E78E22u},
      {"ALL", 0xC4E78E22u},      {"Bob Receiver", 0x8C16ACE8u}, {"2:5020/1042.5 0badcafe", 0x160AE308u},
      {"2:5020/1042.5 0BADCAFE", 0x160AE308u}, {"Sysop", 0x754FADB6u}, {"John Doe", 0x54FCCA8Fu},
  };
  // Case is folded for ASCII letters: "All" and "ALL" give the same CRC, and so do lower- and
  // upper-case hex in a MSGID.
  for (auto [s, crc] : cases) EXPECT_EQ(jam_crc(s), crc) << s;
  // Bytes above 0x7F are not folded.
  EXPECT_NE(jam_crc("\xC4"), jam_crc("\xE4"));
}

TEST(JamBase, NewBaseHasAllFourFiles) {
  test::TempDir dir;
  const std::string base = dir / "echo";
  Area area;
  ASSERT_TRUE(area.open(base, true, 0, kNow));
  ASSERT_TRUE(area.close());
  std::string jhr(1024, '\0');
  jhr.replace(0, 24, std::string("JAM\0\x40\xC3\xE1\x65\x01\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF\x01\0\0\0", 24));
  // A new base is only the 1024-byte base header; the text, index and lastread files are empty.
  EXPECT_TRUE(files_of(base) == (Files{jhr, "", "", ""}));
  EXPECT_TRUE(std::filesystem::exists(base + ".jlr"));
  Area none;
  // Without permission to create, a missing base is reported as KIT_CANTOPEN.
  EXPECT_EQ(none.open(dir / "other", false, 0, kNow).code, msgapi::KIT_CANTOPEN);
}

// The worked netmail, then an echomail whose control lines, PATH and SEEN-BY
// lines go into subfields: every field, subfield, text byte and index record.
TEST(JamBase, AppendsByteForByte) {
  test::TempDir dir;
  const std::string base = dir / "net";
  ASSERT_TRUE(post(base, netmail()));
  NewMessage echo = echomail("12345678");
  // Kludges are split by \r, \r\n or a bare \x01. TZUTC and CHRS go to subfields 2004 and 2000,
  // while INTL, FMPT and FLAGS have no subfield in sub2 and are not stored.
  echo.control += "\x01TZUTC: 0100\x01" "CHRS: CP866 2\r\n\x01INTL 1:234/56 2:5020/1042\x01" "FMPT 5\x01" "FLAGS: DIR\r";
  // The Via, SEEN-BY and PATH lines leave the text for subfields 8, 2001 and 2002, with one 2001
  // for each SEEN-BY line.
  echo.text = "Line one\r\n\x01Via 2:5020/1042 @20240301\rSEEN-BY: 5020/1042 1043\nSEEN-BY: 5020/2000\r"
              "\x01PATH: 5020/1042\n" + echo.text;
  echo.text += std::string("\0", 1);  // the end of the text
  echo.attr = ATTR_SENT;  // never on new mail
  ASSERT_TRUE(post(base, echo));
  const Files f = files_of(base);

  EXPECT_EQ(get32(f.jhr, 8), 3u) << "modification counter";
  EXPECT_EQ(get32(f.jhr, 12), 2u) << "active messages";
  const std::string sub1 = subfield(2, "Alice Sender") + subfield(3, "Bob Receiver") + subfield(6, "Netmail test") +
                           subfield(0, "2:5020/1042.5") + subfield(1, "1:234/56.7") +
                           subfield(4, "2:5020/1042.5 0badcafe") + subfield(7, "JAMWRITE 1");
  // Seven 8-byte subfield headers plus 91 bytes of data: 56 + 91 = 147.
  ASSERT_EQ(sub1.size(), 147u);
  const std::string sub2 = subfield(2, "Sysop") + subfield(3, "All") + subfield(6, "New files") +
                           subfield(0, "2:5020/1042") + subfield(4, "2:5020/1042 12345678") +
                           subfield(2004, "0100") + subfield(2000, "CHRS: CP866 2") +
                           subfield(8, "2:5020/1042 @20240301") + subfield(2001, "5020/1042 1043") +
                           subfield(2001, "5020/2000") + subfield(2002, "5020/1042");
  const std::string text1 = "Hello Bob.\rSecond line.\r";
  // The trailing \0 and the kludge lines are gone, and only the plain text lines remain.
  const std::string text2 = "Line one\rNew files\r--- pellox\r * Origin: Board (2:5020/1042)\r";
  // The base header, then for each message a 76-byte header followed by its subfields.
  ASSERT_EQ(f.jhr.size(), 1024 + 76 + sub1.size() + 76 + sub2.size());
  EXPECT_EQ(f.jdt, text1 + text2);
  // Each 8-byte record holds the recipient's CRC and the header's offset, little-endian. The
  // offsets are 1024 and then 1024 + 76 + 147 = 1247.
  EXPECT_EQ(f.jdx, std::string("\xE8\xAC\x16\x8C\x00\x04\x00\x00", 8) +
                       std::string("\x22\x8E\xE7\xC4", 4) + std::string("\xDF\x04\x00\x00", 4));
  struct Expect {
    size_t at;
    std::string subs;
    uint32_t msgid_crc, number, attr, txt_offset, txt_len;
  } expects[] = {
      {1024, sub1, 0x160AE308u, 1, 0x02000005u, 0, 24},
      {1024 + 76 + 147, sub2, jam_crc("2:5020/1042 12345678"), 2, 0x01000001u, 24, static_cast<uint32_t>(text2.size())},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.number);
    const std::string_view h = std::string_view(f.jhr).substr(e.at, 76);
    EXPECT_EQ(h.substr(0, 8), std::string_view("JAM\0\x01\0\0\0", 8));
    EXPECT_EQ(get32(h, 8), e.subs.size());
    EXPECT_EQ(f.jhr.substr(e.at + 76, e.subs.size()), e.subs);
    // 32-bit fields from offset 12 on. The message number sits at 48, the attribute at 52, and the
    // text offset and length at 60 and 64.
    const uint32_t fields[] = {0, e.msgid_crc, 0xFFFFFFFFu, 0, 0, 0, 1709294400u, 0, 1709294400u, e.number,
                               e.attr, 0, e.txt_offset, e.txt_len, 0xFFFFFFFFu, 0};
    for (size_t i = 0; i < std::size(fields); ++i) EXPECT_EQ(get32(h, 12 + 4 * i), fields[i]) << "offset " << 12 + 4 * i;
  }
  Base b = read(f);
  EXPECT_EQ(b.error, "");
  ASSERT_EQ(b.messages.size(), 2u);
  EXPECT_EQ(b.messages[1].text, text2);
}

// Every truncation of each file: the strict reader says what is wrong without
// a fault, and the writer refuses the base and leaves it byte for byte.
TEST(JamBase, DamagedBasesAreRefusedAndLeftAlone) {
  test::TempDir dir;
  const std::string base = dir / "echo";
  ASSERT_TRUE(post(base, netmail()));
  ASSERT_TRUE(post(base, echomail("1")));
  Files sound = files_of(base);
  // Two whole 16-byte lastread records, so that truncating the lastread file has lengths to test.
  sound.jlr = std::string(16, '\x11') + std::string(16, '\x22');
  ASSERT_EQ(read(sound).error, "");
  std::string damaged_sig = sound.jhr, bad_number = sound.jhr, bad_active = sound.jhr;
  // 1024 + 76 + 147 is where the second header starts.
  damaged_sig[1024 + 76 + 147] = 'X';
  // Gives the first message number 7 in place of 1, at field offset 48.
  put32(bad_number, 1024 + 48, 7);
  // Raises the active count at offset 12 to 3, against two stored messages.
  put32(bad_active, 12, 3);
  struct Case {
    std::string name;
    Files files;
  };
  std::vector<Case> cases = {{"second header's signature", {damaged_sig, sound.jdt, sound.jdx, sound.jlr}},
                             {"message number", {bad_number, sound.jdt, sound.jdx, sound.jlr}},
                             {"active count", {bad_active, sound.jdt, sound.jdx, sound.jlr}}};
  for (std::string Files::*file : {&Files::jhr, &Files::jdt, &Files::jdx, &Files::jlr}) {
    for (size_t n = 0; n < (sound.*file).size(); ++n) {
      Files f = sound;
      (f.*file).resize(n);
      // Lengths at a multiple of 16 still hold whole records and are not damage.
      if (file == &Files::jlr && n % 16 == 0) continue;  // whole lastread records
      cases.push_back({"truncated to " + std::to_string(n), f});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(read(c.files).error, "");
    if (c.files.jlr != sound.jlr) continue;  // the writer never reads the lastread file
    put_files(base, c.files);
    Area area;
    // The writer refuses with KIT_DEFECTIVE, explains in problem(), and still closes without
    // touching the files.
    EXPECT_EQ(area.open(base, true, 0, kNow).code, msgapi::KIT_DEFECTIVE);
    EXPECT_NE(area.problem(), "");
    ASSERT_TRUE(area.close());
    EXPECT_TRUE(files_of(base) == c.files) << "the base was changed";
  }
}

TEST(JamBase, LockedBaseIsRefusedAfterTheWait) {
  test::TempDir dir;
  const std::string base = dir / "echo";
  ASSERT_TRUE(post(base, echomail("1")));
  const Files before = files_of(base);
  Area holder;
  // Opened without create. While holder stays open, the base is held against the writers below.
  ASSERT_TRUE(holder.open(base, false, 0, kNow));
  Area second;
  // Waits 200 ms, then gives up with KIT_LOCKED. find_msgids gives up the same way.
  EXPECT_EQ(second.open(base, true, 200, kNow).code, msgapi::KIT_LOCKED);
  EXPECT_EQ(find_msgids(base, {"2:5020/1042 1"}, 100).result.code, msgapi::KIT_LOCKED);
  EXPECT_TRUE(files_of(base) == before);
  ASSERT_TRUE(holder.close());
  // Once holder is closed, the same Area can open the base.
  EXPECT_TRUE(second.open(base, true, 200, kNow));
}

TEST(JamBase, FindsMessagesByMsgid) {
  test::TempDir dir;
  const std::string base = dir / "echo";
  // With no base, every asked MSGID is reported as not found.
  EXPECT_EQ(find_msgids(base, {"2:5020/1042 1"}, 0).found, std::vector<bool>{false});
  ASSERT_TRUE(post(base, echomail("1")));
  ASSERT_TRUE(post(base, echomail("2")));
  auto found = find_msgids(base, {"2:5020/1042 2", "2:5020/1042 3", "2:5020/1042 1"}, 0);
  EXPECT_TRUE(found.result);
  // found follows the order of the request, not the order of the base.
  EXPECT_EQ(found.found, (std::vector<bool>{true, false, true}));
}

// Every write and sync of an append failing before it is made, after it
// landed, or half way: KIT_WRITE, the base byte for byte as it was, and the
// next append goes through.
TEST(JamBase, FailureAtEveryCallOfAnAppendLeavesTheBaseAsItWas) {
  namespace fault = platform::fault;
  test::TempDir dir;
  const std::string base = dir / "echo";
  ASSERT_TRUE(post(base, echomail("1")));
  const Files before = files_of(base);
  std::vector<test::FaultCase> cases(std::begin(test::kLandedFaults), std::end(test::kLandedFaults));
  // Adds failures before the call is made, for a write and for a sync, to the landed and partial
  // cases.
  cases.push_back({fault::Kind::Write, fault::Mode::Before, ENOSPC});
  cases.push_back({fault::Kind::Sync, fault::Mode::Before, EIO});
  for (const test::FaultCase& c : cases) {
    unsigned calls = 0;
    {
      Area area;
      ASSERT_TRUE(area.open(base, false, 0, kNow));
      fault::Scope seam;
      ASSERT_TRUE(area.append(echomail("2")));
      // The counting append lands, but put_files restores the base before each failing case.
      calls = fault::count(c.kind);
    }
    ASSERT_GE(calls, 3u);
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE(test::fault_name(c, n));
      put_files(base, before);
      Area area;
      ASSERT_TRUE(area.open(base, false, 0, kNow));
      msgapi::KitResult r;
      {
        fault::Scope seam;
        fault::fail_nth(c.kind, n, c.err, c.mode);
        r = area.append(echomail("2"));
      }
      EXPECT_EQ(r.code, msgapi::KIT_WRITE);
      EXPECT_TRUE(files_of(base) == before) << "the base was changed";
      // The same Area stays usable after a KIT_WRITE. Message 3 then makes the second message of
      // the base.
      ASSERT_TRUE(area.append(echomail("3")));
      ASSERT_TRUE(area.close());
      Base b = read(files_of(base));
      EXPECT_EQ(b.error, "");
      EXPECT_EQ(b.messages.size(), 2u);
    }
  }
}

// An append killed at every write and sync (before, half way, after): the
// next open leaves a base that reads clean with the message once or not at
// all, and a later append gets the next number.
TEST(JamBase, KilledAppendIsRecovered) {
  namespace fault = platform::fault;
  using fault::Kind;
  using fault::Mode;
  for (int existing : {0, 2}) {
    test::TempDir dir;
    const std::string base = dir / "echo";
    for (int i = 0; i < existing; ++i) ASSERT_TRUE(post(base, echomail(std::to_string(i))));
    // With no messages, the base is created empty so that before holds all four files.
    if (existing == 0) {
      Area area;
      ASSERT_TRUE(area.open(base, true, 0, kNow));
    }
    const Files before = files_of(base);
    // Calls are counted per kind, indexed by the Kind value.
    unsigned calls[fault::kKinds] = {};
    {
      Area area;
      ASSERT_TRUE(area.open(base, false, 0, kNow));
      fault::Scope seam;
      ASSERT_TRUE(area.append(echomail("20", std::string(700, 'y') + "\r")));
      for (int k = 0; k < fault::kKinds; ++k) calls[k] = fault::count(static_cast<Kind>(k));
    }
    // The base as it looks after a complete append, one of the two states a killed append may
    // leave.
    const Files after = files_of(base);
    const std::pair<Kind, Mode> cuts[] = {{Kind::Write, Mode::Before}, {Kind::Write, Mode::Short},
                                          {Kind::Write, Mode::After},  {Kind::Sync, Mode::Before},
                                          {Kind::Sync, Mode::After}};
    for (auto [k, mode] : cuts) {
      for (unsigned n = 1; n <= calls[static_cast<int>(k)]; ++n) {
        SCOPED_TRACE(std::to_string(existing) + " messages, " + test::fault_name({k, mode, 0}, n));
        put_files(base, before);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          Area area;
          if (area.open(base, false, 0, kNow)) {
            // The child is killed at the nth call of kind k, in the given mode, so it never
            // reaches _exit.
            fault::kill_nth(k, n, mode);
            (void)area.append(echomail("20", std::string(700, 'y') + "\r"));
          }
          _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the seam did not end the writer";
        // Checked before the open below, whose recovery then settles the base.
        const bool posted = find_msgids(base, {"2:5020/1042 20"}, 0).found == std::vector<bool>{true};
        {
          Area area;
          ASSERT_TRUE(area.open(base, false, 0, kNow)) << area.problem();
        }
        const Files now = files_of(base);
        // Recovery must leave exactly the complete base or the one from before the append.
        EXPECT_TRUE(now == (posted ? after : before)) << "not the base before or after the append";
        ASSERT_TRUE(post(base, echomail("30")));
        Base b = read(files_of(base));
        EXPECT_EQ(b.error, "");
        ASSERT_EQ(b.messages.size(), static_cast<size_t>(existing + (posted ? 2 : 1)));
        // Message numbers follow on from 1, with none skipped by the killed append.
        EXPECT_EQ(b.messages.back().header.message_number, b.messages.size());
      }
    }
  }
}
