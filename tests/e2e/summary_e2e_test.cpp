// The run summary of the real program: the documented shape, the same figures
// as the log's totals, and the exit code and level-0 events of a failed run.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/test_board.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::json;
using pellox::test::read_file;
using pellox::test::TestBoard;
using pellox::test::write_file;

namespace {

// The documented shape, one row per field: its path and the JSON types it may
// have ("area." and "message." rows apply to every element of those arrays).
struct Field {
  const char* path;
  std::vector<json::value_t> types;
};
constexpr auto S = json::value_t::string, U = json::value_t::number_unsigned, I = json::value_t::number_integer,
               B = json::value_t::boolean, O = json::value_t::object, A = json::value_t::array,
               N = json::value_t::null;
const std::vector<Field> kDocument = {
    {"summary_version", {U}}, {"program", {S}}, {"version", {S}},  {"variant", {S}},  {"dry_run", {B}},
    {"started", {S}},         {"ended", {S}},   {"exit_code", {U}}, {"exit_meaning", {S}}, {"errors", {U}},
    {"totals", {O, N}},       {"areas", {A}},   {"messages", {A}},  {"outputs", {A}}, {"events", {A}},
};
const std::vector<Field> kArea = {{"number", {U}},  {"name", {S}},     {"counters", {O}}, {"added", {A}},
                                  {"killed", {A}},  {"trashed", {A}},  {"repacked", {A}}, {"announced", {A}},
                                  {"plan", {A}}};
const std::vector<Field> kMessage = {{"kind", {S}},   {"number", {U}},  {"base", {S}},   {"posted", {B}},
                                     {"msgids", {A}}, {"to", {S}},      {"subject", {S}}, {"parts", {U}}};
const std::vector<Field> kEvent = {{"time", {S}}, {"error", {B}}, {"text", {S}}};

// What in value departs from the fields (missing, of another type, or not
// documented); empty when it has the shape.
std::string shape_faults(const json& value, const std::vector<Field>& fields, const std::string& where) {
  std::string faults;
  if (!value.is_object()) return where + " is no object\n";
  for (const Field& f : fields) {
    if (!value.contains(f.path)) {
      faults += where + f.path + " missing\n";
      continue;
    }
    const json::value_t t = value.at(f.path).type();
    bool fits = false;
    for (json::value_t want : f.types) fits = fits || t == want || (want == I && t == U);
    if (!fits) faults += where + f.path + " has type " + value.at(f.path).type_name() + "\n";
  }
  for (const auto& [key, v] : value.items()) {
    bool known = false;
    for (const Field& f : fields) known = known || key == f.path;
    if (!known) faults += where + key + " is not documented\n";
  }
  return faults;
}

std::string document_faults(const json& doc) {
  std::string faults = shape_faults(doc, kDocument, "");
  if (!faults.empty()) return faults;
  for (const json& a : doc["areas"]) {
    faults += shape_faults(a, kArea, "area.");
    for (const char* list : {"added", "killed", "trashed", "announced"})
      for (const json& name : a[list])
        if (!name.is_string()) faults += std::string("area.") + list + " holds a non-string\n";
    for (const json& r : a["repacked"]) faults += shape_faults(r, {{"old", {S}}, {"new", {S}}}, "area.repacked.");
    // A step: what and which file, then texts that depend on the step.
    for (const json& step : a["plan"]) {
      if (!step.is_object() || !step.contains("step") || !step.contains("file")) faults += "area.plan step incomplete\n";
      for (const auto& [key, v] : step.items())
        if (!v.is_string()) faults += "area.plan." + key + " is no text\n";
    }
    for (const auto& [key, v] : a["counters"].items())
      if (!v.is_number_unsigned()) faults += "area.counters." + key + " is no count\n";
  }
  for (const json& m : doc["messages"]) faults += shape_faults(m, kMessage, "message.");
  for (const json& e : doc["events"]) faults += shape_faults(e, kEvent, "event.");
  if (doc["totals"].is_object())
    for (const auto& [key, v] : doc["totals"].items())
      if (!v.is_number_integer()) faults += "totals." + key + " is no number\n";
  return faults;
}

json read_json(const std::string& path) {
  const std::string text = read_file(path);
  return json::parse(text, nullptr, false);
}

// The figures of the log's "Totals:" block by their summary keys.
std::map<std::string, long long> log_totals(const std::string& log) {
  static const std::map<std::string, std::string> kKeys = {
      {"File size", "file_size_kb"},  {"File count", "file_count"},        {"Rated", "rated"},
      {"Files added", "files_added"}, {"New files", "new_files"},          {"Size", "new_size_kb"},
      {"Converted", "converted"},     {"Skipped", "repack_skipped"},       {"Original size", "original_size"},
      {"New size", "repacked_size"},  {"Savings size", "savings_size"},    {"Downloads", "downloads"},
      {"Areas skipped", "areas_skipped"}, {"Files skipped", "files_skipped"}};
  std::map<std::string, long long> out;
  const size_t start = log.find("Totals:");
  if (start == std::string::npos) return out;
  std::istringstream in(log.substr(start));
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(" : ");
    const size_t label_at = line.find(' ') + 1;  // after the time
    if (colon == std::string::npos || colon < label_at) continue;
    std::string label = line.substr(label_at, colon - label_at);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    auto key = kKeys.find(label);
    if (key == kKeys.end() || out.count(key->second)) continue;
    out[key->second] = std::stoll(line.substr(colon + 3));
  }
  return out;
}

