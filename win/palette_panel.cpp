/*
 * Implements a child window that shows one palette group: a grid of its colours, a picture of its
 * first file, its file list and, after a deep survey, lines about use and a list of details. One
 * Parts object holds the state; both window procedures reach it through their window's user data.
 * ShowGroup replaces that state, lays the panel out, fills the lists and asks a background reader
 * for the picture. The finished picture waits in the reader until a posted message makes the
 * window's own thread fetch it. Painting works from the stored state, so changes to it are
 * followed by an invalidation.
 */
#include "win/palette_panel.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "policy/palette_texts.h"
#include "survey/deep/deep_texts.h"
#include "survey/folder_survey.h"
#include "survey/format/first_frame.h"
#include "survey/output/atomic_file.h"
#include "survey/output/palette_formats.h"
#include "survey/platform/thread_start.h"
#include "survey/platform/windows_paths.h"
#include "win/resource.h"
#include "win/run_off_thread.h"
#include "win/window_basics.h"

#ifndef WM_DPICHANGED_AFTERPARENT
#define WM_DPICHANGED_AFTERPARENT 0x02E3
#endif

namespace {

using hueward::panel::PanelLayout;
using hueward::panel::Scale;

constexpr const wchar_t* kGridClassName = L"HuewardSwatchGrid";
// Posted by the picture's thread once a picture is read.
constexpr UINT kPictureReadMessage = WM_APP + 1;

// Per-monitor dpi, from Windows 10 on; the screen's elsewhere.
std::wstring Wide(const std::string& utf8) { return hueward::WideFromBytes(utf8); }

// A picture not shown, and why.
PanelPicture Refused(PanelPicture::Status status) {
  PanelPicture picture;
  picture.status = status;
  return picture;
}

// Widened before the multiplication: GIF sizes go up to 65535 a side, and 65535 * 65535 =
// 4294836225 does not fit a 32-bit int.
std::int64_t Area(int width, int height) { return std::int64_t{width} * height; }

// Decodes a whole GIF of one frame held in memory.
PanelPicture Decode(const std::vector<std::uint8_t>& file, SIZE box, std::int64_t pixels,
                    const std::function<bool()>& cancelled) {
  using Status = PanelPicture::Status;
  // The steps form a chain of WIC sources: decoder, frame, converter and, for a large picture, a
  // scaler. A failure in any of them returns the same empty picture that ReadPanelPicture gives
  // for an undecodable frame.
  ComPointer<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(factory.Out())))) {
    return {};
  }
  // SHCreateMemStream returns the stream itself rather than an HRESULT, and null when it fails, so
  // the pointer is tested together with the calls that follow.
  ComPointer<IStream> stream;
  *stream.Out() = SHCreateMemStream(file.data(), static_cast<UINT>(file.size()));
  ComPointer<IWICBitmapDecoder> decoder;
  ComPointer<IWICBitmapFrameDecode> frame;
  ComPointer<IWICFormatConverter> converter;
  if (stream.Get() == nullptr || FAILED(factory->CreateDecoder(GUID_ContainerFormatGif, nullptr, decoder.Out())) ||
      FAILED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand)) ||
      FAILED(decoder->GetFrame(0, frame.Out())) || FAILED(factory->CreateFormatConverter(converter.Out())) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom))) {
    return {};
  }
  UINT width = 0;
  UINT height = 0;
  if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0) return {};
  // Size and cancellation are tested before the pixel buffer is allocated and CopyPixels pulls the
  // picture through the chain, which is where the time and memory go.
  if (Area(static_cast<int>(width), static_cast<int>(height)) > pixels) return Refused(Status::kTooLarge);
  if (cancelled()) return Refused(Status::kCancelled);
  IWICBitmapSource* source = converter.Get();
  ComPointer<IWICBitmapScaler> scaler;
  // Only a picture wider or higher than the box is scaled here. A smaller one keeps its own
  // pixels, and PaintPicture does any stretching when it draws.
  if (static_cast<LONG>(width) > box.cx || static_cast<LONG>(height) > box.cy) {
    const SIZE fitted = hueward::panel::FitSize(static_cast<int>(width), static_cast<int>(height), box.cx, box.cy);
    if (FAILED(factory->CreateBitmapScaler(scaler.Out())) ||
        FAILED(scaler->Initialize(converter.Get(), static_cast<UINT>(fitted.cx), static_cast<UINT>(fitted.cy),
                                  WICBitmapInterpolationModeFant))) {
      return {};
    }
    // From here on width and height are those of the scaled picture, so the buffer and the stride
    // below match what the scaler delivers.
    source = scaler.Get();
    width = static_cast<UINT>(fitted.cx);
    height = static_cast<UINT>(fitted.cy);
  }
  PanelPicture picture{Status::kShown, static_cast<int>(width), static_cast<int>(height), {}};
  picture.pixels.resize(std::size_t{width} * height);
  // Rows are packed with four bytes a pixel: a picture of 160 by 120 has a stride of 640 and needs
  // 76800 bytes. The colours arrive already multiplied by alpha, which ShowReadPicture relies on
  // when it lays them on the background.
  if (FAILED(source->CopyPixels(nullptr, width * 4, static_cast<UINT>(picture.pixels.size() * 4),
                                reinterpret_cast<BYTE*>(picture.pixels.data())))) {
    return {};
  }
  return picture;
}

}  // namespace

// Reads the first frame with plain file calls, closes the file and only then decodes from memory,
// so the file is not held open while WIC works. The cancelled callback is asked during the read,
// before the pixels are copied and once more at the end. It can be called on any thread, since it
// sets COM up for itself.
PanelPicture ReadPanelPicture(const std::string& path, SIZE box, const hueward::PictureLimits& limits,
                              const std::function<bool()>& cancelled) {
  using Status = PanelPicture::Status;
  const std::wstring longPath = hueward::LongPath(path);
  if (longPath.empty() || hueward::IsDevicePath(longPath)) return {};
  // Sharing read, write and delete lets other programs change, rename or remove the file while it
  // is read here.
  const HANDLE file = CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  // A pipe or a device is no picture.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return {};
  }
  const hueward::FirstFrame frame = hueward::ReadFirstFrame(
      [file](std::uint8_t* into, std::size_t most) -> std::size_t {
        // A failed read is reported as 0 bytes, the same as the end of the file. One call asks for
        // at most MAXDWORD bytes because ReadFile takes a 32-bit count.
        DWORD got = 0;
        const auto asked = static_cast<DWORD>(std::min<std::size_t>(most, MAXDWORD));
        return ReadFile(file, into, asked, &got, nullptr) ? got : 0;
      },
      limits, cancelled);
  CloseHandle(file);
  switch (frame.status) {
    case hueward::FirstFrame::Status::kFound: break;
    case hueward::FirstFrame::Status::kTooLarge: return Refused(Status::kTooLarge);
    case hueward::FirstFrame::Status::kUndecodable: return {};
    case hueward::FirstFrame::Status::kCancelled: return Refused(Status::kCancelled);
  }
  // The decoder is given the first frame alone, closed by the trailer.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  PanelPicture picture = Decode(frame.bytes, box, limits.pixels, cancelled);
  // CoUninitialize must balance successful calls only: on a thread already set up for another
  // threading mode CoInitializeEx fails, and undoing it would take away the caller's own setup.
  // Decode's COM pointers are its locals, so they are gone by now.
  if (SUCCEEDED(com)) CoUninitialize();
  // A request given up during decoding counts as cancelled, whatever the decoder returned.
  if (cancelled()) return Refused(Status::kCancelled);
  return picture;
}

