// End to end: the real program writes the web page of the sample board, with
// two uploads whose descriptions carry markup, a script, ANSI colour and code
// page 437 text; headless Chromium loads the page from its file, types into
// the search box, and the rows a reader sees and the match count are checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/test_board.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TestBoard;
using pellox::test::write_file;

// One line of the checker's output: what the page showed for a query.
struct Shown {
  std::string query;
  std::string json;
  bool has_name(const std::string& name) const { return json.find("\"" + name + "\"") != std::string::npos; }
  std::string count() const {
    size_t at = json.find("\"count\": \"");
    if (at == std::string::npos) return {};
    at += 10;
    return json.substr(at, json.find('"', at) - at);
  }
};

TEST(HtmlPageInBrowser, SearchFiltersTheRowsAndBoardTextStaysText) {
  if (access("/usr/bin/chromium", X_OK) != 0 || access("/usr/bin/chromedriver", X_OK) != 0)
    GTEST_SKIP() << "needs Debian's chromium and chromium-driver (scripts/test.sh installs them)";

  TestBoard board;
  board.copy_sample();
  const std::string util = board.c() + "/FILES/UTIL/";
  write_file(util + "EVIL.ZIP", "PK");
  write_file(util + "CAFE.ZIP", "PK");
  std::string listing = read_file(util + "FILES.BBS");
  listing += "EVIL.ZIP     <script>document.title='owned'</script> & \x1B[1;31mred\x1B[0m\x07 tricks\r\n";
  listing += "CAFE.ZIP     Caf\x82 M\x81nchen \xC9\xCD\xBB box\r\n";
  write_file(util + "FILES.BBS", listing);
  ASSERT_LE(board.run(), 1) << board.output();

  const std::string page = board.home() + "/files.html";
  ASSERT_TRUE(fs::exists(page)) << board.output();
  const std::string html = read_file(page);
  // The script is text on the page; no control byte or escape reaches it.
  EXPECT_NE(html.find("&lt;script&gt;document.title=&#39;owned&#39;&lt;/script&gt; &amp; red tricks"),
            std::string::npos);
  EXPECT_NE(html.find("Caf\xC3\xA9 M\xC3\xBCnchen \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 box"), std::string::npos);
  for (char c : html) EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F);

  const std::string shot = board.path("files.png");
  const std::string out = board.path("check.txt");
  const int code = pellox::test::run_binary(
      "python3",
      {PELLOX_SOURCE_DIR "/tests/e2e/html_page_check.py", page, "--screenshot", shot, "packing", "caf\xC3\xA9",
       "script", "house rules", "no such file"},
      {}, board.path(""), out);
  ASSERT_EQ(code, 0) << read_file(out);

  std::vector<Shown> shown;
  std::istringstream lines(read_file(out));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("{", 0) == 0) shown.push_back({"", line});
  ASSERT_EQ(shown.size(), 6u) << read_file(out);

  // Unfiltered: every file of the board, and the script never ran.
  EXPECT_EQ(shown[0].count(), "7 files");
  for (const char* name : {"PKTOOLS.ZIP", "README.TXT", "LOGO.GIF", "FAQ.TXT", "RULES.TXT", "EVIL.ZIP", "CAFE.ZIP"})
    EXPECT_TRUE(shown[0].has_name(name)) << name;
  struct Expect {
    size_t line;
    const char* count;
    std::vector<const char*> names;
  } expects[] = {
      {1, "1 of 7 files match", {"PKTOOLS.ZIP"}},
      {2, "1 of 7 files match", {"CAFE.ZIP"}},
      {3, "1 of 7 files match", {"EVIL.ZIP"}},
      {4, "1 of 7 files match", {"RULES.TXT"}},
      {5, "0 of 7 files match", {}},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(shown[e.line].json);
    EXPECT_EQ(shown[e.line].count(), e.count);
    EXPECT_NE(shown[e.line].json.find("\"visible\": " + std::to_string(e.names.size())), std::string::npos);
    for (const char* name : e.names) EXPECT_TRUE(shown[e.line].has_name(name)) << name;
  }
  EXPECT_EQ(read_file(out).find("owned"), std::string::npos) << "the page's title was changed by board text";
  EXPECT_GT(fs::file_size(shot), 10000u);
}

}  // namespace
