// The Windows dialog's palette panel: its drawing model (layout, swatches,
// frames) with no window, the pictures it reads, the texts it shares with
// the Qt panel, and a real panel window driven by its messages.
#include "win/palette_panel.h"

#include <commctrl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "policy/palette_texts.h"
#include "survey/deep/deep_texts.h"
#include "survey/output/palette_formats.h"
#include "survey/platform/windows_paths.h"
#include "tests/support/gif_parts.h"
#include "tests/support/test_files.h"
#include "win/panel_layout.h"
#include "win/resource.h"

namespace {

using ::testing::ElementsAre;
using hueward::testing::Bytes;
using hueward::testing::Animation;
using hueward::testing::Append;
using hueward::testing::Comment;
using hueward::testing::Frame;
using hueward::testing::Gif;
using hueward::testing::kDelay;
using hueward::testing::kOnePixel;
using hueward::testing::kWholeGif;
using hueward::testing::Lzw;
using hueward::testing::GifStart;
using hueward::testing::SimpleGif;
using hueward::testing::TempFolder;
namespace panel = hueward::panel;
using hueward::panel::DeepParts;

// A RECT's bottom and right edges lie just outside it, so this difference is the number of pixels
// covered, and a part that is not shown has height 0.
int Height(const RECT& rect) { return rect.bottom - rect.top; }
int Width(const RECT& rect) { return rect.right - rect.left; }

// The panel as dialog 102 places it (172 x 284 dialog units of MS Sans
// Serif 8, whose text is 13 pixels high at 96 dpi), at dpi.
struct PanelSize {
  // All three are pixels at the dpi asked for, not dialog units.
  int width, height, textHeight;
};
// The base figures are pixels at 96 dpi. The font's dialog base units are 6 by 13, so the width is
// 172 * 6 / 4 = 258 and the height is 284 * 13 / 8 = 461.5, cut to 461. The tests that pass 258
// and 461 directly mean this same panel at 96 dpi.
PanelSize DialogPanel(int dpi) { return {panel::Scale(258, dpi), panel::Scale(461, dpi), panel::Scale(13, dpi)}; }

TEST(PanelLayoutTest, EachPartHasItsPlaceTopToBottomAtEveryDpi) {
  for (const int dpi : {96, 144, 192}) {
    SCOPED_TRACE("dpi " + std::to_string(dpi));
    const PanelSize size = DialogPanel(dpi);
    const panel::PanelLayout layout = panel::LayOutPanel(size.width, size.height, dpi, size.textHeight);
    EXPECT_EQ(layout.swatch, panel::Scale(panel::kSwatch, dpi)) << "swatches keep their size where they fit";
    // Each of the 16 columns takes one swatch size, which includes a one-pixel line beside the
    // colour, and the last pixel closes the frame on the far side. The height follows the same
    // rule.
    EXPECT_EQ(Width(layout.grid), 16 * layout.swatch + 1);
    EXPECT_EQ(Height(layout.grid), 16 * layout.swatch + 1);
    // Top to bottom as drawn. The loop compares each part only with the one before it, so a new
    // part has to be put in at its true place for the overlap check to mean anything.
    const std::vector<const RECT*> order = {&layout.grid,  &layout.colours, &layout.count, &layout.entry,
                                            &layout.files, &layout.picture, &layout.save};
    for (std::size_t part = 0; part < order.size(); ++part) {
      SCOPED_TRACE("part " + std::to_string(part));
      const RECT& rect = *order[part];
      EXPECT_GE(rect.left, 0);
      EXPECT_LE(rect.right, size.width);
      EXPECT_GE(rect.top, 0);
      EXPECT_LE(rect.bottom, size.height);
      // Equal edges pass, because bottom is exclusive: a part whose top equals the previous bottom
      // starts on the very next pixel.
      if (part > 0) {
        EXPECT_LE(order[part - 1]->bottom, rect.top) << "overlaps the part above";
      }
    }
    for (const RECT* text : {&layout.colours, &layout.count, &layout.entry}) EXPECT_GE(Height(*text), size.textHeight);
    EXPECT_GE(Height(layout.files), panel::kListRows * panel::ListRowHeight(dpi, size.textHeight));
    EXPECT_GT(Height(layout.picture), panel::Scale(80, dpi)) << "the dialog's panel has room for most of a picture";
    EXPECT_LE(Height(layout.picture), panel::Scale(panel::kPictureHeight, dpi));
    EXPECT_GE(Height(layout.save), panel::Scale(panel::kButtonHeight, dpi));
    EXPECT_EQ(layout.save.bottom, size.height) << "the button at the bottom";
  }
}

TEST(PanelLayoutTest, AShortPanelLowersThePictureBeforeTheList) {
  const int dpi = 96;
  // The least height the list's rows themselves need. The list control is a little taller than
  // this, by the 4 pixels that the check for the dialog's height adds.
  const int rows = panel::kListRows * panel::ListRowHeight(dpi, 13);
  struct Row {
    const char* why;
    int height;
    // With -1 the exact height is left open, but the picture must be shrunk and not gone, and the
    // list must then be at exactly its least height.
    int picture;  // its height, or -1 for "between 0 and the most"
    bool listKeepsItsRows;
  };
  // The heights walk down through the stages of shrinking: first the picture gives up its room,
  // then it is gone while the list keeps its rows, and at last even the list has to shrink. The
  // last row guards against subtracting more than there is, which would give upside-down
  // rectangles.
  const std::vector<Row> rows_ = {
      {"tall: the whole picture, the list the rest", 800, panel::kPictureHeight, true},
      {"the dialog's height: a little off the picture", 461, -1, true},
      {"short: no picture, the list still three rows", 345, 0, true},
      {"shorter than the rest: nothing negative", 100, 0, false},
  };
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.why);
    const panel::PanelLayout layout = panel::LayOutPanel(258, row.height, dpi, 13);
    if (row.picture >= 0) {
      EXPECT_EQ(Height(layout.picture), row.picture);
    } else {
      EXPECT_GT(Height(layout.picture), 0);
      EXPECT_LT(Height(layout.picture), panel::kPictureHeight);
      EXPECT_EQ(Height(layout.files), rows + panel::Scale(4, dpi)) << "the list at its least, the picture the rest";
    }
    // This compares two truths, so it fails in both directions: a list that loses its rows too
    // early, and one that claims to keep them in a panel of 100 pixels, where they cannot fit.
    EXPECT_EQ(Height(layout.files) >= rows, row.listKeepsItsRows);
    EXPECT_GE(Height(layout.files), 0);
    EXPECT_GE(Height(layout.picture), 0);
    EXPECT_LE(layout.files.bottom, layout.picture.top);
  }
}

