#include "win/panel_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace hueward::panel {

int Scale(int length, int dpi) { return MulDiv(length, dpi, 96); }

int ListRowHeight(int dpi, int textHeight) { return textHeight + Scale(4, dpi); }

PanelLayout LayOutPanel(int width, int height, int dpi, int textHeight, const DeepParts& deep) {
  PanelLayout layout;
  width = std::max(width, 0);
  height = std::max(height, 0);
  const int gap = Scale(kGap, dpi);
  // The swatches keep their size unless the panel is too narrow for them.
  layout.swatch = std::max(2, std::min(Scale(kSwatch, dpi), (width - 1) / kSide));
  const int gridSide = kSide * layout.swatch + 1;
  layout.grid = {0, 0, gridSide, gridSide};

  const int line = textHeight + Scale(1, dpi);
  int top = gridSide + gap;
  const auto place = [&](RECT& text, bool shown) {
    if (!shown) return;
    text = {0, top, width, top + line};
    top += line;
  };
  place(layout.colours, true);
  place(layout.use, deep.use);
  place(layout.merge, deep.merge);
  place(layout.count, true);
  place(layout.entry, true);
  place(layout.entryUse, deep.entryUse);
  place(layout.unusedLegend, deep.unusedLegend);
  place(layout.transparentLegend, deep.transparentLegend);
  top += gap;

  const int buttonHeight = std::max(Scale(kButtonHeight, dpi), textHeight + Scale(10, dpi));
  const int buttonTop = std::max(top, height - buttonHeight);
  layout.save = {0, buttonTop, std::min(width, Scale(kButtonWidth, dpi)), buttonTop + buttonHeight};

  // What is left between the texts and the button: the lists, then the picture.
  const int lists = deep.details ? 2 : 1;
  const int left = std::max(0, buttonTop - top - (lists + 1) * gap);
  const int leastList = kListRows * ListRowHeight(dpi, textHeight) + Scale(4, dpi);
  const int leastLists = std::min(left, lists * leastList);
  int pictureHeight = std::clamp(left - leastLists, 0, Scale(kPictureHeight, dpi));
  if (deep.details && pictureHeight < Scale(kLeastPicture, dpi)) pictureHeight = 0;
  const int listsHeight = left - pictureHeight;
  // The files and the current file's details share it evenly.
  const int filesHeight = deep.details ? (listsHeight + 1) / 2 : listsHeight;
  layout.files = {0, top, width, top + filesHeight};
  int below = layout.files.bottom;
  if (deep.details) {
    below += gap;
    layout.details = {0, below, width, below + listsHeight - filesHeight};
    below = layout.details.bottom;
  }
  const int pictureTop = below + gap;
  layout.picture = {0, pictureTop, width, pictureTop + pictureHeight};
  return layout;
}

RECT EntryRect(const PanelLayout& layout, int entry) {
  const int left = layout.grid.left + (entry % kSide) * layout.swatch + 1;
  const int top = layout.grid.top + (entry / kSide) * layout.swatch + 1;
  return {left, top, left + layout.swatch - 1, top + layout.swatch - 1};
}

int EntryAt(const PanelLayout& layout, POINT point) {
  const int x = point.x - layout.grid.left - 1;
  const int y = point.y - layout.grid.top - 1;
  if (x < 0 || y < 0 || layout.swatch <= 0) return -1;
  const int column = x / layout.swatch;
  const int row = y / layout.swatch;
  if (column >= kSide || row >= kSide) return -1;
  return row * kSide + column;
}

namespace {

int Luminance(COLORREF colour) {
  return (299 * GetRValue(colour) + 587 * GetGValue(colour) + 114 * GetBValue(colour)) / 1000;
}

}  // namespace

int Contrast(COLORREF a, COLORREF b) { return std::abs(Luminance(a) - Luminance(b)); }

SwatchFrame FrameFor(COLORREF colour, COLORREF background) {
  // Dark on a light background, light on a dark one: either is at least
  // kVisibleContrast from any background it is chosen for.
  const COLORREF dark = RGB(0x40, 0x40, 0x40);
  const COLORREF light = RGB(0xC8, 0xC8, 0xC8);
  const COLORREF outer = Luminance(background) >= 128 ? dark : light;
  if (Contrast(colour, outer) >= kVisibleContrast) return {outer, colour};
  // A swatch close to its frame gets a line of the opposite lightness.
  return {outer, outer == dark ? RGB(0xFF, 0xFF, 0xFF) : RGB(0, 0, 0)};
}

COLORREF DimmedColour(COLORREF colour, COLORREF background) {
  const auto mix = [](int ink, int paper) { return static_cast<BYTE>((ink + 3 * paper + 2) / 4); };
  return RGB(mix(GetRValue(colour), GetRValue(background)), mix(GetGValue(colour), GetGValue(background)),
             mix(GetBValue(colour), GetBValue(background)));
}

COLORREF RingColour(COLORREF colour) { return Luminance(colour) >= 128 ? RGB(0, 0, 0) : RGB(0xFF, 0xFF, 0xFF); }

SIZE FitSize(int width, int height, int boxWidth, int boxHeight) {
  if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) return {0, 0};
  // The larger of the two ratios decides: width / boxWidth against
  // height / boxHeight, compared without dividing.
  if (std::int64_t{width} * boxHeight >= std::int64_t{height} * boxWidth) {
    return {boxWidth, std::max<LONG>(1, static_cast<LONG>(std::int64_t{height} * boxWidth / width))};
  }
  return {std::max<LONG>(1, static_cast<LONG>(std::int64_t{width} * boxHeight / height)), boxHeight};
}

}  // namespace hueward::panel
