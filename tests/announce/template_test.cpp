// Area templates with their macros, header and footer templates, outputs.
#include <gtest/gtest.h>

#include <filesystem>

#include "announce/format.h"
#include "filebase/listing.h"
#include "model/filearea.h"
#include "test_util.h"

using namespace pellox;
using pellox::test::Messages;
using pellox::test::read_file;
using pellox::test::TempDir;
using pellox::test::write_file;

namespace {

// Fixture that resets the global configuration to its defaults with the RA board listing, and
// builds area 7 "Games" with two file entries, so that each test can compare the bytes of one area
// block exactly.
class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is global and reached through mutable_cfg(), so SetUp and TearDown both
    // reset it; without that, a board type or info file set by one test would leak into the next.
    mutable_cfg() = Config{};
    mutable_cfg().system.bbs_type = BOARD_RA;
    apply_board_listing(mutable_cfg().maint, BOARD_RA);
    FileArea& a = ctx.area;
    a.number = 7;
    a.name = "Games";
    a.level = 20;
    ctx.counters.count = 12;
    // 3u << 20 is 3145728 bytes, which the macro test expects to see as "3072 kB" and "3 MB".
    ctx.counters.size = 3u << 20;
    ctx.request = RequestStatus{"anyone can request", "anyone"};
    e1.name = "FOO.ZIP";
    e1.size = 100;
    e1.filedescr = "First file";
    e1.time = 0;
    e2.name = "BAR.ZIP";
    e2.size = 200;
    e2.filedescr = "Second file";
    e2.time = 0;
    entries = {&e1, &e2};
  }
  void TearDown() override { mutable_cfg() = Config{}; }

  // Runs write_area_block into a binary file and returns what it wrote.
  std::string block(const ListLayout& l) {
    std::string out = dir / "out.txt";
    platform::File f;
    EXPECT_TRUE(f.open(out, platform::Access::Write, platform::Share::None, false));
    // The file is closed before it is read back, so the returned text holds everything the block
    // wrote.
    write_area_block(f, out, l, own_listing_style(cfg()), ctx, entries);
    EXPECT_TRUE(f.close());
    return read_file(out);
  }
  ListLayout layout(uint16_t kind, const std::string& tpl) {
    // The base layout is chosen by kind: file list and message layouts come from their settings,
    // and any other kind takes the maintenance layout that apply_board_listing set. An empty
    // template name leaves area_template empty rather than naming the directory.
    ListLayout l = kind == LAYOUT_FILELIST  ? FileListSettings::filelist_layout()
                   : kind == LAYOUT_MESSAGE ? AnnounceSettings::message_layout()
                                            : cfg().maint.layout;
    l.area_template = tpl.empty() ? "" : dir / tpl;
    return l;
  }

  TempDir dir;
  FileEntry e1, e2;
  EntryList entries;
  AreaContext ctx;
};

// The two entries as a block writes them without a template: the name padded to 13 columns, then
// the description.
const char* kLines = "FOO.ZIP      First file\nBAR.ZIP      Second file\n";

TEST_F(TemplateTest, MacrosAndTheFileLineToken) {
  // Lines before the "headstart" line (blanks around it allowed) and from "HeadEnd" on are not
  // written, and trailing blanks are stripped. ~# gives the area number in 3 columns, and ~a and
  // ~B give the name left- and right-aligned. An unknown ~q and a doubled ~~ stay as they are. ~!
  // is replaced by the file lines, and the text after it follows them.
  write_file(dir / "area.txt",
             "ignored before the start\n"
             "  headstart  \n"
             "Area ~# ~a|~B|\n"
             "Level~L files~F size~S kB ~M MB new~N req ~R|\n"
             "tilde ~~ and ~q and ~~!   \n"
             "Files: ~!Xtail\n"
             "Last line ~\n"
             "-- HeadEnd --\n"
             "never written\n");
  Messages msgs;
  EXPECT_EQ(block(layout(LAYOUT_MESSAGE, "area.txt")),
            "Area   7 Games                                   |                                   Games|\n"
            "Level        20 files   12 size  3072 kB      3 MB new   0 req anyone    |\n"
            "tilde ~~ and ~q and ~~!\n"
            "Files: " + std::string(kLines) + "tail\n"
            "Last line ~\n");
  // The template has the ~! token, so no warning is given.
  EXPECT_FALSE(msgs.contains("should be defined"));
}

