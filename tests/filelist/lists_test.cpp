// The file list writer: which files go into which list, the info file and its
// ANSI twin, the totals, and outputs that are never half written.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "areas/walk.h"
#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "filebase/listing.h"
#include "filelist/lists.h"
#include "model/filearea.h"
#include "test_util.h"

using namespace pellox;
using pellox::test::Messages;
using pellox::test::read_file;
using pellox::test::TempDir;
using pellox::test::write_file;

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kToday = 20000;

// A file entry dated age days before today.
FileEntry file(const std::string& name, unsigned age, uint32_t size = 1000, const std::string& descr = "") {
  FileEntry e;
  e.name = name;
  // Unlike the page test, only the time in seconds is set; the lists decide what is new from this
  // time and run_state().today.
  e.time = (static_cast<int64_t>(kToday) - age) * 86400 + 3600;
  e.size = size;
  // An empty description becomes "About NAME", so every file line in a list can be found by its
  // text.
  e.filedescr = descr.empty() ? "About " + name : descr;
  return e;
}

FileEntry comment(const std::string& text) {
  FileEntry e;
  // MISSING_SIZE together with COMMENT_FLAGS marks a comment line; the lists write its text on its
  // own, with no name or mark.
  e.size = MISSING_SIZE;
  e.flags = COMMENT_FLAGS;
  e.filedescr = text;
  return e;
}

struct Area {
  uint16_t number;
  std::string name;
  std::vector<FileEntry> files;
  // Copied into the context; the info macros and totals read these counters, not the length of
  // files.
  AreaCounters counters{};
  std::string short_req = "anyone";
  uint16_t level = 10;
};

// Each test starts from a default global config and points the three outputs into a fresh
// temporary directory. The layout header, footer and area template are emptied, so the outputs
// hold only what the code writes itself.
class FileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mutable_cfg() = Config{};
    run_state().today = kToday;
    FileListSettings& fl = mutable_cfg().filelist;
    fl.all_files_list = dir / "all.txt";
    fl.new_files_list = dir / "new.txt";
    fl.info_file = dir / "info.txt";
    fl.layout.header = "";
    fl.layout.footer = "";
    fl.layout.area_template = "";
  }
  // Config and today are global, so both are reset here.
  void TearDown() override {
    mutable_cfg() = Config{};
    run_state().today = 0;
  }

  // Makes a the area in hand, as the walk does before the list steps.
  void enter(const Area& a) {
    ctx_ = AreaContext{};
    ctx_.area.number = a.number;
    ctx_.area.name = a.name;
    ctx_.area.level = a.level;
    ctx_.counters = a.counters;
    ctx_.request = RequestStatus{"long text", a.short_req};
    // The files are copied, so write_area_steps can run again with the same files, as the memory
    // test does.
    files_ = a.files;
  }
  // The list steps of the area in hand.
  void write_area_steps() {
    // The area's block goes into the file lists first, then its block into the info file, the same
    // order the walk uses.
    write_area(ctx_, files_);
    write_area_info(ctx_);
  }

  // One whole pass of list 1 over the areas.
  void pass(const std::vector<Area>& areas) {
    // close_lists ends the pass, and only then are the outputs put in place (see the tests that
    // check outputs are never half written).
    open_lists(1);
    for (const Area& a : areas) {
      enter(a);
      write_area_steps();
    }
    close_lists();
  }

  AreaContext ctx_;
  std::vector<FileEntry> files_;

  std::vector<std::string> dir_names() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // Sorted, so comparisons do not depend on the order the directory returns.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

