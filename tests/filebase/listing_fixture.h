// A file area in a temporary directory with default settings, for the listing tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "filebase/area_work.h"
#include "filebase/killtrash.h"
#include "filebase/listing.h"
#include "filebase/repack.h"
#include "filebase/scan.h"
#include "model/filearea.h"
#include "test_area.h"
#include "test_util.h"

namespace pellox::test {

class ListingFixture : public ::testing::Test {
 protected:
  void SetUp() override { mutable_cfg() = Config{}; }
  void TearDown() override {}

  // getactdir on the fixture's area: whether it was read (a fault fails the test).
  bool read_area() {
    AreaRead r = getactdir(ctx, totals, work);
    EXPECT_FALSE(r.fault.failed()) << r.fault.path;
    return r.ok;
  }
  // open_area_descriptions for a walk of pass: 0, or 1 on a fault.
  int open_descriptions(uint16_t pass) {
    ctx.walk.pass = pass;
    return open_area_descriptions(ctx, work.descriptions).failed() ? 1 : 0;
  }
  // The kill and trash rules on the fixture's area (a fault fails the test).
  void killtrash(int64_t now) {
    FileFault fault = killtrash_dldatetime(ctx, work, now);
    EXPECT_FALSE(fault.failed()) << fault.path;
  }
  // repack_file on an entry of the table (a fault fails the test).
  int repack(FileEntry& entry) {
    FileFault fault;
    int result = repack_file(ctx, work, entry, fault);
    EXPECT_FALSE(fault.failed()) << fault.path;
    return result;
  }

  const std::vector<FileEntry>& entries() const { return work.table.entries; }

  TempDir dir;
  TestArea area_{dir.path()};
  AreaContext& ctx = area_.ctx;
  RunTotals& totals = area_.totals;
  AreaWork& work = area_.work;
};

}  // namespace pellox::test
