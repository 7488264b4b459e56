// [NETMAIL], [ECHOMAIL], [SQUISH] and [JAM] keywords.
#include "base/text.h"
#include "config/parsers.h"
#include "config/sections.h"

namespace pellox {

namespace {

// One bit per message section. A keyword's entry ORs together the sections that accept it, and
// each public parser passes exactly one bit, so e.kinds & kind is non-zero only in an allowed
// section; ALL is the OR of the four.
enum Kinds : unsigned { NET = 1, ECHO = 2, SQUISH = 4, JAM = 8, ALL = 15 };

// Maps one ATTRIB word to its bit and to which of the two attribute words of MessageSettings
// receives it.
struct AttribWord {
  const char* word;
  uint16_t bit;
  bool second;  // bit of the second word (netmail control flags)
};

constexpr AttribWord kAttribWords[] = {
    {"PVT", MSGATTR_PVT, false}, {"CRA", MSGATTR_CRA, false}, {"FIL", MSGATTR_FIL, false},
    {"K/S", MSGATTR_KS, false},  {"LOC", MSGATTR_LOC, false}, {"HLD", MSGATTR_HLD, false},
    {"FRQ", MSGATTR_FRQ, false}, {"RRQ", MSGATTR_RRQ, false}, {"ARQ", MSGATTR_ARQ, false},
    {"URQ", MSGATTR_URQ, false}, {"DIR", MSGFLAG_DIR, true},  {"IMM", MSGFLAG_IMM, true},
};

// Clears both words first, so a later ATTRIB line replaces rather than adds to an earlier one.
// Items are upper-cased, so any case matches; for example "pvt, dir" sets MSGATTR_PVT in attrib
// and MSGFLAG_DIR in second. On an unknown word the error is returned, but the bits of the items
// before it stay set.
std::string parse_attrib(MessageSettings& m, const std::string& kw, const std::string& value) {
  m.attrib = 0;
  m.second = 0;
  for (const std::string& item : split_list(to_upper(value))) {
    const AttribWord* hit = nullptr;
    for (const AttribWord& w : kAttribWords)
      if (item == w.word) hit = &w;
    // The offending item is reported upper-cased, as split from the converted value.
    if (!hit) return not_valid(item, kw);
    (hit->second ? m.second : m.attrib) |= hit->bit;
  }
  return {};
}

// Checks first that the keyword is allowed in this section, then dispatches on it; each branch
// stores into one field of m and returns "" or an error text.
std::string parse_message_keyword(MessageSettings& m, unsigned kind, const std::string& kw,
                                  const std::string& value) {
  struct Entry {
    const char* keyword;
    unsigned kinds;
  };
  static constexpr Entry kKeywords[] = {
      {"FROM", ALL},       {"TO", ALL},          {"SUBJECT", ALL},       {"ORIGADDR", ALL},
      {"DESTADDR", NET | JAM}, {"ATTRIB", NET | JAM}, {"NETPATH", NET},   {"BOARD", ECHO},
      {"ORIGIN", ECHO | SQUISH | JAM}, {"SQUISHPATH", SQUISH}, {"JAMPATH", JAM}, {"JAMTYPE", JAM},
      {"PRIVHEADER", ALL}, {"PRIVFOOTER", ALL},
  };
  bool known = false;
  for (const Entry& e : kKeywords)
    if (kw == e.keyword && (e.kinds & kind)) known = true;
  // "ERROR" is the marker the reader turns into its own "not a valid command" line for this
  // section.
  if (!known) return "ERROR";

  if (kw == "FROM") {
    set_text(m.from, value, 35);
  } else if (kw == "TO") {
    set_text(m.to, value, 35);
  } else if (kw == "SUBJECT") {
    set_text(m.subject, value, 71);
  } else if (kw == "ORIGADDR") {
    parse_address(value, m.orig_addr);
  } else if (kw == "DESTADDR") {
    parse_address(value, m.dest_addr);
  } else if (kw == "ATTRIB") {
    return parse_attrib(m, kw, value);
  } else if (kw == "NETPATH" || kw == "SQUISHPATH" || kw == "JAMPATH") {
    // The three path keywords share area_path; the table admits each one only in its own section.
    set_lower(m.area_path, value, 79);
  } else if (kw == "JAMTYPE") {
    const std::string v = to_upper(value);
    if (v != "ECHOMAIL" && v != "NETMAIL") return not_valid(value, kw);
    // Written only after the check, so a bad value leaves echo_area unchanged.
    m.echo_area = v == "ECHOMAIL";
  } else if (kw == "BOARD") {
    int v = 0;
    // scan_integer also accepts "0x" hexadecimal and leading-zero octal, so "0x10" gives board 16.
    // With no digits second keeps its earlier value, and that value is range-checked. The field is
    // the same one ATTRIB fills, but BOARD is accepted only in [ECHOMAIL] and ATTRIB only in
    // [NETMAIL] and [JAM].
    if (scan_integer(value, v)) m.second = static_cast<uint16_t>(v);
    if (m.second < 1 || m.second > 200) return out_of_range(m.second, kw);
  } else if (kw == "ORIGIN") {
    set_text(m.origin, value, 49);
  } else if (kw == "PRIVHEADER") {
    set_lower(m.priv_header, value, 255);
  } else if (kw == "PRIVFOOTER") {
    set_lower(m.priv_footer, value, 255);
  }
  return {};
}

}  // namespace

// Each public entry passes its one section bit to the shared parser.
std::string parse_netmail_keyword(MessageSettings& m, const std::string& kw, const std::string& value) {
  return parse_message_keyword(m, NET, kw, value);
}

std::string parse_echomail_keyword(MessageSettings& m, const std::string& kw, const std::string& value) {
  return parse_message_keyword(m, ECHO, kw, value);
}

std::string parse_squish_keyword(MessageSettings& m, const std::string& kw, const std::string& value) {
  return parse_message_keyword(m, SQUISH, kw, value);
}

std::string parse_jam_keyword(MessageSettings& m, const std::string& kw, const std::string& value) {
  return parse_message_keyword(m, JAM, kw, value);
}

}  // namespace pellox