// A board of one area with a new upload, an old file past its kill age and
// a netmail announcement; the summary goes where SUMMARYFILE says.
class SummaryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    board.add_area("Utilities", "UTIL");
    board.listing(1, "TOOL.ZIP     A tool\r\nOLD.ZIP      An old tool\r\n");
    const time_t now = time(nullptr);
    board.file(1, "TOOL.ZIP", "PK tool", now - 86400);
    board.file(1, "OLD.ZIP", "PK old", now - 40 * 86400);
    board.file(1, "NEW.ZIP", "PK new");  // on disk, not yet listed: the run adds it
    write_file(board.home() + "/pellox.old", "");
    fs::create_directories(board.c() + "/MAIL/NETMAIL");
  }

  void config(const std::string& system) {
    board.config_sections("SYSOPNAME Test Sysop\r\nBBSNAME The Test Board\r\nBBSADDRESS 2:999/999\r\nLOGLEVEL FULL\r\n" +
                              system,
                          "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nADDNEWFILES YES\r\nKILLFILE DAYS 30\r\n"
                          "[ANNOUNCE]\r\nUPDATELIST YES\r\nCREATEMESSAGE YES\r\nMINFILES 1\r\nLISTFILE pellox.old\r\nANNOUNCEMISSING YES\r\n"
                          "MSGTYPE FIDO\r\nMSGHEADER msghead.txt\r\nAREAHEADER msgarea.txt\r\nMSGFOOTER msgfoot.txt\r\n"
                          "[NETMAIL]\r\nTO Joe User\r\nDESTADDR 2:240/100\r\nNETPATH C:\\MAIL\\NETMAIL\\\r\n");
  }

  TestBoard board{TestBoard::QBBS};
};