namespace {

// Reads pictures on a thread of its own, one at a time and only the newest
// asked for; tells window by kPictureReadMessage when one is ready.
class PictureReader {
 public:
  explicit PictureReader(HWND window) : m_window(window) {}
  PictureReader(const PictureReader&) = delete;
  PictureReader& operator=(const PictureReader&) = delete;
  // Gives up the read under way and waits for its thread to end.
  ~PictureReader() {
    {
      // The flag is set under the mutex so that the thread cannot test its wait condition, miss
      // the change and then sleep through the notice. Setting m_wanted to 0 also makes a read
      // under way give up, since ShowPicture numbers its requests from 1.
      std::lock_guard lock(m_mutex);
      m_stopping = true;
      m_next.reset();
      m_wanted = 0;
    }
    m_asked.notify_all();
    if (m_thread) m_thread->join();
  }

  // Asks for the picture at path as request, larger than any before. When
  // the system gives no thread it is read here.
  void Ask(std::uint64_t request, std::string path, SIZE box) {
    {
      std::lock_guard lock(m_mutex);
      // There is one slot, not a queue: a request the thread has not yet begun is overwritten.
      // Changing m_wanted makes the read under way for an older request stop at its next check.
      m_next = Request{request, std::move(path), box};
      m_wanted = request;
    }
    // The thread is started at the first request and kept for later ones. The request is stored
    // before this, so a new thread finds it through the wait condition even if the notice comes
    // before it waits.
    if (!m_thread) m_thread = hueward::TryStartThread([this] { Work(); });
    if (m_thread) {
      m_asked.notify_one();
      return;
    }
    // Without a thread the caller waits for the whole read, and nothing can cancel it. The result
    // still goes through m_ready and a posted message, so ShowReadPicture runs from the message
    // loop as usual and not inside Ask. The next Ask tries again to start a thread.
    Request next;
    {
      std::lock_guard lock(m_mutex);
      next = std::move(*m_next);
      m_next.reset();
    }
    PanelPicture picture = ReadPanelPicture(next.path, next.box, {}, [] { return false; });
    std::lock_guard lock(m_mutex);
    m_ready.emplace(request, std::move(picture));
    PostMessageW(m_window, kPictureReadMessage, 0, 0);
  }

  // Drops the waiting request and a finished picture not yet fetched, and makes a read under way
  // give up. The thread itself stays, waiting for the next Ask.
  void Cancel() {
    std::lock_guard lock(m_mutex);
    m_next.reset();
    m_ready.reset();
    m_wanted = 0;
  }

  // The picture read last, if it is still wanted.
  std::optional<std::pair<std::uint64_t, PanelPicture>> TakeReady() {
    std::lock_guard lock(m_mutex);
    std::optional<std::pair<std::uint64_t, PanelPicture>> ready = std::move(m_ready);
    // Moving from an optional leaves it engaged, so it must be emptied by hand; otherwise a second
    // notice would find a hollow picture with a valid request number.
    m_ready.reset();
    return ready;
  }

 private:
  struct Request {
    std::uint64_t request = 0;
    std::string path;
    SIZE box{};
  };

  void Work() {
    // Keeps COM set up for the life of the thread, so that the calls in ReadPanelPicture only
    // raise and lower a count instead of starting and ending COM for each picture.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
      Request next;
      {
        std::unique_lock lock(m_mutex);
        // The condition is tested before waiting and after each wake-up, so early notices and
        // spurious wake-ups do no harm.
        m_asked.wait(lock, [&] { return m_stopping || m_next.has_value(); });
        if (m_stopping) break;
        next = std::move(*m_next);
        m_next.reset();
      }
      // Read without holding the mutex, so that Ask and Cancel return at once. The callback
      // compares the atomic m_wanted with its own copy of the request number and therefore needs
      // no lock.
      PanelPicture picture =
          ReadPanelPicture(next.path, next.box, {}, [this, request = next.request] { return m_wanted != request; });
      std::lock_guard lock(m_mutex);
      if (m_stopping) break;
      // Tested again under the lock, because another request may have come after the read's last
      // look at m_wanted. Such a picture is dropped without a notice.
      if (m_wanted != next.request || picture.status == PanelPicture::Status::kCancelled) continue;
      // Only a notice is posted: a picture left in a message to a window
      // that has gone would be lost.
      m_ready.emplace(next.request, std::move(picture));
      PostMessageW(m_window, kPictureReadMessage, 0, 0);
    }
    if (SUCCEEDED(com)) CoUninitialize();
  }

  HWND m_window;
  std::mutex m_mutex;
  std::condition_variable m_asked;
  // Guarded by m_mutex.
  std::optional<Request> m_next;
  // Holds one picture at most: a newer one replaces one not yet fetched. Two notices may then
  // stand for one picture, and the second finds this empty.
  std::optional<std::pair<std::uint64_t, PanelPicture>> m_ready;
  bool m_stopping = false;
  // The request wanted now, 0 for none: a read of any other gives up.
  std::atomic<std::uint64_t> m_wanted{0};
  // Touched only by the thread that calls Ask and the destructor, so the mutex does not guard it.
  std::optional<std::thread> m_thread;
};

}  // namespace

// All the state of one panel. It is made in WM_NCCREATE and deleted in WM_NCDESTROY, so it lives
// as long as its window; the grid window holds a second pointer to it. Apart from the reader's own
// thread, the window's thread is what works on it.
struct CPalettePanel::Parts {
  explicit Parts(HWND panel) : window(panel), reader(panel) {}

  // The public object is a part of its own state, so the pointer FromWindow hands out lasts as
  // long as the window does.
  CPalettePanel self{this};
  HWND window;
  HWND grid = nullptr;
  bool saving = false;  // SavePalette runs
  HWND colours = nullptr;
  HWND count = nullptr;
  HWND entry = nullptr;
  HWND files = nullptr;
  HWND save = nullptr;
  // A deep survey's lines and the current file's details; hidden after a
  // classic survey.
  HWND use = nullptr;
  HWND merge = nullptr;
  HWND entryUse = nullptr;
  HWND unusedLegend = nullptr;
  HWND transparentLegend = nullptr;
  HWND details = nullptr;
  HFONT font = nullptr;  // the dialog's, not the panel's to delete
  int dpi = 96;
  int textHeight = 13;
  PanelLayout layout;
  hueward::panel::DeepParts deepParts;

