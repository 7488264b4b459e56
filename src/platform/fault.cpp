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
  Mode mode[kKinds] = {};
  // The last counted call was armed to fail After or Short.
  bool pending = false;
  Kind pending_kind = Kind::Write;
  Mode pending_mode = Mode::Before;
  int pending_err = 0;
  bool recording = false;
  std::vector<Call> calls;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void fail_nth(Kind kind, unsigned n, int err, Mode mode) {
  State& s = state();
  const int k = static_cast<int>(kind);
  s.fail_at[k] = n == 0 ? 0 : s.count[k] + n;
  s.err[k] = err;
  s.mode[k] = mode;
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
  s.pending = false;  // a new call: what the last one left is void
  const bool fail = ++s.count[k] == s.fail_at[k];
  if (fail) s.fail_at[k] = 0;
  if (s.recording) s.calls.push_back(Call{kind, host, fail});
  if (!fail) return false;
  if (s.mode[k] == Mode::Before) {
    errno = s.err[k];
    return true;
  }
  s.pending = true;
  s.pending_kind = kind;
  s.pending_mode = kind == Kind::Write ? s.mode[k] : Mode::After;
  s.pending_err = s.err[k];
  // A short write that meets a full disk: the writer's next write (the rest)
  // fails before it is made.
  if (s.pending_mode == Mode::Short && s.err[k] != 0) {
    s.fail_at[k] = s.count[k] + 1;
    s.mode[k] = Mode::Before;
  }
  return false;
}

size_t write_part(size_t n) {
  State& s = state();
  if (!s.pending || s.pending_kind != Kind::Write || s.pending_mode != Mode::Short || n < 2) return n;
  s.pending = false;
  return n / 2;
}

bool failed_after(Kind kind) {
  State& s = state();
  if (!s.pending || s.pending_kind != kind || s.pending_mode != Mode::After) return false;
  s.pending = false;
  errno = s.pending_err;
  return true;
}

}  // namespace pellox::platform::fault

#endif
