// Every writer puts its data on disk before the call that makes it visible
// (the link of a message file, the rename of a rewrite, the header or
// information record that counts a message): a crash between the two then
// never shows a name or a count whose data is not there. A killed process
// cannot show a missing sync, so the order is read from the seam's call log.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "areas/listwriter.h"
#include "base/state.h"
#include "config/boards.h"
#include "config/settings.h"
#include "filebase/area_work.h"
#include "filebase/listing.h"
#include "filelist/lists.h"
#include "model/filearea.h"
#include "msgbase/hudson.h"
#include "msgbase/msgapi.h"
#include "platform/fault.h"
#include "test_area.h"
#include "test_util.h"

using namespace pellox;
namespace fault = pellox::platform::fault;
using fault::Kind;
using test::write_file;

namespace {

// A call that makes data visible, and the files whose writes it publishes.
struct Visible {
  Kind kind;
  std::string host;
  std::vector<std::string> data;
};

struct Writer {
  const char* name;
  // Writes once in dir (inside a recording Scope); the calls that publish.
  std::function<std::vector<Visible>(const test::TempDir& dir)> write;
};

long last_index(const std::vector<fault::Call>& calls, Kind kind, const std::string& host, long before) {
  for (long i = before - 1; i >= 0; --i)
    if (calls[static_cast<size_t>(i)].kind == kind && calls[static_cast<size_t>(i)].host == host) return i;
  return -1;
}

// Each data file written before the publishing call has a sync after its last
// write and before that call; "" when the order holds.
std::string check_order(const std::vector<fault::Call>& calls, const Visible& v) {
  const long at = last_index(calls, v.kind, v.host, static_cast<long>(calls.size()));
  if (at < 0) return "no publishing call on " + v.host;
  for (const std::string& d : v.data) {
    const long written = last_index(calls, Kind::Write, d, at);
    if (written < 0) return "no write of " + d + " before the publishing call";
    const long synced = last_index(calls, Kind::Sync, d, at);
    if (synced < written) return d + " not synced between its last write and the call that publishes it on " + v.host;
  }
  return {};
}

msgapi::MessageHeader message_header() {
  msgapi::MessageHeader h;
  h.from = "Sysop";
  h.to = "All";
  h.subject = "New files";
  h.written.tm_year = h.arrived.tm_year = 120;
  h.written.tm_mday = h.arrived.tm_mday = 1;
  return h;
}

bool post(msgapi::Area& area) {
  auto m = area.create_message();
  const msgapi::MessageHeader h = message_header();
  return m->write(&h, "text\r", 5, "\x01PID: TEST\n").ok() && m->close().ok();
}

hudson::Message hudson_message() {
  hudson::Message m;
  m.board = 3;
  m.to = "All";
  m.from = "Sysop";
  m.subject = "New files";
  m.text = "One line\n";
  return m;
}

// A host path as the platform layer names it (the test directories have no
// other case of a name).
std::string host(const test::TempDir& dir, const std::string& name) { return dir / name; }

const Writer kWriters[] = {
    {"*.MSG message file",
     [](const test::TempDir& dir) {
       auto area = msgapi::area_open(dir / "net/", true, msgapi::AreaType::Sdm).area;
       EXPECT_TRUE(area && post(*area));
       std::string temp;
       for (const fault::Call& c : fault::calls())
         if (c.kind == Kind::Write) temp = c.host;
       return std::vector<Visible>{{Kind::Create, host(dir, "net/2.msg"), {temp}}};
     }},
    {"Squish append",
     [](const test::TempDir& dir) {
       {
         auto area = msgapi::area_open(dir / "echo", true, msgapi::AreaType::Squish).area;
         EXPECT_TRUE(area && post(*area));
       }
       fault::reset();  // the base and its first message are not looked at
       auto area = msgapi::area_open(dir / "echo", true, msgapi::AreaType::Squish).area;
       EXPECT_TRUE(area && post(*area));
       // The base header, the last write of the data file, counts the frame.
       return std::vector<Visible>{{Kind::Write, host(dir, "echo.sqd"), {host(dir, "echo.sqd"), host(dir, "echo.sqi")}}};
     }},
    {"Hudson append",
     [](const test::TempDir& dir) {
       hudson::Base base;
       EXPECT_TRUE(base.open(dir.path() + "/", 0) && base.append(hudson_message()));
       std::vector<std::string> data;
       for (const char* f : {"msgtxt.bbs", "msghdr.bbs", "msgtoidx.bbs", "msgidx.bbs"}) data.push_back(host(dir, f));
       return std::vector<Visible>{{Kind::Write, host(dir, "msginfo.bbs"), data}};
     }},
    {"listing rewrite",
     [](const test::TempDir& dir) {
       mutable_cfg() = Config{};
       mutable_cfg().system.bbs_type = BOARD_RA;
       apply_board_listing(mutable_cfg().maint, BOARD_RA);
       mutable_cfg().maint.layout.area_template = "";
       write_file(dir / "files.bbs", "OLD.ZIP  old\r\n");
       test::TestArea area(dir.path());
       FileEntry e;
       e.name = "NEW.ZIP";
       e.size = 10;
       e.filedescr = "A new file";
       area.work.table.entries.push_back(e);
       EXPECT_TRUE(update_listing(area.ctx, area.work.table));
       mutable_cfg() = Config{};
       return std::vector<Visible>{{Kind::Rename, host(dir, "files.bbs"), {host(dir, "files.bbs")}}};
     }},
    {"file lists",
     [](const test::TempDir& dir) {
       mutable_cfg() = Config{};
       FileListSettings& fl = mutable_cfg().filelist;
       fl.all_files_list = dir / "all.txt";
       fl.new_files_list = dir / "new.txt";
       fl.info_file = dir / "info.txt";
       fl.layout.header = fl.layout.footer = fl.layout.area_template = "";
       const uint16_t today = run_state().today;
       run_state().today = 20000;
       open_lists(1);
       AreaContext ctx;
       ctx.area.number = 1;
       ctx.area.name = "Utilities";
       FileEntry e;
       e.name = "NEW.ZIP";
       e.time = 20000LL * 86400;
       e.size = 10;
       e.filedescr = "A new file";
       write_area(ctx, {e});
       write_area_info(ctx);
       close_lists();
       run_state().today = today;
       mutable_cfg() = Config{};
       std::vector<Visible> out;
       for (const char* f : {"all.txt", "new.txt", "info.txt"})
         out.push_back({Kind::Rename, host(dir, f), {host(dir, f)}});
       return out;
     }},
    {"announced files list",
     [](const test::TempDir& dir) {
       const RunState saved = run_state();
       run_state().scratch_dir = dir / "temp/";
       std::filesystem::create_directories(run_state().scratch_dir);
       run_state().run_number = 4242;
       write_file(dir / "temp/tmp04242.old", "> AREANO 1 <\r\nNEW.ZIP\r\n");
       NewFilesOptions options;
       options.listfile = dir / "pellox.old";
       options.min_files = 1;
       AnnounceRun run;
       EXPECT_FALSE(load_oldfiles(run.announced, dir / "none.old", "", false).failed());
       EXPECT_FALSE(write_newfiles(options, 1, run).failed());
       run_state() = saved;
       return std::vector<Visible>{{Kind::Rename, host(dir, "pellox.old"), {host(dir, "pellox.old")}}};
     }},
};

}  // namespace

TEST(SyncOrder, DataIsSyncedBeforeTheCallThatMakesItVisible) {
  test::Messages quiet;
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    test::TempDir dir;
    fault::Scope seam;
    for (const Visible& v : w.write(dir)) EXPECT_EQ(check_order(fault::calls(), v), "") << w.name;
  }
}
