// The message body file: the area blocks of the new files of every announced
// area, collected during the maintenance walk and posted at the end of the run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "log/fatal.h"
#include "platform/file.h"

namespace pellox {

struct RunTotals;
struct AnnouncedFiles;

// "tmp%05u.msg" in the run's scratch directory.
std::string message_body_path();
// The body of one message key: "tmp%05u.<key>" in the scratch directory.
std::string message_body_path(const std::string& key);

// The run's message body: the body file while messages are being collected,
// and whether a message of the run was not posted completely (its area could
// not be opened, a write or close failed, the disk filled after some of its
// parts). Then the run's new files stay unannounced in the announced files
// list, so that the next run offers them again, and the run ends with
// errorlevel 2 instead of "created message(s)".
class MessageBody {
 public:
  // Creates the body file (text mode, exclusive) when the run creates
  // messages; the fault (class 2) when it cannot be created.
  [[nodiscard]] FileFault open(const AnnouncedFiles& files);
  // The open body file, or nothing when messages are not being collected.
  platform::File* file() { return file_.get(); }
  // Closes the body file (before it is posted); the fault (class 2) when the
  // last writes fail.
  [[nodiscard]] FileFault close();

  void note_incomplete() { incomplete_ = true; }
  bool incomplete() const { return incomplete_; }

  // A body of its own for a message that already announced some of the new
  // files (a message that failed in an earlier run while others were
  // posted): it holds the area blocks without those files. count is the
  // number of files it names.
  struct KeyedBody {
    std::string path;
    std::unique_ptr<platform::File> file;
    unsigned count = 0;
  };
  std::map<std::string, KeyedBody>& keyed() { return keyed_; }
  // The body file the message of key posts, and whether it names any file
  // (a message with a body of its own may have nothing left to announce).
  std::string body_for(const std::string& key, bool& has_files) const;

 private:
  std::unique_ptr<platform::File> file_;
  std::map<std::string, KeyedBody> keyed_;
  bool incomplete_ = false;
};

// True when the run creates messages (creates_messages) and found at least
// MINFILES new files.
bool messages_due(const AnnouncedFiles& files, unsigned run_new_files);

struct AnnounceRun;

// The end of the run: when messages are due, closes the body, lets
// post_messages post the run's messages (netmail, echomail, Squish, then the
// text message) and rewrites the announced files list; returns the exit code
// 0, or 2 when a message was not posted completely. Otherwise only rewrites
// the list and returns 1. When the body cannot be closed or the list cannot
// be rewritten, the fault that ends the run is left in fault (the old list
// then stays as it was).
int finish_announcements(AnnounceRun& run, const RunTotals& totals, const std::function<void()>& post_messages,
                         FileFault& fault);

}  // namespace pellox
