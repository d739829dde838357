#include "converter/gui/win32/file_handoff.h"

#include <chrono>
#include <string>
#include <utility>

#include "converter/gui/win32/handoff_message.h"

namespace migratus::win32 {
namespace {

using platform::windows::Handle;
using Clock = std::chrono::steady_clock;

// The sender's patience for the whole exchange: longer than the window's own bound on taking
// the files (see TForm1.cpp), so that a window that answers is heard.
constexpr auto kSenderPatience = std::chrono::seconds(15);
// The receiver's patience with one sender, for each step (its message, its reading the answer).
constexpr DWORD kReceiverStepMs = 2000;
constexpr char kTaken = 'Y', kRefused = 'N';

DWORD SessionOf(DWORD process) {
  DWORD session = 0;
  return ::ProcessIdToSessionId(process, &session) ? session : ~DWORD{0};
}

const std::wstring& OwnSid() {
  static const std::wstring sid = [] {
    std::wstring text;
    platform::windows::ProcessUserSid(::GetCurrentProcess(), text);
    return text;
  }();
  return sid;
}

// Whether the process runs as this user in this session.
bool OfThisUserAndSession(DWORD process) {
  if (OwnSid().empty() || SessionOf(process) != SessionOf(::GetCurrentProcessId())) return false;
  Handle handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
  if (!handle.valid()) return false;
  std::wstring sid;
  return platform::windows::ProcessUserSid(handle.get(), sid) == ERROR_SUCCESS && sid == OwnSid();
}

// The pipe of this user and session; empty when the user cannot be told.
std::wstring ChannelName() {
  if (OwnSid().empty()) return {};
  return L"\\\\.\\pipe\\Migratus-files-" + OwnSid() + L"-" +
         platform::windows::Wide(std::to_string(SessionOf(::GetCurrentProcessId())));
}

// Waits for the overlapped operation that `started` began on `pipe` (its result when it ended at
// once) for at most `ms`, or until `stop` is set; cancels it otherwise. The error code:
// ERROR_SUCCESS, ERROR_MORE_DATA (a message longer than the buffer), the operation's failure, or
// ERROR_TIMEOUT. `bytes` is the number moved.
DWORD Finish(HANDLE pipe, OVERLAPPED& io, BOOL started, DWORD ms, HANDLE stop, DWORD& bytes) {
  bytes = 0;
  if (!started) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return error;
    const HANDLE events[] = {io.hEvent, stop};
    const DWORD count = stop != nullptr ? 2 : 1;
    if (::WaitForMultipleObjects(count, events, FALSE, ms) != WAIT_OBJECT_0) {
      ::CancelIo(pipe);
      ::GetOverlappedResult(pipe, &io, &bytes, TRUE);
      return ERROR_TIMEOUT;
    }
  }
  if (!::GetOverlappedResult(pipe, &io, &bytes, FALSE)) return ::GetLastError();
  return ERROR_SUCCESS;
}

DWORD MsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// An overlapped operation's own event.
struct Io {
  Io() { io.hEvent = event.get(); }
  Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED io{};
  bool valid() const { return event.valid(); }
  OVERLAPPED& Next() {
    ::ResetEvent(event.get());
    HANDLE kept = io.hEvent;
    io = OVERLAPPED{};
    io.hEvent = kept;
    return io;
  }
};

// Takes the message of the sender connected to `pipe` and answers it.
void Answer(HANDLE pipe, HANDLE stop, const FileReceiver::Take& take, Io& io) {
  ULONG client = 0;
  bool taken = false;
  if (::GetNamedPipeClientProcessId(pipe, &client) && OfThisUserAndSession(client)) {
    // One byte more than the largest message, to tell a longer one (ERROR_MORE_DATA).
    std::string message(kMaxHandoffMessage + 1, '\0');
    DWORD bytes = 0;
    const BOOL started =
        ::ReadFile(pipe, message.data(), static_cast<DWORD>(message.size()), nullptr, &io.Next());
    if (Finish(pipe, io.io, started, kReceiverStepMs, stop, bytes) == ERROR_SUCCESS) {
      message.resize(bytes);
      if (auto paths = DecodeFileList(message)) taken = take(std::move(*paths));
    }
  }
  DWORD bytes = 0;
  const char answer = taken ? kTaken : kRefused;
  BOOL started = ::WriteFile(pipe, &answer, 1, nullptr, &io.Next());
  if (Finish(pipe, io.io, started, kReceiverStepMs, stop, bytes) != ERROR_SUCCESS) return;
  // Until the sender has read the answer and let go (disconnecting would drop the answer).
  char rest = 0;
  started = ::ReadFile(pipe, &rest, 1, nullptr, &io.Next());
  Finish(pipe, io.io, started, kReceiverStepMs, stop, bytes);
}

// Answers senders one at a time until `stop` is set.
void Serve(HANDLE pipe, HANDLE stop, const FileReceiver::Take& take) {
  Io io;
  if (!io.valid()) return;
  for (;;) {
    DWORD bytes = 0;
    const BOOL started = ::ConnectNamedPipe(pipe, &io.Next());
    DWORD error = ERROR_SUCCESS;
    // A sender that came before the call is connected already.
    if (started || ::GetLastError() != ERROR_PIPE_CONNECTED)
      error = Finish(pipe, io.io, started, INFINITE, stop, bytes);
    if (::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
    if (error == ERROR_SUCCESS) Answer(pipe, stop, take, io);
    ::DisconnectNamedPipe(pipe);
    // A sender that left before it was seen; not again at once.
    if (error != ERROR_SUCCESS && ::WaitForSingleObject(stop, 50) == WAIT_OBJECT_0) return;
  }
}

}  // namespace

Delivery Deliver(std::string_view message) {
  const std::wstring name = ChannelName();
  if (name.empty()) return Delivery::NoReceiver;
  const Clock::time_point deadline = Clock::now() + kSenderPatience;
  Handle pipe;
  for (;;) {
    // Identification only: a pipe of that name made by someone else cannot act as this user.
    pipe = Handle(::CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.valid()) break;
    // Busy with another sender: wait for the receiver, within the patience.
    if (::GetLastError() != ERROR_PIPE_BUSY) return Delivery::NoReceiver;
    if (MsUntil(deadline) == 0) return Delivery::Refused;
    ::WaitNamedPipeW(name.c_str(), std::min<DWORD>(MsUntil(deadline), 500));
  }
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe.get(), &server) || !OfThisUserAndSession(server))
    return Delivery::NoReceiver;
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return Delivery::Refused;
  // The window may come to the front with the files it takes.
  ::AllowSetForegroundWindow(server);

  Io io;
  if (!io.valid()) return Delivery::Refused;
  DWORD bytes = 0;
  BOOL started = ::WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()),
                             nullptr, &io.Next());
  if (Finish(pipe.get(), io.io, started, MsUntil(deadline), nullptr, bytes) != ERROR_SUCCESS ||
      bytes != message.size())
    return Delivery::Refused;
  char answer = 0;
  started = ::ReadFile(pipe.get(), &answer, 1, nullptr, &io.Next());
  if (Finish(pipe.get(), io.io, started, MsUntil(deadline), nullptr, bytes) != ERROR_SUCCESS ||
      bytes != 1)
    return Delivery::Refused;
  return answer == kTaken ? Delivery::Taken : Delivery::Refused;
}

