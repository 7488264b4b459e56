#include "log/summary.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/state.h"
#include "base/text.h"
#include "console/cp437.h"
#include "platform/file.h"

namespace pellox {

namespace {

using Json = nlohmann::ordered_json;

struct AreaRecord {
  unsigned number = 0;
  std::string name;
  Json counters = Json::object();
  // Names per list, in the order they happened; repacked entries pair old and new.
  std::vector<std::string> lists[5];
  std::vector<std::string> new_names;  // beside lists[Repacked]
};

struct Recorder {
  std::string file;
  bool file_from_command_line = false;
  bool dry_run = false;
  std::string started;
  std::vector<AreaRecord> areas;
  std::map<unsigned, size_t> area_index;
  size_t current = SIZE_MAX;
  Json totals;  // null until the walk's totals are known
  Json messages = Json::array();
  Json events = Json::array();
  unsigned errors = 0;
};

Recorder& rec() {
  static Recorder r;
  return r;
}

// Local time as ISO 8601 with the offset from UTC: "2026-12-17T07:04:00+01:00".
std::string iso_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // The offset in the ISO extended form, with a colon (strftime's %z has none).
  long offset = tm.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return std::string(buf, n) + strfmt("%c%02ld:%02ld", sign, offset / 3600, offset % 3600 / 60);
}

// Code page 437 in UTF-8; line ends and tabs stay what they are.
std::string utf8(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\t')
      out += c;
    else
      append_cp437_utf8(out, static_cast<uint8_t>(c));
  }
  return out;
}

AreaRecord& area_record(unsigned number) {
  Recorder& r = rec();
  auto found = r.area_index.find(number);
  if (found != r.area_index.end()) return r.areas[found->second];
  r.area_index[number] = r.areas.size();
  r.areas.push_back(AreaRecord{});
  r.areas.back().number = number;
  return r.areas.back();
}

void add_file(AreaRecord& area, SummaryList list, const std::string& name, const std::string& new_name) {
  std::vector<std::string>& names = area.lists[static_cast<int>(list)];
  if (std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(name);
  if (list == SummaryList::Repacked) area.new_names.push_back(new_name);
}

constexpr const char* kListKeys[] = {"added", "killed", "trashed", "repacked", "announced"};

Json area_json(const AreaRecord& area) {
  Json a = Json::object();
  a["number"] = area.number;
  a["name"] = utf8(area.name);
  a["counters"] = area.counters;
  for (int i = 0; i < 5; ++i) {
    Json list = Json::array();
    const std::vector<std::string>& names = area.lists[i];
    for (size_t k = 0; k < names.size(); ++k) {
      if (i == static_cast<int>(SummaryList::Repacked))
        list.push_back({{"old", utf8(names[k])}, {"new", utf8(area.new_names[k])}});
      else
        list.push_back(utf8(names[k]));
    }
    a[kListKeys[i]] = std::move(list);
  }
  return a;
}

}  // namespace

void summary_set_file(const std::string& path, bool from_command_line) {
  Recorder& r = rec();
  if (r.file_from_command_line && !from_command_line) return;
  r.file = path;
  r.file_from_command_line = from_command_line;
}

const std::string& summary_file() { return rec().file; }

void summary_start() { rec().started = iso_now(); }
void summary_mark_dry_run() { rec().dry_run = true; }

void summary_area(unsigned number, const std::string& name) {
  area_record(number).name = name;
  rec().current = rec().area_index[number];
}

void summary_area_figure(const char* key, uint64_t value) {
  Recorder& r = rec();
  if (r.current < r.areas.size()) r.areas[r.current].counters[key] = value;
}

void summary_file(SummaryList list, unsigned area, const std::string& name, const std::string& new_name) {
  add_file(area_record(area), list, name, new_name);
}

void summary_total(const char* key, int64_t value) {
  Recorder& r = rec();
  if (r.totals.is_null()) r.totals = Json::object();
  r.totals[key] = value;
}

void summary_message(const SummaryMessage& m) {
  Json ids = Json::array();
  for (const std::string& id : m.msgids) ids.push_back(utf8(id));
  rec().messages.push_back(
      {{"kind", m.kind}, {"number", m.number}, {"base", utf8(m.base)}, {"posted", m.posted}, {"msgids", ids}});
}

void summary_event(const std::string& text, bool error) {
  Recorder& r = rec();
  if (error) ++r.errors;
  r.events.push_back({{"time", iso_now()}, {"error", error}, {"text", utf8(trimmed(text))}});
}

std::string summary_json(int code, const char* meaning) {
  Recorder& r = rec();
  Json doc = Json::object();
  doc["summary_version"] = kSummaryVersion;
  doc["program"] = kProgramTitle;
  doc["version"] = kProgramVersion;
  doc["variant"] = run_state().variant;
  doc["dry_run"] = r.dry_run;
  doc["started"] = r.started.empty() ? iso_now() : r.started;
  doc["ended"] = iso_now();
  doc["exit_code"] = code;
  doc["exit_meaning"] = meaning;
  doc["errors"] = r.errors;
  doc["totals"] = r.totals;
  Json areas = Json::array();
  for (const AreaRecord& a : r.areas) areas.push_back(area_json(a));
  doc["areas"] = std::move(areas);
  doc["messages"] = r.messages;
  doc["events"] = r.events;
  return doc.dump(2) + "\n";
}

bool write_summary(int code, const char* meaning) {
  const std::string& name = rec().file;
  if (name.empty()) return true;
  const std::string text = summary_json(code, meaning);
  platform::AtomicFile out;
  if (out.open(name, false) && out.write(text) && out.commit()) return true;
  const int err = errno;
  out.abort();
  errno = err;
  return false;
}

void summary_reset() { rec() = Recorder{}; }

}  // namespace pellox
