// Files with DOS share modes and DOS text mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellox::platform {

enum class Access {
  Read,        // existing file, reading
  Write,       // create or truncate, writing
  Append,      // create if missing, writing at the end
  ReadWrite,   // existing file, reading and writing
  Create,      // create a new file; fails when it exists
  Update,      // create if missing, reading and writing, not truncated
};

enum class Share {
  None,        // no lock: others may do anything
  DenyWrite,   // others may read but not write (shared OFD lock)
  Exclusive,   // nobody else may open it (exclusive OFD lock)
};

// What tells one state of a file from another: its identity (device and
// inode), its size and its modification time. A file that another program
// appended to or replaced has another stamp.
struct FileStamp {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = -1;  // -1: there was no file
  int64_t mtime_ns = 0;
  bool exists() const { return size >= 0; }
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path; a missing file gives a stamp without a file
// (and true). False with errno set when the path cannot be examined.
[[nodiscard]] bool stamp_of(std::string_view path, FileStamp& stamp);

// A file handle. In text mode, writing turns "\n" into "\r\n"; reading turns
// "\r\n" into "\n", and a Ctrl-Z ends the file only where nothing but line
// ends and further Ctrl-Z bytes follow it (elsewhere it is an ordinary
// character). Binary mode passes bytes unchanged. Reads are buffered; writes
// are buffered and flushed by flush() and close(). Opening a directory fails
// with EISDIR, an empty path with ENOENT.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // false with errno set on failure (EACCES when a share lock conflicts).
  [[nodiscard]] bool open(std::string_view path, Access access, Share share, bool text);
  bool is_open() const { return fd_ >= 0; }
  [[nodiscard]] bool close();  // flushes; false with errno set when a write failed

  // Reading. getc returns EOF at the end (or at Ctrl-Z in text mode).
  int getc();
  // Reads like fgets: up to max-1 characters, stopping after "\n". Returns
  // false at end of file when nothing was read.
  [[nodiscard]] bool gets(std::string& line, size_t max);
  // Reads up to n raw bytes (text-mode translation applies); returns the count.
  [[nodiscard]] size_t read(void* buf, size_t n);
  // Reads the whole rest of the file.
  std::string read_all();

  // Writing; false with errno set on failure.
  [[nodiscard]] bool write(std::string_view data);
  [[nodiscard]] bool printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  [[nodiscard]] bool flush();
  [[nodiscard]] bool sync();   // flush and fsync

  [[nodiscard]] bool seek(int64_t pos);  // absolute position (discards buffers)
  // Cuts (or extends with zeros) the file to size bytes; flushes first.
  [[nodiscard]] bool truncate(int64_t size);
  // Takes an exclusive record lock on length bytes at offset (POSIX record
  // locks of other programs conflict with it), retrying for up to wait_ms
  // milliseconds; false with errno EACCES when it is not had by then. The
  // lock lasts until the file is closed or unlock_range is called.
  [[nodiscard]] bool lock_range(int64_t offset, int64_t length, unsigned wait_ms);
  [[nodiscard]] bool unlock_range(int64_t offset, int64_t length);
  int64_t tell() const;
  int64_t size() const;
  // The stamp of the open file (fstat); false with errno set.
  [[nodiscard]] bool stamp(FileStamp& out) const;
  bool eof() const { return eof_; }
  int fd() const { return fd_; }
  const std::string& host_name() const { return host_; }

  // On the open file itself (never through its name): permission bits
  // (masked with 0777 and the creation mask), the modification time (write
  // first: a later write changes it again), and the DOS attributes.
  [[nodiscard]] bool set_mode(unsigned mode);
  [[nodiscard]] bool set_mtime(time_t mtime);
  [[nodiscard]] bool set_dos_attrib(uint8_t attrib);

 private:
  friend class AtomicFile;
  friend class Dir;
  // Takes over an open descriptor (already locked as wanted) of host.
  void adopt(int fd, std::string host, bool text);
  bool fill();
  bool ctrl_z_ends_file();
  int fd_ = -1;
  bool text_ = false;
  bool eof_ = false;
  int64_t ctrl_z_text_until_ = -1;  // a Ctrl-Z before this position is a character
  std::string host_;
  std::string rbuf_;
  size_t rpos_ = 0;
  std::string wbuf_;
  int64_t pos_ = 0;  // file position of rbuf_[0] or of the start of wbuf_
};