  SurveyDialogs* dialogs = nullptr;
  // Borrowed, like deep and the views in names: the group and the survey's result must outlive
  // their showing, so ShowGroup has to be called with another group or null before they go.
  const hueward::CPaletteGroup* group = nullptr;
  std::string folder;
  // Views of group->m_files, one a row of the list.
  std::vector<std::string_view> names;
  std::size_t realEntries = 0;
  // What a deep survey found of the group, null after a classic one.
  const hueward::DeepSurveyResult* deep = nullptr;
  // An index into deep->groups, meaningful only while deep is set: ShowGroup stores it even when
  // it is out of range and deep is left null.
  std::size_t deepGroup = 0;
  // Where the group's files begin in deep->files; whether they are the
  // rows of the list, one for one.
  std::size_t firstFile = 0;
  bool deepRows = false;
  hueward::EntrySet unused{};
  hueward::EntrySet transparent{};
  // Each entry's use as told once: the telling walks every frame of the
  // group's files, too long to do again at each move of the mouse.
  std::array<std::string, hueward::panel::kEntries> entryUses;
  std::array<bool, hueward::panel::kEntries> entryUseKnown{};
  // The row of the file list whose frames and faults the details show.
  int detailsRow = -1;
  // The entry under the mouse, -1 for none. It is kept apart from focused, the entry of the
  // keyboard, which stays between 0 and kEntries - 1 and survives the grid's loss of focus.
  int hovered = -1;
  int focused = 0;
  bool trackingMouse = false;

  // The picture asked for last, numbered so that one read for a group no
  // longer shown is dropped; its file's name, for a note.
  std::uint64_t pictureRequest = 0;
  // True from the moment ShowPicture asks for a picture until ShowReadPicture accepts the answer
  // to that same request.
  bool picturePending = false;
  std::wstring pictureName;
  std::wstring pictureNote;
  int pictureWidth = 0;
  int pictureHeight = 0;
  // Drawn on the panel's background already: blue, green, red, unused.
  std::vector<std::uint32_t> picturePixels;
  PictureReader reader;
  std::function<void(const std::wstring&)> open;

  // The mouse goes before the keyboard, and the keyboard's entry counts only while the grid has
  // the focus. Without a group the answer is -1, so callers with an entry in hand may read group.
  int PointedEntry() const {
    if (group == nullptr) return -1;
    if (hovered >= 0) return hovered;
    return GetFocus() == grid ? focused : -1;
  }
  std::string PathBytes(std::string_view name) const { return hueward::JoinPath(folder, name); }

  void LayOut();
  void TakeFont(HFONT newFont);
  void Point();
  void ShowPicture();
  void ShowReadPicture();
  void OpenFile(int row) const;
  const hueward::DeepFileFindings* DeepFile(int row) const;
  void ShowDetails(int row);
  std::size_t DetailRows() const;
  std::wstring DetailText(std::size_t row) const;
  std::wstring FileRowText(std::size_t row) const;
  COLORREF SwatchFill(int entry) const;
  void PaintGrid(HDC dc) const;
  void PaintPicture(HDC dc) const;
  RECT PictureRect() const;
  LRESULT Notify(const NMHDR& header);
};

namespace {

// Null until WM_NCCREATE has stored the pointer and again once WM_NCDESTROY has cleared it, which
// is why the window procedures test it before use.
CPalettePanel::Parts* PartsOf(HWND window) {
  return reinterpret_cast<CPalettePanel::Parts*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Draws into a bitmap first, then onto the window at once: no flicker.
template <typename Draw>
void PaintBuffered(HWND window, const Draw& draw) {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  const HDC memory = CreateCompatibleDC(dc);
  // At least one pixel each way, so that an empty client area still gives a bitmap to draw on.
  const HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1));
  const HGDIOBJ old = SelectObject(memory, bitmap);
  // The window procedures answer WM_ERASEBKGND without erasing, so the background has to be filled
  // here before anything is drawn.
  FillRect(memory, &client, GetSysColorBrush(COLOR_BTNFACE));
  draw(memory);
  BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
  // GDI does not delete a bitmap that is still selected into a device context, so the old one goes
  // back first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  EndPaint(window, &paint);
}

