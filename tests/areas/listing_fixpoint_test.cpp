// Listings are a fixed point: a listing the program wrote, read again and
// rewritten with nothing changed on disk, comes out byte for byte the same,
// for every board type that has its listings written. And a rewrite never
// drops what another program appended to the listing after it was read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "areas/listwriter.h"
#include "base/state.h"
#include "base/text.h"
#include "config/sections.h"
#include "config/settings.h"
#include "filebase/listing.h"
#include "filebase/scan.h"
#include "model/filearea.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "test_area.h"
#include "test_util.h"

using namespace pellox;
using test::read_file;
using test::write_file;

namespace {

class ListingRound : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_state_ = run_state();
    run_state().workpath = dir.path() + "/";
    run_state().last_run = 0;  // every listing counts as edited: it is rewritten each time
  }
  void TearDown() override {
    platform::set_commit_hook({});
    run_state() = saved_state_;
    mutable_cfg() = Config{};
  }

  // The settings a full configuration read leaves for the board, plus a
  // header template with an empty line.
  void configure(uint16_t board, uint16_t counter_mode, uint16_t autowrap) {
    mutable_cfg() = Config{};
    Config& c = mutable_cfg();
    system_defaults(c.system);
    apply_maintenance_defaults(c.maint);
    c.system.bbs_type = board;
    c.system.area_list_type = board;
    c.system.text_window = false;
    c.maint.autowrap = autowrap;
    c.maint.update_area_file = true;
    c.maint.missing_descr = "No description available";
    resolve_board_types(c.system, c.maint);
    c.maint.layout.dl_counter = counter_mode;
    c.maint.layout.area_template = dir / "header.txt";
    write_file(dir / "header.txt", "HEADSTART\r\n Area ~#: ~A\r\n\r\n ~R files\r\n~!\r\nHEADEND\r\n");

    ctx.walk = WalkContext{};
    ctx.skips = AreaSkips{};
    ctx.skips.killtrash = true;
    FileArea& a = ctx.area;
    a = FileArea{};
    a.number = 7;
    a.name = "Utilities \x8E\x99\x9A";
    a.path = dir.path() + "/area/";
    a.listing = board == BOARD_WME ? a.path + "filearea.7" : a.path + "files.bbs";
  }

  // One run's work on the area: read it, write it back.
  std::string rewrite() {
    ctx.counters = AreaCounters{};
    EXPECT_TRUE(read_area());
    EXPECT_TRUE(update_listing(ctx, work.table));
    return read_file(ctx.area.listing);
  }
  bool read_area() {
    AreaRead r = getactdir(ctx, area_.totals, work);
    EXPECT_FALSE(r.fault.failed());
    return r.ok;
  }

  test::TempDir dir;
  test::TestArea area_;
  AreaContext& ctx = area_.ctx;
  AreaWork& work = area_.work;
  RunState saved_state_;
};

// Words of descriptions: plain, code page 437, bracketed text that is no
// counter, a stray Ctrl-Z.
const char* const kWords[] = {"tool", "for", "the", "sysop", "\x81" "ber", "gr\x94\xE1" "e", "[Win95]",
                              "v1.2", "-", "(c)", "32-bit", "\x1A", "with", "DOS/Win", "a", "ZIP"};

std::string words(std::mt19937& rng, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (!out.empty()) out += ' ';
    out += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
  }
  // A Ctrl-Z that ends the last line of a text file is its end-of-file mark,
  // as the board reads it too: descriptions do not end in one.
  if (out.back() == '\x1A') out += " tool";
  return out;
}

// A text listing as sysops and upload processors leave them.
std::string text_listing(std::mt19937& rng, const std::string& area_dir) {
  std::string out;
  int entries = 5 + static_cast<int>(rng() % 25);
  for (int i = 0; i < entries; ++i) {
    switch (rng() % 8) {
      case 0: out += "-- Section " + std::to_string(i) + " \xCD\xCD\r\n"; break;
      case 1: out += "\r\n"; break;
      default: {
        std::string name = strfmt("F%03d.ZIP", i);
        if (rng() % 4 != 0) write_file(area_dir + name, std::string(rng() % 5000, 'z'));
        out += name + std::string(1 + rng() % 6, ' ');
        switch (rng() % 4) {
          case 0: out += strfmt("[%u] ", static_cast<unsigned>(rng() % 200)); break;
          case 1: out += strfmt("[ %u] ", static_cast<unsigned>(rng() % 9)); break;
          default: break;
        }
        // Now and then a long description, up to the 1023-character limit.
        out += words(rng, rng() % 6 == 0 ? 100 + rng() % 60 : 1 + rng() % 12) + "\r\n";
        for (unsigned k = rng() % 3; k > 0; --k)
          out += std::string(rng() % 2 ? "  + " : "                               ") + words(rng, 1 + rng() % 8) +
                 "\r\n";
      }
    }
  }
  return out;
}

