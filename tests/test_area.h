// A walk's context for unit tests: an area, fresh counters, run totals and
// file-base work, as the walk hands them to its steps.
#pragma once

#include <cstdint>
#include <string>

#include "filebase/area_work.h"
#include "model/filearea.h"

namespace pellox::test {

struct TestArea {
  // An area numbered number and named name in the directory dir (a host path
  // without a trailing separator), its listing files.bbs there.
  explicit TestArea(const std::string& dir = {}, uint16_t number = 3, const std::string& name = "Utilities") {
    if (dir.empty()) return;
    ctx.area.number = number;
    ctx.area.name = name;
    ctx.area.path = dir + "/";
    ctx.area.listing = ctx.area.path + "files.bbs";
  }
  TestArea(const TestArea&) = delete;
  TestArea& operator=(const TestArea&) = delete;

  AreaContext ctx;
  RunTotals totals;
  AreaWork work;
};

}  // namespace pellox::test