// An opaque text call with no text fills the rectangle without a brush to create and delete. It
// leaves the device context's background colour changed.
void Fill(HDC dc, const RECT& rect, COLORREF colour) {
  SetBkColor(dc, colour);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

// The layout of the grid in the grid window's own coordinates.
PanelLayout GridLayout(const PanelLayout& layout) {
  // Only the grid's rectangle is moved: a grid at 10, 20 in the panel begins at 0, 0 here. The
  // other rectangles of the copy stay in the panel's coordinates.
  PanelLayout local = layout;
  OffsetRect(&local.grid, -layout.grid.left, -layout.grid.top);
  return local;
}

// Turns mouse, keys and focus into hovered and focused and then calls Point, which redraws the
// grid and updates the text lines. The grid keeps no state of its own beyond the pointer to Parts
// it gets as its creation parameter.
LRESULT CALLBACK GridProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CPalettePanel::Parts* parts = PartsOf(window);
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
      break;
    // Without this answer the dialog would use the arrow keys to move between its controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
      if (parts == nullptr) break;
      PaintBuffered(window, [&](HDC dc) { parts->PaintGrid(dc); });
      return 0;
    case WM_MOUSEMOVE: {
      if (parts == nullptr) break;
      // TrackMouseEvent reports one leave and is then used up, so it is asked for again at the
      // first move after each WM_MOUSELEAVE.
      if (!parts->trackingMouse) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
        parts->trackingMouse = TrackMouseEvent(&track) != FALSE;
      }
      // The coordinates are signed 16-bit values: 0xFFFF must become -1, not 65535.
      const int entry = hueward::panel::EntryAt(GridLayout(parts->layout),
                                                {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      // Redrawn only when the entry changes, not at each move within one swatch.
      if (entry != parts->hovered) {
        parts->hovered = entry;
        parts->Point();
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      if (parts == nullptr) break;
      parts->trackingMouse = false;
      parts->hovered = -1;
      parts->Point();
      return 0;
    case WM_LBUTTONDOWN: {
      if (parts == nullptr) break;
      const int entry = hueward::panel::EntryAt(GridLayout(parts->layout),
                                                {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      // A click beside the swatches takes the focus but leaves the keyboard's entry where it was.
      // Point is called here as well because SetFocus sends no WM_SETFOCUS when the grid already
      // has the focus.
      if (entry >= 0) parts->focused = entry;
      SetFocus(window);
      parts->Point();
      return 0;
    }
    case WM_KEYDOWN: {
      if (parts == nullptr) break;
      int next = parts->focused;
      switch (wParam) {
        case VK_LEFT: next -= 1; break;
        case VK_RIGHT: next += 1; break;
        case VK_UP: next -= hueward::panel::kSide; break;
        case VK_DOWN: next += hueward::panel::kSide; break;
        case VK_HOME: next = 0; break;
        case VK_END: next = hueward::panel::kEntries - 1; break;
        default: return DefWindowProcW(window, message, wParam, lParam);
      }
      // Moves stop at the ends instead of wrapping. Up from the top row gives a negative number
      // and so lands on entry 0, not on the same column; Down from the bottom row lands on the
      // last entry.
      parts->focused = std::clamp(next, 0, hueward::panel::kEntries - 1);
      parts->Point();
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (parts != nullptr) parts->Point();
      return 0;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Enter in the file list, or on the button, is theirs: the dialog's
// default button must not take it as well.
LRESULT CALLBACK KeepEnterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  // The dialog's message loop asks with the key message in lParam before it handles the key
  // itself. Claiming all keys for Enter alone leaves Tab and Escape to the dialog.
  if (message == WM_GETDLGCODE && lParam != 0) {
    const MSG& key = *reinterpret_cast<const MSG*>(lParam);
    if ((key.message == WM_KEYDOWN || key.message == WM_CHAR) && key.wParam == VK_RETURN) {
      return DefSubclassProc(window, message, wParam, lParam) | DLGC_WANTALLKEYS;
    }
  }
  // The key press has done its work by now: the list reports it as NM_RETURN and the button is
  // handled below, so the character that follows is dropped.
  if (message == WM_CHAR && wParam == VK_RETURN) return 0;
  // A push button does not press itself on Enter, so the panel is sent the same command a click
  // would send.
  if (message == WM_KEYDOWN && wParam == VK_RETURN && GetDlgCtrlID(window) == IDC_PANEL_SAVE) {
    SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(IDC_PANEL_SAVE, BN_CLICKED), reinterpret_cast<LPARAM>(window));
    return 0;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CPalettePanel::Parts* parts = PartsOf(window);
  switch (message) {
    case WM_NCCREATE: {
      // Made without throwing, so that lack of memory for the object is answered with FALSE, which
      // makes the window's creation fail.
      auto* made = new (std::nothrow) CPalettePanel::Parts(window);
      if (made == nullptr) return FALSE;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made));
      break;
    }
    case WM_CREATE: {
      const HINSTANCE instance = reinterpret_cast<CREATESTRUCTW*>(lParam)->hInstance;
      // Children are made with no size; LayOut places them later, when the font and dpi are known.
      const auto child = [&](const wchar_t* className, DWORD style, DWORD extended, int id, void* param = nullptr) {
        return CreateWindowExW(extended, className, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, param);
      };
      // The grid gets Parts as its creation parameter, because GridProc has to store the pointer
      // before its first paint or mouse message.
      parts->grid = child(kGridClassName, WS_TABSTOP, 0, -1, parts);
      parts->colours = child(L"STATIC", SS_NOPREFIX | SS_ENDELLIPSIS, 0, -1);
      parts->count = child(L"STATIC", SS_NOPREFIX | SS_ENDELLIPSIS, 0, -1);
      parts->entry = child(L"STATIC", SS_NOPREFIX | SS_ENDELLIPSIS, 0, -1);
      parts->files = child(WC_LISTVIEWW,
                           WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_NOCOLUMNHEADER | LVS_SHOWSELALWAYS,
                           WS_EX_CLIENTEDGE, IDC_PANEL_FILES);
      parts->save = child(L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_PANEL_SAVE);
      for (HWND* line : {&parts->use, &parts->merge, &parts->entryUse, &parts->unusedLegend, &parts->transparentLegend}) {
        *line = child(L"STATIC", SS_NOPREFIX | SS_ENDELLIPSIS, 0, -1);
        ShowWindow(*line, SW_HIDE);
      }
      parts->details = child(WC_LISTVIEWW,
                             WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_NOCOLUMNHEADER | LVS_SHOWSELALWAYS,
                             WS_EX_CLIENTEDGE, IDC_PANEL_DETAILS);
      // Returning -1 destroys the window again, and the WM_NCDESTROY that follows frees Parts.
      if (parts->grid == nullptr || parts->files == nullptr || parts->save == nullptr || parts->details == nullptr) {
        return -1;
      }
      ShowWindow(parts->details, SW_HIDE);
      // A line longer than the panel is shown whole where the mouse rests.
      SendMessageW(parts->details, LVM_SETEXTENDEDLISTVIEWSTYLE,
                   LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP,
                   LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
      SetWindowTextW(parts->save, L"Save palette...");
      SendMessageW(parts->files, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER,
                   LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
      // A list in report view shows no rows without a column. The width is only a start, as LayOut
      // sets it to the width of the list.
      LVCOLUMNW column{};
      column.mask = LVCF_WIDTH;
      column.cx = 100;
      SendMessageW(parts->files, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
      SendMessageW(parts->details, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
      SetWindowSubclass(parts->files, KeepEnterProc, 0, 0);
      SetWindowSubclass(parts->save, KeepEnterProc, 0, 0);
      // The dpi is set before TakeFont, because TakeFont ends in LayOut, which measures with it.
      parts->dpi = static_cast<int>(WindowDpi(window));
      const HWND parent = GetParent(window);
      parts->TakeFont(parent != nullptr ? reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0)) : nullptr);
      // Showing no group puts texts, lists and the save button in their empty state through the
      // same path as later changes.
      parts->self.ShowGroup(nullptr, {});
      return 0;
    }
    case WM_DESTROY:
      if (parts != nullptr) {
        // Done here because the child windows still exist during their parent's WM_DESTROY, and a
        // subclass has to be removed before its window is gone.
        RemoveWindowSubclass(parts->files, KeepEnterProc, 0);
        RemoveWindowSubclass(parts->save, KeepEnterProc, 0);
      }
      break;
    case WM_NCDESTROY:
      // The reader's thread is waited for here, so that nothing is posted after.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      // The children have been destroyed by now, so the grid's copy of this pointer is no longer
      // used. User data is cleared first, so that a later message finds null instead of freed
      // memory.
      delete parts;
      break;
    case WM_SETFONT:
      if (parts == nullptr) break;
      parts->TakeFont(reinterpret_cast<HFONT>(wParam));
      if (LOWORD(lParam) != 0) InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return parts != nullptr ? reinterpret_cast<LRESULT>(parts->font) : 0;
    case WM_DPICHANGED_AFTERPARENT:
      if (parts == nullptr) break;
      // The order matters: TakeFont lays the panel out with the new dpi, and ShowPicture then asks
      // for a picture of the matching size.
      parts->dpi = static_cast<int>(WindowDpi(window));
      parts->TakeFont(reinterpret_cast<HFONT>(SendMessageW(GetParent(window), WM_GETFONT, 0, 0)));
      parts->ShowPicture();  // read again for the box at this dpi
      return 0;
    case WM_SIZE:
      if (parts != nullptr) parts->LayOut();
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
      if (parts == nullptr) break;
      PaintBuffered(window, [&](HDC dc) { parts->PaintPicture(dc); });
      return 0;
    case WM_COMMAND:
      if (parts != nullptr && LOWORD(wParam) == IDC_PANEL_SAVE && HIWORD(wParam) == BN_CLICKED) {
        parts->self.SavePalette();
        return 0;
      }
      break;
    case WM_NOTIFY:
      if (parts != nullptr && lParam != 0) return parts->Notify(*reinterpret_cast<const NMHDR*>(lParam));
      break;
    case kPictureReadMessage:
      if (parts != nullptr) parts->ShowReadPicture();
      return 0;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Takes a font from its owner without copying or deleting it, or the system's default for null.
// The font's height feeds the layout, so this ends in LayOut; if the metrics cannot be read, the
// former height stays in use.
void CPalettePanel::Parts::TakeFont(HFONT newFont) {
  font = newFont != nullptr ? newFont : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  for (HWND child : {colours, count, entry, files, save, use, merge, entryUse, unusedLegend, transparentLegend, details})
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  const HDC dc = GetDC(window);
  const HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  if (GetTextMetricsW(dc, &metrics)) textHeight = static_cast<int>(metrics.tmHeight);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  LayOut();
}

// Computes the rectangles from client size, dpi, textHeight and deepParts and moves the children
// to them. It has to run again after a change to any of these; painting and mouse handling read
// the stored layout.
void CPalettePanel::Parts::LayOut() {
  RECT client;
  GetClientRect(window, &client);
  layout = hueward::panel::LayOutPanel(client.right, client.bottom, dpi, textHeight, deepParts);
  const auto place = [](HWND child, const RECT& rect) {
    MoveWindow(child, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  };
  place(grid, layout.grid);
  place(colours, layout.colours);
  place(count, layout.count);
  place(entry, layout.entry);
  place(files, layout.files);
  place(save, layout.save);
  place(use, layout.use);
  place(merge, layout.merge);
  place(entryUse, layout.entryUse);
  place(unusedLegend, layout.unusedLegend);
  place(transparentLegend, layout.transparentLegend);
  place(details, layout.details);
  // Measured after the move, so that the single column fits the new inner width, which leaves out
  // borders and a vertical scroll bar.
  for (HWND list : {files, details}) {
    RECT inside;
    GetClientRect(list, &inside);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, std::max<LONG>(inside.right, 1));
    // A list moved to where a deep survey's lines push it kept the frame it
    // had drawn before under Wine: it is drawn whole again.
    RedrawWindow(list, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE);
  }
  InvalidateRect(window, nullptr, FALSE);
}

// Brings the grid and the two lines about the pointed entry up to date. It must follow a change to
// the hovered entry, the focused one, the keyboard focus or the group, since the marks in the grid
// are drawn from PointedEntry too.
void CPalettePanel::Parts::Point() {
  InvalidateRect(grid, nullptr, FALSE);
  const int pointed = PointedEntry();
  SetWindowTextW(entry, pointed < 0 ? L"" : Wide(hueward::EntryText(*group, pointed)).c_str());
  std::string pointedUse;
  if (deep != nullptr && pointed >= 0 && !hueward::panel::IsPadding(pointed, realEntries)) {
    const auto at = static_cast<std::size_t>(pointed);
    // The separate flag tells a text not yet made from one that came out empty. ShowGroup clears
    // the flags, so a text of the former group is not shown again.
    if (!entryUseKnown[at]) {
      entryUses[at] = hueward::EntryUseText(*deep, deepGroup, pointed, [](std::uint64_t pixels) {
        return LocaleNumber(static_cast<std::size_t>(pixels));
      });
      entryUseKnown[at] = true;
    }
    pointedUse = entryUses[at];
  }
  SetWindowTextW(entryUse, Wide(pointedUse).c_str());
}

COLORREF CPalettePanel::Parts::SwatchFill(int at) const {
  if (group == nullptr || hueward::panel::IsPadding(at, realEntries)) return CLR_INVALID;
  // The palette has three bytes an entry, red, green, blue: entry 5 begins at byte 15. Padding
  // entries have returned CLR_INVALID above, so they are not looked up.
  const std::size_t offset = 3 * static_cast<std::size_t>(at);
  const COLORREF colour = RGB(group->m_palette[offset], group->m_palette[offset + 1], group->m_palette[offset + 2]);
  if (deep == nullptr || !hueward::HasEntry(unused, static_cast<unsigned>(at))) return colour;
  return hueward::panel::DimmedColour(colour, GetSysColor(COLOR_BTNFACE));
}

// Draws each swatch from the outside in: frame, an inner frame if needed, the colour, then the
// ring of a transparent entry. The marks for the pointed and the focused entry come after all
// swatches, because they reach beyond their own cell and a neighbour drawn later would cover them.
void CPalettePanel::Parts::PaintGrid(HDC dc) const {
  if (group == nullptr) return;
  const PanelLayout local = GridLayout(layout);
  const COLORREF background = GetSysColor(COLOR_BTNFACE);
  const HBRUSH hatch = CreateHatchBrush(HS_BDIAGONAL, GetSysColor(COLOR_BTNSHADOW));
  for (int at = 0; at < hueward::panel::kEntries; ++at) {
    RECT cell = hueward::panel::EntryRect(local, at);
    const bool padding = hueward::panel::IsPadding(at, realEntries);
    const COLORREF colour = padding ? background : SwatchFill(at);
    // The frame is chosen from the swatch's colour and the background. For padding the background
    // stands in for the colour, since SwatchFill would give CLR_INVALID.
    const hueward::panel::SwatchFrame frame = hueward::panel::FrameFor(colour, background);
    Fill(dc, cell, frame.outer);
    InflateRect(&cell, -1, -1);
    if (padding) {
      // No file's colour, so not drawn as one.
      Fill(dc, cell, background);
      SetBkColor(dc, background);
      FillRect(dc, &cell, hatch);
      continue;
    }
    // When the inner frame would have the swatch's own colour it is left out, and the cell is not
    // shrunk a second time.
    if (frame.inner != colour) {
      Fill(dc, cell, frame.inner);
      InflateRect(&cell, -1, -1);
    }
    Fill(dc, cell, colour);
    if (deep != nullptr && hueward::HasEntry(transparent, static_cast<unsigned>(at))) {
      // A thin ring inside the swatch, touching its frame: the colour shows
      // inside it and at the corners.
      const HPEN pen = CreatePen(PS_SOLID, Scale(1, dpi), hueward::panel::RingColour(colour));
      const HGDIOBJ oldPen = SelectObject(dc, pen);
      const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
      Ellipse(dc, cell.left, cell.top, cell.right, cell.bottom);
      // The old brush and pen go back before the pen is deleted, since GDI keeps an object that is
      // still selected.
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
      DeleteObject(pen);
    }
  }
  DeleteObject(hatch);
  const int pointed = PointedEntry();
  if (pointed >= 0) {
    RECT mark = hueward::panel::EntryRect(local, pointed);
    // Two frames of one pixel make a mark two pixels thick: one just outside the cell and one on
    // its edge, so most of the swatch stays visible.
    InflateRect(&mark, 1, 1);
    const HBRUSH highlight = GetSysColorBrush(COLOR_HIGHLIGHT);
    FrameRect(dc, &mark, highlight);
    InflateRect(&mark, -1, -1);
    FrameRect(dc, &mark, highlight);
  }
  // The focus rectangle follows the keyboard's entry even while the mouse points at another one,
  // so both can be seen at once. It lies two pixels outside the cell, clear of the mark above.
  if (GetFocus() == grid) {
    RECT mark = hueward::panel::EntryRect(local, focused);
    InflateRect(&mark, 2, 2);
    SetBkColor(dc, background);
    SetTextColor(dc, RGB(0, 0, 0));
    DrawFocusRect(dc, &mark);
  }
}

// Fits the stored picture into its box and centres it: with a box 200 wide and a fitted width of
// 160, it starts 20 from the box's left edge. The width is also capped by the scaled
// kPictureWidth, however wide the box is. Without pixels the rectangle is empty.
RECT CPalettePanel::Parts::PictureRect() const {
  if (picturePixels.empty()) return {};
  const RECT& box = layout.picture;
  const int boxWidth = std::min<int>(box.right - box.left, Scale(hueward::panel::kPictureWidth, dpi));
  const SIZE fitted = hueward::panel::FitSize(pictureWidth, pictureHeight, boxWidth, box.bottom - box.top);
  const int left = box.left + (box.right - box.left - fitted.cx) / 2;
  const int top = box.top + (box.bottom - box.top - fitted.cy) / 2;
  return {left, top, left + fitted.cx, top + fitted.cy};
}

// Draws the picture if there are pixels, otherwise the note, if there is one. While a picture is
// still being read both are empty and the area stays plain background.
void CPalettePanel::Parts::PaintPicture(HDC dc) const {
  if (!picturePixels.empty()) {
    const RECT shown = PictureRect();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = pictureWidth;
    info.bmiHeader.biHeight = -pictureHeight;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // A sprite is shown larger pixel by pixel, so that it stays sharp.
    const bool smaller = shown.right - shown.left < pictureWidth;
    SetStretchBltMode(dc, smaller ? HALFTONE : COLORONCOLOR);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, shown.left, shown.top, shown.right - shown.left, shown.bottom - shown.top, 0, 0, pictureWidth,
                  pictureHeight, picturePixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    return;
  }
  if (pictureNote.empty()) return;
  const HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  const UINT format = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS;
  RECT box = layout.picture;
  // DrawText centres vertically only for a single line, so the wrapped note is measured first and
  // the box moved down by half the rest: a note 30 high in a box of 120 starts 45 lower. A note
  // higher than the box starts at its top.
  RECT measured = box;
  DrawTextW(dc, pictureNote.c_str(), -1, &measured, format | DT_CALCRECT);
  box.top += std::max<LONG>(0, (box.bottom - box.top - (measured.bottom - measured.top)) / 2);
  DrawTextW(dc, pictureNote.c_str(), -1, &box, format);
  SelectObject(dc, old);
}

// Drops the present picture and asks for that of the group's first file. The request number rises
// even when there is nothing to ask for, so a late answer no longer matches. It starts from 0 and
// is raised before use, which keeps 0 free as the reader's sign for no request.
void CPalettePanel::Parts::ShowPicture() {
  // Whatever is being read now is for a group no longer shown.
  ++pictureRequest;
  // Pixels and sizes are cleared together, because PictureColourAt checks a position against the
  // sizes alone before it reads the pixels.
  picturePixels.clear();
  pictureWidth = pictureHeight = 0;
  pictureNote.clear();
  picturePending = group != nullptr && !names.empty();
  InvalidateRect(window, nullptr, FALSE);
  if (!picturePending) {
    reader.Cancel();
    return;
  }
  pictureName = hueward::WideFromBytes(names.front());
  // The box is in real pixels at the present dpi, so a large picture is scaled down once by the
  // decoder and not much again when painted.
  const SIZE box{Scale(hueward::panel::kPictureWidth, dpi), Scale(hueward::panel::kPictureHeight, dpi)};
  reader.Ask(pictureRequest, PathBytes(names.front()), box);
}

void CPalettePanel::Parts::ShowReadPicture() {
  std::optional<std::pair<std::uint64_t, PanelPicture>> ready = reader.TakeReady();
  // Nothing is ready when an earlier notice already took the picture or Cancel dropped it. A
  // picture with another number belongs to an older request and is thrown away, leaving
  // picturePending as it is.
  if (!ready || ready->first != pictureRequest) return;
  picturePending = false;
  PanelPicture& picture = ready->second;
  // A file the decoder cannot read is a note, not an error: the survey has
  // already judged the file by its header.
  switch (picture.status) {
    case PanelPicture::Status::kShown: {
      // Laid on the panel's background, where the picture is transparent.
      const COLORREF background = GetSysColor(COLOR_BTNFACE);
      const std::uint32_t under[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
      // The colours are already multiplied by alpha, so only the background's share is added,
      // rounded to nearest. With alpha 128, a blue of 100 and a background blue of 240, clear is
      // 127, the share is (240 * 127 + 127) / 255 = 120 and the result is 220. The top byte ends
      // as 0.
      for (std::uint32_t& pixel : picture.pixels) {
        const std::uint32_t clear = 255 - (pixel >> 24);
        std::uint32_t laid = 0;
        for (int channel = 0; channel < 3; ++channel) {
          const std::uint32_t value = ((pixel >> (8 * channel)) & 0xFF) + (under[channel] * clear + 127) / 255;
          laid |= std::min<std::uint32_t>(value, 255) << (8 * channel);
        }
        pixel = laid;
      }
      pictureWidth = picture.width;
      pictureHeight = picture.height;
      picturePixels = std::move(picture.pixels);
      break;
    }
    case PanelPicture::Status::kTooLarge:
      pictureNote = L"No picture: " + pictureName + L" is too large to show.";
      break;
    case PanelPicture::Status::kUndecodable:
    case PanelPicture::Status::kCancelled:
      pictureNote = L"No picture: " + pictureName + L" cannot be decoded.";
      break;
  }
  InvalidateRect(window, nullptr, FALSE);
}

void CPalettePanel::Parts::OpenFile(int row) const {
  // Callers pass on what the list reports, which is -1 when no row has the focus or the double
  // click hit empty space.
  if (row < 0 || static_cast<std::size_t>(row) >= names.size()) return;
  const std::wstring path = hueward::WideFromBytes(PathBytes(names[static_cast<std::size_t>(row)]));
  if (open) {
    open(path);
    return;
  }
  ShellExecuteW(window, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Gives the findings behind a row of the file list, or null when there is no deep survey, its
// files do not match the rows, or the row is out of range. Row 2 of a group whose files begin at
// 10 is deep->files[12]. Callers rely on the null to fall back to the plain name or to no details.
const hueward::DeepFileFindings* CPalettePanel::Parts::DeepFile(int row) const {
  if (deep == nullptr || !deepRows || row < 0 || static_cast<std::size_t>(row) >= names.size()) return nullptr;
  return &deep->files[firstFile + static_cast<std::size_t>(row)];
}

std::wstring CPalettePanel::Parts::FileRowText(std::size_t row) const {
  if (const hueward::DeepFileFindings* file = DeepFile(static_cast<int>(row))) return Wide(hueward::DeepFileText(*file));
  return hueward::WideFromBytes(names[row]);
}

std::size_t CPalettePanel::Parts::DetailRows() const {
  const hueward::DeepFileFindings* file = DeepFile(detailsRow);
  if (file == nullptr) return 0;
  return hueward::FileDetailLines(*file);
}

std::wstring CPalettePanel::Parts::DetailText(std::size_t row) const {
  const hueward::DeepFileFindings* file = DeepFile(detailsRow);
  if (file == nullptr) return {};
  return Wide(hueward::FileDetailLine(*file, row));
}

// Sets the row first, because DetailRows and, later, DetailText read it. A row of -1 has no
// findings and so empties the list.
void CPalettePanel::Parts::ShowDetails(int row) {
  detailsRow = row;
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // Index -1 addresses all rows, so the selection and focus left from the former file are cleared
  // before the count changes.
  SendMessageW(details, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  const std::size_t rows = DetailRows();
  SendMessageW(details, LVM_SETITEMCOUNT, rows, 0);
  if (rows != 0) SendMessageW(details, LVM_ENSUREVISIBLE, 0, FALSE);
  InvalidateRect(details, nullptr, FALSE);
}

// Answers both lists, which own no text: they ask for a row when they need it, and it is made from
// names or the deep survey's findings. Everything past the text request concerns the file list
// alone.
LRESULT CPalettePanel::Parts::Notify(const NMHDR& header) {
  if (header.hwndFrom != files && header.hwndFrom != details) return 0;
  if (header.code == LVN_GETDISPINFOW) {
    // The header is the first member of the larger structure the list sent, and the list expects
    // the text to be written into the buffer that structure points to.
    LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(const_cast<NMHDR&>(header)).item;
    if ((item.mask & LVIF_TEXT) == 0 || item.pszText == nullptr || item.cchTextMax <= 0) return 0;
    // A row past the present content gets an empty text. ShowGroup replaces names before it sets
    // the list's new count, so a row of the former group may lie beyond them.
    const std::size_t rows = header.hwndFrom == files ? names.size() : DetailRows();
    if (item.iItem < 0 || static_cast<std::size_t>(item.iItem) >= rows) {
      item.pszText[0] = L'\0';
      return 0;
    }
    // Made when the row is drawn, never kept: the list holds no copy per file.
    const auto row = static_cast<std::size_t>(item.iItem);
    const std::wstring text = header.hwndFrom == files ? FileRowText(row) : DetailText(row);
    // cchTextMax counts the closing null: a buffer of 260 takes at most 259 characters, and a
    // longer text is cut.
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(item.cchTextMax - 1));
    std::copy_n(text.data(), length, item.pszText);
    item.pszText[length] = L'\0';
    return 0;
  }
  if (header.hwndFrom == details) return 0;
  switch (header.code) {
    case LVN_ITEMCHANGED: {
      // The details follow the file with the focus.
      const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
      // Only the row that gains the focus matters; the one losing it is reported as well. The
      // comparison with detailsRow keeps the details from being rebuilt and scrolled to the top
      // when just the selection changes.
      if (deep != nullptr && (change.uChanged & LVIF_STATE) != 0 && (change.uNewState & LVIS_FOCUSED) != 0 &&
          change.iItem != detailsRow) {
        ShowDetails(change.iItem);
      }
      return 0;
    }
    case NM_RETURN:
      OpenFile(static_cast<int>(SendMessageW(files, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)));
      return 1;
    case NM_DBLCLK:
      OpenFile(reinterpret_cast<const NMITEMACTIVATE&>(header).iItem);
      return 0;
    // The key comes without its modifiers, so Ctrl is looked up separately; a negative state means
    // it is held down.
    case LVN_KEYDOWN: {
      const auto& key = reinterpret_cast<const NMLVKEYDOWN&>(header);
      if (key.wVKey == 'C' && GetKeyState(VK_CONTROL) < 0) self.CopySelectedNames();
      if (key.wVKey == 'A' && GetKeyState(VK_CONTROL) < 0) {
        LVITEMW all{};
        all.stateMask = LVIS_SELECTED;
        all.state = LVIS_SELECTED;
        SendMessageW(files, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&all));
      }
      return 0;
    }
    default: return 0;
  }
}

// Must succeed before a panel is created, because WM_CREATE makes a window of the grid's class and
// two list views. Calling it again is harmless: a class that already exists counts as registered.
bool CPalettePanel::Register(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  const auto registerClass = [instance](const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = name;
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  };
  return registerClass(kClassName, PanelProc) && registerClass(kGridClassName, GridProc);
}

// The class name is compared first, because user data of a window of another class would not point
// to Parts.
CPalettePanel* CPalettePanel::FromWindow(HWND window) {
  wchar_t name[64];
  if (window == nullptr || GetClassNameW(window, name, 64) == 0 || lstrcmpiW(name, kClassName) != 0) return nullptr;
  Parts* parts = PartsOf(window);
  return parts != nullptr ? &parts->self : nullptr;
}

void CPalettePanel::SetDialogs(SurveyDialogs* dialogs) { m_parts->dialogs = dialogs; }

void CPalettePanel::ShowGroup(const hueward::CPaletteGroup* group, const std::string& folder) {
  ShowGroup(group, folder, nullptr, 0);
}

// Replaces everything the panel shows. Null for group empties it, and null for deep, or an index
// outside its groups, shows a classic survey. The new state is stored before any window is
// touched, since layout, row texts and painting all read it.
void CPalettePanel::ShowGroup(const hueward::CPaletteGroup* group, const std::string& folder,
                              const hueward::DeepSurveyResult* deep, std::size_t index) {
  Parts& parts = *m_parts;
  parts.group = group;
  parts.folder = folder;
  parts.names = group != nullptr ? hueward::SplitFiles(group->m_files) : std::vector<std::string_view>();
  parts.realEntries = group != nullptr ? hueward::RealEntries(*group) : 0;
  parts.deep = group != nullptr && deep != nullptr && index < deep->groups.size() ? deep : nullptr;
  parts.deepGroup = index;
  parts.unused = {};
  parts.transparent = {};
  parts.entryUseKnown.fill(false);
  parts.deepRows = false;
  std::string merge;
  if (parts.deep != nullptr) {
    const auto [first, end] = hueward::FilesOfGroup(*deep, index);
    parts.firstFile = first;
    // The deep survey lists a group's files as the group does; a list of
    // another length is no one's, and its names are shown alone.
    parts.deepRows = end - first == parts.names.size();
    const hueward::DeepSwatchMarks marks = hueward::DeepMarks(*group, *deep, index);
    parts.unused = marks.dimmed;
    parts.transparent = marks.ringed;
    merge = hueward::MergeWithText(*deep, index);
  }
  const bool isDeep = parts.deep != nullptr;
  // These flags decide which lines get room, so they must be set before LayOut runs. The merge
  // line and the legends take part only when they have something to tell.
  parts.deepParts = {isDeep,
                     !merge.empty(),
                     isDeep,
                     isDeep && hueward::EntryCount(parts.unused) != 0,
                     isDeep && hueward::EntryCount(parts.transparent) != 0,
                     isDeep};
  // Shown without activation, so that the keyboard focus stays where it is. A hidden line is
  // emptied as well, which keeps the public text getters from returning the former group's words.
  const auto line = [](HWND window, bool shown, const std::string& text) {
    SetWindowTextW(window, shown ? Wide(text).c_str() : L"");
    ShowWindow(window, shown ? SW_SHOWNA : SW_HIDE);
  };
  line(parts.use, parts.deepParts.use, isDeep ? hueward::GroupUseText(deep->groups[index]) : std::string());
  line(parts.merge, parts.deepParts.merge, merge);
  line(parts.unusedLegend, parts.deepParts.unusedLegend, hueward::UnusedLegendText());
  line(parts.transparentLegend, parts.deepParts.transparentLegend, hueward::TransparentLegendText());
  ShowWindow(parts.entryUse, isDeep ? SW_SHOWNA : SW_HIDE);
  ShowWindow(parts.details, isDeep ? SW_SHOWNA : SW_HIDE);
  // A file's line after a deep survey is longer than the panel: shown whole
  // where the mouse rests.
  SendMessageW(parts.files, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_LABELTIP, isDeep ? LVS_EX_LABELTIP : 0);
  parts.LayOut();
  // After a deep survey the details begin with the first file although no row has the focus yet;
  // -1 leaves them empty.
  parts.ShowDetails(isDeep && !parts.names.empty() ? 0 : -1);
  parts.focused = 0;
  // Selection and focus are cleared on all rows before the count changes, or the new group would
  // inherit the row numbers of the former one.
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(parts.files, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  SendMessageW(parts.files, LVM_SETITEMCOUNT, parts.names.size(), 0);
  if (!parts.names.empty()) SendMessageW(parts.files, LVM_ENSUREVISIBLE, 0, FALSE);
  InvalidateRect(parts.files, nullptr, FALSE);
  SetWindowTextW(parts.colours, group != nullptr ? Wide(hueward::ColourCountText(*group)).c_str() : L"");
  SetWindowTextW(parts.count, group != nullptr ? Wide(hueward::FileCountText(group->m_count, LocaleNumber)).c_str() : L"");
  EnableWindow(parts.save, group != nullptr);
  // Last, because both work from the state set above: the pointed entry is told for the new group,
  // and the picture of its first file is asked for.
  parts.Point();
  parts.ShowPicture();
}

// Asks for a path, makes the palette's text and writes it off this thread. It does nothing without
// a group or dialogs, or while an earlier call still runs, which a message handled during the
// dialog could otherwise start again.
void CPalettePanel::SavePalette() {
  Parts& parts = *m_parts;
  if (parts.group == nullptr || parts.dialogs == nullptr || parts.saving) return;
  // The group stays as it is until the palette is saved: the dialog starts
  // no survey meanwhile (Saving).
  parts.saving = true;
  // Clears the flag on each way out, including a cancelled dialog and an exception.
  struct Saved {
    bool& saving;
    ~Saved() { saving = false; }
  } saved{parts.saving};
  std::wstring suggested = parts.names.empty() ? L"palette" : hueward::WideFromBytes(parts.names.front());
  // The ending is compared without regard to case: "cat.GIF" becomes "cat" and is suggested as
  // "cat.gpl". Another ending is kept and ".gpl" added to it.
  if (suggested.size() >= 4 && lstrcmpiW(suggested.c_str() + suggested.size() - 4, L".gif") == 0) {
    suggested.resize(suggested.size() - 4);
  }
  const std::optional<std::wstring> path =
      parts.dialogs->ChoosePalettePath(hueward::WideFromBytes(parts.folder), suggested + L".gpl");
  if (!path) return;
  const std::string target = hueward::BytesFromWide(*path);
  bool written = false;
  try {
    // Made here, so that the thread holds nothing of the group.
    const std::string text = hueward::GimpPalette(*parts.group);
    // The lambda writes to the local variable written, which is read below, so this call has to
    // last until the file is done.
    RunOffThread([&] { written = hueward::WriteWholeFile(target, text); });
  } catch (const std::bad_alloc&) {
    written = false;  // no memory for the palette's text
  }
  if (!written) parts.dialogs->Warn(L"Failed to write palette \"" + *path + L"\".");
}

HWND CPalettePanel::Window() const { return m_parts->window; }
bool CPalettePanel::Saving() const { return m_parts->saving; }
// This and the other text getters read the control's window, so they return what is displayed and
// not a stored copy.
std::wstring CPalettePanel::ColoursText() const { return WindowText(m_parts->colours); }
std::wstring CPalettePanel::FileCountText() const { return WindowText(m_parts->count); }
std::wstring CPalettePanel::EntryText() const { return WindowText(m_parts->entry); }
std::wstring CPalettePanel::UseText() const { return WindowText(m_parts->use); }
std::wstring CPalettePanel::MergeText() const { return WindowText(m_parts->merge); }
std::wstring CPalettePanel::EntryUseText() const { return WindowText(m_parts->entryUse); }
std::wstring CPalettePanel::UnusedLegendText() const { return WindowText(m_parts->unusedLegend); }
std::wstring CPalettePanel::TransparentLegendText() const { return WindowText(m_parts->transparentLegend); }
COLORREF CPalettePanel::SwatchFill(int entry) const { return m_parts->SwatchFill(entry); }
// The range is tested first because this takes any number from the caller. The answer follows the
// same conditions under which PaintGrid draws a ring.
bool CPalettePanel::Ringed(int entry) const {
  return m_parts->deep != nullptr && entry >= 0 && entry < hueward::panel::kEntries &&
         !hueward::panel::IsPadding(entry, m_parts->realEntries) &&
         hueward::HasEntry(m_parts->transparent, static_cast<unsigned>(entry));
}
HWND CPalettePanel::Details() const { return m_parts->details; }
std::wstring CPalettePanel::PictureNote() const { return m_parts->pictureNote; }
bool CPalettePanel::HasPicture() const { return !m_parts->picturePixels.empty(); }
bool CPalettePanel::PicturePending() const { return m_parts->picturePending; }
SIZE CPalettePanel::PictureSize() const { return {m_parts->pictureWidth, m_parts->pictureHeight}; }
RECT CPalettePanel::PictureRect() const { return m_parts->PictureRect(); }
int CPalettePanel::PointedEntry() const { return m_parts->PointedEntry(); }
const hueward::panel::PanelLayout& CPalettePanel::Layout() const { return m_parts->layout; }
HWND CPalettePanel::Grid() const { return m_parts->grid; }
HWND CPalettePanel::Files() const { return m_parts->files; }
HWND CPalettePanel::SaveButton() const { return m_parts->save; }

// Takes a position in the stored picture, not on the screen, where it may be drawn at another
// size. Pixels hold blue in the lowest byte while a COLORREF holds red there, so the bytes are
// taken apart: 0x00102030 gives RGB(0x10, 0x20, 0x30).
COLORREF CPalettePanel::PictureColourAt(int x, int y) const {
  const Parts& parts = *m_parts;
  if (x < 0 || y < 0 || x >= parts.pictureWidth || y >= parts.pictureHeight) return CLR_INVALID;
  const std::uint32_t pixel = parts.picturePixels[static_cast<std::size_t>(y) * parts.pictureWidth + x];
  return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

// Copies the names alone, without the folder or a deep survey's findings, one to a line. With
// nothing selected the clipboard keeps what it had.
void CPalettePanel::CopySelectedNames() const {
  const Parts& parts = *m_parts;
  std::wstring text;
  // Starting from -1 makes the search include row 0; each found row is then the start for the
  // next, until the list answers -1.
  for (int row = -1;;) {
    row = static_cast<int>(SendMessageW(parts.files, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED));
    if (row < 0 || static_cast<std::size_t>(row) >= parts.names.size()) break;
    text += hueward::WideFromBytes(parts.names[static_cast<std::size_t>(row)]) + L"\r\n";
  }
  if (text.empty() || !OpenClipboard(parts.window)) return;
  EmptyClipboard();
  // Counts the closing null that CF_UNICODETEXT needs: "cat.gif" and its line end are 9
  // characters, so 20 bytes are allocated.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(GlobalLock(memory)));
    GlobalUnlock(memory);
    // After a successful call the memory belongs to the system and must not be freed here; it
    // stays ours only when the call fails.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
}

// Once set, the function receives the full path in place of ShellExecuteW; an empty function
// restores the normal opening.
void CPalettePanel::SetOpenForTesting(std::function<void(const std::wstring& path)> open) {
  m_parts->open = std::move(open);
}
