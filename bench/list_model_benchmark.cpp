// Filling the dialog's list with 100,000 groups: the model reset and the
// view's first layout and paint, on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <cstdlib>
#include <string>

#include "app/palette_group_model.h"

namespace {

hueward::CPaletteGroupTable Table(std::size_t groups) {
  std::vector<hueward::CPaletteGroup> rows(groups);
  for (std::size_t i = 0; i < groups; ++i) {
    // Counts cycle from 1 to 7: group 6 gets 7 and group 7 gets 1 again.
    rows[i].m_count = static_cast<std::uint32_t>(1 + i % 7);
    hueward::AddFile(rows[i].m_files, "frame" + std::to_string(i) + ".gif");
    hueward::AddFile(rows[i].m_files, "frame" + std::to_string(i + 1) + ".gif");
  }
  return hueward::CPaletteGroupTable::FromGroups(std::move(rows));
}

void FillListWithGroups(benchmark::State& state) {
  const hueward::CPaletteGroupTable table = Table(static_cast<std::size_t>(state.range(0)));
  PaletteGroupModel model;
  QTableView view;
  view.setModel(&model);
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.resize(740, 400);
  view.show();
  for (auto _ : state) {
    // Emptying the model, copying the table and handling the events left by the reset stay off the
    // clock, so each pass times only a fill from empty.
    state.PauseTiming();
    model.Clear();
    // SetGroups is handed its table by move, so each pass needs a fresh copy and the original
    // stays intact for the next.
    hueward::CPaletteGroupTable copy = table;
    QApplication::processEvents();
    state.ResumeTiming();
    model.SetGroups(std::move(copy));
    view.repaint();
    // Handles what the reset left queued while the clock still runs, so deferred layout counts
    // too.
    QApplication::processEvents();
  }
}
BENCHMARK(FillListWithGroups)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
