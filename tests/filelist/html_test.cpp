// The web page of the file areas: board text made safe for the page, the
// rows of an area, the new-files page, and a page that is never half written.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/state.h"
#include "config/settings.h"
#include "filebase/listing.h"
#include "filelist/html.h"
#include "model/filearea.h"
#include "test_util.h"

using namespace pellox;
using pellox::test::read_file;
using pellox::test::TempDir;

namespace {

// Day number used both as run_state().today and as the base of every entry's timestamp, so the
// ages given to file() are measured from the same day the page treats as today.
constexpr uint16_t kToday = 20000;

// Sets the time to midnight UTC of the day age days before kToday, plus one hour, and fills tm
// with gmtime_r so the page prints the UTC date; age 2 gives day 19998, which the page shows as
// 2024-10-02.
FileEntry file(const std::string& name, unsigned age, uint32_t size, const std::string& descr) {
  FileEntry e;
  e.name = name;
  e.time = (static_cast<int64_t>(kToday) - age) * 86400 + 3600;
  const time_t t = static_cast<time_t>(e.time);
  gmtime_r(&t, &e.tm);
  e.size = size;
  e.filedescr = descr;
  return e;
}

bool contains(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

TEST(HtmlBoardText, NothingOfTheBoardReachesThePageAsMarkupOrControl) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"Tom & \"Jerry\"", "Tom &amp; &quot;Jerry&quot;"},
      {"\x1B[1;31mRed\x1B[0m text", "Red text"},
      {"bell\x07 and Ctrl-Z\x1A and DEL\x7F", "bell and Ctrl-Z and DEL"},
      {"\xC9\xCD\xBB box", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 box"},  // box characters
      {"Caf\x82 M\x81nchen", "Caf\xC3\xA9 M\xC3\xBCnchen"},                  // accented letters
  };
  // The input is streamed after a failed check so that the failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(html_board_text(c.in), c.out) << c.in;

  // Every control byte, and DEL, goes; the text around it stays.
  for (int byte = 0; byte < 0x20; ++byte) {
    std::string in = "a";
    in += static_cast<char>(byte);
    in += "b";
    // The string is built before the skip, but byte 0x1B is left out because a lone escape would
    // be read as the start of a colour sequence, which the table above covers.
    if (byte == 0x1B) continue;  // an escape starts a sequence (above)
    EXPECT_EQ(html_board_text(in), "ab") << "byte " << byte;
  }
}

// SetUp changes the global run state, so the fixture saves it first and restores it in TearDown;
// later tests are not affected.
class HtmlPage : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = run_state();
    run_state().today = kToday;
    // The board name and the missing text both contain markup, so the title and the size column
    // show whether they are escaped.
    options.board_name = "The <Test> Board";
    // With 10 days, FOO.ZIP (2 days old) counts as new and OLD.ZIP (400 days old) does not.
    options.max_days = 10;
    options.missing_text = "<offline>";
    // "Now" is noon of kToday, later in the day than every entry's one-o'clock timestamp.
    options.now = static_cast<int64_t>(kToday) * 86400 + 43200;
    ctx.area.number = 3;
    ctx.area.name = "Tools & Utilities";
    ctx.request.short_text = "anyone";
  }
  void TearDown() override { run_state() = saved_; }

  // One entry of each kind: a comment row, a new file whose "[12]" prefix goes to the download
  // column, an old file, and a missing file.
  std::vector<FileEntry> entries() const {
    FileEntry comment;
    comment.size = MISSING_SIZE;
    comment.flags = COMMENT_FLAGS;
    comment.filedescr = "--- Archivers ---";
    FileEntry gone = file("GONE.ZIP", 3, 0, "Not on the disc");
    // MISSING_SIZE marks the file as absent, so its size column shows missing_text instead of a
    // number.
    gone.size = MISSING_SIZE;
    return {comment, file("FOO.ZIP", 2, 1234, "[12] First line\nSecond <b>line</b>"), file("OLD.ZIP", 400, 99, "Old"),
            gone};
  }

  std::string path() const { return dir / "files.html"; }

  TempDir dir;
  RunState saved_;
  HtmlListOptions options;
  AreaContext ctx;
};