TEST_F(SummaryRun, RealRunHasTheDocumentedShapeAndTheLogsTotals) {
  config("SUMMARYFILE run.json\r\n");  // no directory: beside the log
  ASSERT_EQ(board.run(), 0) << board.printed();
  const json doc = read_json(board.home() + "/run.json");
  ASSERT_FALSE(doc.is_discarded()) << read_file(board.home() + "/run.json");
  EXPECT_EQ(document_faults(doc), "") << doc.dump(2);

  EXPECT_EQ(doc["summary_version"], 1);
  EXPECT_EQ(doc["exit_code"], 0);
  EXPECT_EQ(doc["exit_meaning"], "No errors, created message(s).");
  EXPECT_EQ(doc["errors"], 0);
  EXPECT_FALSE(doc["dry_run"].get<bool>());

  // Every figure of the log's totals, and no other.
  const std::map<std::string, long long> logged = log_totals(board.log());
  ASSERT_FALSE(logged.empty()) << board.log();
  using Figures = std::map<std::string, long long>;
  EXPECT_EQ(doc["totals"].get<Figures>(), logged);
  EXPECT_EQ(logged.at("files_added"), 1);

  ASSERT_EQ(doc["areas"].size(), 1u) << doc.dump(2);
  const json& area = doc["areas"][0];
  EXPECT_EQ(area["number"], 1);
  EXPECT_EQ(area["name"], "Utilities");
  EXPECT_EQ(area["added"], json::array({"new.zip"}));
  EXPECT_EQ(area["killed"], json::array({"old.zip"}));
  std::vector<std::string> announced = area["announced"].get<std::vector<std::string>>();
  std::sort(announced.begin(), announced.end());
  EXPECT_EQ(announced, (std::vector<std::string>{"new.zip", "tool.zip"}));  // the announced files list was empty
  EXPECT_EQ(area["counters"]["files_added"], 1);

  // The netmail message with one MSGID per *.MSG file it left in the base.
  ASSERT_EQ(doc["messages"].size(), 1u) << doc.dump(2);
  const json& message = doc["messages"][0];
  EXPECT_EQ(message["kind"], "netmail");
  EXPECT_EQ(message["number"], 1);
  EXPECT_TRUE(message["posted"].get<bool>());
  size_t msg_files = 0;
  for (const auto& e : fs::directory_iterator(board.c() + "/MAIL/NETMAIL")) msg_files += e.path().extension() == ".msg";
  EXPECT_EQ(message["msgids"].size(), msg_files);
  EXPECT_GE(msg_files, 1u);

  // The level-0 events are the log's: the added and the removed file, none an error.
  std::string events;
  for (const json& e : doc["events"]) {
    EXPECT_FALSE(e["error"].get<bool>()) << e.dump();
    events += e["text"].get<std::string>() + "\n";
  }
  EXPECT_NE(events.find("File added: \"new.zip\". (Area: \"Utilities\")"), std::string::npos) << events;
  EXPECT_NE(events.find("Removed \"old.zip\". (Area: \"Utilities\")"), std::string::npos) << events;
}

// A run that ends with an error writes its summary all the same: the exit
// code 2 and the level-0 event that says why.
TEST_F(SummaryRun, ErrorRunsGiveExitCodeTwoAndTheirEvent) {
  struct Case {
    const char* what;
    std::string system;       // added to [SYSTEM]
    const char* event;        // a part of the error event
    bool totals;              // the walk ran
  };
  const std::vector<Case> cases = {
      // The configuration fails: the run ends before its log file is open.
      {"bad configuration", "NOSUCHKEYWORD 1\r\n", "found in pellox.cfg", false},
      // An area whose directory is gone: reported and skipped, the run goes on.
      // The command line's name wins over SUMMARYFILE.
      {"error during the run", "SUMMARYFILE other.json\r\n", "Skipping area no.2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.totals) board.add_raw_area("Lost", "C:\\FILES\\LOST\\");
    config(c.system);
    const std::string summary = board.path(std::string("summary-") + (c.totals ? "run" : "cfg") + ".json");
    const std::vector<std::string> args =
        c.totals ? std::vector<std::string>{"--summary=" + summary} : std::vector<std::string>{"--summary", summary};
    ASSERT_EQ(board.run_args(args), 2) << board.printed();
    EXPECT_FALSE(fs::exists(board.home() + "/other.json"));
    const json doc = read_json(summary);
    ASSERT_FALSE(doc.is_discarded()) << read_file(summary);
    EXPECT_EQ(document_faults(doc), "") << doc.dump(2);
    EXPECT_EQ(doc["exit_code"], 2);
    EXPECT_EQ(doc["exit_meaning"], "Error!");
    EXPECT_EQ(doc["totals"].is_object(), c.totals) << doc.dump(2);
    bool found = false;
    for (const json& e : doc["events"])
      found = found || (e["error"].get<bool>() && e["text"].get<std::string>().find(c.event) != std::string::npos);
    EXPECT_TRUE(found) << doc.dump(2);
  }
}

}  // namespace