const std::string kBar(57, '\xCD');
// The banner box is three lines, each indented by indent spaces, and then a blank line. Every line
// in the lists ends in CR LF.
std::string banner_box(size_t indent) {
  std::string pad(indent, ' ');
  return pad + "\xC9" + kBar + "\xBB\r\n" + pad + "\xBA   This list was created using The FilePellox V1.00-1    \xBA\r\n" +
         pad + "\xC8" + kBar + "\xBC\r\n\r\n";
}
// The last line of the plain info file; the ANSI info file has the same line wrapped in ANSI
// attribute codes.
const std::string kClosingPlain = "Created by \"The FilePellox\" V1.00-1\r\n";
const std::string kClosingAnsi = "\x1b[0m\x1b[1m\x1b[37mCreated by \"The FilePellox\" V1.00-1\x1b[0m\r\n";

TEST_F(FileListTest, CreateFileListNoOrListZeroWritesNothing) {
  // Both ways of turning the lists off are checked: create set to false, or create set to true
  // with list number 0. The area steps must then write nothing and print nothing.
  for (bool create : {false, true}) {
    mutable_cfg().filelist.create = create;
    Messages msgs;
    open_lists(create ? 0 : 1);
    EXPECT_FALSE(lists_open());
    enter({1, "Utilities", {file("TOOL.ZIP", 1)}});
    write_area_steps();
    close_lists();
    EXPECT_FALSE(msgs.contains("Creating filelist"));
    EXPECT_TRUE(dir_names().empty());
  }
}

// The info file adds up the counters (3 and 1, so 4), not the entries passed in. ~# is padded to 3
// columns and ~F to 5. %BRIGHT% is left out of the plain text and becomes ESC[1m in the ANSI file.
// In the file lists, names fill 12 columns followed by "*" for a new file or a space. A missing
// file shows "<offline>" before its description.
TEST_F(FileListTest, AllFilesNewFilesAndInfoOfAPass) {
  FileListSettings& fl = mutable_cfg().filelist;
  fl.info_header = "%BRIGHT%Our areas%NORMAL%\n";
  fl.area_info = "~#: ~B has ~F files\n";
  fl.info_footer = "Total ~F files\n";
  fl.max_days = 10;
  Area util{1, "Utilities",
            {file("EDGE.ZIP", 10),             // exactly MAXDAYS old: new
             file("OLD.ZIP", 11),              // one day older: not
             comment("-- tools --"),           // comments are never new
             file("TODAY.ZIP", 0)}};
  util.files.push_back(file("GONE.ZIP", 0));
  util.files.back().size = MISSING_SIZE;  // a missing file is never new, however recent
  util.counters.count = 3;
  Area docs{3, "Documents", {file("FAQ.TXT", 400)}};  // no new files at all
  docs.counters.count = 1;
  Messages msgs;
  pass({util, docs});
  EXPECT_TRUE(msgs.contains("Creating filelist no.1..."));

  const std::string util_head = "\r\n*** Area no.1: \"Utilities\" ***\r\n\r\n";
  const std::string docs_head = "\r\n*** Area no.3: \"Documents\" ***\r\n\r\n";
  EXPECT_EQ(read_file(dir / "all.txt"), util_head +
                                            "EDGE.ZIP    *About EDGE.ZIP\r\n"
                                            "OLD.ZIP      About OLD.ZIP\r\n"
                                            "-- tools --\r\n"
                                            "TODAY.ZIP   *About TODAY.ZIP\r\n"
                                            "GONE.ZIP     <offline>About GONE.ZIP\r\n" +
                                            docs_head + "FAQ.TXT      About FAQ.TXT\r\n" + banner_box(9));
  // The documents area leaves no trace in the new-files list.
  EXPECT_EQ(read_file(dir / "new.txt"), util_head +
                                            "EDGE.ZIP    *About EDGE.ZIP\r\n"
                                            "TODAY.ZIP   *About TODAY.ZIP\r\n" +
                                            banner_box(9));
  // Its block is still in the info file.
  EXPECT_EQ(read_file(dir / "info.txt"),
            "Our areas\r\n  1: Utilities has     3 files\r\n  3: Documents has     1 files\r\nTotal     4 files\r\n" +
                kClosingPlain);
  EXPECT_EQ(read_file(dir / "info.ans"), "\x1b[1mOur areas\x1b[0m\r\n  1: Utilities has     3 files\r\n"
                                         "  3: Documents has     1 files\r\nTotal     4 files\r\n" +
                                             kClosingAnsi);
  // Exactly four files are left: the ANSI twin info.ans is derived from info.txt, and no temporary
  // file remains.
  EXPECT_EQ(dir_names(), (std::vector<std::string>{"all.txt", "info.ans", "info.txt", "new.txt"}));
}