TEST_F(HtmlPage, WritesEveryEntryOfAnAreaWithItsMarks) {
  HtmlList page(path(), options);
  page.write_area(ctx, entries());
  page.finish_page();
  // Nothing is at the page's name before the pass puts it in place.
  EXPECT_FALSE(std::filesystem::exists(path()));
  // Only commit puts the finished page at its name; finish_page alone leaves nothing there.
  page.commit();
  const std::string html = read_file(path());

  EXPECT_TRUE(contains(html, "<title>The &lt;Test&gt; Board \xE2\x80\x94 files</title>"));
  EXPECT_TRUE(contains(html, "<h2>Area 3: Tools &amp; Utilities</h2>"));
  EXPECT_TRUE(contains(html, "<tr class=\"c\"><td colspan=\"5\">--- Archivers ---</td></tr>"));
  // A new file: its download counter in its own column, its lines kept as lines.
  EXPECT_TRUE(contains(html, "<tr class=\"new\"><td class=\"n\">FOO.ZIP</td><td class=\"s\">1234</td>"
                             "<td class=\"d\">2024-10-02</td><td class=\"l\">12</td>"
                             "<td class=\"t\">First line\nSecond &lt;b&gt;line&lt;/b&gt;</td></tr>"));
  EXPECT_TRUE(contains(html, "<tr><td class=\"n\">OLD.ZIP</td>"));
  EXPECT_TRUE(contains(html, "<tr class=\"off\"><td class=\"n\">GONE.ZIP</td><td class=\"s\">&lt;offline&gt;</td>"));
  // 1333 is 1234 + 99: the missing file is counted among the 3 files but adds no bytes, and the
  // comment row is not counted as a file.
  EXPECT_TRUE(contains(html, "3 files, 1333 bytes \xC2\xB7 requests: anyone"));
  EXPECT_TRUE(contains(html, "1 area \xC2\xB7 3 files \xC2\xB7 1333 bytes \xC2\xB7 1 new in 10 days"));
  // The anchor takes its index from the order in which areas were written (0 for the first), not
  // from the area number 3; the count in brackets is the area's 3 files.
  EXPECT_TRUE(contains(html, "<a href=\"#area-0\">3 \xC2\xB7 Tools &amp; Utilities (3)</a>"));
  // Self-contained: nothing is loaded from elsewhere.
  EXPECT_FALSE(contains(html, "src="));
  EXPECT_FALSE(contains(html, "href=\"http"));
  EXPECT_FALSE(contains(html, "@import"));
}

TEST_F(HtmlPage, NewFilesPageLeavesOutOldFilesAndAreasWithoutNewOnes) {
  options.new_only = true;
  HtmlList page(path(), options);
  page.write_area(ctx, entries());
  AreaContext old_area = ctx;
  old_area.area.number = 4;
  old_area.area.name = "Old stuff";
  // A copy of ctx with a new number and name, whose only file is 500 days old, so the new-files
  // page must drop the whole area.
  page.write_area(old_area, {file("ANCIENT.ZIP", 500, 10, "Ancient")});
  page.finish_page();
  page.commit();
  const std::string html = read_file(path());
  EXPECT_TRUE(contains(html, "FOO.ZIP"));
  for (const char* gone : {"OLD.ZIP", "GONE.ZIP", "Archivers", "ANCIENT.ZIP", "Old stuff"})
    EXPECT_FALSE(contains(html, gone)) << gone;
  // Totals cover only what the new-files page shows: one area and FOO.ZIP's 1234 bytes.
  EXPECT_TRUE(contains(html, "1 area \xC2\xB7 1 file \xC2\xB7 1234 bytes"));
}

TEST_F(HtmlPage, PageOfAPassThatEndsEarlyNeverAppears) {
  {
    // The page goes out of scope without finish_page or commit, as when a pass stops early.
    HtmlList page(path(), options);
    page.write_area(ctx, entries());
  }
  EXPECT_FALSE(std::filesystem::exists(path()));
  // The directory must be empty, which shows the destructor removed its temporary file as well.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0) << "no temporary file left";
}

}  // namespace