Delivery HandOverFiles(const std::vector<std::wstring>& paths) {
  const std::string message = EncodeFileList(paths);
  if (message.size() > kMaxHandoffMessage) return Delivery::Refused;
  return Deliver(message);
}

std::unique_ptr<FileReceiver> FileReceiver::Open() {
  const std::wstring name = ChannelName();
  platform::windows::OwnerOnlySecurity security;
  if (name.empty() || security.get() == nullptr) return nullptr;
  Handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop.valid() || !done.valid()) return nullptr;
  // The first and only instance: when a pipe of that name exists already, it is another window's
  // (or someone else's, whom the senders do not trust).
  Handle pipe(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
      64 * 1024, 0, security.get()));
  if (!pipe.valid()) return nullptr;
  return std::unique_ptr<FileReceiver>(
      new FileReceiver(std::move(pipe), std::move(stop), std::move(done)));
}

FileReceiver::~FileReceiver() {
  if (!thread_.joinable()) return;
  ::SetEvent(stop_.get());
  // The thread may be handing files to a window of this thread: what it sends meanwhile is
  // handled (and refused, the window being gone), so that it is not held until its bound.
  HANDLE done = done_.get();
  while (::MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  thread_.join();
}

void FileReceiver::Start(Take take) {
  thread_ = std::thread([this, take = std::move(take)] {
    Serve(pipe_.get(), stop_.get(), take);
    ::SetEvent(done_.get());
  });
}

}  // namespace migratus::win32