// Rewrites a file atomically: the new content goes to a temporary file in the
// same directory, which replaces the target only on commit() (flush, fsync,
// rename), and only when it differs from the target's content. Without commit, or when commit fails, the target stays as it was and
// the temporary file is removed. An existing target's permissions are kept; a
// target that exists but is no regular file (a directory, a device) is
// refused with EISDIR or EINVAL.
//
// The temporary file is held under an exclusive lock for its whole life, and
// where the file system allows it has no name until commit() links it as
// REWRITE_PREFIX followed by six characters (not a DOS name, so DOS listings
// never see it). A process killed meanwhile leaves at most such a name behind,
// whose lock is gone: remove_stale_rewrites() clears it.
inline constexpr const char* REWRITE_PREFIX = ".pellox-rewrite-";

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  [[nodiscard]] bool open(std::string_view target, bool text);  // false with errno set
  File& file() { return file_; }
  [[nodiscard]] bool write(std::string_view data) { return file_.write(data); }
  // The target is replaced only while it is still in the state read earlier:
  // when its stamp differs at commit() (another program appended to it or
  // replaced it), commit() fails, target_changed() is set and the target
  // keeps what the other program wrote.
  void expect_target(const FileStamp& read_state);
  // Replaces the target; when the new bytes equal the target's, the target is
  // left as it is instead (kept() then tells so). False with errno set; the
  // target is then unchanged.
  [[nodiscard]] bool commit();
  bool kept() const { return kept_; }
  bool target_changed() const { return changed_; }
  // Whether what was written so far equals the target's bytes (flushes
  // first). A writer whose new text is the old one drops it with abort(), so
  // that the target keeps its inode, its time and its backup, and nothing is
  // synced. False also when the target is missing or cannot be read.
  [[nodiscard]] bool same_as_target();
  void abort();

 private:
  bool link_temp();
  File file_;
  std::string target_host_;
  std::string dir_host_;
  std::string temp_host_;      // the temporary name; empty while it has none
  bool unnamed_ = false;       // an O_TMPFILE file, named only at commit
  bool active_ = false;
  bool check_target_ = false;
  bool changed_ = false;
  int flush_error_ = 0;  // a write that failed before commit()
  bool kept_ = false;
  FileStamp expected_;
};

#ifdef PELLOX_TEST_SEAMS
// Test seam: called by AtomicFile::commit() with the target's host path just
// before it compares the target's stamp and renames the temporary file over
// it, to let "another program" write at that moment. Only the test suite's
// build has it.
void set_commit_hook(std::function<void(const std::string& target_host)> hook);
#endif

// Removes the temporary rewrite files (REWRITE_PREFIX) in the directory that
// no process holds any more: what rewrites of killed runs left. Returns the
// host paths removed. Uses the cached listing of the directory.
std::vector<std::string> remove_stale_rewrites(std::string_view dir);

// An exclusive lock on a lock file, held by this process until release() or
// its end, however it ends (open-file-description lock; never inherited by
// child programs). Locks are taken without waiting.
class LockFile {
 public:
  LockFile() = default;
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens (creating it when missing and create is set) and locks path; false
  // with errno = EACCES when another process holds it.
  [[nodiscard]] bool try_lock(std::string_view path, bool create = true);
  // Creates path new, already locked: the file appears under its name only
  // once it is held, so that nobody can take it for a lock left behind.
  // False with errno set (EEXIST when it exists).
  [[nodiscard]] bool create_locked(std::string_view path);
  // Replaces the lock file's text (who holds it).
  [[nodiscard]] bool write_note(std::string_view note);
  bool held() const { return fd_ >= 0; }
  void release();

  // The text of the lock file at path ("" when none).
  static std::string read_note(std::string_view path);

 private:
  int fd_ = -1;
  bool no_notes_ = false;  // a dry run's lock on a file outside its scratch directory
};

// Reads at most max_bytes of a regular file into out, for files left by
// outside programs: a symbolic link (ELOOP), a directory (EISDIR) or any other
// kind of file (EINVAL) is refused, and a device or pipe is never waited on.
// false with errno set on failure.
[[nodiscard]] bool read_regular_file(std::string_view path, size_t max_bytes, std::string& out);

}  // namespace pellox::platform
