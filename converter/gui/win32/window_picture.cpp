// Saves a picture of the freshly started window, its frame included, as a 24-bit BMP file:
//   window_picture.exe OUTPUT.bmp
// with the program in MIGRATUS_WINDOW_EXE. scripts/screenshot-windows.sh runs it under Wine's
// virtual desktop and turns the picture into docs/window-windows.png.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "converter/gui/win32/window_testing.h"

using namespace migratus::win32::testing;

int main() {
  const std::vector<std::string> args = migratus::platform::windows::CommandLineArguments();
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: window_picture OUTPUT.bmp\n");
    return 2;
  }
  Program program({});
  HWND form = nullptr;
  if (!program.started() ||
      !WaitFor([&] { return (form = FindWindowOf(program.id(), L"Converter")) != nullptr; })) {
    std::fprintf(stderr, "window_picture: the window did not appear\n");
    return 1;
  }
  // Drawn completely, frame included, and a moment for the display to show it.
  ::RedrawWindow(form, nullptr, nullptr,
                 RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  std::this_thread::sleep_for(std::chrono::seconds(2));

  RECT frame{};
  ::GetWindowRect(form, &frame);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  ::SelectObject(memory, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up rows, as BMP files store them
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const int stride = (width * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
  ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(migratus::platform::windows::WidePath(args[0]).c_str(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  ::PostMessageW(form, WM_CLOSE, 0, 0);
  program.WaitForExit();
  return out ? 0 : 1;
}
