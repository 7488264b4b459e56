#include "platform/fault.h"

#ifdef PELLOX_TEST_SEAMS

#include <cerrno>

namespace pellox::platform::fault {

namespace {

constexpr int kKinds = 5;

struct State {
  unsigned count[kKinds] = {};
  unsigned fail_at[kKinds] = {};  // the count whose call fails; 0: none
  int err[kKinds] = {};
  bool recording = false;
  std::vector<Call> calls;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void fail_nth(Kind kind, unsigned n, int err) {
  State& s = state();
  const int k = static_cast<int>(kind);
  s.fail_at[k] = n == 0 ? 0 : s.count[k] + n;
  s.err[k] = err;
}

unsigned count(Kind kind) { return state().count[static_cast<int>(kind)]; }

const std::vector<Call>& calls() { return state().calls; }

long first_call(Kind kind, const std::string& host) {
  const std::vector<Call>& all = state().calls;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].kind == kind && all[i].host == host) return static_cast<long>(i);
  return -1;
}

void reset() {
  State& s = state();
  const bool recording = s.recording;
  s = State{};
  s.recording = recording;
}

Scope::Scope() {
  reset();
  state().recording = true;
}

Scope::~Scope() {
  state().recording = false;
  reset();
}

bool hit(Kind kind, const std::string& host) {
  State& s = state();
  const int k = static_cast<int>(kind);
  const bool fail = ++s.count[k] == s.fail_at[k];
  if (fail) s.fail_at[k] = 0;
  if (s.recording) s.calls.push_back(Call{kind, host, fail});
  if (fail) errno = s.err[k];
  return fail;
}

}  // namespace pellox::platform::fault

#endif
