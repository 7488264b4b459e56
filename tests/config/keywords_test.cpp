// The keyword table against the section parsers, the manual page and the
// shipped configurations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/text.h"
#include "config/keywords.h"
#include "config/readcfg.h"
#include "config/sections.h"
#include "config/settings.h"
#include "test_util.h"

using namespace pellox;
using pellox::test::read_file;

namespace {

using KeywordSet = std::set<std::pair<std::string, std::string>>;  // section header, keyword

std::string parse_with_section(int section, const std::string& kw, const std::string& value) {
  Config c;
  reset_repack_table(c.repack_msgs);
  // An entry for ERRORMESSAGE and TRASHFILE to belong to.
  if (section == SECTION_REPACK) (void)parse_section_keyword(c, SECTION_REPACK, "ERRORLEVEL", "1");
  return parse_section_keyword(c, section, kw, value);
}

KeywordSet table_keywords() {
  KeywordSet out;
  for (const KeywordInfo& k : config_keywords()) out.insert({config_section_name(k.section), k.keyword});
  return out;
}

// The keywords a roff page documents: ".TP" then ".B KEYWORD" under ".SH [SECTION]".
KeywordSet page_keywords(const std::string& page) {
  KeywordSet out;
  std::istringstream in(page);
  std::string line, section, previous;
  while (std::getline(in, line)) {
    if (line.rfind(".SH ", 0) == 0) section = line.substr(4);
    if (previous == ".TP" && line.rfind(".B ", 0) == 0 && !section.empty() && section.front() == '[')
      out.insert({section, line.substr(3)});
    previous = line;
  }
  return out;
}

// The section headers and keywords a configuration file uses.
KeywordSet file_keywords(const std::string& text) {
  KeywordSet out;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = trimmed(line.substr(0, line.find(';')));
    if (line.empty()) continue;
    std::string kw = to_upper(line.substr(0, line.find(' ')));
    if (kw.front() == '[') section = kw;
    else out.insert({section, kw});
  }
  return out;
}

}  // namespace

// Every keyword of the table is one its section's parser handles: the table
// cannot name a keyword the reader would then refuse in its handler.
TEST(ConfigKeywords, EveryTableKeywordIsHandledByItsSection) {
  for (const KeywordInfo& k : config_keywords()) {
    if (std::string(k.keyword) == "MSGNO" || std::string(k.keyword) == "LISTNO") continue;  // the reader's own
    std::string result = parse_with_section(k.section, k.keyword, "1");
    EXPECT_NE(result.rfind("ERROR", 0), 0u) << config_section_name(k.section) << " " << k.keyword;
  }
  EXPECT_TRUE(is_config_keyword(SECTION_NETMAIL, "DESTADDR"));
  EXPECT_FALSE(is_config_keyword(SECTION_ECHOMAIL, "DESTADDR"));
  EXPECT_FALSE(is_config_keyword(SECTION_SYSTEM, "MSGNO"));
}

// doc/pellox.cfg.5 is the page made from the table, so it lists exactly the
// keywords the reader accepts. After a change of the table the new page is
// left in the test's directory to be copied into doc/.
TEST(ConfigKeywords, ManualPageIsMadeFromTheTable) {
  const std::string committed = read_file(PELLOX_SOURCE_DIR "/doc/pellox.cfg.5");
  const std::string made = config_manual_page();
  EXPECT_EQ(page_keywords(committed), table_keywords());
  if (committed != made) {
    std::ofstream("pellox.cfg.5", std::ios::binary) << made;
    ADD_FAILURE() << "doc/pellox.cfg.5 differs from the keyword table: copy the new page from "
                  << std::filesystem::current_path() / "pellox.cfg.5";
  }
  EXPECT_EQ(page_keywords(made).size(), config_keywords().size());
}

// The shipped configurations use only keywords the reader accepts.
TEST(ConfigKeywords, ShippedConfigurationsUseKnownKeywords) {
  const KeywordSet known = table_keywords();
  for (const char* file : {"/pellox.cfg", "/sample/installed/pellox.cfg", "/sample/board/PELLOX/pellox.cfg"}) {
    const KeywordSet used = file_keywords(read_file(std::string(PELLOX_SOURCE_DIR) + file));
    EXPECT_FALSE(used.empty()) << file;
    for (const auto& entry : used) EXPECT_TRUE(known.count(entry)) << file << ": " << entry.first << " " << entry.second;
  }
}
