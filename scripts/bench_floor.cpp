// The floor of the benchmark: the I/O a nightly maintenance run cannot avoid,
// done with bare system calls. For each area, in list order, it lists the
// directory and stats every entry, reads the listing whole, writes a copy of
// the same size to a scratch name in the area directory and renames it over a
// second scratch name, with an fsync of the copy and of the directory (a
// rewritten listing must survive a power cut).
//
//   pellox_bench_floor AREAS-FILE
//   pellox_bench_floor --measure RESULT-FILE PROGRAM [ARGS...]
//
// AREAS-FILE holds one area per line: the host path of the area directory, a
// tab, and the host path of its listing. The scratch names start with a dot,
// so that no DOS program sees them. Exit code 0 when every step succeeded.
//
// With --measure it runs PROGRAM and writes "exit wall user system maxrss-KiB"
// to RESULT-FILE. Started from this small process, the program's peak resident
// set is its own: a child of the Python driver would inherit the driver's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int fail(const std::string& what, const std::string& path) {
  std::fprintf(stderr, "bench_floor: %s \"%s\": %s\n", what.c_str(), path.c_str(), std::strerror(errno));
  return 1;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int one_area(const std::string& dir, const std::string& listing, std::vector<char>& buf) {
  DIR* d = opendir(dir.c_str());
  if (!d) return fail("cannot list", dir);
  const int dfd = dirfd(d);
  unsigned long entries = 0;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st{};
    if (fstatat(dfd, e->d_name, &st, 0) != 0) {
      closedir(d);
      return fail("cannot stat an entry of", dir);
    }
    ++entries;
  }
  closedir(d);
  if (entries == 0) return fail("empty directory", dir);

  int in = open(listing.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail("cannot open", listing);
  struct stat st{};
  if (fstat(in, &st) != 0) return fail("cannot stat", listing);
  buf.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = read(in, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(in);
  if (got != buf.size()) return fail("short read of", listing);

  const std::string temp = dir + "/.bench-floor.tmp";
  const std::string target = dir + "/.bench-floor";
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return fail("cannot create", temp);
  if (!write_all(out, buf.data(), buf.size()) || fsync(out) != 0) {
    close(out);
    return fail("cannot write", temp);
  }
  if (close(out) != 0) return fail("cannot write", temp);
  if (rename(temp.c_str(), target.c_str()) != 0) return fail("cannot rename", temp);
  int dirfd_sync = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd_sync < 0) return fail("cannot open", dir);
  int rc = fsync(dirfd_sync);
  close(dirfd_sync);
  if (rc != 0) return fail("cannot sync", dir);
  return 0;
}

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int measure(const char* result, char** argv) {
  const double start = now();
  pid_t pid = fork();
  if (pid < 0) return fail("cannot start", argv[0]);
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return fail("cannot wait for", argv[0]);
  const double wall = now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(result, "w");
  if (!out) return fail("cannot write", result);
  std::fprintf(out, "%d %.6f %.6f %.6f %ld\n", code, wall,
               static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
               static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6,
               usage.ru_maxrss);
  return std::fclose(out) == 0 ? 0 : fail("cannot write", result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2], argv + 3);
  if (argc != 2) {
    std::fprintf(stderr, "usage: pellox_bench_floor AREAS-FILE\n");
    return 2;
  }
  std::ifstream areas(argv[1]);
  if (!areas) return fail("cannot read", argv[1]);
  std::vector<char> buf;
  std::string line;
  unsigned count = 0;
  while (std::getline(areas, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (one_area(line.substr(0, tab), line.substr(tab + 1), buf) != 0) return 1;
    ++count;
  }
  if (count == 0) {
    std::fprintf(stderr, "bench_floor: no areas in \"%s\"\n", argv[1]);
    return 1;
  }
  return 0;
}