// Yesterday's info.txt is replaced, not added to. The finished info text, with %FGRED% and
// %NORMAL% left out, is copied after the banner at the end of both file lists.
TEST_F(FileListTest, AppendInfoCopiesTheFinishedInfoFileToBothLists) {
  FileListSettings& fl = mutable_cfg().filelist;
  fl.append_info = true;
  fl.area_info = "%FGRED%~B%NORMAL%\n";
  write_file(dir / "info.txt", "yesterday's info\r\n");
  pass({{1, "Utilities", {file("TOOL.ZIP", 0)}}});
  const std::string info = "Utilities\r\n" + kClosingPlain;
  EXPECT_EQ(read_file(dir / "info.txt"), info);
  for (const char* list : {"all.txt", "new.txt"}) {
    std::string text = read_file(dir / list);
    ASSERT_GE(text.size(), info.size());
    // Compares the tail of each list with the banner followed by the whole info text.
    EXPECT_EQ(text.substr(text.size() - info.size() - banner_box(9).size()), banner_box(9) + info) << list;
  }
}

// An empty name turns that output off, and turning off the info file also turns off its ANSI twin.
TEST_F(FileListTest, ListsWithoutANameAreNotWritten) {
  mutable_cfg().filelist.new_files_list.clear();
  mutable_cfg().filelist.info_file.clear();
  pass({{1, "Utilities", {file("TOOL.ZIP", 0)}}});
  EXPECT_EQ(dir_names(), std::vector<std::string>{"all.txt"});
}

struct TwinCase {
  const char* info;
  const char* twin;
};

TEST(AnsiTwinName, ReplacesTheExtensionOfTheLastComponentOnly) {
  const TwinCase cases[] = {
      {"c:\\lists\\info", "c:\\lists\\info.ans"},
      {"info.txt", "info.ans"},
      {"list.txt", "list.ans"},
      {"files", "files.ans"},
      {"/srv/bbs/v1.2/info", "/srv/bbs/v1.2/info.ans"},   // a dot in a directory is no extension
      {"c:\\bbs\\v1.2\\info", "c:\\bbs\\v1.2\\info.ans"},
      {"/srv/bbs/v1.2/info.lst", "/srv/bbs/v1.2/info.ans"},
      {"info.old.txt", "info.old.ans"},                   // the last dot counts
  };
  for (const TwinCase& c : cases) EXPECT_EQ(ansi_twin_name(c.info), c.twin) << c.info;
}

// ---- the info text and its macros ---------------------------------------------

struct ExpandCase {
  const char* text;
  std::vector<std::string> lines;
};

