// The converter's window on Windows, made of the system's own controls: the instruction label,
// "Choose file", the "Progress" group box with its bar, and "Close", at the Qt window's places
// and sizes, scaled for the monitor's DPI. It draws the controls and passes their events to the
// form logic (FormController), which does the rest.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "converter/core/form_controller.h"

namespace migratus::win32 {

// Owns a font and deletes it.
struct FontDeleter {
  void operator()(HFONT font) const { ::DeleteObject(font); }
};
using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The window's modal dialogs: the system's file dialog, and task dialogs whose details go under
// "Show Details...".
class Win32Dialogs final : public FormDialogs {
 public:
  void Attach(HWND owner) { owner_ = owner; }

  std::optional<std::vector<std::string>> ChooseFiles(
      const std::string& folder, const std::string& description,
      const std::vector<std::string>& patterns) override;
  void Information(const std::string& title, const std::string& text, const std::string& details,
                   Icon icon) override;
  void Error(const std::string& title, const std::string& text,
             const std::string& details) override;

 private:
  void Show(const std::string& title, const std::string& text, const std::string& details,
            PCWSTR icon);

  HWND owner_ = nullptr;
};

class TForm1 final : private FormView {
 public:
  TForm1();
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Creates the window, centres it on its monitor and shows it; the files (given on the command
  // line) are converted once the window is on the screen. A window that takes the files of later
  // starts (`gather`) first waits for them a moment, so that files opened together are converted
  // in one run.
  void Show(int show_command, std::vector<std::string> files, bool gather);
  // Hands files to the window from another thread (that of the file receiver), waiting a bounded
  // time for it; whether the window took them. It does not while it closes, nor when it does not
  // answer in time.
  static bool HandFiles(HWND window, std::vector<std::string> files);
  // Runs the message loop until the window is closed; the exit code.
  static int RunMessageLoop(HWND window);
  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  // Places the controls and sets their fonts for `dpi`.
  void Layout(UINT dpi);
  void Dropped(HDROP drop);
  // Waits for more files: the run starts once none has come for a moment.
  void Gather();
  // Converts the files waiting, run after run, unless a run is in progress (whose end takes them)
  // or the window is closing.
  void ConvertPending();

  // FormView
  void SetBarMaximum(int maximum) override;
  void SetBarPosition(int position) override;
  void SetChooseFileEnabled(bool enabled) override;
  void FocusChooseFile() override;
  void FocusClose() override;
  void ProcessEvents() override;
  void CloseWindow() override;

  Win32Dialogs dialogs_;
  FormController form_;
  HWND window_ = nullptr;
  // The controls, in the order of the table in TForm1.cpp: lbl1, btn1, grp1, pb1, btn2.
  std::array<HWND, 5> controls_{};
  Font font_, label_font_;            // after the controls that use them are gone
  std::vector<std::string> pending_;  // files waiting for their run
  bool gathering_ = false;            // waiting for more files before the run
  bool closing_ = false;              // closed, or to close when the run stops
};

}  // namespace migratus::win32
