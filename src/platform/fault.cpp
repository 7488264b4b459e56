#include "platform/fault.h"

#ifdef PELLOX_TEST_SEAMS

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pellox::platform::fault {

namespace {

struct State {
  unsigned count[kKinds] = {};
  unsigned fail_at[kKinds] = {};  // the count whose call fails; 0: none
  int err[kKinds] = {};
  Mode mode[kKinds] = {};
  unsigned kill_at[kKinds] = {};  // the count whose call ends the process; 0: none
  Mode kill_mode[kKinds] = {};
  unsigned stop_at[kKinds] = {};  // the count whose call stops the process; 0: none
  unsigned full_at = 0;  // the write count from which the disk is full; 0: never
  int full_err = 0;
  // The last counted call was armed to fail After or Short.
  bool pending = false;
  Kind pending_kind = Kind::Write;
  Mode pending_mode = Mode::Before;
  int pending_err = 0;
  // The last counted call ends the process once it is made.
  bool kill_pending = false;
  bool kill_short = false;  // a write that puts half its bytes down first
  bool recording = false;
  std::vector<Call> calls;
  int call_log = -1;  // PELLOX_TEST_CALL_LOG, kept over reset()
};

State& state() {
  static State s;
  return s;
}

const char* const kKindNames[kKinds] = {"write", "sync", "rename", "create", "remove", "link"};

// One line to the call log, in one write so that a kill never tears it.
void log_line(const std::string& line) {
  const int fd = state().call_log;
  if (fd < 0) return;
  const std::string text = line + "\n";
  ssize_t w = ::write(fd, text.data(), text.size());
  (void)w;
}

void log_call(Kind kind, unsigned n, const char* how, const std::string& host) {
  if (state().call_log >= 0)
    log_line(std::string(kKindNames[static_cast<int>(kind)]) + " " + std::to_string(n) + " " + how + " " + host);
}

// Ends the process as SIGKILL does: nothing is flushed, no handler runs.
[[noreturn]] void die() {
  log_line("killed");
  kill(getpid(), SIGKILL);
  _exit(137);
}

}  // namespace

void fail_nth(Kind kind, unsigned n, int err, Mode mode) {
  State& s = state();
  const int k = static_cast<int>(kind);
  s.fail_at[k] = n == 0 ? 0 : s.count[k] + n;
  s.err[k] = err;
  s.mode[k] = mode;
}

void kill_nth(Kind kind, unsigned n, Mode mode) {
  State& s = state();
  const int k = static_cast<int>(kind);
  s.kill_at[k] = n == 0 ? 0 : s.count[k] + n;
  s.kill_mode[k] = mode;
}

void stop_nth(Kind kind, unsigned n) {
  State& s = state();
  const int k = static_cast<int>(kind);
  s.stop_at[k] = n == 0 ? 0 : s.count[k] + n;
}

void full_from(unsigned n, int err) {
  State& s = state();
  s.full_at = n == 0 ? 0 : s.count[static_cast<int>(Kind::Write)] + n;
  s.full_err = err;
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
  const int call_log = s.call_log;
  s = State{};
  s.recording = recording;
  s.call_log = call_log;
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
  // A new call: what the last one left is void, and a kill armed after it is due.
  if (s.kill_pending) die();
  s.pending = false;
  // A link counts as a Create and as a Link.
  const bool link = kind == Kind::Link;
  const int kinds[2] = {static_cast<int>(link ? Kind::Create : kind), static_cast<int>(Kind::Link)};
  const int counted = link ? 2 : 1;
  int failing = -1;  // the kind whose arming makes this call fail
  int killing = -1;  // the kind whose arming ends the process at this call
  bool stopping = false;
  for (int i = 0; i < counted; ++i) {
    const int k = kinds[i];
    ++s.count[k];
    if (s.count[k] == s.stop_at[k]) {
      s.stop_at[k] = 0;
      stopping = true;
    }
    if (s.count[k] == s.fail_at[k]) {
      s.fail_at[k] = 0;
      if (failing < 0) failing = k;
    }
    if (s.count[k] == s.kill_at[k]) {
      s.kill_at[k] = 0;
      if (killing < 0) killing = k;
    }
  }
  const bool disk_full = kind == Kind::Write && s.full_at != 0 && s.count[kinds[0]] >= s.full_at;
  const bool fail = failing >= 0 || disk_full;
  for (int i = 0; i < counted; ++i) log_call(static_cast<Kind>(kinds[i]), s.count[kinds[i]], fail ? "failed" : "-", host);
  if (s.recording) s.calls.push_back(Call{static_cast<Kind>(kinds[0]), host, fail, link});
  if (stopping) {
    log_line("stopped");
    raise(SIGSTOP);
  }

  if (killing >= 0) {
    if (s.kill_mode[killing] == Mode::Before) die();
    s.kill_pending = true;
    s.kill_short = kind == Kind::Write && s.kill_mode[killing] == Mode::Short;
  }
  if (disk_full) {
    if (s.count[kinds[0]] > s.full_at) {
      errno = s.full_err;
      return true;
    }
    // The write that meets the full disk puts down what fits.
    s.pending = true;
    s.pending_kind = Kind::Write;
    s.pending_mode = Mode::Short;
    s.pending_err = s.full_err;
    return false;
  }
  if (failing < 0) return false;
  if (s.mode[failing] == Mode::Before) {
    errno = s.err[failing];
    return true;
  }
  s.pending = true;
  s.pending_kind = kind;
  s.pending_mode = kind == Kind::Write ? s.mode[failing] : Mode::After;
  s.pending_err = s.err[failing];
  // A short write that meets a full disk: the writer's next write (the rest)
  // fails before it is made.
  if (s.pending_mode == Mode::Short && s.err[failing] != 0) {
    s.fail_at[failing] = s.count[failing] + 1;
    s.mode[failing] = Mode::Before;
  }
  return false;
}

size_t write_part(size_t n) {
  State& s = state();
  if (s.kill_pending && s.kill_short && n >= 2) {
    s.kill_short = false;
    return n / 2;
  }
  if (!s.pending || s.pending_kind != Kind::Write || s.pending_mode != Mode::Short || n < 2) return n;
  s.pending = false;
  return n / 2;
}

bool failed_after(Kind kind) {
  State& s = state();
  if (s.kill_pending) die();
  if (!s.pending || s.pending_kind != kind || s.pending_mode != Mode::After) return false;
  s.pending = false;
  errno = s.pending_err;
  return true;
}

namespace {

bool parse_kind(const std::string& text, Kind& kind) {
  for (int k = 0; k < kKinds; ++k)
    if (text == kKindNames[k]) {
      kind = static_cast<Kind>(k);
      return true;
    }
  return false;
}

bool parse_number(const std::string& text, unsigned& n) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  n = static_cast<unsigned>(std::stoul(text));
  return true;
}

bool parse_errno(const std::string& text, int& err) {
  static const struct {
    const char* name;
    int value;
  } kNames[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EXDEV", EXDEV}, {"EBUSY", EBUSY},
                {"EEXIST", EEXIST}, {"ENOENT", ENOENT}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS}};
  for (const auto& e : kNames)
    if (text == e.name) {
      err = e.value;
      return true;
    }
  unsigned n = 0;
  if (!parse_number(text, n)) return false;
  err = static_cast<int>(n);
  return true;
}

