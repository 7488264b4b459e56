/*
 * Collects one run's record in a single process-wide Recorder reached through rec(), then renders
 * it as plan lines or as a JSON document. The steps call the summary_* functions as things happen:
 * areas are kept in the order first seen, with a map from area number to index, and each area
 * holds its file lists and plan steps. At exit, summary_plan builds text lines and summary_json
 * builds the ordered document, which write_summary stores through an AtomicFile. Names are stored
 * as given and converted from code page 437 to UTF-8 when the document is built; event texts are
 * converted when recorded.
 */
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

// lists is indexed by the SummaryList value; new_names runs parallel to lists[Repacked], since
// add_file pushes to both together, so index k of one pairs with index k of the other.
struct AreaRecord {
  unsigned number = 0;
  std::string name;
  Json counters = Json::object();
  // Names per list, in the order they happened; repacked entries pair old and new.
  std::vector<std::string> lists[5];
  std::vector<std::string> new_names;  // beside lists[Repacked]
  std::vector<SummaryDetails> plan;     // the steps in order: "step", "file", then their details
};

// current stays SIZE_MAX until summary_area picks an area, which makes summary_area_figure ignore
// counters given before that; area_index maps an area number to its position in areas.
struct Recorder {
  std::string file;
  bool file_from_command_line = false;
  bool dry_run = false;
  std::string started;
  std::vector<AreaRecord> areas;
  std::map<unsigned, size_t> area_index;
  size_t current = SIZE_MAX;
  Json totals;  // null until the walk's totals are known
  std::vector<SummaryMessage> messages;
  std::vector<std::pair<std::string, std::string>> outputs;  // kind, file
  Json events = Json::array();
  unsigned errors = 0;
};

// A function-local static, built on first use and shared by every function here.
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
  // Each byte is cast to uint8_t so values above 127 reach the converter as 128..255, not as
  // negative chars.
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\t')
      out += c;
    else
      append_cp437_utf8(out, static_cast<uint8_t>(c));
  }
  return out;
}

// Returns a reference into areas, which a later push_back may invalidate, so callers use it at
// once; the index is stored before the push so it equals the new element's position.
AreaRecord& area_record(unsigned number) {
  Recorder& r = rec();
  auto found = r.area_index.find(number);
  if (found != r.area_index.end()) return r.areas[found->second];
  r.area_index[number] = r.areas.size();
  r.areas.push_back(AreaRecord{});
  r.areas.back().number = number;
  return r.areas.back();
}

// Both tables are indexed by SummaryList and must keep the enum's order.
constexpr const char* kListKeys[] = {"added", "killed", "trashed", "repacked", "announced"};
constexpr const char* kStepNames[] = {"add", "kill", "trash", "repack", "announce"};

// A name already in the list is ignored entirely: no second plan step and no new name, which keeps
// new_names parallel. The step begins with "step" and "file", a repack adds "new", then the
// caller's details follow.
void add_file(AreaRecord& area, SummaryList list, const std::string& name, const std::string& new_name,
              const SummaryDetails& details) {
  std::vector<std::string>& names = area.lists[static_cast<int>(list)];
  if (std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(name);
  if (list == SummaryList::Repacked) area.new_names.push_back(new_name);
  SummaryDetails step = {{"step", kStepNames[static_cast<int>(list)]}, {"file", name}};
  if (list == SummaryList::Repacked) step.emplace_back("new", new_name);
  step.insert(step.end(), details.begin(), details.end());
  area.plan.push_back(std::move(step));
}

// A field of a step ("" when it has none).
std::string field(const SummaryDetails& step, std::string_view key) {
  for (const auto& [k, v] : step)
    if (k == key) return v;
  return {};
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The plan's line for one step of an area (code page 437, as the board's texts).
std::string step_line(const SummaryDetails& step) {
  const std::string what = field(step, "step");
  std::string line = "  " + what + " " + quoted(field(step, "file"));
  if (what == "add")
    line += ": " + quoted(field(step, "description")) + " (" + field(step, "source") + ")";
  else if (what == "kill")
    line += ": " + field(step, "rule") + ": " + field(step, "reason");
  else if (what == "trash")
    line += " to " + quoted(field(step, "to")) + ": " + field(step, "rule") + ": " + field(step, "reason");
  else if (what == "repack")
    line += " to " + quoted(field(step, "new")) + " with " + quoted(field(step, "command"));
  else if (what == "listing")
    line = "  rewrite listing " + quoted(field(step, "file"));
  return line;
}

// ordered_json keeps keys in insertion order; within a plan step a repeated key overwrites the
// earlier value.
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
  Json plan = Json::array();
  for (const SummaryDetails& step : area.plan) {
    Json s = Json::object();
    for (const auto& [key, value] : step) s[key] = utf8(value);
    plan.push_back(std::move(s));
  }
  a["plan"] = std::move(plan);
  return a;
}

}  // namespace

// A command-line name can replace any earlier name, but a setting cannot replace a command-line
// one.
void summary_set_file(const std::string& path, bool from_command_line) {
  Recorder& r = rec();
  if (r.file_from_command_line && !from_command_line) return;
  r.file = path;
  r.file_from_command_line = from_command_line;
}