TEST_F(TemplateTest, CentredRequestText) {
  // ~T centres the request text within line_len 40: "anyone can request" has 18 characters, and
  // (40 − 18) / 2 = 11 leading blanks.
  write_file(dir / "area.txt", "HEADSTART\n~T\n~!\n");
  ListLayout l = layout(LAYOUT_FILELIST, "area.txt");
  l.line_len = 40;
  EXPECT_EQ(block(l), std::string(11, ' ') + "anyone can request\n" + kLines);
}

// Without a start line no template text is used, and the warning reports the token as missing. The
// file list falls back to the default banner.
TEST_F(TemplateTest, TemplateWithoutStartOrToken) {
  write_file(dir / "area.txt", "Area ~#\n~!\n");
  Messages msgs;
  EXPECT_EQ(block(layout(LAYOUT_FILELIST, "area.txt")), "\n*** Area no.7: \"Games\" ***\n\n" + std::string(kLines));
  EXPECT_TRUE(msgs.contains(dir / "area.txt" + ": Token \"~!\" should be defined. Appended area automatically."));

  // Messages get the lines without the banner.
  EXPECT_EQ(block(layout(LAYOUT_MESSAGE, "area.txt")), kLines);
}

// A missing template file or an empty name gives the same default banner as a template without the
// token, but no warning.
TEST_F(TemplateTest, MissingTemplateGivesBannerWithoutWarning) {
  Messages msgs;
  EXPECT_EQ(block(layout(LAYOUT_FILELIST, "nothere.txt")), "\n*** Area no.7: \"Games\" ***\n\n" + std::string(kLines));
  EXPECT_EQ(block(layout(LAYOUT_FILELIST, "")), "\n*** Area no.7: \"Games\" ***\n\n" + std::string(kLines));
  EXPECT_FALSE(msgs.contains("should be defined"));
}

TEST_F(TemplateTest, ListingHeaderLinesCarryTheMark) {
  // In the RA listing every template line, the empty one included, is written after a blank and a
  // backspace.
  write_file(dir / "filearea.txt", "HEADSTART\nFiles of area ~#\n\n~!\nHEADEND\n");
  EXPECT_EQ(block(layout(LAYOUT_LISTING, "filearea.txt")),
            " \bFiles of area   7\n \b\n" + std::string(kLines));  // the empty line too
  // RBBS listings have no header at all and no comment lines.
  FileEntry note;
  // A comment entry has no size and carries the comment flags. The RBBS listing leaves it out and
  // writes each file with a bracketed field after the name.
  note.size = MISSING_SIZE;
  note.flags = COMMENT_FLAGS;
  note.filedescr = "A comment";
  entries.insert(entries.begin() + 1, &note);
  mutable_cfg().system.bbs_type = BOARD_RBBS;
  apply_board_listing(mutable_cfg().maint, BOARD_RBBS);
  EXPECT_EQ(block(layout(LAYOUT_LISTING, "filearea.txt")),
            "FOO.ZIP      [   0] First file\nBAR.ZIP      [   0] Second file\n");
}

TEST_F(TemplateTest, OverlongTemplateLineIsCut) {
  // A 300-character template line is cut to 254 characters and reported; the cut part is dropped,
  // not written as another line.
  write_file(dir / "area.txt", "HEADSTART\n" + std::string(300, 'a') + "\n~!\n");
  Messages msgs;
  EXPECT_EQ(block(layout(LAYOUT_MESSAGE, "area.txt")), std::string(254, 'a') + "\n" + kLines);
  EXPECT_TRUE(msgs.contains(": Line too long - truncated!"));
}