TEST(PanelLayoutTest, ADeepSurveysLinesAndDetailsTakeTheirPlacesInOrder) {
  for (const int dpi : {96, 144, 192}) {
    SCOPED_TRACE("dpi " + std::to_string(dpi));
    const PanelSize size = DialogPanel(dpi);
    // Without the last argument no deep part is shown. This layout is the yardstick for the one
    // below, which has every deep part on at the same size.
    const panel::PanelLayout classic = panel::LayOutPanel(size.width, size.height, dpi, size.textHeight);
    const panel::PanelLayout layout =
        panel::LayOutPanel(size.width, size.height, dpi, size.textHeight, {true, true, true, true, true, true});
    // The merge line and the use line under the colour count, the entry's
    // use under the entry, the legends, then the files and their details.
    const std::vector<const RECT*> order = {&layout.grid,     &layout.colours,      &layout.use,
                                            &layout.merge,    &layout.count,        &layout.entry,
                                            &layout.entryUse, &layout.unusedLegend, &layout.transparentLegend,
                                            &layout.files,    &layout.details,      &layout.picture,
                                            &layout.save};
    for (std::size_t part = 0; part < order.size(); ++part) {
      SCOPED_TRACE("part " + std::to_string(part));
      EXPECT_LE(order[part]->right, size.width);
      EXPECT_LE(order[part]->bottom, size.height);
      if (part > 0) {
        EXPECT_LE(order[part - 1]->bottom, order[part]->top) << "overlaps the part above";
      }
    }
    for (const RECT* text : {&layout.use, &layout.merge, &layout.entryUse, &layout.unusedLegend,
                             &layout.transparentLegend}) {
      EXPECT_GE(Height(*text), size.textHeight);
    }
    EXPECT_GT(Height(layout.details), panel::ListRowHeight(dpi, size.textHeight)) << "room for a frame's line";
    // One pixel of difference is allowed because an odd number of pixels cannot be halved evenly.
    EXPECT_LE(std::abs(Height(layout.files) - Height(layout.details)), 1) << "the two lists share evenly";
    EXPECT_LE(Height(layout.picture), Height(classic.picture)) << "the picture gives way first";
    // The picture's height jumps from the least useful size straight to 0. Anything between would
    // be too small to see and would take room from the two lists.
    EXPECT_TRUE(Height(layout.picture) == 0 || Height(layout.picture) >= panel::Scale(panel::kLeastPicture, dpi))
        << "no sliver of a picture";
    EXPECT_EQ(layout.save.bottom, size.height);
    // A classic survey's panel has none of them.
    for (const RECT* absent : {&classic.use, &classic.merge, &classic.entryUse, &classic.unusedLegend,
                               &classic.transparentLegend, &classic.details}) {
      EXPECT_EQ(Height(*absent), 0);
    }
  }
  // Lines not shown take no room: only the merge line, one line lower.
  const panel::PanelLayout merge = panel::LayOutPanel(258, 461, 96, 13, {false, true, false, false, false, false});
  // With the merge line alone switched on, that line takes the place the file count had, and the
  // count moves down by exactly the line's height. The use line, switched off, must not leave a
  // gap behind.
  const panel::PanelLayout classic = panel::LayOutPanel(258, 461, 96, 13);
  EXPECT_EQ(merge.merge.top, classic.count.top);
  EXPECT_EQ(merge.count.top, classic.count.top + Height(merge.merge));
  EXPECT_EQ(Height(merge.use), 0);

  // A tall panel keeps the whole picture; a little shorter, a sliver of it
  // goes to the lists.
  const DeepParts all{true, true, true, true, true, true};
  const panel::PanelLayout tall = panel::LayOutPanel(258, 900, 96, 13, all);
  EXPECT_EQ(Height(tall.picture), panel::kPictureHeight);
  // Every height is tried, one pixel apart, so that the step at which the picture vanishes and
  // each rounding of the shared room are met, not only a few chosen sizes.
  for (int height = 400; height < 700; ++height) {
    const panel::PanelLayout layout = panel::LayOutPanel(258, height, 96, 13, all);
    SCOPED_TRACE(height);
    EXPECT_TRUE(Height(layout.picture) == 0 || Height(layout.picture) >= panel::kLeastPicture);
    // When the picture is gone its own gap stays, so the details end two gaps above the button
    // instead of the picture ending one gap above it. Adding one gap here lets the single check
    // below serve both cases.
    const LONG above = Height(layout.picture) > 0 ? layout.picture.bottom : layout.details.bottom + panel::kGap;
    EXPECT_EQ(above + panel::kGap, layout.save.top) << "the lists take what the picture leaves";
  }
}

TEST(PanelLayoutTest, DimmedSwatchesRecedeAndRingsStandOut) {
  const COLORREF background = RGB(0xF0, 0xF0, 0xF0);
  struct Row {
    const char* why;
    COLORREF colour;
  };
  const Row rows[] = {{"black", RGB(0, 0, 0)},       {"white", RGB(0xFF, 0xFF, 0xFF)}, {"mid grey", RGB(128, 128, 128)},
                      {"red", RGB(0xFF, 0, 0)},      {"dark blue", RGB(0, 0, 0x80)},   {"yellow", RGB(0xFF, 0xFF, 0)},
                      {"the background", background}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const COLORREF dimmed = panel::DimmedColour(row.colour, background);
    // The division drops the remainder and the mixed channels are rounded, so one step of slack is
    // allowed. The row whose colour is the background itself relies on it too, having next to no
    // contrast to divide.
    EXPECT_LE(panel::Contrast(dimmed, background), panel::Contrast(row.colour, background) / 4 + 1)
        << "a quarter as far from the background";
    for (int channel = 0; channel < 3; ++channel) {
      // A COLORREF holds red in its lowest byte, then green, then blue, so channel 0 is red with
      // shift 0 and channel 2 is blue with shift 16. Each channel must lie between the colour and
      // the background, which rules out overshoot and wrap-around that the contrast check alone
      // could miss.
      const int shift = 8 * channel;
      const int ink = (row.colour >> shift) & 0xFF;
      const int paper = (background >> shift) & 0xFF;
      const int mixed = (dimmed >> shift) & 0xFF;
      EXPECT_GE(mixed, std::min(ink, paper));
      EXPECT_LE(mixed, std::max(ink, paper));
    }
    // The ring is drawn over the swatch, so it is measured against the full colour of the swatch
    // and not against the background.
    EXPECT_GE(panel::Contrast(panel::RingColour(row.colour), row.colour), panel::kVisibleContrast);
  }
}

TEST(PanelLayoutTest, ANarrowPanelShrinksTheSwatchesToFit) {
  const panel::PanelLayout layout = panel::LayOutPanel(100, 461, 96, 13);
  // The pixel taken off first is the closing line of the frame: 99 / 16 is 6, and 16 * 6 + 1 = 97
  // fits within 100. A swatch of 7 would need 113.
  EXPECT_EQ(layout.swatch, 6);  // (100 - 1) / 16
  EXPECT_LE(layout.grid.right, 100);
}

