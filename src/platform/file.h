// Files with DOS share modes and DOS text mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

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

// A file handle. In text mode, writing turns "\n" into "\r\n"; reading turns
// "\r\n" into "\n" and ends at a Ctrl-Z. Binary mode passes bytes unchanged.
// Reads are buffered; writes are buffered and flushed by flush() and close().
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // false with errno set on failure (EACCES when a share lock conflicts).
  bool open(std::string_view path, Access access, Share share, bool text);
  bool is_open() const { return fd_ >= 0; }
  bool close();  // flushes; false with errno set when a write failed

  // Reading. getc returns EOF at the end (or at Ctrl-Z in text mode).
  int getc();
  // Reads like fgets: up to max-1 characters, stopping after "\n". Returns
  // false at end of file when nothing was read.
  bool gets(std::string& line, size_t max);
  // Reads up to n raw bytes (text-mode translation applies); returns the count.
  size_t read(void* buf, size_t n);
  // Reads the whole rest of the file.
  std::string read_all();

  // Writing; false with errno set on failure.
  bool write(std::string_view data);
  bool printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool flush();
  bool sync();   // flush and fsync

  bool seek(int64_t pos);  // absolute position (discards buffers)
  // Cuts (or extends with zeros) the file to size bytes; flushes first.
  bool truncate(int64_t size);
  // Takes an exclusive record lock on length bytes at offset (POSIX record
  // locks of other programs conflict with it), retrying for up to wait_ms
  // milliseconds; false with errno EACCES when it is not had by then. The
  // lock lasts until the file is closed or unlock_range is called.
  bool lock_range(int64_t offset, int64_t length, unsigned wait_ms);
  bool unlock_range(int64_t offset, int64_t length);
  int64_t tell() const;
  int64_t size() const;
  bool eof() const { return eof_; }
  int fd() const { return fd_; }
  const std::string& host_name() const { return host_; }

 private:
  bool fill();
  int fd_ = -1;
  bool text_ = false;
  bool eof_ = false;
  bool pending_cr_ = false;
  std::string host_;
  std::string rbuf_;
  size_t rpos_ = 0;
  std::string wbuf_;
  int64_t pos_ = 0;  // file position of rbuf_[0] or of the start of wbuf_
};

// Test seam: the nth write of a File to the operating system from now on
// (1 = the next) fails once with err; n = 0 turns the seam off. Lets tests put
// a full disk at every point of a writer.
void fail_nth_write(unsigned n, int err);

// Rewrites a file atomically: the new content goes to a temporary file in the
// same directory, which replaces the target only on commit() (flush, fsync,
// rename). Without commit, or when commit fails, the target stays as it was and
// the temporary file is removed. The temporary name is not a DOS name, so DOS
// listings never see it. An existing target's permissions are kept.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool open(std::string_view target, bool text);  // false with errno set
  File& file() { return file_; }
  bool write(std::string_view data) { return file_.write(data); }
  bool commit();  // false with errno set; the target is then unchanged
  void abort();

 private:
  File file_;
  std::string target_host_;
  std::string temp_host_;
  bool active_ = false;
};

}  // namespace pellox::platform
