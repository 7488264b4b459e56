// A dry run of the real program on a board with work of every kind (new
// uploads, files past their kill age, an archive to repack, netmail
// announcements): it leaves every byte and time of the board, its work directory and its
// message base as they were, ends with the exit code the real run then ends
// with, and names what the real run then does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/test_board.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::json;
using pellox::test::read_file;
using pellox::test::TestBoard;
using pellox::test::tree_state;
using pellox::test::write_file;

namespace {

// Builds a board on which a real run has a kill, a repack, a listing update and a netmail to post,
// then runs it once with the dry-run switch and once for real, so the plan can be held against
// what happens.
TEST(DryRun, ChangesNothingAndNamesWhatTheRealRunDoes) {
  TestBoard board{TestBoard::QBBS};
  // NETPATH and TRASHPATH in the configuration below point at these two directories, so they are
  // created before either run.
  const std::string net = board.path("c/MAIL/NETMAIL");
  fs::create_directories(net);
  fs::create_directories(board.path("trash"));
  // The repack command converts a ZIP into an ARJ beside it (unzip and arj).
  const std::string repack = board.path("tools/repack.sh");
  pellox::test::write_zip_to_arj_script(repack);
  const int util = board.add_area("Utilities", "UTIL");
  // Each setting gives the run some work. KILLFILE DAYS 30 meets old.txt, which is 40 days old.
  // ADDNEWFILES takes upload.txt, which is missing from the listing. REPACKCOMMAND meets tool.zip.
  // MINFILES 1 lets that one new file be enough for a message.
  board.config_sections("SYSOPNAME Jane Sysop\r\nBBSADDRESS 2:240/5824\r\nLOGLEVEL FULL\r\n",
                        "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nADDNEWFILES YES\r\nBACKUPAREAFILE YES\r\n"
                        "UPDATE4DOSDESCR NEW\r\nMISSINGDESCR No description available\r\n"
                        "KILLFILE DAYS 30\r\nTRASHPATH " + board.path("trash/") + "\r\n"
                        "[REPACK]\r\nREPACKCOMMAND " + repack + " %s\r\nREPACKEXTENSION ARJ\r\n"
                        "[ANNOUNCE]\r\nUPDATELIST YES\r\nCREATEMESSAGE YES\r\nMINFILES 1\r\nLISTFILE pellox.old\r\n"
                        "MSGTYPE FIDO\r\nMSGHEADER msghead.txt\r\nAREAHEADER msgarea.txt\r\nMSGFOOTER msgfoot.txt\r\n"
                        "[NETMAIL]\r\nTO Joe User\r\nDESTADDR 2:240/100\r\nNETPATH " + net + "/\r\n");
  // An empty announced list means every file found counts as not yet announced.
  write_file(board.home() + "/pellox.old", "");
  board.listing(util, "OLD.TXT An old text\r\n");
  const time_t now = time(nullptr);
  // 40 * 86400 = 3,456,000 seconds back, which is ten days past the 30-day KILLFILE age.
  board.file(util, "old.txt", "old", now - 40 * 86400);
  board.file(util, "upload.txt", "a new upload");
  write_file(board.path("src/readme.doc"), "read me\n");
  // Builds a real ZIP holding readme.doc, so that the repack script has an archive it can unpack;
  // a failing zip command stops the test here.
  ASSERT_EQ(std::system(("cd '" + board.path("src") + "' && zip -q '" + board.area_dir(util) +
                         "/tool.zip' readme.doc").c_str()),
            0);

  // Snapshot of the board tree, taken before the dry run, to compare with the tree afterwards.
  const auto before = tree_state(board.c());
  // "/n" asks for the dry run; its exit code is kept to hold against the real run's.
  const int dry = board.run_args({"/n"});
  const std::string plan = board.printed();
  EXPECT_EQ(tree_state(board.c()), before) << plan;
  EXPECT_TRUE(fs::is_empty(board.tmp())) << "the scratch directory goes with the run";
  EXPECT_NE(plan.find("Dry run: would repack \"tool.zip\" to \"tool.arj\" with \"" + repack + " tool.zip\"."),
            std::string::npos)
      << plan;
  // What the guard kept from happening, each a line "Not done: WHAT "PATH"".
  auto not_done = [&plan](const std::string& what, const std::string& path_part) {
    // Walks every occurrence of the "Not done: WHAT \"" prefix and cuts out the rest of that line.
    // If the line is the last one, find('\n') gives npos and substr runs to the end. Returns true
    // as soon as one such line contains path_part.
    for (size_t at = plan.find("Not done: " + what + " \""); at != std::string::npos;
         at = plan.find("Not done: " + what + " \"", at + 1))
      if (plan.substr(at, plan.find('\n', at) - at).find(path_part) != std::string::npos) return true;
    return false;
  };
  // The old file may either be moved to the trash (a rename) or deleted, so either guarded step
  // counts.
  EXPECT_TRUE(not_done("rename", "/old.txt") || not_done("remove", "/old.txt")) << plan;
  EXPECT_TRUE(not_done("write", board.listing_path(util))) << plan;
  EXPECT_TRUE(not_done("write", "pellox.old")) << plan;

  board.clear_printed();
  // The real run on the untouched board must end with the same errorlevel that the dry run
  // reported.
  EXPECT_EQ(board.run_args({}), dry) << board.printed();
  EXPECT_FALSE(fs::exists(board.area_dir(util) + "/old.txt"));
  // The netmail file must appear exactly when the dry run said it withheld a write into the
  // netmail directory. This ties the plan to the outcome without the test fixing whether a message
  // is made.
  EXPECT_EQ(fs::exists(net + "/1.msg"), not_done("write", net + "/"));
  EXPECT_TRUE(fs::exists(board.area_dir(util) + "/tool.arj"));
  EXPECT_NE(board.listing(util).find("UPLOAD.TXT"), std::string::npos);
}

// Same check as above, using the long option in place of "/n".
TEST(DryRun, LongOptionChangesNothingEither) {
  TestBoard board;
  board.add_area("Utilities", "UTIL");
  board.config();
  board.file(1, "upload.txt", "a new upload");
  const auto before = tree_state(board.c());
  const int dry = board.run_args({"--dry-run"});
  EXPECT_EQ(tree_state(board.c()), before) << board.printed();
  EXPECT_EQ(board.run_args({}), dry);
  // Shows that the board does change when the run is real, so the equality after the dry run is
  // not trivially true.
  EXPECT_NE(tree_state(board.c()), before) << "the real run has work to do";
}

// The dry run's summary is the plan: what it lists is what the real run then does.
TEST(DryRun, SummaryListsWhatTheRealRunDoes) {
  TestBoard board{TestBoard::QBBS};
  const std::string net = board.path("c/MAIL/NETMAIL");
  fs::create_directories(net);
  fs::create_directories(board.path("trash"));
  const std::string repack = board.path("tools/repack.sh");
  pellox::test::write_zip_to_arj_script(repack);
  const int util = board.add_area("Utilities", "UTIL");
  const int games = board.add_area("Games", "GAMES");
  // Written before the configuration and left untouched by the test afterwards.
  write_file(board.home() + "/kill.lst", "*.TMP\r\n");
  board.config_sections("SYSOPNAME Jane Sysop\r\nBBSADDRESS 2:240/5824\r\nLOGLEVEL FULL\r\n",
                        "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nADDNEWFILES YES\r\nBACKUPAREAFILE YES\r\n"
                        "UPDATE4DOSDESCR NEW\r\nUSE4DOSDESCR YES\r\n"
                        "KILLFILE DAYS 30\r\nTRASHPATH " + board.path("trash/") + "\r\n"
                        "TRASHFILE DAYS 60\r\n"
                        "[REPACK]\r\nREPACKCOMMAND " + repack + " %s\r\nREPACKEXTENSION ARJ\r\n"
                        "[ANNOUNCE]\r\nUPDATELIST YES\r\nCREATEMESSAGE YES\r\nMINFILES 1\r\nLISTFILE pellox.old\r\nANNOUNCEMISSING YES\r\n"
                        "MSGTYPE FIDO\r\nMSGHEADER msghead.txt\r\nAREAHEADER msgarea.txt\r\nMSGFOOTER msgfoot.txt\r\n"
                        "[NETMAIL]\r\nTO Joe User\r\nDESTADDR 2:240/100\r\nNETPATH " + net + "/\r\n");
  const time_t now = time(nullptr);
  board.listing(util, "OLD.TXT An old text\r\nKEEP.TXT A kept text\r\n");
  board.file(util, "old.txt", "old", now - 40 * 86400);
  // One day old is under both the 30-day kill age and the 60-day trash age, so keep.txt stays.
  board.file(util, "keep.txt", "kept", now - 86400);
  board.listing(games, "");
  write_file(board.home() + "/pellox.old", "");
  // The first real run already deals with old.txt. That is why the Utilities area's "killed" list
  // is empty after the second night.
  ASSERT_EQ(board.run_args({}), 0) << board.printed();  // the first night announces what is there

  board.file(util, "upload.txt", "a new upload");
  // These descript.ion entries supply the descriptions that the plan shows with the
  // "(descript.ion)" source.
  write_file(board.area_dir(util) + "/descript.ion", "upload.txt A new upload\r\n");
  write_file(board.area_dir(games) + "/descript.ion", "tool.zip A useful tool\r\n");
  write_file(board.path("src/readme.doc"), "read me\n");
  ASSERT_EQ(std::system(("cd '" + board.path("src") + "' && zip -q '" + board.area_dir(games) +
                         "/tool.zip' readme.doc").c_str()),
            0);
  // 90 days passes TRASHFILE DAYS 60, so the plan expects ancient.txt to be trashed.
  board.file(games, "ancient.txt", "ancient", now - 90 * 86400);
  board.clear_printed();

  const auto before = tree_state(board.c());
  const std::string dry_summary = board.path("dry.json"), real_summary = board.path("real.json");
  // Both runs write a JSON summary to a separate file, so the two can be compared afterwards.
  const int dry = board.run_args({"/n", "--diff", "--summary", dry_summary});
  const std::string plan = board.printed();
  EXPECT_EQ(tree_state(board.c()), before) << plan;
  board.clear_printed();
  const int real = board.run_args({"--diff", "--summary", real_summary});
  EXPECT_EQ(dry, real) << plan << board.printed();
  // Exit code 0 here goes with a message to post, as the plan's "Exit code: 0" line below spells
  // out.
  EXPECT_EQ(real, 0) << "the real run has a message to post" << board.printed();

  // The two documents agree but for times, MSGIDs and the dry run's mark.
  auto comparable = [](const std::string& file) {
    // Removes what must differ between the two runs: start and end times, the dry-run mark and
    // each event's time. MSGIDs are replaced by their count, so the number of IDs must still match
    // while their values may differ.
    json doc = json::parse(read_file(file));
    EXPECT_EQ(doc["summary_version"], 1);
    for (const char* key : {"started", "ended", "dry_run"}) doc.erase(key);
    for (json& e : doc["events"]) e.erase("time");
    for (json& m : doc["messages"]) m["msgids"] = m["msgids"].size();
    return doc;
  };
  const json planned = comparable(dry_summary), done = comparable(real_summary);
  // The dry_run marks were erased in the comparable copies, so each one is checked here from the
  // raw file.
  EXPECT_TRUE(json::parse(read_file(dry_summary))["dry_run"].get<bool>());
  EXPECT_FALSE(json::parse(read_file(real_summary))["dry_run"].get<bool>());
  EXPECT_EQ(planned.dump(1), done.dump(1)) << plan;
  // What the plan holds: one file of each kind, and the netmail.
  const json& games_area = done["areas"][1];
  // Index 1 is Games, the second area added; index 0 is Utilities.
  EXPECT_EQ(games_area["trashed"], json::array({"ancient.txt"}));
  EXPECT_EQ(games_area["repacked"][0]["new"], "tool.arj");
  EXPECT_EQ(done["areas"][0]["killed"], json::array()) << "killed the night before";
  EXPECT_EQ(done["messages"].size(), 1u);

  // The plan on the screen: each step with what decided it, the message, the exit code.
  for (const std::string& line :
       {std::string("Area no.1 \"Utilities\":"), std::string("  add \"upload.txt\": \"A new upload\" (descript.ion)"),
        "  trash \"ancient.txt\" to \"" + board.path("trash/") + "ancient.txt\": TRASHFILE: File older than 60 days.",
        "  repack \"tool.zip\" to \"tool.arj\" with \"" + repack + " tool.zip\"",
        std::string("  announce \"upload.txt\""), std::string("    +UPLOAD.TXT   A new upload"),
        std::string("Message: netmail no.1 to \"Joe User\""),
        std::string("Exit code: 0 (Dry run: no errors, message(s) to create.)"),
        std::string("Dry run: no errors, message(s) to create. Exiting with errorlevel=0.")})
    EXPECT_NE(plan.find(line), std::string::npos) << line << "\n" << plan;
}

}  // namespace