TEST(PanelLayoutTest, EveryEntryIsFoundAtItsOwnRect) {
  for (const int dpi : {96, 144, 192}) {
    SCOPED_TRACE("dpi " + std::to_string(dpi));
    const PanelSize size = DialogPanel(dpi);
    panel::PanelLayout layout = panel::LayOutPanel(size.width, size.height, dpi, size.textHeight);
    // Moving the grid away from where the layout put it shows that finding a rectangle and finding
    // an entry both start from the grid's own corner, and agree there.
    OffsetRect(&layout.grid, 5, 7);  // anywhere in the window
    for (int entry = 0; entry < panel::kEntries; ++entry) {
      const RECT cell = panel::EntryRect(layout, entry);
      // The cell is the coloured part alone, one pixel less than the step from one swatch to the
      // next. The three points tested below are its first pixel, its last (right and bottom being
      // exclusive) and its middle.
      ASSERT_EQ(Width(cell), layout.swatch - 1);
      ASSERT_EQ(panel::EntryAt(layout, {cell.left, cell.top}), entry);
      ASSERT_EQ(panel::EntryAt(layout, {cell.right - 1, cell.bottom - 1}), entry);
      ASSERT_EQ(panel::EntryAt(layout, {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2}), entry);
    }
    const RECT last = panel::EntryRect(layout, 255);
    struct Row {
      const char* why;
      POINT point;
      int entry;
    };
    // The line right of a swatch counts as part of that swatch, while the line at the grid's left
    // and top belongs to none. For entry 255 the column at last.right is the grid's final column,
    // so last.right + 1 is already outside and must give -1, not an entry number past 255.
    const std::vector<Row> rows = {
        {"the grid's top left pixel, its frame", {layout.grid.left, layout.grid.top}, -1},
        {"left of the grid", {layout.grid.left - 1, layout.grid.top + 3}, -1},
        {"the gap right of entry 255", {last.right, last.bottom - 1}, 255},
        {"right of the grid", {last.right + 1, last.top}, -1},
        {"below the grid", {last.left, last.bottom + 1}, -1},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.why);
      EXPECT_EQ(panel::EntryAt(layout, row.point), row.entry);
    }
  }
}

// Entries count from 0, so with 2 real colours entry 2 is the first padding. With 256 colours
// there is none, and the highest entry, 255, is still real.
TEST(PanelLayoutTest, EntriesPastTheRealColoursArePadding) {
  EXPECT_FALSE(panel::IsPadding(0, 2));
  EXPECT_FALSE(panel::IsPadding(1, 2));
  EXPECT_TRUE(panel::IsPadding(2, 2));
  EXPECT_TRUE(panel::IsPadding(255, 128));
  EXPECT_FALSE(panel::IsPadding(255, 256));
}

// Whatever the background and the swatch, the swatch's edge shows against
// the background and its colour against the frame.
TEST(PanelLayoutTest, EverySwatchStandsOutFromItsBackgroundAndFrame) {
  // Light, dark and saturated backgrounds, with 127 and 128 side by side because a choice between
  // a light and a dark frame is most likely to go wrong around the middle.
  const std::vector<COLORREF> backgrounds = {RGB(255, 255, 255), RGB(240, 240, 240), RGB(212, 208, 200),
                                             RGB(128, 128, 128), RGB(127, 127, 127), RGB(32, 32, 32),
                                             RGB(0, 0, 0),       RGB(0, 0, 255)};
  std::vector<COLORREF> swatches = {RGB(255, 255, 255), RGB(0, 0, 0), RGB(64, 64, 64), RGB(200, 200, 200),
                                    RGB(255, 0, 0)};
  // Using the backgrounds as swatches too gives each background a swatch of its very own colour,
  // which could not be seen at all without a frame. That makes 13 swatches on 8 backgrounds.
  swatches.insert(swatches.end(), backgrounds.begin(), backgrounds.end());
  for (const COLORREF background : backgrounds) {
    for (const COLORREF colour : swatches) {
      SCOPED_TRACE(std::to_string(colour) + " on " + std::to_string(background));
      const panel::SwatchFrame frame = panel::FrameFor(colour, background);
      EXPECT_GE(panel::Contrast(frame.outer, background), panel::kVisibleContrast);
      EXPECT_GE(panel::Contrast(frame.inner, frame.outer), panel::kVisibleContrast);
      // When the inner colour equals the swatch there is no separate inner line, and the check
      // above has already compared the swatch with the outer line. Otherwise the swatch must also
      // stand out from the inner line it touches.
      if (frame.inner != colour) {
        EXPECT_GE(panel::Contrast(colour, frame.inner), panel::kVisibleContrast);
      }
    }
  }
}

