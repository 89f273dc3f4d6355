// Showing a group in the palette panel, on Qt's offscreen platform: one group
// of 100,000 files, and moving from group to group through 100,000 groups.
// Each selection lays out the swatches, splits the names, fills the file
// list, asks for the first file's picture (read on a thread of its own, not
// timed) and paints the panel.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "app/palette_panel.h"
#include "app/survey_dialogs.h"

namespace {

// The smallest whole GIF: every group's first file, read for its picture.
const char kWholeGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                         ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

class NoDialogs final : public SurveyDialogs {
 public:
  std::optional<QString> ChooseFolder(const QString&) override { return std::nullopt; }
  std::optional<QString> ChooseReportPath(const QString&) override { return std::nullopt; }
  std::optional<QString> ChoosePalettePath(const QString&, const QString&) override { return std::nullopt; }
  void Warn(const QString&) override {}
  bool WarnAboutFile(const QString&) override { return false; }
  void Inform(const QString&, const QString&) override {}
};

// A panel on screen, and a folder holding the groups' first file.
struct ShownPanel {
  ShownPanel() : panel(dialogs) {
    QFile file(dir.filePath("first.gif"));
    file.open(QIODevice::WriteOnly);
    file.write(kWholeGif, sizeof kWholeGif - 1);
    panel.resize(260, 700);
    panel.show();
  }
  QTemporaryDir dir;
  NoDialogs dialogs;
  PalettePanel panel;
};

hueward::CPaletteGroup Group(std::size_t files, std::uint8_t shade) {
  hueward::CPaletteGroup group;
  for (std::size_t entry = 0; entry < 256; ++entry) group.m_palette[3 * entry] = static_cast<std::uint8_t>(entry ^ shade);
  group.m_files = "first.gif";
  for (std::size_t i = 1; i < files; ++i) hueward::AddFile(group.m_files, "frame" + std::to_string(i) + ".gif");
  group.m_count = static_cast<std::uint32_t>(files);
  group.m_fewestColours = group.m_mostColours = 256;
  return group;
}

void SelectAGroupOfAHundredThousandFiles(benchmark::State& state) {
  ShownPanel shown;
  const hueward::CPaletteGroup large = Group(100000, 0);
  const hueward::CPaletteGroup small = Group(1, 1);
  for (auto _ : state) {
    shown.panel.ShowGroup(&large, shown.dir.path());
    shown.panel.repaint();
    state.PauseTiming();
    shown.panel.ShowGroup(&small, shown.dir.path());
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(SelectAGroupOfAHundredThousandFiles)->Unit(benchmark::kMillisecond);

void MoveThroughAHundredThousandGroups(benchmark::State& state) {
  ShownPanel shown;
  std::vector<hueward::CPaletteGroup> groups;
  for (std::size_t i = 0; i < 100000; ++i) groups.push_back(Group(1 + i % 3, static_cast<std::uint8_t>(i)));
  std::size_t next = 0;
  for (auto _ : state) {
    shown.panel.ShowGroup(&groups[next++ % groups.size()], shown.dir.path());
    shown.panel.repaint();
  }
}
BENCHMARK(MoveThroughAHundredThousandGroups)->Unit(benchmark::kMillisecond);

}  // namespace
