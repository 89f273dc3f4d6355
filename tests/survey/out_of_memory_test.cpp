// Running out of memory anywhere in a survey and its report: the Nth
// allocation of the whole command (the heap's or the page allocator's) is
// refused, for every N of a run. Each run either gives the report a run
// with memory gives, or ends with the clear failure and leaves an earlier
// report as it was; none aborts or hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "cli/survey_command.h"
#include "survey/platform/mapped_memory.h"
#include "tests/support/test_files.h"
#include "tests/support/tool_run.h"

#include <sstream>

namespace {

// Allocations counted while armed; the one numbered g_refuseAt is refused.
std::atomic<bool> g_armed{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_refuseAt{0};

bool Refuse() { return g_armed.load(std::memory_order_relaxed) && ++g_allocations == g_refuseAt.load(); }

void* Allocate(std::size_t size) {
  if (Refuse()) throw std::bad_alloc();
  void* place = std::malloc(size == 0 ? 1 : size);
  if (place == nullptr) throw std::bad_alloc();
  return place;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (Refuse()) throw std::bad_alloc();
  const auto align = static_cast<std::size_t>(alignment);
  void* place = std::aligned_alloc(align, (size + align - 1) / align * align);
  if (place == nullptr) throw std::bad_alloc();
  return place;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void operator delete(void* place) noexcept { std::free(place); }
void operator delete[](void* place) noexcept { std::free(place); }
void operator delete(void* place, std::size_t) noexcept { std::free(place); }
void operator delete[](void* place, std::size_t) noexcept { std::free(place); }
void operator delete(void* place, std::align_val_t) noexcept { std::free(place); }
void operator delete[](void* place, std::align_val_t) noexcept { std::free(place); }
void operator delete(void* place, std::size_t, std::align_val_t) noexcept { std::free(place); }
void operator delete[](void* place, std::size_t, std::align_val_t) noexcept { std::free(place); }

namespace hueward {
namespace {

using testing::SimpleGif;
using testing::TempFolder;
using testing::ToolRun;

constexpr const char* kOldReport = "the earlier report\r\n";

// A folder that takes every phase: enough files to be read while listed
// and read ahead, palettes of several groups, and files to warn about.
class OutOfMemoryTest : public ::testing::TestWithParam<const char*> {
 protected:
  void Fill(int files) {
    for (int i = 0; i < files; ++i) {
      m_folder.Write("f" + std::to_string(100000 + i) + ".gif", SimpleGif(1, {std::uint8_t(i % 40), 2, 3}));
    }
    for (const char* name : {"bad1.gif", "bad2.gif", "bad3.gif"}) m_folder.WriteText(name, "not a GIF");
  }

  std::vector<std::string> Arguments() const {
    std::vector<std::string> arguments{"--report", m_reports.PathOf("report.csv")};
    if (std::string(GetParam()) != "default") {
      arguments.push_back("--threads");
      arguments.push_back(GetParam());
    }
    arguments.push_back(m_folder.path());
    return arguments;
  }

  // Refuses every step-th allocation of a run, one run each.
  void RefuseEach(long step);

  // The command with allocation refuseAt refused (0: none); how many
  // allocations it made.
  long Run(long refuseAt, ToolRun& run) {
    m_reports.WriteText("report.csv", kOldReport);
    const std::vector<std::string> arguments = Arguments();
    g_allocations = 0;
    g_refuseAt = refuseAt;
    std::ostringstream out, err;
    {
      const RefusePagesForTesting pages(Refuse);
      g_armed = true;
      run.exit = cli::RunSurveyTool(arguments, out, err);
      g_armed = false;
    }
    run.out = out.str();
    run.err = err.str();
    return g_allocations;
  }

  TempFolder m_folder;
  TempFolder m_reports;
};

void OutOfMemoryTest::RefuseEach(long step) {
  ToolRun model;
  long allocations = 0;
  for (int round = 0; round < 3; ++round) allocations = std::max(allocations, Run(0, model));
  ASSERT_EQ(model.exit, 0) << model.err;
  const std::string report = m_reports.Read("report.csv");
  ASSERT_NE(report, kOldReport);
  ASSERT_GT(allocations, 100);

  // With threads the order of allocations changes a little from run to run.
  long failures = 0;
  for (long refuseAt = 1; refuseAt <= allocations + 2; refuseAt += step) {
    SCOPED_TRACE("allocation " + std::to_string(refuseAt) + " of " + std::to_string(allocations));
    ToolRun run;
    Run(refuseAt, run);
    if (run.exit == 0) {
      ASSERT_EQ(m_reports.Read("report.csv"), report) << run.err;
      continue;
    }
    ++failures;
    ASSERT_EQ(run.exit, static_cast<int>(cli::ExitStatus::kOutOfResources)) << run.err;
    ASSERT_NE(run.err.find("hueward-survey: out of memory\n"), std::string::npos) << run.err;
    ASSERT_EQ(m_reports.Read("report.csv"), kOldReport);
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(m_reports.path()), {}), 1)
        << "a temporary file left beside the report";
  }
  // Most allocations are the survey's own, which it cannot do without.
  EXPECT_GT(failures, 0);
}

// A folder read while it is listed, read ahead and warned about: every
// allocation is refused once.
TEST_P(OutOfMemoryTest, EveryAllocationRefusedGivesTheReportOrTheClearFailure) {
  Fill(600);
  RefuseEach(1);
}

// A folder large enough to be listed in parts and sorted on several threads
// (on a machine of several cores), its groups' lists written in parts: a
// spread of its allocations.
TEST_P(OutOfMemoryTest, ALargeFolderGivesTheReportOrTheClearFailure) {
  if (std::string(GetParam()) != "default") GTEST_SKIP() << "the machine's own number of threads only";
  Fill(70000);
  ToolRun run;
  RefuseEach(std::max(1L, Run(0, run) / 60));
}

INSTANTIATE_TEST_SUITE_P(ThreadModes, OutOfMemoryTest, ::testing::Values("0", "2", "default"),
                         [](const ::testing::TestParamInfo<const char*>& mode) {
                           return std::string("threads_") + mode.param;
                         });

}  // namespace
}  // namespace hueward