TEST_F(TemplateTest, EndOfLineMarkCutsOrBreaks) {
  e1.filedescr = "Useful tool -- see docs";
  ListLayout l = layout(LAYOUT_MESSAGE, "");
  // With the mark "--" the description ends where the mark appears, and the mark and the rest are
  // dropped. With "~see" and max_lines 0 the text instead breaks before "see", which starts a
  // continuation line indented 13 columns.
  l.eol_mark = "--";
  EXPECT_EQ(block(l), "FOO.ZIP      Useful tool\nBAR.ZIP      Second file\n");
  l.eol_mark = "~see";
  l.max_lines = 0;
  EXPECT_EQ(block(l), "FOO.ZIP      Useful tool --\n             see docs\nBAR.ZIP      Second file\n");
}

TEST_F(TemplateTest, OutputWithHeaderAndFooterTemplates) {
  // Header templates are copied without macro expansion, with trailing blanks stripped and line
  // ends written as CR LF. The header list is comma-separated, and blanks around the names are
  // ignored.
  write_file(dir / "head1.txt", "Header one   \r\nwith ~# no macros\r\n");
  write_file(dir / "head2.txt", "Header two");
  write_file(dir / "foot.txt", "Footer\n");
  ListLayout l = layout(LAYOUT_MESSAGE, "");
  l.header = " " + dir / "head1.txt" + " , " + dir / "head2.txt";
  l.footer = dir / "foot.txt";
  std::string target = dir / "msg.txt";
  write_file(target, "old content");
  // The target keeps its old content until close_output, which replaces it with the headers, the
  // block and the footer.
  auto out = open_output(target, l);
  ASSERT_TRUE(out);
  EXPECT_EQ(read_file(target), "old content");  // nothing replaced before the close
  write_area_block(out->file(), out->path, l, own_listing_style(cfg()), ctx, entries);
  close_output(std::move(out), l);
  EXPECT_EQ(read_file(target),
            "Header one\r\nwith ~# no macros\r\nHeader two\r\n"
            "FOO.ZIP      First file\r\nBAR.ZIP      Second file\r\nFooter\r\n");

  // The override replaces the layout's header list; an empty path opens nothing.
  out = open_output(target, l, dir / "head2.txt");
  close_output(std::move(out), l, dir / "head2.txt");
  EXPECT_EQ(read_file(target), "Header two\r\nHeader two\r\n");
  EXPECT_FALSE(open_output("", l));
}

// With no header or footer, close_output still appends a three-line framed banner indented by 9
// blanks. With append_info set, a blank line and the info file's text follow it, all with CR LF
// line ends.
TEST_F(TemplateTest, FileListEndsWithBannerBoxAndInfo) {
  write_file(dir / "info.txt", "Info line\n");
  mutable_cfg().filelist.info_file = dir / "info.txt";
  mutable_cfg().filelist.append_info = true;
  ListLayout l = layout(LAYOUT_FILELIST, "");
  l.header = l.footer = "";
  std::string target = dir / "all.txt";
  close_output(open_output(target, l), l);
  std::string bar(57, '\xCD');
  std::string pad(9, ' ');
  EXPECT_EQ(read_file(target), pad + "\xC9" + bar + "\xBB\r\n" + pad +
                                   "\xBA   This list was created using The FilePellox V1.00-1    \xBA\r\n" + pad +
                                   "\xC8" + bar + "\xBC\r\n\r\nInfo line\r\n");
}

using TemplateDeathTest = TemplateTest;

// A header template that cannot be found ends the run with class 2 before the target changes.
// Afterwards the directory holds only the target, so no temporary output is left behind.
TEST_F(TemplateDeathTest, MissingHeaderTemplateIsFatalAndKeepsTheTarget) {
  std::string target = dir / "list.txt";
  write_file(target, "old list");
  ListLayout l = layout(LAYOUT_FILELIST, "");
  l.header = dir / "nohead.txt";
  EXPECT_EXIT(open_output(target, l), ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(read_file(target), "old list");
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

// A target inside a directory that does not exist cannot be created, and the run ends with class
// 2.
TEST_F(TemplateDeathTest, UncreatableOutputIsFatal) {
  ListLayout l = layout(LAYOUT_FILELIST, "");
  EXPECT_EXIT(open_output(dir / "no/such/dir/list.txt", l), ::testing::ExitedWithCode(2), "");
}

}  // namespace
