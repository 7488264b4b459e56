// Extraction of whole archives: made by the real arj at every method, damaged
// ones, hostile names, and the rules for existing files, text and attributes.
//
// Fixtures are made in the test with Debian's arj 3.10.22 ("ARJ32 v 3.10"):
// "arj a -mN -y -i ARCHIVE files..." in the directory of the generated files;
// their contents come from a seeded generator, so every run builds the same.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "arj_builder.h"
#include "install/arj_header.h"
#include "install/extract.h"
#include "test_util.h"

namespace pellox::install {
namespace {

namespace fs = std::filesystem;

bool have_arj() { return std::system("command -v arj >/dev/null 2>&1") == 0; }

// Runs arj in dir; true on exit code 0.
bool arj(const std::string& dir, const std::string& args) {
  return std::system(("cd '" + dir + "' && arj " + args + " >/dev/null 2>&1").c_str()) == 0;
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Text from a small word list: long, compressible, with lines.
std::string word_text(size_t n, unsigned seed) {
  static const char* words[] = {"file", "area", "listing", "announce", "board", "sysop", "FidoNet", "archive",
                                "upload", "download", "description", "the", "and", "of", "new", "\xE4rger"};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) {
    s += words[gen() % 16];
    s += (gen() % 9 == 0) ? "\r\n" : " ";
  }
  s.resize(n);
  return s;
}

struct Result {
  ExtractResult r;
  std::string shown;
};

Result extract(const std::string& archive, const std::string& dest, Lang lang = Lang::English) {
  Result out;
  ExtractOptions options;
  options.lang = lang;
  options.print = [&](const std::string& s) { out.shown += s; };
  out.r = extract_archive(archive, dest, options);
  return out;
}

// (name, method) of every entry, by walking the headers.
std::vector<std::pair<std::string, int>> entries_of(const std::string& archive) {
  std::vector<std::pair<std::string, int>> out;
  const std::string bytes = test::read_file(archive);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto main = find_main_header(std::span<const uint8_t>(data, bytes.size()));
  if (!main) return out;
  size_t pos = *main;
  bool first = true;
  while (pos + 4 <= bytes.size()) {
    const size_t size = data[pos + 2] | (data[pos + 3] << 8);
    if (size == 0) break;
    ArjHeader h;
    if (!parse_basic_header(std::span<const uint8_t>(data + pos + 4, size), h)) break;
    pos += 4 + size + 4;
    while (pos + 2 <= bytes.size()) {
      const size_t ext = data[pos] | (data[pos + 1] << 8);
      pos += 2;
      if (ext == 0) break;
      pos += ext + 4;
    }
    if (!first) {
      out.emplace_back(h.name, h.method);
      pos += h.compressed;
    }
    first = false;
  }
  return out;
}

// The files the decoders must get through: every hard path of methods 1-4.
std::vector<std::pair<std::string, std::string>> hard_inputs() {
  const std::string r512 = random_bytes(512, 1), r513 = random_bytes(513, 2), r15800 = random_bytes(15800, 3);
  const std::string r16384 = random_bytes(16384, 4), r26622 = random_bytes(26622, 5);
  return {
      {"empty.dat", ""},
      {"one.dat", "x"},
      {"random.dat", random_bytes(50000, 6)},
      {"run.dat", std::string(100000, 'A')},
      {"words.txt", word_text(300000, 7)},
      {"d512.dat", r512 + r512},
      {"d513.dat", r513 + r513},
      {"d15800.dat", r15800 + r15800},
      {"d16384.dat", r16384 + r16384},
      {"d26622.dat", r26622 + r26622},
      {"sub/deeper/path.txt", word_text(5000, 8)},
  };
}

TEST(ArjExtract, RealArchivesAtEveryMethod) {
  if (!have_arj()) GTEST_SKIP() << "arj is not installed";
  test::TempDir dir;
  const auto inputs = hard_inputs();
  std::string names;
  for (const auto& [name, content] : inputs) {
    test::write_file(dir / ("src/" + name), content);
    names += " " + name;
  }
  for (int method = 0; method <= 4; ++method) {
    SCOPED_TRACE("method " + std::to_string(method));
    const std::string archive = dir / ("m" + std::to_string(method) + ".arj");
    ASSERT_TRUE(arj(dir / "src", "a -m" + std::to_string(method) + " -y -i " + archive + names));
    // The compressing methods really were used for the compressible files.
    for (const auto& [name, m] : entries_of(archive))
      if (name == "words.txt" || name == "run.dat") {
        EXPECT_EQ(m, method) << name;
      }

    const std::string dest = dir / ("out" + std::to_string(method));
    fs::create_directory(dest);
    Result res = extract(archive, dest);
    EXPECT_EQ(res.r.errors, 0) << res.shown;
    EXPECT_FALSE(res.r.fatal) << res.r.fatal_text;
    for (const auto& [name, content] : inputs) EXPECT_EQ(test::read_file(dest + "/" + name), content) << name;
    EXPECT_NE(res.shown.find("De-frosting \"sub/deeper/path.txt\"  "), std::string::npos) << res.shown;
    EXPECT_NE(res.shown.find("CRC OK\n\r"), std::string::npos);
  }
}

TEST(ArjExtract, MessagesOfARun) {
  test::TempDir dir;
  const std::string archive = dir / "a.arj";
  test::write_file(archive, test::make_arj({test::stored_entry("hello.txt", "hello\n")}));
  fs::create_directory(dir / "out");
  Result en = extract(archive, dir / "out");
  EXPECT_EQ(en.shown, "Processing installation archive: \"" + archive + "\"\n\rArchive created: 12-04-2025 12:00:00\n\r"
                      "De-frosting \"hello.txt\"  (|)\b\b\bCRC OK\n\r");
  fs::remove(dir / "out/hello.txt");
  Result de = extract(archive, dir / "out", Lang::German);
  EXPECT_EQ(de.shown, "Bearbeite Installationsarchiv: \"" + archive + "\"\n\rArchivierungsdatum: 12.04.2025 12:00:00\n\r"
                      "Taue \"hello.txt\" auf  (|)\b\b\bCRC OK\n\r");
}

TEST(ArjExtract, TimeStampAndUnixPermissions) {
  if (!have_arj()) GTEST_SKIP() << "arj is not installed";
  test::TempDir dir;
  test::write_file(dir / "src/tool", "#!/bin/sh\necho hi\n");
  chmod((dir / "src/tool").c_str(), 0755);
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  utimensat(AT_FDCWD, (dir / "src/tool").c_str(), times, 0);
  ASSERT_TRUE(arj(dir / "src", "a -y -i ../t.arj tool"));
  fs::create_directory(dir / "out");
  Result res = extract(dir / "t.arj", dir / "out");
  ASSERT_EQ(res.r.errors, 0) << res.shown;
  struct stat st{};
  ASSERT_EQ(stat((dir / "out/tool").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_LE(std::llabs(static_cast<long long>(st.st_mtime) - 1600000000LL), 2);
}

// The DOS date and time of an MS-DOS entry, field by field: seconds are
// stored halved (an odd second cannot be stored, 29 means 58), the year from
// 1980 to 2107; an impossible seconds field (31, 62 seconds) carries into the
// next minute instead of failing. The extracted file gets that local time.
TEST(ArjExtract, DosTimeStampsToTheSecond) {
  struct Case {
    unsigned year, month, day, hour, minute, seconds_field;
    unsigned second;   // as decoded
    int carry_minute;  // the minute the file shows, when it differs
  };
  const Case cases[] = {
      {2025, 4, 12, 12, 0, 29, 58, -1},   // the last even second of a minute
      {2025, 4, 12, 12, 0, 0, 0, -1},
      {1980, 1, 1, 0, 0, 1, 2, -1},       // the first DOS day
      {2107, 12, 31, 23, 59, 29, 58, -1}, // the last DOS day
      {2025, 4, 12, 12, 0, 31, 62, 1},    // no such second: the next minute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " field " +
                 std::to_string(c.seconds_field));
    const uint32_t date = (c.year - 1980) << 9 | c.month << 5 | c.day;
    const uint32_t time = c.hour << 11 | c.minute << 5 | c.seconds_field;
    const install::DosTime t = install::dos_time(date << 16 | time);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);

    test::TempDir dir;
    test::ArjEntry e = test::stored_entry("stamp.txt", "x");
    e.host_os = 0;  // MS-DOS
    e.access_mode = 0x20;
    e.time_stamp = date << 16 | time;
    test::write_file(dir / "a.arj", test::make_arj({e}));
    fs::create_directory(dir / "out");
    Result res = extract(dir / "a.arj", dir / "out");
    ASSERT_EQ(res.r.errors, 0) << res.shown;
    struct tm want{};
    want.tm_year = static_cast<int>(c.year) - 1900;
    want.tm_mon = static_cast<int>(c.month) - 1;
    want.tm_mday = static_cast<int>(c.day);
    want.tm_hour = static_cast<int>(c.hour);
    want.tm_min = static_cast<int>(c.minute) + (c.carry_minute > 0 ? 1 : 0);
    want.tm_sec = static_cast<int>(c.second % 60);
    want.tm_isdst = -1;
    struct stat st{};
    ASSERT_EQ(stat((dir / "out/stamp.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, mktime(&want));
  }
}

// The attributes of an MS-DOS entry: read-only takes the write bits away;
// hidden, system and archive are kept beside the file; the directory and
// volume bits of a file entry are dropped, not obeyed.
TEST(ArjExtract, DosAttributesOfAFileEntry) {
  struct Case {
    uint16_t attrib;
    bool writable;
    const char* kept;  // user.DOSATTRIB, "" for none
  };
  const Case cases[] = {
      {0x00, true, ""},
      {0x01, false, ""},      // read-only
      {0x20, true, "0x20"},   // archive
      {0x06, true, "0x06"},   // hidden, system
      {0x3F, false, "0x26"},  // every bit: directory and volume dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrib);
    test::TempDir dir;
    test::ArjEntry e = test::stored_entry("attr.txt", "x");
    e.host_os = 0;
    e.access_mode = c.attrib;
    test::write_file(dir / "a.arj", test::make_arj({e}));
    fs::create_directory(dir / "out");
    Result res = extract(dir / "a.arj", dir / "out");
    ASSERT_EQ(res.r.errors, 0) << res.shown;
    const std::string out = dir / "out/attr.txt";
    struct stat st{};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ((st.st_mode & S_IWUSR) != 0, c.writable);
    char buf[16] = {};
    const ssize_t n = getxattr(out.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
    if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) continue;  // no extended attributes here
    EXPECT_EQ(std::string(buf, n < 0 ? 0 : static_cast<size_t>(n)), c.kept);
  }
}

TEST(ArjExtract, TextEntries) {
  if (!have_arj()) GTEST_SKIP() << "arj is not installed";
  test::TempDir dir;
  const std::string text = "line one\nline two\r\numlaut \x84\x94\x81\n";
  test::write_file(dir / "src/a.txt", text);
  ASSERT_TRUE(arj(dir / "src", "a -t1 -y -i ../unix.arj a.txt"));
  ASSERT_TRUE(arj(dir / "src", "a -t1 -2d -y -i ../dos.arj a.txt"));
  fs::create_directories(dir / "unix");
  fs::create_directories(dir / "dos");
  // From a Unix host: the bytes as stored, bit 7 kept.
  Result u = extract(dir / "unix.arj", dir / "unix");
  EXPECT_EQ(u.r.errors, 0) << u.shown;
  EXPECT_EQ(test::read_file(dir / "unix/a.txt"), text);
  // From MS-DOS: DOS text mode, a line feed becomes CR LF (an existing CR LF stays).
  Result d = extract(dir / "dos.arj", dir / "dos");
  EXPECT_EQ(d.r.errors, 0) << d.shown;
  EXPECT_EQ(test::read_file(dir / "dos/a.txt"), "line one\r\nline two\r\numlaut \x84\x94\x81\r\n");
}

TEST(ArjExtract, ForeignHostTextLosesBitSeven) {
  test::TempDir dir;
  test::ArjEntry e = test::stored_entry("readme.txt", "gr\x81\xE1" "e\n");
  e.host_os = 1;  // OS/2
  e.file_type = 1;
  test::write_file(dir / "a.arj", test::make_arj({e}));
  fs::create_directory(dir / "out");
  Result res = extract(dir / "a.arj", dir / "out");
  EXPECT_EQ(res.r.errors, 0) << res.shown;
  EXPECT_EQ(test::read_file(dir / "out/README.TXT"), "gr\x01\x61" "e\r\n");
}

TEST(ArjExtract, SelfExtractorStub) {
  test::TempDir dir;
  const std::string archive = test::make_arj({test::stored_entry("f.txt", "content")});
  // A stray header id in the stub that is no valid header is passed over.
  std::string stub = random_bytes(20000, 9);
  stub.replace(100, 6, "\x60\xEA\x05\x00zz");
  test::write_file(dir / "near.exe", stub + archive);
  test::write_file(dir / "far.exe", random_bytes(25001, 10) + archive);
  fs::create_directory(dir / "out");
  Result near = extract(dir / "near.exe", dir / "out");
  EXPECT_EQ(near.r.errors, 0) << near.shown;
  EXPECT_EQ(test::read_file(dir / "out/f.txt"), "content");
  Result far = extract(dir / "far.exe", dir / "out");
  EXPECT_TRUE(far.r.fatal);
  EXPECT_EQ(far.r.fatal_text, "\"" + (dir / "far.exe") + "\" is not a \"The FilePellox\" installation archive!");
}

TEST(ArjExtract, ExistingFileIsSkippedAndCounted) {
  test::TempDir dir;
  test::write_file(dir / "a.arj", test::make_arj({test::stored_entry("f.txt", "new"), test::stored_entry("g.txt", "g")}));
  test::write_file(dir / "out/F.TXT", "old");
  Result res = extract(dir / "a.arj", dir / "out");
  EXPECT_EQ(res.r.errors, 1);
  EXPECT_NE(res.shown.find("\"f.txt\" already exists, Skipped \"f.txt\"\n\r"), std::string::npos) << res.shown;
  EXPECT_EQ(test::read_file(dir / "out/F.TXT"), "old");
  EXPECT_EQ(test::read_file(dir / "out/g.txt"), "g");
}

TEST(ArjExtract, NamesCannotLeaveTheDestination) {
  test::TempDir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/link");
  test::ArjEntry backslash = test::stored_entry("SUPFILES\\ENGLISH.ARJ", "lang");
  backslash.host_os = 0;
  test::write_file(dir / "a.arj", test::make_arj({
                                      test::stored_entry("../evil", "x"),
                                      test::stored_entry("/etc/evil", "x"),
                                      test::stored_entry("C:\\evil", "x"),
                                      test::stored_entry("sub/../../evil", "x"),
                                      test::stored_entry("..\\evil", "x"),
                                      test::stored_entry("link/evil", "x"),
                                      test::stored_entry("ok/fine.txt", "fine"),
                                      backslash,
                                  }));
  Result res = extract(dir / "a.arj", dir / "out");
  EXPECT_EQ(res.r.errors, 6) << res.shown;
  EXPECT_FALSE(res.r.fatal);
  EXPECT_NE(res.shown.find("Name leads outside the target directory, Skipped \"../evil\"\n\r"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "evil"));
  EXPECT_FALSE(fs::exists("/etc/evil"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/evil"));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_EQ(test::read_file(dir / "out/ok/fine.txt"), "fine");
  EXPECT_EQ(test::read_file(dir / "out/SUPFILES/ENGLISH.ARJ"), "lang");
}

TEST(ArjExtract, RefusedEntriesAreSkippedAndCounted) {
  test::TempDir dir;
  auto with = [](auto change) {
    test::ArjEntry e = test::stored_entry("x.txt", "x");
    change(e);
    return e;
  };
  test::write_file(dir / "a.arj", test::make_arj({
                                      with([](test::ArjEntry& e) { e.min_version = 4; }),
                                      with([](test::ArjEntry& e) { e.flags = 1; }),
                                      with([](test::ArjEntry& e) { e.method = 5; }),
                                      with([](test::ArjEntry& e) { e.method = 4; e.archiver_version = 1; }),
                                      with([](test::ArjEntry& e) { e.file_type = 3; }),
                                  }));
  fs::create_directory(dir / "out");
  Result res = extract(dir / "a.arj", dir / "out", Lang::German);
  EXPECT_EQ(res.r.errors, 5);
  for (const char* part : {"Version wird nicht unterst\x81tzt: 4, \x9A" "bergehe \"x.txt\"\n\r",
                           "Datei ist mit Pa\xE1wort gesch\x81tzt, ", "Methode wird nicht unterst\x81tzt: 5, ",
                           "Methode wird nicht unterst\x81tzt: 4, ", "Filetyp wird nicht unterst\x81tzt: 3, "})
    EXPECT_NE(res.shown.find(part), std::string::npos) << part;
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Damaged archives: each ends with its message and a non-zero error count, and
// leaves no partial file behind.
TEST(ArjExtract, DamagedArchives) {
  test::TempDir dir;
  const std::string good = test::make_arj({test::stored_entry("f.txt", "some content here")});
  // Where the file header's basic header and the data begin.
  const size_t file_header = good.find("\x60\xEA", 2);
  const size_t data = good.find("some content");

  // A file header whose first header size (200) points beyond its basic header.
  std::string big_first = test::make_arj({test::stored_entry("f.txt", "x")});
  {
    const size_t at = big_first.find("\x60\xEA", 2);
    const size_t size = static_cast<uint8_t>(big_first[at + 2]) | (static_cast<uint8_t>(big_first[at + 3]) << 8);
    big_first[at + 4] = static_cast<char>(200);
    std::string crc;
    test::put32(crc, crc32_of(reinterpret_cast<const uint8_t*>(big_first.data() + at + 4), size));
    big_first.replace(at + 4 + size, 4, crc);
  }
  // The same with the comment's terminating zero gone (first header size
  // pointing at the last byte: an empty name, then no end to the comment).
  std::string open_comment = test::make_arj({test::stored_entry("f.txt", "x")});
  {
    const size_t at = open_comment.find("\x60\xEA", 2);
    const size_t size = static_cast<uint8_t>(open_comment[at + 2]) | (static_cast<uint8_t>(open_comment[at + 3]) << 8);
    open_comment[at + 4 + size - 2] = 'x';  // the name's zero
    open_comment[at + 4] = static_cast<char>(size - 2);
    std::string crc;
    test::put32(crc, crc32_of(reinterpret_cast<const uint8_t*>(open_comment.data() + at + 4), size));
    open_comment.replace(at + 4 + size, 4, crc);
  }
  // A method 1 stream whose block count reaches past its data.
  test::ArjEntry past_end;
  past_end.name = "p.txt";
  past_end.method = 1;
  past_end.data = std::string("\xFF\xFF\x43\x4e\x69\xd6\x07\xf4\x03\x91\xfd\x00\x21\xb1\x11\x39\x43\xd2\x69\x10\x7d\x65"
                              "\xf0\x16\x30\x95\xd0\xf5\x23\xcb\x4d\xb7\x3e\x20", 34);
  past_end.original = 5000;
  test::ArjEntry bad_table;
  bad_table.name = "t.txt";
  bad_table.method = 1;
  bad_table.data = std::string("\x00\x05\xF8\x00", 4);  // T count 31
  bad_table.original = 5;
  test::ArjEntry bad_crc = test::stored_entry("c.txt", "abc");
  bad_crc.crc ^= 1;

  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"flipped byte in a header", [&] { auto b = good; b[file_header + 20] ^= 0x40; return b; }(), "Header CRC error!"},
      {"flipped byte in the data", [&] { auto b = good; b[data + 3] ^= 0x01; return b; }(), "CRC error!\n\r"},
      {"truncated in the data", good.substr(0, data + 5), "Can't read file or unexpected end of file"},
      {"truncated before the end mark", good.substr(0, good.size() - 3), "Can't read file or unexpected end of file"},
      {"wrong id of a file header", [&] { auto b = good; b[file_header] = 0x61; return b; }(), "Bad header"},
      {"first header size beyond the header", big_first, "Bad header"},
      {"comment without its end", open_comment, "Bad header"},
      {"block count past the data", test::make_arj({past_end}), "Can't read file or unexpected end of file"},
      {"bad code table", test::make_arj({bad_table}), "Bad Huffman code"},
      {"file CRC wrong", test::make_arj({bad_crc}), "CRC error!\n\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    test::write_file(dir / "bad.arj", c.bytes);
    Result res = extract(dir / "bad.arj", out);
    EXPECT_GT(res.r.errors, 0);
    EXPECT_NE((res.r.fatal_text + res.shown).find(c.message), std::string::npos) << res.shown << res.r.fatal_text;
    // Only the complete file before a cut at the very end stays.
    EXPECT_EQ(fs::is_empty(out), std::string(c.what) != "truncated before the end mark");
  }
}

// Every prefix of an archive: a clean result or a clean error.
TEST(ArjExtract, TruncationLoop) {
  test::TempDir dir;
  test::ArjEntry m4;
  m4.name = "h.txt";
  m4.method = 4;
  m4.data = std::string("\x24\x19\x4d\x86\xc3\x78\xb0\x40\x41\x29\x12\x84\x07\x73\x79\xc8\xd8\x64\x10\x82\xbf\x32\x08\x80", 24);
  m4.original = 108;
  m4.crc = 0x0FEF6D65;
  const std::string whole = test::make_arj({test::stored_entry("a.txt", "abc"), m4});
  for (size_t len = 0; len < whole.size(); ++len) {
    const std::string out = dir / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    test::write_file(dir / "cut.arj", whole.substr(0, len));
    Result res = extract(dir / "cut.arj", out);
    EXPECT_GT(res.r.errors, 0) << len;
    EXPECT_TRUE(res.r.fatal) << len;
  }
}

TEST(ArjExtract, HugeClaimedSizeIsRefusedBeforeWriting) {
  test::TempDir dir;
  test::ArjEntry bomb;
  bomb.name = "bomb.dat";
  bomb.method = 1;
  bomb.data = std::string("\x00\x05\x00\x00\x06\x10\x00", 7);  // vector A: 0-bit codes
  bomb.original = 0xFFFFFFF0u;
  test::write_file(dir / "a.arj", test::make_arj({bomb}));
  fs::create_directory(dir / "out");
  ExtractOptions options;
  options.size_limit = 1 << 20;
  ExtractResult r = extract_archive(dir / "a.arj", dir / "out", options);
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.fatal_text, "Can't write file. Disk full?");
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
}  // namespace pellox::install
