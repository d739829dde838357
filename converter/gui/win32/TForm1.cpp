#include "converter/gui/win32/TForm1.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <utility>

#include "converter/gui/win32/dpi.h"
#include "converter/gui/win32/open_file_names.h"
#include "platform/manual.h"
#include "platform/windows_support.h"

namespace migratus::win32 {
namespace {

using platform::windows::Utf8;
using platform::windows::Wide;
using platform::windows::WidePath;

constexpr wchar_t kWindowClass[] = L"MigratusTForm1";
// Posted to start the run of files given on the command line or dropped, outside the handler
// that received them.
constexpr UINT kConvertPending = WM_APP + 1;
// Sent by the file receiver's thread with the files of a later start: a FileParcel, through a
// std::shared_ptr<FileParcel>* in lparam that the window deletes.
constexpr UINT kFilesArrived = WM_APP + 2;
// The files of a later start, offered to the window, and whether it took them or the sender
// stopped waiting first: whichever comes first decides.
struct FileParcel {
  enum { kOffered, kTaken, kWithdrawn };
  std::vector<std::string> files;
  std::atomic<int> state{kOffered};
};
// How long the window waits for the files of the starts that Explorer makes together (one per
// file, within a few hundred milliseconds): the run starts once none has come for this time.
constexpr UINT_PTR kGatherTimer = 1;
constexpr UINT kGatherMs = 500;
// How long the file receiver waits for the window to take files: a window that does not answer
// in time (hung) leaves them to their own start, which converts them in a window of its own.
constexpr UINT kTakeFilesMs = 5000;
constexpr int kChooseFileId = 101;
constexpr int kCloseId = 102;
// Room for the names of a large multi-selection.
constexpr DWORD kOpenBufferChars = 1 << 20;

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;

// The form's client size and the controls, in pixels at 96 DPI: those of the Qt window (the
// bar sits in the group box there, and at the same place on the form here), in tab order.
constexpr SIZE kClientSize = {623, 180};
constexpr int kFontPixels = 16;
constexpr int kLabelFontPixels = 17;
enum Control { kLabel, kChooseFile, kGroup, kBar, kCloseButton };
struct ControlRow {
  const wchar_t* window_class;
  DWORD style;
  int id;
  std::string_view text;
  RECT place;  // left, top, width, height
  int font_pixels;
};
const ControlRow kControls[] = {
    {WC_STATICW,
     SS_CENTER | SS_NOPREFIX,
     0,
     FormController::kInstruction,
     {8, 7, 608, 57},
     kLabelFontPixels},
    {WC_BUTTONW,
     BS_PUSHBUTTON | WS_TABSTOP,
     kChooseFileId,
     FormController::kChooseFileCaption,
     {8, 152, 121, 25},
     kFontPixels},
    {WC_BUTTONW, BS_GROUPBOX, 0, FormController::kProgressCaption, {8, 72, 610, 73}, kFontPixels},
    {PROGRESS_CLASSW, 0, 0, {}, {16, 96, 590, 33}, kFontPixels},
    {WC_BUTTONW,
     BS_PUSHBUTTON | WS_TABSTOP,
     kCloseId,
     FormController::kCloseCaption,
     {496, 150, 121, 25},
     kFontPixels},
};

int Scaled(int pixels, UINT dpi) {
  return ::MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

HFONT ArialFont(int pixels, UINT dpi) {
  return ::CreateFontW(-Scaled(pixels, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       VARIABLE_PITCH | FF_SWISS, L"Arial");
}

// The window's outer size for the client size at `dpi`.
SIZE FrameSize(UINT dpi) {
  RECT rect = {0, 0, Scaled(kClientSize.cx, dpi), Scaled(kClientSize.cy, dpi)};
  AdjustWindowRectForDpi(&rect, kWindowStyle, FALSE, kWindowExStyle, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// The height of the label at `dpi`: its place's, or, where the text's lines with their
// descenders need more (three lines of its font at some DPIs), theirs, up to the group box below.
int LabelHeight(HFONT font, UINT dpi) {
  const ControlRow& label = kControls[kLabel];
  const ControlRow& group = kControls[kGroup];
  const int place = Scaled(label.place.bottom, dpi);
  const int room = Scaled(group.place.top, dpi) - Scaled(label.place.top, dpi) - 1;
  const std::wstring text = Wide(label.text);
  RECT needed = {0, 0, Scaled(label.place.right, dpi), 0};
  HDC context = ::GetDC(nullptr);
  HGDIOBJ previous = ::SelectObject(context, font);
  ::DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &needed,
              DT_CALCRECT | DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  ::SelectObject(context, previous);
  ::ReleaseDC(nullptr, context);
  return std::clamp(static_cast<int>(needed.bottom), place, room);
}

void RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hIcon = ::LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(1));
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    window_class.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&window_class) != 0;
  }();
  if (!registered) throw std::runtime_error(platform::windows::SystemMessage(::GetLastError()));
}

// F1 on the window or any of its controls: the user's manual, opened by the shell in the
// browser. The keys of the window's own message loops pass here first.
bool OpenedManual(HWND window, const MSG& message) {
  if (message.message != WM_KEYDOWN || message.wParam != VK_F1 || window == nullptr) return false;
  if (message.hwnd != window && !::IsChild(window, message.hwnd)) return false;
  const std::wstring manual = Wide(platform::ManualFile());
  ::ShellExecuteW(window, L"open", manual.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> Win32Dialogs::ChooseFiles(
    const std::string& folder, const std::string& description,
    const std::vector<std::string>& patterns) {
  const std::wstring filter = OpenFileFilter(description, patterns);
  const std::wstring initial = folder.empty() ? std::wstring() : WidePath(folder);
  std::wstring buffer(kOpenBufferChars, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner_;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = kOpenBufferChars;
  dialog.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  // Several files at once, each must exist; the working folder of the process stays.
  dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                 OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameW(&dialog)) return std::nullopt;
  return OpenFileNames(buffer);
}

void Win32Dialogs::Information(const std::string& title, const std::string& text,
                               const std::string& details, Icon icon) {
  Show(title, text, details, icon == Icon::Warning ? TD_WARNING_ICON : TD_INFORMATION_ICON);
}

void Win32Dialogs::Error(const std::string& title, const std::string& text,
                         const std::string& details) {
  Show(title, text, details, TD_ERROR_ICON);
}

namespace {

// While it lives, Escape in a message box of the thread presses its OK. The task dialog lets
// Escape close it (TDF_ALLOW_DIALOG_CANCELLATION), but not every system's does, nor does a
// message box of an OK button alone; every other dialog of the system closes on Escape.
class EscapePressesOk {
 public:
  EscapePressesOk()
      : hook_(::SetWindowsHookExW(WH_MSGFILTER, &Filter, nullptr, ::GetCurrentThreadId())) {}
  ~EscapePressesOk() {
    if (hook_ != nullptr) ::UnhookWindowsHookEx(hook_);
  }
  EscapePressesOk(const EscapePressesOk&) = delete;
  EscapePressesOk& operator=(const EscapePressesOk&) = delete;

 private:
  static LRESULT CALLBACK Filter(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const MSG*>(lparam);
    if (code == MSGF_DIALOGBOX && message->message == WM_KEYDOWN && message->wParam == VK_ESCAPE) {
      ::PostMessageW(::GetAncestor(message->hwnd, GA_ROOT), WM_COMMAND, IDOK, 0);
      return 1;
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
  }

  HHOOK hook_;
};

}  // namespace

void Win32Dialogs::Show(const std::string& title, const std::string& text,
                        const std::string& details, PCWSTR icon) {
  const EscapePressesOk escape;
  const std::wstring wide_title = Wide(title), wide_text = Wide(text), wide_details = Wide(details);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner_;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = wide_title.c_str();
  config.pszMainIcon = icon;
  config.pszContent = wide_text.c_str();
  if (!details.empty()) {
    config.pszExpandedInformation = wide_details.c_str();
    config.pszCollapsedControlText = L"Show Details...";
    config.pszExpandedControlText = L"Hide Details...";
  }
  if (SUCCEEDED(::TaskDialogIndirect(&config, nullptr, nullptr, nullptr))) return;
  // Without the task dialog, a message box with the details below the text.
  std::wstring all = wide_text;
  if (!details.empty()) all += L"\n\n" + wide_details;
  ::MessageBoxW(owner_, all.c_str(), wide_title.c_str(),
                MB_OK | (icon == TD_ERROR_ICON     ? MB_ICONERROR
                         : icon == TD_WARNING_ICON ? MB_ICONWARNING
                                                   : MB_ICONINFORMATION));
}

TForm1::TForm1() : form_(*this, dialogs_) {}

TForm1::~TForm1() {
  if (window_ != nullptr) ::DestroyWindow(window_);
}

void TForm1::Show(int show_command, std::vector<std::string> files, bool gather) {
  RegisterWindowClass();
  const std::wstring title = Wide(FormController::kTitle);
  window_ = ::CreateWindowExW(kWindowExStyle, kWindowClass, title.c_str(), kWindowStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr)
    throw std::runtime_error(platform::windows::SystemMessage(::GetLastError()));
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProcedure));
  dialogs_.Attach(window_);
  CreateControls();

  // Centred on its monitor's work area, at that monitor's DPI.
  const UINT dpi = WindowDpi(window_);
  Layout(dpi);
  const SIZE frame = FrameSize(dpi);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  // A window larger than the work area starts at its top left corner, so that the title bar and
  // the controls there stay reachable.
  const LONG left = std::max(work.left, work.left + (work.right - work.left - frame.cx) / 2);
  const LONG top = std::max(work.top, work.top + (work.bottom - work.top - frame.cy) / 2);
  ::SetWindowPos(window_, nullptr, left, top, frame.cx, frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(window_, show_command);
  ::UpdateWindow(window_);
  ::SetFocus(controls_[kChooseFile]);
  if (!files.empty()) {
    pending_ = std::move(files);
    if (gather) {
      Gather();
    } else {
      ::PostMessageW(window_, kConvertPending, 0, 0);
    }
  }
}

bool TForm1::HandFiles(HWND window, std::vector<std::string> files) {
  auto parcel = std::make_shared<FileParcel>();
  parcel->files = std::move(files);
  // The window owns the copy it is sent; a message the system could not queue is not sent.
  auto sent = std::make_unique<std::shared_ptr<FileParcel>>(parcel);
  DWORD_PTR answer = 0;
  if (::SendMessageTimeoutW(window, kFilesArrived, 0, reinterpret_cast<LPARAM>(sent.get()),
                            SMTO_ABORTIFHUNG, kTakeFilesMs, &answer) != 0 ||
      ::GetLastError() == ERROR_TIMEOUT)
    sent.release();
  // Withdrawn unless the window took them; a window that handles the message after the wait
  // then leaves the files to their start.
  int state = FileParcel::kOffered;
  return !parcel->state.compare_exchange_strong(state, FileParcel::kWithdrawn) &&
         state == FileParcel::kTaken;
}

void TForm1::Gather() {
  gathering_ = true;
  ::SetTimer(window_, kGatherTimer, kGatherMs, nullptr);
}

void TForm1::ConvertPending() {
  if (form_.RunInProgress()) return;
  while (!pending_.empty() && !closing_ && window_ != nullptr)
    form_.ConvertFiles(std::exchange(pending_, {}));
}

void TForm1::CreateControls() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const ControlRow& control = kControls[i];
    const std::wstring text = Wide(control.text);
    controls_[i] = ::CreateWindowExW(
        0, control.window_class, text.c_str(), WS_CHILD | WS_VISIBLE | control.style, 0, 0, 0, 0,
        window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
  }
  ::SendMessageW(controls_[kBar], PBM_SETRANGE32, 0, 100);
  ::SendMessageW(controls_[kBar], PBM_SETPOS, 0, 0);
}

void TForm1::Layout(UINT dpi) {
  Font font(ArialFont(kFontPixels, dpi)), label_font(ArialFont(kLabelFontPixels, dpi));
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const ControlRow& control = kControls[i];
    int height = Scaled(control.place.bottom, dpi);
    if (i == kLabel) height = LabelHeight(label_font.get(), dpi);
    ::SetWindowPos(controls_[i], nullptr, Scaled(control.place.left, dpi),
                   Scaled(control.place.top, dpi), Scaled(control.place.right, dpi), height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    HFONT control_font = control.font_pixels == kFontPixels ? font.get() : label_font.get();
    ::SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(control_font), TRUE);
  }
  // The fonts of the last layout go once no control uses them.
  font_ = std::move(font);
  label_font_ = std::move(label_font);
}

int TForm1::RunMessageLoop(HWND window) {
  MSG message;
  BOOL got;
  while ((got = ::GetMessageW(&message, nullptr, 0, 0)) > 0) {
    if (::IsWindow(window) && OpenedManual(window, message)) continue;
    if (::IsWindow(window) && ::IsDialogMessageW(window, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return got < 0 ? 1 : static_cast<int>(message.wParam);
}

LRESULT CALLBACK TForm1::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return form->OnMessage(message, wparam, lparam);
}

LRESULT TForm1::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == kChooseFileId) {
        form_.ChooseFileClicked();
        // Files that came from later starts during the run.
        if (!gathering_) ConvertPending();
        return 0;
      }
      if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == kCloseId) {
        ::SendMessageW(window_, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case DM_GETDEFID: {
      // Asked by the dialog manager for Enter: the focused button is the one pressed, else
      // "Choose file".
      const HWND focused = ::GetFocus();
      const int id = focused == controls_[kCloseButton] ? kCloseId : kChooseFileId;
      return MAKELRESULT(id, DC_HASDEFID);
    }
    case kConvertPending:
      ConvertPending();
      return 0;
    case WM_TIMER:
      if (wparam != kGatherTimer) break;
      ::KillTimer(window_, kGatherTimer);
      gathering_ = false;
      ConvertPending();
      return 0;
    case kFilesArrived: {
      const std::unique_ptr<std::shared_ptr<FileParcel>> sent(
          reinterpret_cast<std::shared_ptr<FileParcel>*>(lparam));
      FileParcel& parcel = **sent;
      // Refused while closing, and gone when the sender no longer waits: their start then
      // converts them itself.
      int state = FileParcel::kOffered;
      if (closing_ || !parcel.state.compare_exchange_strong(state, FileParcel::kTaken))
        return FALSE;
      pending_.insert(pending_.end(), parcel.files.begin(), parcel.files.end());
      // Shown in front (their start let this window take the foreground), with its message
      // when one is open. During a run the run's end takes them; else they start a run soon.
      if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
      ::SetForegroundWindow(::GetLastActivePopup(window_));
      if (!form_.RunInProgress()) Gather();
      return TRUE;
    }
    case WM_DROPFILES:
      Dropped(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_CTLCOLORSTATIC:
      // The label and the group box's caption on the form's face colour.
      ::SetBkColor(reinterpret_cast<HDC>(wparam), ::GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    case WM_DPICHANGED: {
      Layout(HIWORD(wparam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      // During a run the run stops after the file in hand and then closes the window; the files
      // waiting for a next run are left, and later starts convert theirs themselves.
      closing_ = true;
      if (form_.CloseRequested()) ::DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      HWND window = std::exchange(window_, nullptr);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return ::DefWindowProcW(window, message, wparam, lparam);
    }
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

void TForm1::Dropped(HDROP drop) {
  std::vector<std::string> files;
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring name(::DragQueryFileW(drop, i, nullptr, 0), L'\0');
    ::DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
    files.push_back(Utf8(name));
  }
  ::DragFinish(drop);
  if (files.empty() || !form_.AcceptsDrops()) return;
  // The run starts after the drop has been completed, not inside its handling.
  pending_.insert(pending_.end(), files.begin(), files.end());
  ::PostMessageW(window_, kConvertPending, 0, 0);
}

void TForm1::SetBarMaximum(int maximum) {
  ::SendMessageW(controls_[kBar], PBM_SETRANGE32, 0, maximum);
}

void TForm1::SetBarPosition(int position) {
  ::SendMessageW(controls_[kBar], PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TForm1::SetChooseFileEnabled(bool enabled) {
  ::EnableWindow(controls_[kChooseFile], enabled ? TRUE : FALSE);
}

void TForm1::FocusChooseFile() {
  ::SetFocus(controls_[kChooseFile]);
}

void TForm1::FocusClose() {
  ::SetFocus(controls_[kCloseButton]);
}

void TForm1::ProcessEvents() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // For the message loop, which ends the program.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (OpenedManual(window_, message)) continue;
    if (window_ != nullptr && ::IsDialogMessageW(window_, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void TForm1::CloseWindow() {
  // After the handler that ended the run has returned.
  closing_ = true;
  if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
}

}  // namespace migratus::win32