TEST(InfoText, MacrosTildesAndUnfinishedLines) {
  // A stand-in macro table: "#" and "A" only.
  auto macro = [](char c, std::string& out) {
    if (upper_char(c) == '#') out = "7";
    else if (upper_char(c) == 'A') out = "Games";
    else return false;
    return true;
  };
  const ExpandCase cases[] = {
      {"Area ~# ~a\n", {"Area 7 Games\n"}},          // macros in either case
      {"~x and ~Q\n", {"~x and ~Q\n"}},               // no macro: "~" and the letter as written
      {"~~ twice\n", {"~~ twice\n"}},
      {"ends in ~\n", {"ends in ~\n"}},               // a trailing "~" stays
      {"one\ntwo\n", {"one\n", "two\n"}},
      {"one\nunfinished ~", {"one\n"}},               // text after the last line feed is not written
      {"", {}},
  };
  for (const ExpandCase& c : cases) {
    std::vector<std::string> lines;
    // The second argument is the name used in warnings; emit receives each finished line, line
    // feed included.
    expand_info_text(c.text, "AREAINFO", macro, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

// Every macro expands to 30 characters, so line lengths near the limit of 1024 can be set exactly.
TEST(InfoText, OverlongLinesEndTheText) {
  auto macro = [](char, std::string& out) {
    out = std::string(30, 'n');
    return true;
  };
  std::vector<std::string> lines;
  auto emit = [&](const std::string& l) { lines.push_back(l); };
  {
    // An expansion that would pass 1024 characters abandons the rest, with a warning.
    Messages msgs;
    // 1000 characters plus 30 from the macro is 1030, which passes 1024, so the line and
    // everything after it, including "never", is dropped.
    expand_info_text("first\n" + std::string(1000, 'x') + "~A\nnever\n", "AREAINFO", macro, emit);
    EXPECT_EQ(lines, std::vector<std::string>{"first\n"});
    EXPECT_TRUE(msgs.contains("\"AREAINFO\": Line too long - truncated!"));
  }
  {
    // One that just fits is written; 1024 characters without a line feed end silently.
    Messages msgs;
    lines.clear();
    // 993 + 30 + the line feed is exactly 1024, so this line is kept.
    expand_info_text(std::string(993, 'x') + "~A\n", "AREAINFO", macro, emit);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 1024u);
    lines.clear();
    // 1030 characters with no line feed end the text without a warning; the later line is never
    // reached.
    expand_info_text(std::string(1030, 'x') + "\nnever\n", "AREAINFO", macro, emit);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(msgs.lines.empty());
  }
}

TEST_F(FileListTest, AreaInfoMacros) {
  // Every macro is given, plus an unknown one, a doubled tilde and a trailing tilde, to check that
  // widths, truncation and the pass-through cases all work in one line.
  mutable_cfg().filelist.area_info = "~#|~+|~A|~B|~L|~F|~G|~S|~M|~D|~R|~x|~~|~\n";
  Area a{12, "A name that is longer than thirty characters", {}};
  a.counters.count = 42;
  a.counters.rated = 43;
  a.counters.size = 5u << 20;
  a.counters.downloads = 70000;
  a.short_req = "password";
  a.level = 250;
  pass({a});
  // The expected line shows: ~# width 3; ~+ gives 0 here; ~A and ~B are cut to 30 characters; ~L,
  // ~F and ~G width 5. ~S is the size in KB (5 MB gives 5120) and ~M is the size in MB, both width
  // 6. ~D is downloads, width 6. ~R is the short request text padded to 10.
  EXPECT_EQ(read_file(dir / "info.txt"),
            " 12|  0|A name that is longer than thi|A name that is longer than thi|  250|   42|   43|  5120|     5|"
            " 70000|password  |~x|~~|~\r\n" + kClosingPlain);
}

TEST_F(FileListTest, FooterTotalsOfTheListedAreas) {
  FileListSettings& fl = mutable_cfg().filelist;
  fl.info_footer = "~F|~G|~S|~M|~D|~q\n";
  Area a{1, "One", {}}, b{2, "Two", {}};
  // The first four counters are size, count, rated and downloads. The footer adds up both areas:
  // 10+5 files, 11+6 rated, 4 MB (4096 KB), and 40000+30000 downloads.
  a.counters = {3u << 20, 10, 11, 40000, 0, 0, 0, 0};
  b.counters = {1u << 20, 5, 6, 30000, 0, 0, 0, 0};
  pass({a, b});
  // The download total passes 65535 and is printed in full.
  EXPECT_EQ(read_file(dir / "info.txt"), "   15|   17|  4096|     4| 70000|~q\r\n" + kClosingPlain);

  // The footer overflows: named AREAFOOTER, the closing line still follows.
  fl.info_footer = std::string(1020, 'x') + "~D\n";
  Messages msgs;
  pass({a});
  EXPECT_TRUE(msgs.contains("\"AREAFOOTER\": Line too long - truncated!"));
  EXPECT_EQ(read_file(dir / "info.txt"), kClosingPlain);
}

TEST_F(FileListTest, ColourMacrosInAnyCaseAndPlainPercentSigns) {
  // Colour macros are matched in any case. "100% sure" contains no macro, so its percent sign
  // stays as written.
  mutable_cfg().filelist.info_header = "%fgred%Red%Normal% 100% sure %BgBlue%!\n";
  pass({});
  EXPECT_EQ(read_file(dir / "info.txt"), "Red 100% sure !\r\n" + kClosingPlain);
  EXPECT_EQ(read_file(dir / "info.ans"), "\x1b[31mRed\x1b[0m 100% sure \x1b[44m!\r\n" + kClosingAnsi);
}

TEST_F(FileListTest, BannerBoxIsCentredOnTheLineLength) {
  mutable_cfg().filelist.new_files_list.clear();
  mutable_cfg().filelist.info_file.clear();
  // The cases fit an indent of (line_len − 60) / 2, rounded down and never below 0; for example 78
  // gives 9 and 61 gives 0.
  const std::pair<int16_t, size_t> cases[] = {{38, 0}, {60, 0}, {61, 0}, {62, 1}, {78, 9}, {160, 50}};
  for (auto [len, indent] : cases) {
    mutable_cfg().filelist.layout.line_len = len;
    pass({});
    EXPECT_EQ(read_file(dir / "all.txt"), banner_box(indent)) << len;
  }
}

// ---- which areas a list covers ---------------------------------------------------

TEST_F(FileListTest, LevelLimitAndSkipList) {
  // max_level is inclusive (100 is listed). The skip list holds quoted names, and "Private"
  // matches "PRIVATE", so the match ignores case.
  mutable_cfg().filelist.max_level = 100;
  mutable_cfg().filelist.skip_list = "\"PRIVATE\"";
  const WalkContext walk{WALK_LIST, 1, true};
  struct Case {
    uint16_t level;
    const char* name;
    bool listed;
    const char* message;
  };
  const Case cases[] = {
      {100, "Games", true, nullptr},  // at MAXLEVEL: listed
      {101, "Games", false, "Skipping listing area no.4: security level (101) too high!"},
      {65535, "Games", false, "Skipping listing area no.4: security level (65535) too high!"},
      {10, "Private", false, "Skipping listing area no.4: found in exception list!"},
  };
  for (const Case& c : cases) {
    FileArea area;
    area.number = 4;
    area.level = c.level;
    area.name = c.name;
    Messages msgs;
    // The list flag of decide_skips' result is set when the area is left out of the list; the
    // check compares its negation with listed.
    EXPECT_EQ(!decide_skips(area, walk, false).list, c.listed) << c.level;
    if (c.message) EXPECT_TRUE(msgs.contains(c.message)) << c.message;
    else EXPECT_TRUE(msgs.lines.empty());
  }
}

// ---- never half written -------------------------------------------------------------

class FileListDeathTest : public FileListTest {
 protected:
  void write_old() {
    // Each output gets content that identifies it, so any replacement can be detected.
    for (const char* name : {"all.txt", "new.txt", "info.txt", "info.ans"}) write_file(dir / name, std::string("old ") + name);
  }
  void expect_old() {
    for (const char* name : {"all.txt", "new.txt", "info.txt", "info.ans"})
      EXPECT_EQ(read_file(dir / name), std::string("old ") + name);
  }
  // A pass over 200 areas whose files this process may write only up to 8 KB.
  void limited_pass(bool killed) {
    // With SIGXFSZ ignored, writing past the limit fails with an error instead of killing the
    // process; the test then expects the pass to exit with code 2.
    if (!killed) std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 8192;
    // 200 areas produce more than 8192 bytes, so some write must hit the limit before the pass
    // ends.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<Area> areas;
    for (uint16_t i = 1; i <= 200; ++i) areas.push_back({i, "Area", {file("TOOL.ZIP", 0)}});
    pass(areas);
    // Reached only if the pass completes, which EXPECT_EXIT would report as the wrong exit.
    std::exit(0);
  }
};

TEST_F(FileListDeathTest, NothingReplacedBeforeThePassEnds) {
  write_old();
  open_lists(1);
  enter({1, "Utilities", {file("TOOL.ZIP", 0)}});
  write_area_steps();
  // After the area steps but before close_lists, all four old files are unchanged.
  expect_old();
  close_lists();
  EXPECT_NE(read_file(dir / "all.txt").find("TOOL.ZIP"), std::string::npos);
  EXPECT_EQ(dir_names().size(), 4u);
}

TEST_F(FileListDeathTest, FailedWriteKeepsYesterdaysListsAndLeavesNoTemporaryFile) {
  write_old();
  EXPECT_EXIT(limited_pass(false), ::testing::ExitedWithCode(2), "");
  expect_old();
  EXPECT_EQ(dir_names().size(), 4u);
}

TEST_F(FileListDeathTest, KilledPassLeavesOldListsAndTheNextPassClearsUp) {
  write_old();
  // Here SIGXFSZ keeps its default action, so the process is killed in the middle of the write.
  EXPECT_EXIT(limited_pass(true), ::testing::KilledBySignal(SIGXFSZ), "");
  expect_old();
  // What a killed run may leave: a temporary file that no run holds any more.
  write_file(dir / ".pellox-rewrite-KILLED", "half a list");

  // The next full pass removes the leftover .pellox-rewrite- file, so only the four outputs
  // remain.
  pass({{1, "Utilities", {file("TOOL.ZIP", 0)}}});
  EXPECT_EQ(dir_names(), (std::vector<std::string>{"all.txt", "info.ans", "info.txt", "new.txt"}));
}

// ---- large boards -------------------------------------------------------------------

// 501 areas of 1000 files each: the heap in use after the last area is no
// larger than after the first few, whatever the number of areas written.
TEST_F(FileListTest, MemoryDoesNotGrowWithTheNumberOfAreas) {
  // The check depends on mallinfo2's count of bytes in use; without that count the test is
  // skipped.
  if (mallinfo2().uordblks == 0) GTEST_SKIP() << "the allocator keeps no statistics (sanitizer build)";
  mutable_cfg().filelist.area_info = "~#: ~B ~F\n";
  Area a{0, "A large area", {}};
  for (int i = 0; i < 1000; ++i) a.files.push_back(file(strfmt("F%07d.ZIP", i), i % 20, 1000, "A file of a big area"));
  a.counters.count = 1000;
  size_t after_warm_up = 0;
  open_lists(1);
  enter(a);
  // The same area is written 501 times under new numbers. Heap use is measured after the tenth
  // area and must grow by less than 64 KB by the end.
  for (uint16_t n = 1; n <= 501; ++n) {
    ctx_.area.number = n;
    write_area_steps();
    if (n == 10) after_warm_up = mallinfo2().uordblks;
  }
  const size_t at_end = mallinfo2().uordblks;
  close_lists();
  EXPECT_LT(at_end, after_warm_up + 64 * 1024);
  std::string info = read_file(dir / "info.txt");
  // ~# is width 3 and ~F width 5, so area 501 with 1000 files reads "501: A large area  1000".
  EXPECT_NE(info.find("501: A large area  1000\r\n"), std::string::npos);
  std::string all = read_file(dir / "all.txt");
  size_t lines = 0;
  for (size_t at = all.find("A file of a big area"); at != std::string::npos; at = all.find("A file of a big area", at + 1))
    ++lines;
  // 501 areas of 1000 files each must give 501000 file lines in the all-files list.
  EXPECT_EQ(lines, 501000u);
}

}  // namespace