// A WME record listing: 22-byte name and 80-byte text per record.
std::string record_listing(std::mt19937& rng, const std::string& area_dir) {
  auto record = [](const std::string& name, const std::string& text) {
    std::string r(102, '\0');
    r.replace(0, name.size(), name);
    r.replace(22, std::min<size_t>(text.size(), 79), text.substr(0, 79));
    return r;
  };
  std::string out;
  int entries = 3 + static_cast<int>(rng() % 15);
  for (int i = 0; i < entries; ++i) {
    std::string name = strfmt("F%03d.ZIP", i);
    if (rng() % 4 != 0) write_file(area_dir + name, "z");
    out += record(name, words(rng, 1 + rng() % 10));
    for (unsigned k = rng() % 3; k > 0; --k) out += record("", words(rng, 1 + rng() % 8));
  }
  return out;
}

struct RoundCase {
  uint16_t board;
  uint16_t counter;
  uint16_t autowrap;
};

std::string case_name(const ::testing::TestParamInfo<RoundCase>& info) {
  static const char* const kBoards[] = {"", "SBBS", "QBBS", "PB", "RA", "RBBS", "WME", "WC3X"};
  static const char* const kCounters[] = {"Ignore", "Strip", "Fit"};
  static const char* const kWraps[] = {"None", "Full", "Smart"};
  return std::string(kBoards[info.param.board]) + kCounters[info.param.counter] + kWraps[info.param.autowrap];
}

class ListingFixedPoint : public ListingRound, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(ListingFixedPoint, SecondRewriteChangesNoByte) {
  const RoundCase& p = GetParam();
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::filesystem::remove_all(dir / "area");
    std::filesystem::create_directories(dir / "area");
    platform::forget_dir_cache();
    configure(p.board, p.counter, p.autowrap);
    std::mt19937 rng(seed * 7919 + p.board * 31 + p.counter);
    const std::string area_dir = dir / "area/";
    write_file(ctx.area.listing,
               p.board == BOARD_WME ? record_listing(rng, area_dir) : text_listing(rng, area_dir));

    const std::string first = rewrite();
    const std::string second = rewrite();
    ASSERT_EQ(second, first) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, ListingFixedPoint,
    ::testing::Values(RoundCase{BOARD_SBBS, DL_IGNORE, WRAP_SMART}, RoundCase{BOARD_SBBS, DL_FIT, WRAP_FULL},
                      RoundCase{BOARD_QBBS, DL_STRIP, WRAP_SMART}, RoundCase{BOARD_PB, DL_IGNORE, WRAP_SMART},
                      RoundCase{BOARD_PB, DL_FIT, WRAP_NONE}, RoundCase{BOARD_RA, DL_IGNORE, WRAP_SMART},
                      RoundCase{BOARD_RA, DL_STRIP, WRAP_FULL}, RoundCase{BOARD_RA, DL_FIT, WRAP_SMART},
                      RoundCase{BOARD_RBBS, DL_FIT, WRAP_SMART}, RoundCase{BOARD_WME, DL_IGNORE, WRAP_SMART}),
    case_name);

// A 1000-character description stays whole through a rewrite.
TEST_F(ListingRound, LongDescriptionIsNeverShortened) {
  std::filesystem::create_directories(dir / "area");
  configure(BOARD_RA, DL_IGNORE, WRAP_SMART);
  std::string descr;
  while (descr.size() < 1000) descr += "word" + std::to_string(descr.size() % 97) + " ";
  descr.resize(1000);
  trim(descr);
  write_file(dir / "area/files.bbs", "LONG.ZIP " + descr + "\r\n");
  write_file(dir / "area/long.zip", "z");
  rewrite();
  rewrite();
  ASSERT_EQ(work.table.entries.size(), 1u);
  EXPECT_EQ(work.table.entries[0].filedescr, descr);
}

// Another program appends to the listing between the run's reading and its
// replacing it: the rewrite is left out, said so, and the next run has the line.
TEST_F(ListingRound, LineAppendedMeanwhileIsKept) {
  std::filesystem::create_directories(dir / "area");
  configure(BOARD_RA, DL_IGNORE, WRAP_SMART);
  mutable_cfg().maint.add_new_files = true;
  write_file(dir / "area/files.bbs", "A.ZIP        First tool\r\n");
  write_file(dir / "area/a.zip", "a");
  write_file(dir / "area/new.zip", "n");
  write_file(dir / "area/up.zip", "u");
  const std::string appended = "UP.ZIP       Uploaded while the run worked\r\n";
  platform::set_commit_hook([&](const std::string& target) {
    std::ofstream(target, std::ios::app | std::ios::binary) << appended;
  });
  test::Messages messages;
  ctx.counters = AreaCounters{};
  ASSERT_TRUE(read_area());
  const bool shown = update_listing(ctx, work.table);
  platform::set_commit_hook({});
  EXPECT_FALSE(shown);
  EXPECT_EQ(read_file(dir / "area/files.bbs"), "A.ZIP        First tool\r\n" + appended);
  EXPECT_TRUE(messages.contains("was changed by another program during this run: left as it is until the next run."));
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "area")) names += e.path().filename().string() + " ";
  EXPECT_EQ(names.find(".pellox"), std::string::npos) << names;

  // The next run reads the appended line and adds what is still missing.
  const std::string next = rewrite();
  EXPECT_NE(next.find("UP.ZIP       Uploaded while the run worked\r\n"), std::string::npos) << next;
  EXPECT_NE(next.find("NEW.ZIP"), std::string::npos) << next;
  EXPECT_NE(next.find("A.ZIP        First tool\r\n"), std::string::npos) << next;
}

}  // namespace
