/*
 * Checks command-line handling in three parts. check_switches sets the RunState all-flags,
 * configuration name and listing type, and ends the process with class 2 on a bad switch or 1 on
 * help. apply_switches writes switch values into the global configuration and the requested list
 * number. run_passes turns all-or-named switches into passes. Args builds a real argv from words,
 * and PassLog stands in for the re-read and pass callbacks so the tests see which numbers ran in
 * which order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "log/output.h"
#include "run/cmdline.h"

using namespace pellox;

namespace {

// argv built from words; argv[0] is the program.
struct Args {
  // ptrs_ points into the strings of words_, so words_ is complete before the pointers are taken
  // and must not change afterwards; the trailing null keeps argv[argc] null, as in a real main.
  explicit Args(std::vector<std::string> words) : words_(std::move(words)) {
    words_.insert(words_.begin(), "pellox");
    for (auto& w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
  }
  // Counts the program name but not the trailing null.
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return ptrs_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

// Records the passes run and answers re-reads from a list of defined numbers.
struct PassLog {
  // Only these numbers pass a single re-read, and sequential re-reads walk them in this order.
  std::vector<unsigned> defined;  // numbers in file order
  // Each pass as (kind, number), in call order.
  std::vector<std::pair<int, unsigned>> runs;
  std::vector<int> modes;         // 1 sequential, 0 single, per re-read

  RereadFn reread() {
    // Single mode leaves number as asked and answers 0 when it is defined, 1 when not. Sequential
    // mode never yields 1, because number 1 is run by run_passes itself; position INT32_MAX starts
    // at the front. With defined {1, 4, 2}: INT32_MAX skips 1 and gives 4 with position 2, then 2
    // with position 3, then number 0, which ends the walk.
    return [this](int, uint16_t& number, bool sequential, int32_t& position) {
      modes.push_back(sequential);
      if (!sequential) {
        for (unsigned d : defined)
          if (d == number) return 0;
        return 1;
      }
      // Sequential: the number after the one at position (index) in file order.
      size_t next = position == INT32_MAX ? 0 : static_cast<size_t>(position);
      while (next < defined.size() && defined[next] == 1) ++next;
      if (next >= defined.size()) {
        number = 0;
        return 0;
      }
      number = defined[next];
      position = static_cast<int32_t>(next + 1);
      return 0;
    };
  }
  RunPassFn run() {
    return [this](int kind, unsigned number) { runs.push_back({kind, number}); };
  }
  std::vector<unsigned> numbers() const {
    std::vector<unsigned> out;
    for (auto& r : runs) out.push_back(r.second);
    return out;
  }
};

}  // namespace

TEST(CheckSwitches, FlagsConfigurationNameAndListingType) {
  struct Case {
    std::vector<std::string> args;
    int lists, netmail, echomail, squish, jam;
    std::string config;
    int special;
  } cases[] = {
      {{"/s", "-a0", "/d2", "/u0", "/m0", "/mA"}, 1, 1, 1, 1, 1, "", 0},
      {{"/mN2"}, 1, 0, 1, 1, 1, "", 0},
      {{"/me3", "/MS4"}, 1, 1, 0, 0, 1, "", 0},
      {{"/mj7"}, 1, 1, 1, 1, 0, "", 0},
      {{"/mNA", "/mEa", "/mSA", "/mJa"}, 1, 1, 1, 1, 1, "", 0},
      {{"/l3"}, 0, 1, 1, 1, 1, "", 0},
      {{"/l0"}, 0, 1, 1, 1, 1, "", 0},
      {{"/lA"}, 1, 1, 1, 1, 1, "", 0},
      {{"/cC:\\BBS\\My.Cfg"}, 1, 1, 1, 1, 1, "C:\\BBS\\My.Cfg", 0},
      {{"/ora", "-oWc3x"}, 1, 1, 1, 1, 1, "", BOARD_WC3X},
  };
  // Each case parses into a fresh RunState. An all-flag ends at 1 unless a switch names one number
  // of its kind, so /mN2 clears only netmail. A keeps it, /l0 clears lists as /l3 does, and the
  // later /o wins with its board name matched in any case.
  for (auto& c : cases) {
    RunState rs;
    Args a(c.args);
    check_switches(rs, a.argc(), a.argv());
    std::string label = c.args[0];
    EXPECT_EQ(rs.all_lists, c.lists) << label;
    EXPECT_EQ(rs.all_netmail, c.netmail) << label;
    EXPECT_EQ(rs.all_echomail, c.echomail) << label;
    EXPECT_EQ(rs.all_squish, c.squish) << label;
    EXPECT_EQ(rs.all_jam, c.jam) << label;
    EXPECT_EQ(rs.config_name, c.config) << label;
    EXPECT_EQ(rs.special_listing_type, c.special) << label;
  }
  // check_switches can change the global silent output mode; this puts it back for later tests.
  set_silent(false);
}

TEST(CheckSwitches, BadOptionsEndWithClassTwo) {
  // Each bad switch follows a valid /s, so the exit comes from the bad one: a missing or
  // non-numeric number, an unknown letter or board name, or a bare dash.
  for (const char* bad : {"x", "/q", "/l", "/lx", "/m", "/mX", "/mN", "/mNx", "/oXYZ", "/o", "-", "/m5"}) {
    Args a({"/s", bad});
    RunState rs;
    // EXPECT_EXIT runs the call in a child process, because check_switches ends the process.
    EXPECT_EXIT(check_switches(rs, a.argc(), a.argv()), ::testing::ExitedWithCode(2),
                "") << bad;
  }
}

TEST(CheckSwitches, HelpEndsWithOne) {
  for (const char* help : {"/?", "-h", "/H"}) {
    Args b({help, "/x"});  // help comes first: the bad switch after it is never reached
    RunState rs;
    EXPECT_EXIT(check_switches(rs, b.argc(), b.argv()), ::testing::ExitedWithCode(1), "") << help;
  }
}

TEST(ApplySwitches, RequestedListNumberRules) {
  struct Case {
    std::vector<std::string> args;
    unsigned requested;
  } cases[] = {
      {{"/l3", "/l5"}, 5},
      {{"/l1", "/l5"}, 1},
      {{"/l3", "/lA"}, 3},
      {{"/l7x"}, 7},
      {{"/s"}, 0},
  };
  // A later number replaces an earlier one, except that 1 once given stays; /lA changes nothing;
  // trailing letters after the digits are ignored, so /l7x gives 7.
  for (auto& c : cases) {
    unsigned requested = 0;
    Args a(c.args);
    apply_switches(requested, a.argc(), a.argv());
    EXPECT_EQ(requested, c.requested) << c.args[0];
  }
  // apply_switches wrote into the global configuration, so it is reset for later tests.
  mutable_cfg() = Config{};
}

TEST(ApplySwitches, OverridesTheConfiguration) {
  Config& c = mutable_cfg();
  c = Config{};
  c.filelists_enabled = true;
  c.maint.update_area_file = false;
  unsigned requested = 0;
  // /dx is no valid value and leaves the /d2 setting in place; apply_switches does not end the run
  // over it.
  Args a({"/a1", "/d2", "/u0", "/m0", "/s", "/l0", "/oRA", "/dx"});
  apply_switches(requested, a.argc(), a.argv());
  EXPECT_TRUE(c.maint.update_area_file);
  EXPECT_EQ(c.maint.update_4dos_descr, UPDATE4DOS_ALL);
  EXPECT_FALSE(c.announce.update_list);
  EXPECT_FALSE(c.announce.create_message);
  EXPECT_FALSE(c.system.text_window);
  EXPECT_FALSE(c.filelists_enabled);
  EXPECT_FALSE(c.filelist.create);
  EXPECT_EQ(c.maint.extra_area_file_type, BOARD_RA);
  // A second call on the same configuration overrides what the first one set.
  Args b({"/a0", "/d1"});
  apply_switches(requested, b.argc(), b.argv());
  EXPECT_FALSE(c.maint.update_area_file);
  EXPECT_EQ(c.maint.update_4dos_descr, UPDATE4DOS_NEW);
  c = Config{};
}

TEST(RunPasses, AllRunsNumberOneThenTheFileOrder) {
  PassLog log;
  log.defined = {1, 4, 2};
  Args a({});
  // The third argument 1 asks for every defined number: number 1 runs first, then sequential
  // re-reads walk the file order, so every re-read is in sequential mode.
  run_passes(SECTION_NETMAIL, 0, 1, "MN", a.argc(), a.argv(), log.reread(), log.run());
  EXPECT_EQ(log.numbers(), (std::vector<unsigned>{1, 4, 2}));
  for (int m : log.modes) EXPECT_EQ(m, 1);
}

TEST(RunPasses, AllFileListsSkipNumberOne) {
  PassLog log;
  log.defined = {1, 2, 3};
  Args a({});
  // With number 1 already handled, the walk of all lists leaves it out.
  run_passes(SECTION_FILELIST, 1, 1, "L", a.argc(), a.argv(), log.reread(), log.run());
  EXPECT_EQ(log.numbers(), (std::vector<unsigned>{2, 3}));
}

TEST(RunPasses, NamedNumbersInCommandLineOrder) {
  struct Case {
    int kind;
    unsigned handled;
    const char* prefix;
    std::vector<std::string> args;
    std::vector<unsigned> runs;
  } cases[] = {
      {SECTION_NETMAIL, 0, "MN", {"/mN3", "/mN3"}, {3, 3}},
      {SECTION_NETMAIL, 0, "MN", {"/mN2", "/mE5", "-mn1"}, {2, 1}},
      {SECTION_ECHOMAIL, 0, "ME", {"/mN2", "/mE5", "/me9"}, {5}},
      {SECTION_SQUISH, 0, "MS", {"/ms4", "/s"}, {4}},
      {SECTION_FILELIST, 5, "L", {"/l3", "/l5"}, {3}},
      {SECTION_FILELIST, 1, "L", {"/l1", "/l5"}, {5}},
  };
  for (auto& c : cases) {
    PassLog log;
    log.defined = {1, 2, 3, 4, 5};
    Args a(c.args);
    // Switches match prefix in any case and with a dash, other kinds are ignored, repeats run
    // again, and the number already handled is not run again; every lookup is a single re-read.
    run_passes(c.kind, c.handled, 0, c.prefix, a.argc(), a.argv(), log.reread(), log.run());
    EXPECT_EQ(log.numbers(), c.runs) << c.args[0] << " " << c.prefix;
    for (auto& r : log.runs) EXPECT_EQ(r.first, c.kind);
    for (int m : log.modes) EXPECT_EQ(m, 0);
  }
}

TEST(RunPasses, UndefinedNumbersAreSkipped) {
  PassLog log;
  log.defined = {1, 2};
  Args a({"/mS7", "/mS2"});
  // 7 is not defined, so its single re-read answers 1 and no pass runs for it.
  run_passes(SECTION_SQUISH, 0, 0, "MS", a.argc(), a.argv(), log.reread(), log.run());
  EXPECT_EQ(log.numbers(), (std::vector<unsigned>{2}));
}
