// The channel through which a later start of the window hands the files of its command line to
// the window already running for the same user in the same session, so that files opened
// together from Explorer (one start each) are converted by one window. It is a named pipe whose
// name holds the user's SID and the session, of one instance, open to that user alone and to no
// other computer; each side also checks that the process at the other end runs as the same user
// in the same session, so that files never go to, or come from, another user's window.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows_support.h"

namespace migratus::win32 {

enum class Delivery {
  Taken,       // the running window took the files
  Refused,     // it refused them, or gave no answer in time: the sender converts them itself
  NoReceiver,  // no window of this user and session takes files
};

// Sends one message (see handoff_message.h) to the running window and waits for its answer, at
// most about 15 seconds in all, however the other end behaves.
Delivery Deliver(std::string_view message);

// Hands the files (full paths) to the running window.
Delivery HandOverFiles(const std::vector<std::wstring>& paths);

// The receiving end, in the window that takes the files of later starts.
class FileReceiver {
 public:
  // Called on the receiver's own thread with the paths of each well-formed message; what it
  // returns (whether the window took them) is the sender's answer.
  using Take = std::function<bool(std::vector<std::wstring>)>;

  // Opens the channel; null when another process holds it already, or it cannot be made.
  static std::unique_ptr<FileReceiver> Open();

  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // Answers senders from now on, one at a time, on a thread of its own; until then they wait.
  void Start(Take take);

 private:
  using Handle = platform::windows::Handle;
  FileReceiver(Handle pipe, Handle stop, Handle done)
      : pipe_(std::move(pipe)), stop_(std::move(stop)), done_(std::move(done)) {}

  Handle pipe_;
  Handle stop_;         // set when the receiver goes
  Handle done_;         // set by the thread as it ends
  std::thread thread_;  // last: stops before the handles go
};

}  // namespace migratus::win32
