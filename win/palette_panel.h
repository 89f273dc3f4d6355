// The palette panel beside the list: the selected group's palette as a grid
// of swatches (padding hatched), its colour count and number of files, the
// entry under the mouse or the keyboard focus in hex, the group's files one
// per line, a picture of its first file, and "Save palette...". After a
// deep survey it also tells what the group's pixels use: unused entries
// dimmed, the transparent entry ringed, each entry's use, the groups it
// could share a palette with, each file's frames and faults. A window of
// its own class, placed by dialog 102 as control 1006.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "survey/deep/deep_survey.h"
#include "survey/format/first_frame.h"
#include "survey/groups/palette_group.h"
#include "win/panel_layout.h"
#include "win/survey_dialogs.h"

struct PanelPicture {
  enum class Status {
    kShown,        // pixels hold the first frame
    kTooLarge,     // a limit was met: the screen, the frame or the bytes
    kUndecodable,  // not a GIF the decoder takes, or not a file that can be read
    kCancelled,    // no longer wanted before it was read
  };
  Status status = Status::kUndecodable;
  int width = 0;
  int height = 0;
  // Top row first, premultiplied blue, green, red and alpha.
  std::vector<std::uint32_t> pixels;
};

// Reads the first frame of the GIF at path (WTF-8) with the Windows Imaging
// Component's GIF decoder, after its header and first image descriptor have
// said it is within limits, reading no more of the file than the frame
// (survey/format/first_frame.h, as the Qt dialog reads its picture). One
// larger than box is scaled down smoothly into it; a smaller one is left as
// it is, to be drawn larger pixel by pixel. cancelled is asked between
// reads; once it holds, the read gives up.
PanelPicture ReadPanelPicture(const std::string& path, SIZE box, const hueward::PictureLimits& limits,
                              const std::function<bool()>& cancelled);

class CPalettePanel {
 public:
  static constexpr const wchar_t* kClassName = L"HuewardPalettePanel";
  // Registers the panel's window class, once, before dialog 102 is made.
  static bool Register(HINSTANCE instance);
  // The panel of a window of the class; null for any other window.
  static CPalettePanel* FromWindow(HWND window);

  // The questions the panel asks ("Save palette...", its warning).
  void SetDialogs(SurveyDialogs* dialogs);
  // Shows group, whose files are in folder (WTF-8, as the survey carries
  // names); null shows nothing. The group outlives what the panel shows of it.
  void ShowGroup(const hueward::CPaletteGroup* group, const std::string& folder);
  // The same, with what a deep survey found: index is the group's number
  // in deep (from 0, report order). deep outlives what the panel shows of
  // it; null is ShowGroup's classic panel.
  void ShowGroup(const hueward::CPaletteGroup* group, const std::string& folder,
                 const hueward::DeepSurveyResult* deep, std::size_t index);
  // Asks where to save the shown group's palette, and saves it there.
  void SavePalette();
  // Whether a palette is being saved (its dialog open, or its file written).
  bool Saving() const;
  HWND Window() const;

  // What the panel shows, for tests and for the dialog's own use.
  std::wstring ColoursText() const;
  std::wstring FileCountText() const;
  std::wstring EntryText() const;
  // A deep survey's lines; empty after a classic one, and when they do not
  // apply to the group.
  std::wstring UseText() const;
  std::wstring MergeText() const;
  std::wstring EntryUseText() const;
  std::wstring UnusedLegendText() const;
  std::wstring TransparentLegendText() const;
  // What a swatch is filled with: its colour, dimmed when no pixel uses it;
  // CLR_INVALID for padding.
  COLORREF SwatchFill(int entry) const;
  // Whether the swatch is ringed as the transparent entry.
  bool Ringed(int entry) const;
  // The note in place of the picture; empty when there is a picture, and
  // while it is being read.
  std::wstring PictureNote() const;
  bool HasPicture() const;
  // Whether the shown group's picture is still being read.
  bool PicturePending() const;
  // The picture as read (before it is fitted to its box), and where it is drawn.
  SIZE PictureSize() const;
  COLORREF PictureColourAt(int x, int y) const;
  RECT PictureRect() const;
  // The entry under the mouse, or else the one with the keyboard focus; -1
  // when there is none.
  int PointedEntry() const;
  const hueward::panel::PanelLayout& Layout() const;
  HWND Grid() const;
  HWND Files() const;
  // The current file's frames and faults, after a deep survey.
  HWND Details() const;
  HWND SaveButton() const;
  // Copies the selected file names, each on a line of its own.
  void CopySelectedNames() const;
  // For tests: what opens a file in place of the shell.
  void SetOpenForTesting(std::function<void(const std::wstring& path)> open);

  struct Parts;  // the panel's windows and state (palette_panel.cpp)

 private:
  explicit CPalettePanel(Parts* parts) : m_parts(parts) {}
  Parts* m_parts;
};
