// A file area in a temporary directory with default settings, for the listing tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "filebase/listing.h"
#include "model/filearea.h"
#include "test_util.h"

namespace pellox::test {

class ListingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mutable_cfg() = Config{};
    file_table().reset();
    area_counters() = AreaCounters{};
    run_totals() = RunTotals{};
    area_skips() = AreaSkips{};
    walk_context() = WalkContext{};
    FileArea& area = current_area();
    area = FileArea{};
    area.number = 3;
    area.name = "Utilities";
    area.path = dir.path() + "/";
    area.listing = area.path + "files.bbs";
  }
  void TearDown() override { file_table().reset(); }

  const std::vector<FileEntry>& entries() const { return file_table().entries; }

  TempDir dir;
};

}  // namespace pellox::test
