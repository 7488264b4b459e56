// Test and demo program: a short dump of the messages in a *.MSG directory,
// a Squish or a JAM base (path without extension), read with our own readers
// (a JAM base strictly: as our writer leaves it).
// Exit code 1 when the base cannot be read or is damaged.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/text.h"
#include "msgbase/compose.h"
#include "msgbase/jam.h"
#include "msgbase/msgapi.h"
#include "msgbase/squish.h"

namespace {

// The whole file is returned as raw bytes; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Text with carriage returns as line ends, control bytes visible.
std::string readable(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The four spaces after each line end match the indent that show puts before the first text
    // line.
    if (c == '\r') out += "\n    ";
    else if (c == '\x01') out += "^A";
    else if (c == '\0') out += "<NUL>";
    else out += c;
  }
  return out;
}

// Prints the header on two lines, then each control line with "^A" restored in front, then the
// text indented by four spaces.
void show(const std::string& title, const pellox::msgapi::MessageHeader& h, const std::vector<std::string>& control,
          const std::string& text) {
  std::printf("%s\n  From: %s (%u:%u/%u.%u)  To: %s (%u:%u/%u.%u)\n  Subject: %s  Attributes: 0x%08x\n",
              title.c_str(), h.from.c_str(), h.orig.zone, h.orig.net, h.orig.node, h.orig.point, h.to.c_str(),
              h.dest.zone, h.dest.net, h.dest.node, h.dest.point, h.subject.c_str(), h.attr);
  for (const std::string& c : control) std::printf("  ^A%s\n", c.c_str());
  std::printf("    %s\n", readable(text).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pellox::msgapi;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <*.MSG directory | Squish or JAM base without extension>\n", argv[0]);
    return 2;
  }
  std::string path = argv[1];
  // A directory is read as *.MSG files; any other path is taken as a JAM or Squish base name.
  if (std::filesystem::is_directory(path)) {
    std::vector<std::pair<unsigned, std::string>> files;
    for (auto& e : std::filesystem::directory_iterator(path)) {
      std::string name = e.path().filename().string();
      // The single name is passed to highest_msg_number, and only names for which it gives a
      // non-zero number are kept, with that number.
      unsigned n = highest_msg_number({name});
      if (n) files.push_back({n, e.path().string()});
    }
    // Sorting the pairs orders by message number, so 2.msg comes before 10.msg whatever order the
    // directory gives.
    std::sort(files.begin(), files.end());
    for (auto& [n, file] : files) {
      StoredMessage m;
      // The first file too short to parse stops the dump with exit code 1.
      if (!parse_stored_message(slurp(file), m)) {
        std::printf("%u.msg: shorter than a message header\n", n);
        return 1;
      }
      MessageHeader h;
      // Only the fields that show prints are copied into the header.
      h.from = m.from, h.to = m.to, h.subject = m.subject, h.attr = m.attr, h.orig = m.orig, h.dest = m.dest;
      show(pellox::strfmt("%u.msg  %s", n, m.date_text.c_str()), h, m.control, m.text);
    }
    return 0;
  }
  // The presence of the .jhr file alone selects JAM; with no .jhr the path is read as a Squish
  // base.
  if (std::filesystem::exists(path + ".jhr")) {
    using namespace pellox::jam;  // the subfield types
    pellox::jam::Base base = read_base(slurp(path + ".jhr"), slurp(path + ".jdt"), slurp(path + ".jdx"), slurp(path + ".jlr"), true);
    if (!base.error.empty()) {
      std::printf("%s: %s\n", path.c_str(), base.error.c_str());
      return 1;
    }
    std::printf("%s: %u message(s), %u deleted\n", path.c_str(), base.header.active, base.deleted);
    for (const pellox::jam::Message& m : base.messages) {
      pellox::msgapi::MessageHeader h;
      h.from = m.header.field(SF_SENDERNAME), h.to = m.header.field(SF_RECEIVERNAME);
      h.subject = m.header.field(SF_SUBJECT), h.attr = m.header.attr;
      std::vector<std::string> fields;
      // Sender, receiver and subject are already in the header lines, so only the other subfields
      // are listed, each with its id in brackets.
      for (const Subfield& s : m.header.subfields)
        if (s.id != SF_SENDERNAME && s.id != SF_RECEIVERNAME && s.id != SF_SUBJECT)
          fields.push_back(pellox::strfmt("[%u] ", s.id) + s.data);
      show(pellox::strfmt("#%u  index CRC %08x", m.number, m.index_crc), h, fields, m.text);
    }
    return 0;
  }
  SquishBase base = read_squish_base(slurp(path + ".sqd"), slurp(path + ".sqi"));
  if (!base.error.empty()) {
    std::printf("%s: %s\n", path.c_str(), base.error.c_str());
    return 1;
  }
  std::printf("%s: %u message(s), next UMSGID %u\n", path.c_str(), base.header.num_msg, base.header.uid);
  unsigned n = 0;
  // The counter starts at 1 and follows the order of base.messages, beside each stored UMSGID.
  for (const SquishMessage& m : base.messages)
    show(pellox::strfmt("#%u  UMSGID %u", ++n, m.umsgid), m.header, pellox::control_fields(m.control), m.text);
  return 0;
}