bool parse_mode(const std::vector<std::string>& f, size_t at, Mode& mode) {
  if (f.size() <= at) return true;
  if (f.size() > at + 1) return false;
  if (f[at] == "before") mode = Mode::Before;
  else if (f[at] == "after") mode = Mode::After;
  else if (f[at] == "short") mode = Mode::Short;
  else return false;
  return true;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(sep, from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

// Arms one entry; false when it is malformed.
bool arm(const std::string& entry) {
  const std::vector<std::string> f = split(entry, ':');
  Kind kind{};
  unsigned n = 0;
  Mode mode = Mode::Before;
  int err = ENOSPC;
  if (f[0] == "kill" && f.size() >= 3 && parse_kind(f[1], kind) && parse_number(f[2], n) && parse_mode(f, 3, mode)) {
    kill_nth(kind, n, mode);
    return true;
  }
  if (f[0] == "stop" && f.size() == 3 && parse_kind(f[1], kind) && parse_number(f[2], n)) {
    stop_nth(kind, n);
    return true;
  }
  if (f[0] == "full" && f.size() >= 2 && f.size() <= 3 && parse_number(f[1], n) &&
      (f.size() == 2 || parse_errno(f[2], err))) {
    full_from(n, err);
    return true;
  }
  if (f[0] == "fail" && f.size() >= 4 && parse_kind(f[1], kind) && parse_number(f[2], n) && parse_errno(f[3], err) &&
      parse_mode(f, 4, mode)) {
    fail_nth(kind, n, err, mode);
    return true;
  }
  return false;
}

}  // namespace

void arm_from_environment() {
  if (const char* log = std::getenv("PELLOX_TEST_CALL_LOG"); log && *log) {
    state().call_log = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (state().call_log < 0) {
      std::fprintf(stderr, "PELLOX_TEST_CALL_LOG: cannot open %s: %s\n", log, std::strerror(errno));
      _exit(125);
    }
  }
  const char* spec = std::getenv("PELLOX_TEST_FAULTS");
  if (!spec || !*spec) return;
  for (const std::string& entry : split(spec, ','))
    if (!arm(entry)) {
      std::fprintf(stderr, "PELLOX_TEST_FAULTS: cannot read \"%s\"\n", entry.c_str());
      _exit(125);
    }
}

}  // namespace pellox::platform::fault

#endif
