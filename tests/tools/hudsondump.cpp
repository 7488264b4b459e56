// Shows a Hudson message base as text: the information record, then every
// message with its header and text (control lines shown with a leading "^A").
// Used by scripts/sample-run.sh; reads the base with the tests' own reader.
#include <cstdio>
#include <string>

#include "msgbase/hudson_reader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory of the Hudson base>\n", argv[0]);
    return 2;
  }
  pellox::test::HudsonBase b = pellox::test::read_hudson(argv[1]);
  std::printf("msginfo.bbs: lowest %u, highest %u, total %u messages\n", b.low, b.high, b.total);
  for (const auto& m : b.messages) {
    std::printf("\n--- message no.%u, board %u, %s %s, attributes %u, %u text block(s)\n", m.number, m.board,
                m.date.c_str(), m.time.c_str(), m.attrib, m.block_count);
    std::printf("From   : %s (%u:%u/%u)\nTo     : %s (%u:%u/%u)\nSubject: %s\n", m.from.c_str(), m.orig_zone,
                m.orig_net, m.orig_node, m.to.c_str(), m.dest_zone, m.dest_net, m.dest_node, m.subject.c_str());
    std::string text;
    for (char c : m.text) {
      if (c == '\r') text += '\n';
      else if (c == '\x01') text += "^A";
      else text += c;
    }
    std::fputs(text.c_str(), stdout);
  }
  for (const auto& p : b.problems) std::printf("PROBLEM: %s\n", p.c_str());
  return b.problems.empty() ? 0 : 1;
}
