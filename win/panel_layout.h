// The palette panel's drawing model, with no window: where each part lies at
// a given size and dpi, which swatch a point is on, and how a swatch is
// framed. The panel's window draws and places its children by it; tests
// check it directly.
#pragma once

#include <windows.h>

#include <cstddef>

namespace hueward::panel {

inline constexpr int kSide = 16;             // swatches a row, and rows
inline constexpr int kEntries = kSide * kSide;
// In pixels at 96 dpi, as the Qt panel draws them.
inline constexpr int kSwatch = 13;           // a swatch, its gap included
inline constexpr int kPictureWidth = 208;
inline constexpr int kPictureHeight = 120;
inline constexpr int kGap = 4;
inline constexpr int kButtonWidth = 96;
inline constexpr int kButtonHeight = 23;
// Rows of the file list kept however short the panel: the picture gives way
// to them first.
inline constexpr int kListRows = 3;
// After a deep survey, a picture lower than this gives its room to the
// lists: a sliver of it would show nothing.
inline constexpr int kLeastPicture = 40;

// A length in pixels at 96 dpi, at dpi.
int Scale(int length, int dpi);

struct PanelLayout {
  RECT grid{};
  int swatch = 0;  // pixels a swatch, its gap included
  RECT colours{};  // the colour count
  RECT count{};    // the file count
  RECT entry{};    // the entry pointed at
  RECT files{};
  RECT picture{};  // the box the picture, or its note, is centred in
  RECT save{};
  // What a deep survey adds; empty rects after a classic one.
  RECT use{};                // what the group's pixels use of its table
  RECT merge{};              // the groups it could share one palette with
  RECT entryUse{};           // the pointed entry's use
  RECT unusedLegend{};
  RECT transparentLegend{};
  RECT details{};            // the current file's frames and faults
};

// Which of a deep survey's parts the panel shows: each text a line of its
// own, the details a list under the files.
struct DeepParts {
  bool use = false;
  bool merge = false;
  bool entryUse = false;
  bool unusedLegend = false;
  bool transparentLegend = false;
  bool details = false;
};

// The panel's parts, top to bottom, in a client area of width x height at
// dpi, for text textHeight pixels high. The file list takes what the rest
// leaves, at least kListRows rows; when that does not fit, the picture is
// made lower, down to nothing. After a deep survey, deep names its lines,
// which come under the colour count and the entry, and the details list,
// which shares the files' room with them, at least kListRows rows each.
PanelLayout LayOutPanel(int width, int height, int dpi, int textHeight, const DeepParts& deep = {});

// The rows of the file list: a line of text and a little room.
int ListRowHeight(int dpi, int textHeight);

// A swatch's cell in the panel (within layout.grid), its gap left out.
RECT EntryRect(const PanelLayout& layout, int entry);
// The entry whose cell or gap holds point, -1 outside the grid.
int EntryAt(const PanelLayout& layout, POINT point);

// Entries from realEntries on are no file's colours: drawn hatched.
inline bool IsPadding(int entry, std::size_t realEntries) { return entry < 0 || static_cast<std::size_t>(entry) >= realEntries; }

// A swatch's frame: outer is drawn against the background and stands out
// from it, inner against outer (it is the swatch's own colour when that
// already stands out), so that a swatch of the background's colour, white
// or black shows on any background.
struct SwatchFrame {
  COLORREF outer;
  COLORREF inner;
};
SwatchFrame FrameFor(COLORREF colour, COLORREF background);
// How far apart two colours look, 0 to 255: the difference in luminance.
int Contrast(COLORREF a, COLORREF b);
// Colours at least this far apart are told apart at a glance.
inline constexpr int kVisibleContrast = 64;

// An entry no pixel uses: its colour a quarter strength over the
// background, so that it recedes but can still be told.
COLORREF DimmedColour(COLORREF colour, COLORREF background);
// The ring drawn round the transparent entry: black or white, whichever
// stands out from the swatch's colour.
COLORREF RingColour(COLORREF colour);

// A picture of width x height fitted into a box, its aspect kept: scaled
// down when larger, up when smaller (a sprite shown large).
SIZE FitSize(int width, int height, int boxWidth, int boxHeight);

}  // namespace hueward::panel