const std::string& summary_file() { return rec().file; }

void summary_start() { rec().started = iso_now(); }
void summary_mark_dry_run() { rec().dry_run = true; }

// area_record has already inserted the number, so area_index[number] only reads it.
void summary_area(unsigned number, const std::string& name) {
  area_record(number).name = name;
  rec().current = rec().area_index[number];
}

void summary_area_figure(const char* key, uint64_t value) {
  Recorder& r = rec();
  if (r.current < r.areas.size()) r.areas[r.current].counters[key] = value;
}

// Goes by the area number given, not the current area; an unseen number gets a record with an
// empty name.
void summary_file(SummaryList list, unsigned area, const std::string& name, const std::string& new_name,
                  const SummaryDetails& details) {
  add_file(area_record(area), list, name, new_name, details);
}

// Listing steps bypass add_file: they are not deduplicated and appear in no list, only in the
// plan.
void summary_listing(unsigned area, const std::string& path, const std::string& diff) {
  SummaryDetails step = {{"step", "listing"}, {"file", path}};
  if (!diff.empty()) step.emplace_back("diff", diff);
  area_record(area).plan.push_back(std::move(step));
}

void summary_output(const std::string& kind, const std::string& path) {
  rec().outputs.emplace_back(kind, path);
}

// totals stays null, and so null in the document, until the first figure arrives.
void summary_total(const char* key, int64_t value) {
  Recorder& r = rec();
  if (r.totals.is_null()) r.totals = Json::object();
  r.totals[key] = value;
}

void summary_message(const SummaryMessage& m) { rec().messages.push_back(m); }

// Areas without plan steps are left out.
std::vector<std::string> summary_plan(int code, const char* meaning) {
  const Recorder& r = rec();
  std::vector<std::string> lines;
  lines.push_back(r.dry_run ? "Plan of the dry run:" : "What the run did:");
  for (const AreaRecord& area : r.areas) {
    if (area.plan.empty()) continue;
    lines.push_back(strfmt("Area no.%u \"%s\":", area.number, area.name.c_str()));
    for (const SummaryDetails& step : area.plan) {
      lines.push_back(step_line(step));
      const std::string diff = field(step, "diff");
      // Each diff line is indented four spaces; for "a\nb\n" the loop yields "a" and "b" and stops
      // once at reaches the size, so a trailing newline adds no empty line.
      for (size_t at = 0; at < diff.size();) {
        size_t lf = diff.find('\n', at);
        if (lf == std::string::npos) lf = diff.size();
        lines.push_back("    " + diff.substr(at, lf - at));
        at = lf + 1;
      }
    }
  }
  for (const SummaryMessage& m : r.messages) {
    std::string line = "Message: " + m.kind + " no." + std::to_string(m.number);
    if (!m.to.empty()) line += " to " + quoted(m.to);
    if (!m.subject.empty()) line += ", subject " + quoted(m.subject);
    line += strfmt(", %zu part(s), in ", m.msgids.size()) + quoted(m.base);
    if (!m.posted) line += " (not posted)";
    lines.push_back(line);
  }
  for (const auto& [kind, file] : r.outputs) lines.push_back("File list: " + kind + " " + quoted(file));
  lines.push_back(strfmt("Exit code: %d (%s)", code, meaning));
  return lines;
}

// The text is trimmed and converted now, and stamped with the time it was recorded.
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
  // Falls back to the current time when summary_start was never called.
  doc["started"] = r.started.empty() ? iso_now() : r.started;
  doc["ended"] = iso_now();
  doc["exit_code"] = code;
  doc["exit_meaning"] = meaning;
  doc["errors"] = r.errors;
  doc["totals"] = r.totals;
  Json areas = Json::array();
  for (const AreaRecord& a : r.areas) areas.push_back(area_json(a));
  doc["areas"] = std::move(areas);
  Json messages = Json::array();
  for (const SummaryMessage& m : r.messages) {
    Json ids = Json::array();
    for (const std::string& id : m.msgids) ids.push_back(utf8(id));
    messages.push_back({{"kind", m.kind},
                        {"number", m.number},
                        {"base", utf8(m.base)},
                        {"posted", m.posted},
                        {"msgids", std::move(ids)},
                        {"to", utf8(m.to)},
                        {"subject", utf8(m.subject)},
                        {"parts", m.msgids.size()}});
  }
  doc["messages"] = std::move(messages);
  Json outputs = Json::array();
  for (const auto& [kind, file] : r.outputs) outputs.push_back({{"kind", kind}, {"file", utf8(file)}});
  doc["outputs"] = std::move(outputs);
  doc["events"] = r.events;
  return doc.dump(2) + "\n";
}

// Without a named file nothing is written and the result is true. errno is saved across abort so
// the caller sees the error of the failed open, write or commit.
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

// Replaces the whole recorder, file name and command-line flag included.
void summary_reset() { rec() = Recorder{}; }

}  // namespace pellox