TEST(PanelLayoutTest, APictureFitsItsBoxItsAspectKept) {
  struct Row {
    const char* why;
    int width, height;
    LONG fittedWidth, fittedHeight;
  };
  // The smaller of the two ratios decides. For 400 by 100 they are 208 / 400 = 0.52 and 120 / 100
  // = 1.2, so the result is 208 by 52. The long line would come out 0.02 pixels high and is kept
  // at 1 so that it stays visible, and a picture of no width gives an empty size instead of a
  // division by zero.
  const std::vector<Row> rows = {
      {"a pixel, shown large", 1, 1, 120, 120},
      {"wider than the box", 400, 100, 208, 52},
      {"taller than the box", 100, 400, 30, 120},
      {"the box's own size", 208, 120, 208, 120},
      {"a line far longer than wide", 10000, 1, 208, 1},
      {"nothing", 0, 5, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const SIZE fitted = panel::FitSize(row.width, row.height, 208, 120);
    EXPECT_EQ(fitted.cx, row.fittedWidth);
    EXPECT_EQ(fitted.cy, row.fittedHeight);
  }
}

// A group as the survey makes one: its palette's first entries, its files,
// the colour counts its files declare.
hueward::CPaletteGroup Group(const Bytes& firstEntries, const std::vector<std::string>& files,
                             std::uint16_t fewest, std::uint16_t most) {
  // Colours are three bytes each, red first. Entries after the given ones keep the group's initial
  // zeros, which tests below read as black, and the copy does not check its length, so
  // firstEntries must not be longer than the palette.
  hueward::CPaletteGroup group;
  std::copy(firstEntries.begin(), firstEntries.end(), group.m_palette.begin());
  for (const std::string& file : files) hueward::AddFile(group.m_files, file);
  // The count is a field of its own, apart from the list of names, so it has to be set to match
  // the files just added.
  group.m_count = static_cast<std::uint32_t>(files.size());
  group.m_fewestColours = fewest;
  group.m_mostColours = most;
  return group;
}

TEST(PaletteTextsTest, ColoursFilesAndEntriesReadAsTheQtPanelShowsThem) {
  EXPECT_EQ(hueward::ColourCountText(Group({}, {"a.gif"}, 16, 16)), "16 colours");
  EXPECT_EQ(hueward::ColourCountText(Group({}, {"a.gif", "b.gif"}, 2, 4)), "2\u20134 colours");
  // Zero for both limits means that no count was recorded, and the text then falls back to the
  // full table of 256.
  EXPECT_EQ(hueward::ColourCountText(Group({}, {"a.gif"}, 0, 0)), "256 colours") << "counts not known";
  EXPECT_EQ(hueward::FileCountText(1), "1 file");
  EXPECT_EQ(hueward::FileCountText(2), "2 files");
  // The caller may hand in its own way of writing the number, which lets a panel group the digits
  // as the user's settings ask without changing the shared wording.
  EXPECT_EQ(hueward::FileCountText(100000, [](std::size_t) { return std::string("100,000"); }), "100,000 files");
  const hueward::CPaletteGroup group = Group({1, 2, 3, 0xAB, 0xCD, 0xEF}, {"a.gif"}, 8, 8);
  EXPECT_EQ(hueward::HexColour(group.m_palette, 1), "#abcdef");
  // The group declares 8 colours but only two were given: entry 0 comes from the first three
  // bytes, entry 7 is real though black, and entry 8 is the first past the count, so it is named
  // padding even though its bytes are zeros as well.
  EXPECT_EQ(hueward::EntryText(group, 0), "Entry 0: #010203");
  EXPECT_EQ(hueward::EntryText(group, 7), "Entry 7: #000000");
  EXPECT_EQ(hueward::EntryText(group, 8), "Entry 8: padding");
}

// The pixels are stored row after row with no gap, each with red in bits 16 to 23 and blue in the
// lowest byte. COLORREF has the two the other way round, so they are taken apart and put together
// again. The point must lie inside the picture, since the index is not checked.
COLORREF PixelColour(const PanelPicture& picture, int x, int y) {
  const std::uint32_t pixel = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
  return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

TEST(ReadPanelPictureTest, EachFileGivesItsFirstFrameOrWhyNot) {
  constexpr std::int64_t kFewBytes = 64 << 10;
  const hueward::PictureLimits fewBytes{.bytes = kFewBytes};
  // The limit is 40,000 pixels, exactly the size of the wide picture's screen, so that picture
  // tests that the limit itself is still allowed.
  const hueward::PictureLimits fewPixels{.pixels = 400 * 100};
  const Bytes wide = Gif(400, 100, {Frame(0, 0, 400, 100, Lzw(400 * 100, 1))});
  const Bytes large = Gif(1000, 1000, {Frame(0, 0, 1000, 1000, Lzw(1000 * 1000, 1))});
  struct Row {
    const char* why;
    Bytes file;
    hueward::PictureLimits limits;
    PanelPicture::Status status;
    // Only meaningful for rows that expect kShown. The others leave the size and colour empty and
    // check that no pixels came back.
    SIZE size;        // of the picture, when there is one
    COLORREF colour;  // at its centre
  };
  using enum PanelPicture::Status;
  const COLORREF white = RGB(255, 255, 255);
  const COLORREF black = RGB(0, 0, 0);
  // The limits are tried on both sides. A screen of 400 by 101 has 40,400 pixels, and a frame
  // starting at column 1 and 400 wide reaches column 401, which makes 40,100, so the frame's
  // extent counts as well as the screen's. The sides of 65,535 and 60,000 give products beyond a
  // signed 32-bit integer, so the arithmetic has to be wider than that.
  const std::vector<Row> rows = {
      {"the smallest whole GIF, left small to be drawn large", kWholeGif, {}, kShown, {1, 1}, white},
      {"wider than the box: scaled down", wide, {}, kShown, {208, 52}, black},
      {"an animation longer than the byte limit: its first frame", Animation(4 * kFewBytes), fewBytes, kShown,
       {1, 1}, white},
      {"a screen of as many pixels as the limit", wide, fewPixels, kShown, {208, 52}, black},
      {"a screen a row past the pixel limit", Gif(400, 101, {Frame(0, 0, 400, 100, Lzw(400 * 100, 1))}), fewPixels,
       kTooLarge, {}, {}},
      {"a frame a column past the pixel limit", Gif(400, 100, {Frame(1, 0, 400, 100, Lzw(400 * 100, 1))}),
       fewPixels, kTooLarge, {}, {}},
      {"a huge screen in a few bytes", Gif(65535, 65535, {Frame(0, 0, 1, 1, kOnePixel)}), {}, kTooLarge, {}, {}},
      {"an empty screen and a huge frame", Gif(0, 0, {kDelay, Frame(0, 0, 60000, 60000, kOnePixel)}), {}, kTooLarge,
       {}, {}},
      {"a comment past the byte limit before the first frame",
       Gif(1, 1, {Comment(2 * kFewBytes), Frame(0, 0, 1, 1, kOnePixel)}), fewBytes, kTooLarge, {}, {}},
      {"a first frame whose data runs past the byte limit", large, fewBytes, kTooLarge, {}, {}},
      {"the same frame within the usual limits", large, {}, kShown, {120, 120}, black},
      {"a header and table only", GifStart("GIF89a", 1, 1, 0x80, {255, 255, 255, 0, 0, 0}), {}, kUndecodable, {}, {}},
      {"a frame whose data is cut short", Bytes(kWholeGif.begin(), kWholeGif.end() - 4), {}, kUndecodable, {}, {}},
      {"not a GIF", {'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F', ' ', 'f', 'i', 'l', 'e'}, {}, kUndecodable, {}, {}},
      {"an empty file", {}, {}, kUndecodable, {}, {}},
  };
  TempFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    folder.Write("picture.gif", row.file);
    // Each row overwrites the same file, so the result depends on that row alone. The last
    // argument is asked whether to give up, and here it answers no.
    const PanelPicture picture = ReadPanelPicture(folder.PathOf("picture.gif"), {208, 120}, row.limits, [] { return false; });
    EXPECT_EQ(picture.status, row.status);
    if (row.status == kShown) {
      // The size is asserted, not just expected, because the centre pixel is looked up with it: a
      // wrong size ends the test before the pixel array is read out of range.
      ASSERT_EQ(picture.width, row.size.cx);
      ASSERT_EQ(picture.height, row.size.cy);
      EXPECT_EQ(PixelColour(picture, picture.width / 2, picture.height / 2), row.colour);
    } else {
      EXPECT_TRUE(picture.pixels.empty());
    }
  }
  // A file that cannot be opened gives the same status as one that is not a GIF, so a caller has
  // one case to handle for both.
  EXPECT_EQ(ReadPanelPicture(folder.PathOf("gone.gif"), {208, 120}, {}, [] { return false; }).status, kUndecodable);
  folder.Write("picture.gif", kWholeGif);
  EXPECT_EQ(ReadPanelPicture(folder.PathOf("picture.gif"), {208, 120}, {}, [] { return true; }).status, kCancelled)
      << "a picture no longer wanted is not read";
}

// Answers the panel's questions from a script and records them, in order.
class ScriptedDialogs final : public SurveyDialogs {
 public:
  std::optional<std::wstring> ChooseFolder(const std::wstring&) override { return std::nullopt; }
  std::optional<std::wstring> ChooseReportPath(const std::wstring&) override { return std::nullopt; }
  std::optional<std::wstring> ChoosePalettePath(const std::wstring& startFolder, const std::wstring& suggested) override {
    asked.push_back(L"choose palette " + suggested + L" in " + startFolder);
    // The question is recorded before this check, so a cancelled one still shows up in asked. An
    // empty queue stands for the user pressing Cancel, and each scripted path is used once, from
    // the front.
    if (palettePaths.empty()) return std::nullopt;
    std::wstring path = palettePaths.front();
    palettePaths.pop_front();
    return path;
  }
  void Warn(const std::wstring& text) override { asked.push_back(L"warn " + text); }
  bool WarnAboutFile(const std::wstring& text) override {
    asked.push_back(L"warn about file " + text);
    return false;
  }
  void Inform(const std::wstring& title, const std::wstring&) override { asked.push_back(L"inform " + title); }

  std::deque<std::wstring> palettePaths;
  std::vector<std::wstring> asked;
};

// The window the panel lies in, standing in for the dialog: it records the
// commands that reach it.
std::vector<WPARAM>* g_parentCommands = nullptr;

// The pointer is null outside a running test, and commands are then simply not recorded. Each
// message still goes on to the default handling, so the window behaves like an ordinary one. What
// the tests look for here is the command that dialog handling sends when no control claims the
// Enter key.
LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && g_parentCommands != nullptr) g_parentCommands->push_back(wParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

std::wstring Wide(const std::string& bytes) { return hueward::WideFromBytes(bytes); }

// Handles the messages waiting, as the dialog's loop does.
void Pump(HWND dialog) {
  MSG message;
  // The loop ends as soon as the queue is empty and never waits. The null window takes messages
  // for every window of this thread, the panel's child controls included. A message that dialog
  // handling has taken must not be dispatched again, or the key would act twice.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (IsDialogMessageW(dialog, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

class PanelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_parentCommands = &m_commands;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // This runs for every test in the same process, so registering has to report success when the
    // class is there already.
    ASSERT_TRUE(CPalettePanel::Register(instance));
    WNDCLASSEXW parentClass{};
    parentClass.cbSize = sizeof parentClass;
    parentClass.lpfnWndProc = ParentProc;
    parentClass.hInstance = instance;
    parentClass.lpszClassName = L"HuewardPanelTestParent";
    // The result is ignored on purpose: from the second test on the class exists and the call
    // fails, and the window is made from the class registered first.
    RegisterClassExW(&parentClass);
    m_parent = CreateWindowExW(WS_EX_CONTROLPARENT, L"HuewardPanelTestParent", L"Panel test", WS_OVERLAPPEDWINDOW,
                               0, 0, 400, 600, nullptr, nullptr, instance, nullptr);
    // Under Wine with no display, windows need its null driver:
    // HKCU\Software\Wine\Drivers "Graphics" = "x11,null" (tools/test-windows sets it).
    ASSERT_NE(m_parent, nullptr) << "no window could be made";
    // For a child window the menu parameter carries its control id. The size is the dialog's panel
    // at 96 dpi, and the control-parent style lets keyboard handling reach the controls inside the
    // panel.
    m_panelWindow = CreateWindowExW(WS_EX_CONTROLPARENT, CPalettePanel::kClassName, L"",
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN, 0, 0, 258, 461, m_parent,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_PANEL)), instance, nullptr);
    ASSERT_NE(m_panelWindow, nullptr);
    m_panel = CPalettePanel::FromWindow(m_panelWindow);
    ASSERT_NE(m_panel, nullptr);
    // The panel keeps using these answers, so they must outlive its window. They do, because
    // TearDown destroys the window before the fixture's members go.
    m_panel->SetDialogs(&m_answers);
    m_panel->SetOpenForTesting([this](const std::wstring& path) { m_opened.push_back(path); });
    // A child counts as visible to IsWindowVisible only if all its parents are, so the tests that
    // ask about the details list need the parent on screen.
    ShowWindow(m_parent, SW_SHOW);
    Pump(m_parent);

    m_folder.Write("pic1.gif", kWholeGif);                      // 2 colours, decodable
    m_folder.Write("pic2.gif", SimpleGif(0, {255, 255, 255}));  // the same table
    // The header and table only: no picture to decode.
    m_folder.Write("mix2.gif", GifStart("GIF89a", 1, 1, 0x80, {1, 2, 3, 4, 5, 6}));
  }

  void TearDown() override {
    // Destroying the parent destroys the panel and its controls with it. TearDown runs even when
    // SetUp stopped early, hence the check for a window that was never made. The recorder is
    // cleared only afterwards, so that commands sent during destruction still have somewhere to
    // go.
    if (m_parent != nullptr) DestroyWindow(m_parent);
    g_parentCommands = nullptr;
  }

  // The picture is read on a thread of its own: waits, handling messages,
  // until it is up.
  void WaitForPicture() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_panel->PicturePending() && std::chrono::steady_clock::now() < deadline) {
      // The wait ends on a new message or after 100 milliseconds. The short limit matters because
      // messages already seen but left in the queue do not wake it, and it lets the 30-second
      // deadline be checked even if nothing arrives.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      Pump(m_parent);
    }
    EXPECT_FALSE(m_panel->PicturePending()) << "the picture never came";
  }

  void Show(const hueward::CPaletteGroup& group) {
    m_panel->ShowGroup(&group, m_folder.path());
    WaitForPicture();
  }

  int ItemCount() const { return static_cast<int>(SendMessageW(m_panel->Files(), LVM_GETITEMCOUNT, 0, 0)); }

  // Asks the control itself through its window, so the answer is what a person would see in the
  // row. Text longer than 259 characters is cut to fit the buffer.
  std::wstring ItemText(int row) const {
    wchar_t text[260] = {};
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = 260;
    SendMessageW(m_panel->Files(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
  }

  std::vector<std::wstring> DetailTexts() const {
    std::vector<std::wstring> texts;
    const auto rows = SendMessageW(m_panel->Details(), LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT row = 0; row < rows; ++row) {
      wchar_t text[260] = {};
      LVITEMW item{};
      item.pszText = text;
      item.cchTextMax = 260;
      SendMessageW(m_panel->Details(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
      texts.push_back(text);
    }
    return texts;
  }

  void SelectRows(int first, int last) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    // Row -1 stands for all rows, so this first clears every selection and the focus. After
    // SelectRows(0, 1), rows 0 and 1 are selected and row 1 has the focus, which is the row whose
    // details are listed. If last is less than first, nothing stays selected.
    SendMessageW(m_panel->Files(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    for (int row = first; row <= last; ++row) {
      state.state = LVIS_SELECTED | (row == last ? LVIS_FOCUSED : 0);
      SendMessageW(m_panel->Files(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    }
  }

  // A key pressed where the focus is, through the dialog's loop.
  void PressKey(HWND window, WPARAM key) {
    // The keys are posted, not sent, because a sent message goes straight to the window and
    // bypasses the dialog handling in Pump, which decides whether Enter reaches the control or the
    // default button.
    SetFocus(window);
    PostMessageW(window, WM_KEYDOWN, key, 1);
    PostMessageW(window, WM_CHAR, key == VK_RETURN ? L'\r' : key, 1);
    // The value says one repeat, with the two top bits set: the key was down before and is now
    // being released.
    PostMessageW(window, WM_KEYUP, key, 0xC0000001);
    Pump(m_parent);
  }

  TempFolder m_folder;
  ScriptedDialogs m_answers;
  std::vector<WPARAM> m_commands;
  std::vector<std::wstring> m_opened;
  HWND m_parent = nullptr;
  HWND m_panelWindow = nullptr;
  CPalettePanel* m_panel = nullptr;
  const hueward::CPaletteGroup m_pictures = Group({255, 255, 255}, {"pic1.gif", "pic2.gif"}, 2, 2);
  // Only mix2.gif is written to the folder. The other two exist as names alone, which is all that
  // the lists, the opening of files and the hand-made findings need. Just two of its eight colours
  // are given, and the rest are zeros.
  const hueward::CPaletteGroup m_mixed = Group({1, 2, 3, 4, 5, 6}, {"mix2.gif", "mix4.gif", "mix8.gif"}, 2, 8);
};

TEST_F(PanelWindowTest, AGroupShowsItsCountsFilesAndPicture) {
  Show(m_pictures);
  EXPECT_EQ(m_panel->ColoursText(), L"2 colours");
  EXPECT_EQ(m_panel->FileCountText(), L"2 files");
  ASSERT_EQ(ItemCount(), 2);
  EXPECT_EQ(ItemText(0), L"pic1.gif");
  EXPECT_EQ(ItemText(1), L"pic2.gif");
  ASSERT_TRUE(m_panel->HasPicture()) << std::string(m_panel->PictureNote().begin(), m_panel->PictureNote().end());
  EXPECT_EQ(m_panel->PictureSize().cx, 1);
  EXPECT_EQ(m_panel->PictureColourAt(0, 0), RGB(255, 255, 255));
  // PictureSize is the size of the picture as read, 1 by 1, while PictureRect is where it is
  // drawn. A square picture in a wider box is limited by the height, so its height must equal that
  // of the box.
  const RECT shown = m_panel->PictureRect();
  EXPECT_EQ(Width(shown), Height(shown)) << "a pixel shown as a square";
  EXPECT_EQ(Height(shown), Height(m_panel->Layout().picture)) << "as large as its box allows";
  EXPECT_TRUE(IsWindowEnabled(m_panel->SaveButton()));

  Show(m_mixed);
  EXPECT_EQ(m_panel->ColoursText(), L"2\u20138 colours");
  EXPECT_EQ(m_panel->FileCountText(), L"3 files");
  EXPECT_EQ(ItemCount(), 3);
  EXPECT_FALSE(m_panel->HasPicture());
  EXPECT_EQ(m_panel->PictureNote(), L"No picture: mix2.gif cannot be decoded.");

  // A null group empties the panel at once: there is nothing to read, so the test checks without
  // waiting, and saving is switched off as there is no palette to save.
  m_panel->ShowGroup(nullptr, "");
  EXPECT_EQ(ItemCount(), 0);
  EXPECT_EQ(m_panel->ColoursText(), L"");
  EXPECT_EQ(m_panel->FileCountText(), L"");
  EXPECT_FALSE(m_panel->PicturePending());
  EXPECT_FALSE(m_panel->HasPicture());
  EXPECT_FALSE(IsWindowEnabled(m_panel->SaveButton()));
  EXPECT_TRUE(m_answers.asked.empty()) << "no box for a picture that cannot be decoded";
}

TEST_F(PanelWindowTest, APictureReadForAGroupNoLongerShownIsDropped) {
  m_panel->ShowGroup(&m_pictures, m_folder.path());
  // No messages are handled between the two calls, so the first group's result can still arrive
  // after the second group is shown. Only a panel that can tell whose picture has come will ignore
  // it; otherwise the white pixel of pic1.gif would appear under the mixed group.
  m_panel->ShowGroup(&m_mixed, m_folder.path());
  WaitForPicture();
  EXPECT_FALSE(m_panel->HasPicture()) << "the first group's picture came after the second was shown";
  EXPECT_EQ(m_panel->PictureNote(), L"No picture: mix2.gif cannot be decoded.");
}

TEST_F(PanelWindowTest, AHundredThousandFilesAreListedAtOnce) {
  std::vector<std::string> names;
  for (int file = 0; file < 100000; ++file) names.push_back("f" + std::to_string(file) + ".gif");
  const hueward::CPaletteGroup group = Group({}, names, 4, 4);
  m_panel->ShowGroup(&group, m_folder.path());
  // The rows are counted right after the call, with no messages handled in between, so the list
  // must be complete when ShowGroup returns. The last row's text proves that rows far down can be
  // fetched too.
  EXPECT_EQ(ItemCount(), 100000);
  EXPECT_EQ(ItemText(99999), L"f99999.gif");
  // How the digits are grouped depends on the user's settings, so the test looks only for the
  // leading 100 and the ending and leaves the separator open.
  EXPECT_THAT(m_panel->FileCountText(), ::testing::EndsWith(L" files"));
  EXPECT_NE(m_panel->FileCountText().find(L"100"), std::wstring::npos);
  WaitForPicture();
  EXPECT_EQ(m_panel->PictureNote(), L"No picture: f0.gif cannot be decoded.") << "f0.gif is no file";
}

TEST_F(PanelWindowTest, TheSwatchUnderTheMouseOrTheFocusIsNamed) {
  Show(m_mixed);  // 8 colours: 1 2 3, 4 5 6, then zeros, then padding
  EXPECT_EQ(m_panel->EntryText(), L"");
  const auto hover = [&](int entry) {
    RECT cell = panel::EntryRect(m_panel->Layout(), entry);
    // The layout is in the panel's coordinates, but a mouse message carries those of the grid's
    // own window, so the grid's corner is subtracted. The two pixels added put the point inside
    // the swatch and off its frame.
    OffsetRect(&cell, -m_panel->Layout().grid.left, -m_panel->Layout().grid.top);
    SendMessageW(m_panel->Grid(), WM_MOUSEMOVE, 0, MAKELPARAM(cell.left + 2, cell.top + 2));
    return m_panel->EntryText();
  };
  EXPECT_EQ(hover(1), L"Entry 1: #040506");
  EXPECT_EQ(hover(7), L"Entry 7: #000000");
  EXPECT_EQ(hover(8), L"Entry 8: padding");
  SendMessageW(m_panel->Grid(), WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(m_panel->EntryText(), L"");
  // With the mouse gone, the keys move the grid's focus, which starts at entry 0. Right leads to
  // 1, Down adds a row of 16 to reach 17, and End goes to 255.
  PressKey(m_panel->Grid(), VK_RIGHT);
  EXPECT_EQ(m_panel->EntryText(), L"Entry 1: #040506");
  PressKey(m_panel->Grid(), VK_DOWN);
  EXPECT_EQ(m_panel->EntryText(), L"Entry 17: padding");
  PressKey(m_panel->Grid(), VK_END);
  EXPECT_EQ(m_panel->PointedEntry(), 255);
  PressKey(m_panel->Grid(), VK_RIGHT);
  EXPECT_EQ(m_panel->PointedEntry(), 255) << "the last entry is as far as the focus goes";
  SetFocus(m_panel->Files());
  EXPECT_EQ(m_panel->EntryText(), L"") << "no entry is pointed at once the grid has lost the focus";
}

// What a deep survey finds of m_mixed's files, made by hand: mix2.gif's one
// frame uses entries 0 and 3 of the group's table, with 2 transparent;
// mix4.gif has two frames of its own tables and a fault; mix8.gif was read
// whole but has no frame. Group 1 could share a palette with group 3.
hueward::DeepSurveyResult MixedFindings() {
  hueward::DeepSurveyResult deep;
  hueward::DeepGroupFindings& group = deep.groups.emplace_back();
  group.use.colourCount = 8;
  group.use.used[0] = 1234;
  group.use.used[3] = 1;
  group.use.files = 3;
  group.frames = 3;
  group.framesWithLocalTables = 2;
  group.merged = true;
  const auto frame = [](std::uint16_t width, bool local, std::initializer_list<unsigned> used) {
    hueward::DeepFrameFinding found;
    found.width = width;
    found.height = 1;
    found.hasLocalTable = local;
    if (local) found.localTable = 0;
    // The used entries are bits in 64-bit words: the entry divided by 64 picks the word and the
    // remainder the bit. Entry 3 is bit 3 of word 0, and entry 200 would be bit 8 of word 3.
    for (const unsigned entry : used) found.used[entry >> 6] |= std::uint64_t{1} << (entry & 63);
    return found;
  };
  hueward::DeepFileFindings mix2;
  mix2.name = "mix2.gif";
  mix2.isGif = mix2.hasGlobalTable = mix2.trailer = true;
  mix2.frameCount = 1;
  // The frame is 1235 by 1 so that its area equals the pixels counted for the group, 1234 of entry
  // 0 and 1 of entry 3.
  mix2.frames.push_back(frame(1235, false, {0, 3}));
  mix2.frames[0].control.present = true;
  mix2.frames[0].control.transparent = true;
  mix2.frames[0].control.transparentIndex = 2;
  hueward::DeepFileFindings mix4;
  mix4.name = "mix4.gif";
  mix4.isGif = mix4.hasGlobalTable = true;
  // Two frames are kept below, so the details list has to account for 5000 - 2 = 4998 that it
  // cannot show.
  mix4.frameCount = 5000;  // more than are kept
  for (int kept = 0; kept < 2; ++kept) mix4.frames.push_back(frame(4, true, {1}));
  // Both kept frames refer to local table 0, so the file must hold one table for that index to be
  // valid.
  mix4.localTables.push_back({});
  mix4.localTables[0].colours = 4;
  mix4.framesWithLocalTables = 2;
  mix4.faults.push_back({hueward::DeepFaultKind::kNoTrailer, 99, std::nullopt});
  mix4.faultCount = 1;
  hueward::DeepFileFindings mix8;
  mix8.name = "mix8.gif";
  mix8.isGif = mix8.hasGlobalTable = mix8.trailer = true;
  deep.files = {mix2, mix4, mix8};
  // The files of group g run from groupStarts[g] up to, but not including, groupStarts[g + 1]. One
  // group of three files therefore needs the two numbers 0 and 3.
  deep.groupStarts = {0, 3};
  // One list for each group. The number in it is shown as it stands, so 3 here reads as group 3 in
  // the merge line.
  deep.merges.compatible = {{3}};
  return deep;
}

TEST_F(PanelWindowTest, AfterADeepSurveyThePanelTellsWhatThePixelsUse) {
  const hueward::DeepSurveyResult deep = MixedFindings();
  m_panel->ShowGroup(&m_mixed, m_folder.path(), &deep, 0);
  WaitForPicture();
  EXPECT_EQ(m_panel->ColoursText(), L"2\u20138 colours") << "the classic lines stay";
  // The first check ties the panel to the wording shared with the Qt panel, and the second pins
  // the words themselves, so that a change to the shared text cannot pass unnoticed. With entries
  // 0 and 3 of 8 in use, the gaps are 1 to 2 and 4 to 7.
  EXPECT_EQ(m_panel->UseText(), Wide(hueward::GroupUseText(deep.groups[0])));
  EXPECT_EQ(m_panel->UseText(), L"Pixels use 2 of 8 entries; unused: 1\u20132, 4\u20137");
  EXPECT_EQ(m_panel->MergeText(), L"Could share one palette with group 3");
  EXPECT_EQ(m_panel->UnusedLegendText(), Wide(hueward::UnusedLegendText()));
  EXPECT_EQ(m_panel->TransparentLegendText(), Wide(hueward::TransparentLegendText()));
  for (HWND shown : {m_panel->Details()}) EXPECT_TRUE(IsWindowVisible(shown));

  // The swatches: used ones as they are, unused ones dimmed, padding none;
  // the transparent entry ringed.
  const COLORREF background = GetSysColor(COLOR_BTNFACE);
  // A fill of CLR_INVALID means that the entry is drawn with no colour at all, which tells padding
  // from a real black entry.
  struct Swatch {
    int entry;
    COLORREF fill;
    bool ringed;
    const char* why;
  };
  const Swatch swatches[] = {
      {0, RGB(1, 2, 3), false, "used by 1234 pixels"},
      {1, panel::DimmedColour(RGB(4, 5, 6), background), false, "no pixel of the group's table; mix4.gif's own"},
      {2, panel::DimmedColour(RGB(0, 0, 0), background), true, "transparent, and no pixel uses it"},
      {3, RGB(0, 0, 0), false, "one pixel"},
      {7, panel::DimmedColour(RGB(0, 0, 0), background), false, "the last of the table's eight"},
      {8, CLR_INVALID, false, "padding"},
  };
  for (const Swatch& swatch : swatches) {
    SCOPED_TRACE(swatch.why);
    EXPECT_EQ(m_panel->SwatchFill(swatch.entry), swatch.fill);
    EXPECT_EQ(m_panel->Ringed(swatch.entry), swatch.ringed);
  }

  // The entry pointed at, and its use.
  const auto hover = [&](int entry) {
    RECT cell = panel::EntryRect(m_panel->Layout(), entry);
    OffsetRect(&cell, -m_panel->Layout().grid.left, -m_panel->Layout().grid.top);
    SendMessageW(m_panel->Grid(), WM_MOUSEMOVE, 0, MAKELPARAM(cell.left + 2, cell.top + 2));
    return m_panel->EntryUseText();
  };
  EXPECT_EQ(hover(0), L"used by 1,234 pixels");
  EXPECT_EQ(m_panel->EntryText(), L"Entry 0: #010203");
  EXPECT_EQ(hover(2), L"used by no pixel, transparent");
  EXPECT_EQ(hover(3), L"used by 1 pixel");
  EXPECT_EQ(hover(8), L"") << "padding is no entry of a file";
  SendMessageW(m_panel->Grid(), WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(m_panel->EntryUseText(), L"");

  // Each file's line, then the frames and faults of the one with the focus,
  // the first at the start.
  ASSERT_EQ(ItemCount(), 3);
  // The group is the first and starts at file 0, so a row number is also the index into the
  // findings. For a later group, its start would have to be added.
  for (int row = 0; row < 3; ++row) EXPECT_EQ(ItemText(row), Wide(hueward::DeepFileText(deep.files[row])));
  EXPECT_THAT(DetailTexts(), ElementsAre(Wide(hueward::DeepFrameText(deep.files[0], 0))));
  SelectRows(1, 1);
  EXPECT_THAT(DetailTexts(), ElementsAre(Wide(hueward::DeepFrameText(deep.files[1], 0)),
                                         Wide(hueward::DeepFrameText(deep.files[1], 1)), L"and 4998 more frames",
                                         Wide(hueward::DeepFaultText(deep.files[1].faults[0]))));
  SelectRows(2, 2);
  EXPECT_TRUE(DetailTexts().empty()) << "a file of no frames";
  // Enter still opens the file by its name.
  SelectRows(1, 1);
  // After a deep survey the row shows a line of findings and not the bare name, so the path to
  // open has to come from the file's name and not from the row's text.
  PressKey(m_panel->Files(), VK_RETURN);
  EXPECT_THAT(m_opened, ElementsAre(Wide(m_folder.PathOf("mix4.gif"))));
  EXPECT_TRUE(m_answers.asked.empty()) << "a deep survey's findings open no box";

  // Another survey's findings of the same group: its own uses, not those
  // told before.
  hueward::DeepSurveyResult again = MixedFindings();
  again.groups[0].use.used[0] = 7;
  m_panel->ShowGroup(&m_mixed, m_folder.path(), &again, 0);
  EXPECT_EQ(hover(0), L"used by 7 pixels");
  // Showing the group again asks for its picture again, and this wait checks that it arrives as
  // well.
  WaitForPicture();
}

TEST_F(PanelWindowTest, AClassicGroupAfterADeepOneShowsNoneOfIt) {
  const hueward::DeepSurveyResult deep = MixedFindings();
  // A copy, not a reference, so that it keeps the positions from before any group was shown while
  // the panel lays itself out twice more.
  const panel::PanelLayout before = m_panel->Layout();
  m_panel->ShowGroup(&m_mixed, m_folder.path(), &deep, 0);
  m_panel->ShowGroup(&m_mixed, m_folder.path());
  WaitForPicture();
  for (const std::wstring& text : {m_panel->UseText(), m_panel->MergeText(), m_panel->UnusedLegendText(),
                                   m_panel->TransparentLegendText(), m_panel->EntryUseText()}) {
    EXPECT_EQ(text, L"");
  }
  EXPECT_FALSE(IsWindowVisible(m_panel->Details()));
  EXPECT_EQ(ItemText(0), L"mix2.gif");
  EXPECT_EQ(m_panel->SwatchFill(1), RGB(4, 5, 6)) << "not dimmed";
  EXPECT_FALSE(m_panel->Ringed(2));
  EXPECT_EQ(m_panel->Layout().files.top, before.files.top);
  EXPECT_EQ(m_panel->Layout().files.bottom, before.files.bottom);
  EXPECT_EQ(m_panel->Layout().picture.bottom, before.picture.bottom);
}

TEST_F(PanelWindowTest, AHundredThousandFilesOfADeepSurveyAreListedAtOnce) {
  std::vector<std::string> names;
  hueward::DeepSurveyResult deep;
  deep.groups.emplace_back().use.colourCount = 4;
  // One pixel for each of the 100,000 files, matching the frames below, in which the value 1 sets
  // only the bit for entry 0.
  deep.groups[0].use.used[0] = 100000;
  for (int file = 0; file < 100000; ++file) {
    names.push_back("f" + std::to_string(file) + ".gif");
    hueward::DeepFileFindings& found = deep.files.emplace_back();
    found.name = names.back();
    found.frameCount = 1;
    found.frames.emplace_back().used[0] = 1;
  }
  // The second number is the end of the only group, so it has to be taken after all the files have
  // been added.
  deep.groupStarts = {0, deep.files.size()};
  const hueward::CPaletteGroup group = Group({}, names, 4, 4);
  m_panel->ShowGroup(&group, m_folder.path(), &deep, 0);
  EXPECT_EQ(ItemCount(), 100000);
  EXPECT_EQ(ItemText(99999), Wide(hueward::DeepFileText(deep.files[99999])));
  SelectRows(99999, 99999);
  EXPECT_THAT(DetailTexts(), ElementsAre(Wide(hueward::DeepFrameText(deep.files[99999], 0))));
  WaitForPicture();
}

TEST_F(PanelWindowTest, EnterInTheListOpensTheFileAndNothingElse) {
  Show(m_mixed);
  SelectRows(1, 1);
  PressKey(m_panel->Files(), VK_RETURN);
  EXPECT_THAT(m_opened, ElementsAre(Wide(m_folder.PathOf("mix4.gif"))));
  EXPECT_TRUE(m_commands.empty()) << "the dialog's default button took Enter too";
}

TEST_F(PanelWindowTest, CtrlCCopiesTheSelectedNamesOnePerLine) {
  Show(m_mixed);
  SelectRows(0, 1);
  SetFocus(m_panel->Files());
  BYTE keys[256];
  ASSERT_TRUE(GetKeyboardState(keys));
  // A key message does not say which modifiers are down; the control asks the thread's keyboard
  // state, where the top bit, 0x80, marks a key as held. The message is sent, not posted, so that
  // it is handled before Ctrl is released again below.
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  SendMessageW(m_panel->Files(), WM_KEYDOWN, 'C', 1);
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
  ASSERT_TRUE(OpenClipboard(m_parent));
  const HANDLE data = GetClipboardData(CF_UNICODETEXT);
  // The clipboard owns this memory, so it is not freed here, and it may only be read until the
  // clipboard is closed. The text is therefore copied into a string first. With no data the string
  // stays empty and the comparison fails cleanly.
  const std::wstring copied = data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : L"";
  if (data != nullptr) GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(copied, L"mix2.gif\r\nmix4.gif\r\n");
}

TEST_F(PanelWindowTest, SavePaletteWritesTheGroupsGimpPaletteOrWarns) {
  TempFolder out;
  const std::wstring path = Wide(out.PathOf("mix.gpl"));
  const std::wstring nowhere = Wide(out.PathOf("no folder")) + L"\\mix.gpl";
  // The first save gets a path that can be written and the second one in a folder that does not
  // exist, so its write must fail. The third finds the queue empty and counts as cancelled.
  m_answers.palettePaths = {path, nowhere};
  Show(m_mixed);
  m_panel->SavePalette();
  EXPECT_EQ(out.Read("mix.gpl"), hueward::GimpPalette(m_mixed));
  // Enter on the button, as a person presses it: the panel saves, and the
  // dialog's default button does nothing.
  PressKey(m_panel->SaveButton(), VK_RETURN);
  EXPECT_TRUE(m_commands.empty());
  const std::wstring folder = Wide(m_folder.path());
  // The suggested name is that of the group's first file with its ending changed, and the surveyed
  // folder is where the choice starts. The successful save adds no message of its own, so only the
  // failed one is followed by a warning.
  EXPECT_THAT(m_answers.asked, ElementsAre(L"choose palette mix2.gpl in " + folder, L"choose palette mix2.gpl in " + folder,
                                           L"warn Failed to write palette \"" + nowhere + L"\"."));
  m_panel->SavePalette();  // cancelled: nothing written, nothing warned
  // The three entries above and one more question: a warning after cancelling would make it five.
  EXPECT_EQ(m_answers.asked.size(), 4u);
}

TEST_F(PanelWindowTest, ResizingLaysThePanelOutAgain) {
  Show(m_pictures);
  // The panel gets its new size before MoveWindow returns, so the layout can be read straight away
  // without handling messages.
  MoveWindow(m_panelWindow, 10, 10, 300, 700, TRUE);
  const panel::PanelLayout& layout = m_panel->Layout();
  EXPECT_EQ(layout.save.bottom, 700);
  EXPECT_EQ(Height(layout.picture), panel::kPictureHeight) << "room for the whole picture";
  RECT files;
  GetWindowRect(m_panel->Files(), &files);
  // Turns screen coordinates into the panel's own. A RECT is laid out as two points, so both
  // corners are converted in one call, and the real position of the control can be compared with
  // the layout.
  MapWindowPoints(HWND_DESKTOP, m_panelWindow, reinterpret_cast<POINT*>(&files), 2);
  EXPECT_EQ(files.top, layout.files.top);
  EXPECT_EQ(files.bottom, layout.files.bottom);
  EXPECT_EQ(Width(files), 300);
  const RECT shown = m_panel->PictureRect();
  EXPECT_EQ(Height(shown), panel::kPictureHeight) << "the picture follows its box";
}

}  // namespace
