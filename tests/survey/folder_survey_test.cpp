#include "survey/folder_survey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "survey/listing/gif_folder.h"
#include "survey/groups/palette_interner.h"
#include "survey/reading/listing_reads.h"
#include "survey/reading/read_ahead.h"
#include "survey/platform/thread_start.h"
#include "tests/support/reading_modes.h"
#include "tests/support/test_files.h"

namespace hueward {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::Bytes;
using testing::GifStart;
using testing::SimpleGif;
using testing::ReadAheadThreads;
using testing::TempFolder;

class SurveyFolderTest : public testing::ReadingModesTest {};

struct Outcome {
  SurveyResult result;
  std::vector<std::string> warnings;
  std::string status;
};

Outcome Survey(const std::string& folder, std::string status = "before") {
  Outcome outcome;
  outcome.status = std::move(status);
  outcome.result = SurveyFolder(
      folder, outcome.status, [&outcome](const std::string& text) { outcome.warnings.push_back(text); return false; },
      {}, ReadAheadThreads());
  return outcome;
}

std::vector<std::string> Lines(const CPaletteGroupTable& table) {
  std::vector<std::string> lines;
  for (const CPaletteGroup& group : table) {
    lines.push_back(std::to_string(group.m_count) + ": " + JoinedFiles(group.m_files));
  }
  return lines;
}

const Bytes kBlackWhite = SimpleGif(0, {0, 0, 0, 255, 255, 255});
const Bytes kRed = SimpleGif(1, {255, 0, 0});

// Byte by byte with a-z folded to A-Z, equal folds by the raw bytes: the
// order spelled out as plainly as it can be.
bool FolderSearchOrder(const std::string& a, const std::string& b) {
  const auto fold = [](std::string name) {
    for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
  };
  const int byFold = fold(a).compare(fold(b));
  return byFold != 0 ? byFold < 0 : a < b;
}


TEST_P(SurveyFolderTest, NothingToSurveyGivesOneWarningAndFoundNothing) {
  TempFolder empty;
  TempFolder otherFiles;
  otherFiles.WriteText("picture.png", "png");
  otherFiles.WriteText("x.gif.bak", "bak");
  otherFiles.WriteText("x.gifx", "gifx");
  otherFiles.WriteText("gif", "gif");
  const std::vector<std::pair<const char*, std::string>> folders = {
      {"empty folder", empty.path()},
      {"no name ends in .gif", otherFiles.path()},
      {"missing folder", empty.PathOf("missing")},
      {"a file, not a folder", otherFiles.PathOf("picture.png")},
      {"empty path", ""},
  };
  for (const auto& [why, folder] : folders) {
    SCOPED_TRACE(why);
    const Outcome outcome = Survey(folder);
    EXPECT_FALSE(outcome.result.m_foundAny);
    EXPECT_TRUE(outcome.result.m_groups.empty());
    EXPECT_THAT(outcome.warnings, ElementsAre("No valid files found."));
    EXPECT_EQ(outcome.status, "before");
  }
}

TEST_P(SurveyFolderTest, GroupsSharedPalettesAndSortsFewestFirst) {
  TempFolder folder;
  folder.Write("a.gif", kBlackWhite);
  folder.Write("b.gif", kRed);
  folder.Write("c.gif", kBlackWhite);
  const Outcome outcome = Survey(folder.path());
  EXPECT_TRUE(outcome.result.m_foundAny);
  EXPECT_TRUE(outcome.warnings.empty());
  EXPECT_THAT(Lines(outcome.result.m_groups), ElementsAre("1: b.gif", "2: a.gif, c.gif"));
  EXPECT_EQ(outcome.status, "c.gif: 1x1, 2 colours");
}

TEST_P(SurveyFolderTest, EachGroupTellsWhichFilesHaveNoTableAndWhereACutTableEnds) {
  TempFolder folder;
  // Four entries declared (size field 1), the flag off: the bytes after the
  // header are grouped as a table all the same.
  const Bytes table = {9, 9, 9, 8, 8, 8, 7, 7, 7, 6, 6, 6};
  folder.Write("flag-off.gif", GifStart("GIF89a", 1, 1, 0x01, table));
  folder.Write("flag-on.gif", GifStart("GIF89a", 1, 1, 0x81, table));
  // Eight entries declared, the file ending after two whole entries and a
  // byte of the third; another of the same palette ending after five.
  folder.Write("cut-two.gif", GifStart("GIF89a", 1, 1, 0x82, {1, 1, 1, 2, 2, 2, 0}));
  folder.Write("cut-five.gif", GifStart("GIF89a", 1, 1, 0x82, {1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  folder.Write("whole.gif", SimpleGif(0, {5, 5, 5}));
  const Outcome outcome = Survey(folder.path());
  ASSERT_THAT(Lines(outcome.result.m_groups),
              UnorderedElementsAre("1: whole.gif", "2: cut-five.gif, cut-two.gif", "2: flag-off.gif, flag-on.gif"));
  const auto group = [&](const std::string& first) -> const CPaletteGroup& {
    for (const CPaletteGroup& g : outcome.result.m_groups) {
      if (SplitFiles(g.m_files).front() == first) return g;
    }
    throw std::runtime_error("no group of " + first);
  };
  EXPECT_EQ(group("whole.gif").m_withoutTable, 0u);
  EXPECT_EQ(group("whole.gif").m_entriesBeforeEnd, CPaletteGroup::kWholeTables);
  EXPECT_EQ(group("cut-five.gif").m_entriesBeforeEnd, 2u);
  EXPECT_EQ(group("cut-five.gif").m_withoutTable, 0u);
  EXPECT_EQ(group("flag-off.gif").m_withoutTable, 1u);
  EXPECT_EQ(group("flag-off.gif").m_entriesBeforeEnd, CPaletteGroup::kWholeTables);
}

TEST_P(SurveyFolderTest, Gif87aAndGif89aWithTheSamePaletteShareAGroup) {
  TempFolder folder;
  const Bytes table = {1, 2, 3, 4, 5, 6};
  folder.Write("old.gif", GifStart("GIF87a", 10, 20, 0x80, table));
  folder.Write("new.gif", GifStart("GIF89a", 30, 40, 0x00, table));
  const Outcome outcome = Survey(folder.path());
  EXPECT_THAT(Lines(outcome.result.m_groups), ElementsAre("2: new.gif, old.gif"));
  EXPECT_EQ(outcome.status, "old.gif: 10x20, 2 colours");
}

TEST_P(SurveyFolderTest, ListsEntriesInCaseFoldedNameOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "names that differ only in case are one name on Windows";
#else
  TempFolder folder;
  // Each gets a palette of its own, so that the groups show the order met.
  const std::vector<std::string> names = {"b.gif", "_x.gif", "a.gif", "Z.gif", "A.GIF", ".gif",
                                          "a0.gif", "a.GiF"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    folder.Write(names[i], SimpleGif(0, {static_cast<std::uint8_t>(i + 1)}));
  }
  const Outcome outcome = Survey(folder.path());
  // '.' < digits < letters folded to upper case < '_'; equal folds by raw bytes.
  EXPECT_THAT(Lines(outcome.result.m_groups),
              ElementsAre("1: .gif", "1: A.GIF", "1: a.GiF", "1: a.gif", "1: a0.gif", "1: b.gif",
                          "1: Z.gif", "1: _x.gif"));
#endif
}

TEST_P(SurveyFolderTest, WarnsForEachEntryItCannotUseInListingOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "links and FIFOs in a folder are POSIX's; WindowsFolder has the rows of Windows";
#else
  TempFolder folder;
  folder.Write("a.gif", kBlackWhite);
  folder.WriteText("b.gif", "This is a text file whose name ends in .gif.\n");
  folder.Write("c.gif", Bytes(kBlackWhite.begin(), kBlackWhite.begin() + 12));
  std::filesystem::create_directory(folder.PathOf("d.gif"));
  folder.Write("d.gif/inner.gif", kRed);
  std::filesystem::create_symlink(folder.PathOf("nowhere"), folder.PathOf("e.gif"));
  ASSERT_EQ(mkfifo(folder.PathOf("f.gif").c_str(), 0644), 0);
  folder.Write("g.gif", GifStart("GIF90a", 1, 1, 0, {0, 0, 0, 0, 0, 0}));
  std::filesystem::create_symlink("h.gif", folder.PathOf("h.gif"));  // a loop
  folder.Write("z.gif", kRed);

  const Outcome outcome = Survey(folder.path());
  const std::string p = folder.path() + "/";
  EXPECT_THAT(outcome.warnings,
              ElementsAre("Not a valid GIF file \"" + p + "b.gif\".",
                          "Not a valid GIF file \"" + p + "c.gif\".",
                          "Failed to open file \"" + p + "d.gif\".",
                          "Failed to open file \"" + p + "e.gif\".",
                          "Failed to open file \"" + p + "f.gif\".",
                          "Not a valid GIF file \"" + p + "g.gif\".",
                          "Failed to open file \"" + p + "h.gif\"."));
  EXPECT_THAT(Lines(outcome.result.m_groups), ElementsAre("1: a.gif", "1: z.gif"));
  EXPECT_EQ(outcome.status, "z.gif: 1x1, 4 colours");
#endif
}

// Sockets, links to devices, read-only files and links to files are rows of
// the hostile folders' table (hostile_folder_test.cpp), in both reading modes.

TEST_P(SurveyFolderTest, AFolderWhereEverythingIsSkippedKeepsTheStatus) {
  TempFolder folder;
  folder.WriteText("a.gif", "not a gif");
  folder.WriteText("b.gif", "");
  const Outcome outcome = Survey(folder.path(), "previous status");
  EXPECT_TRUE(outcome.result.m_foundAny);
  EXPECT_TRUE(outcome.result.m_groups.empty());
  EXPECT_EQ(outcome.warnings.size(), 2u);
  EXPECT_EQ(outcome.status, "previous status");
}

TEST_P(SurveyFolderTest, ShortColourTableIsPaddedWithZerosNotRefused) {
  TempFolder folder;
  // 256 colours promised, two given: the same palette as a 2-colour file.
  folder.Write("cut.gif", GifStart("GIF89a", 2, 3, 0xF7, {0, 0, 0, 255, 255, 255}));
  folder.Write("two.gif", kBlackWhite);
  const Outcome outcome = Survey(folder.path());
  EXPECT_TRUE(outcome.warnings.empty());
  EXPECT_THAT(Lines(outcome.result.m_groups), ElementsAre("2: cut.gif, two.gif"));
}

TEST_P(SurveyFolderTest, WarningsArriveBetweenTheReadsAndProgressCanCancel) {
  TempFolder folder;
  folder.WriteText("a.gif", "bad");
  folder.Write("b.gif", kRed);
  folder.WriteText("c.gif", "bad");
  std::vector<std::string> events;
  std::string status;
  const SurveyResult result = SurveyFolder(
      folder.path(), status,
      [&events](const std::string& text) { events.push_back(text.substr(0, 3)); return false; },
      [&events](std::size_t read, std::size_t total) {
        events.push_back(std::to_string(read) + "/" + std::to_string(total));
        return read < 2;
      },
      ReadAheadThreads());
  EXPECT_THAT(events, ElementsAre("0/3", "Not", "1/3", "2/3"));
  EXPECT_TRUE(result.m_cancelled);
}

TEST_P(SurveyFolderTest, ACancelAfterTheLastEntryIsStillACancel) {
  TempFolder folder;
  folder.Write("a.gif", kRed);
  folder.WriteText("b.gif", "bad");
  std::string status;
  const SurveyResult result = SurveyFolder(
      folder.path(), status, [](const std::string&) { return false; },
      [](std::size_t read, std::size_t total) { return read < total; }, ReadAheadThreads());
  EXPECT_TRUE(result.m_cancelled) << "the answer to the call after the last entry was dropped";
}

// 300 GIFs of 4 palettes and a bad file: enough for helpers to read ahead,
// and for them to read while the folder is still being listed.
void FillForReadAhead(const TempFolder& folder) {
  for (int i = 0; i < 300; ++i) folder.Write("f" + std::to_string(100 + i) + ".gif", SimpleGif(1, {std::uint8_t(i % 4)}));
  folder.WriteText("f150x.gif", "bad");
}

std::vector<std::string> SurveyLines(const std::string& folder, unsigned threads) {
  std::string status;
  std::vector<std::string> lines;
  const SurveyResult result = SurveyFolder(
      folder, status, [&](const std::string& text) { lines.push_back(text); return false; }, {}, threads);
  for (const std::string& line : Lines(result.m_groups)) lines.push_back(line);
  return lines;
}

TEST(ReadAheadFallback, HelpersTheSystemRefusesAreDoneWithout) {
  TempFolder folder;
  FillForReadAhead(folder);
  const std::vector<std::string> expected = SurveyLines(folder.path(), 0);
  for (const int allowed : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(allowed) + " helpers could start");
    RefuseThreadStartsForTesting refuse(allowed);
    EXPECT_EQ(SurveyLines(folder.path(), 3), expected);
  }
}

TEST(ReadAheadFallback, UnderARealLimitOnThreadsTheSurveyEndsNormally) {
#ifdef _WIN32
  GTEST_SKIP() << "a limit on processes and a change of user are POSIX's";
#else
  TempFolder folder;
  FillForReadAhead(folder);
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);  // for the child, who is nobody
  const std::vector<std::string> expected = SurveyLines(folder.path(), 0);
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    // The limit on processes does not hold for root: the child is nobody.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(3);
    if (TryStartThread([] {})) _exit(4);  // the limit must really refuse threads
    std::string out;
    for (const std::string& line : SurveyLines(folder.path(), 3)) out += line + "\n";
    const bool written = write(channel[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    _exit(written ? 0 : 5);  // _exit: nothing at exit may want a thread
  }
  close(channel[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the survey was aborted by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "RLIMIT_NPROC refuses no thread here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string want;
  for (const std::string& line : expected) want += line + "\n";
  EXPECT_EQ(out, want);
#endif
}

// A file that changes while a warning holds the survey is judged as it is
// after the warning, in both reading modes alike.
TEST_P(SurveyFolderTest, FilesThatChangeWhileAWarningWaitsAreJudgedAfterIt) {
  TempFolder folder;
  FillForReadAhead(folder);
  std::string status;
  const SurveyResult result = SurveyFolder(
      folder.path(), status,
      [&](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a person reading the box
        folder.WriteText("f151.gif", "no longer a GIF");
        folder.Write("f152.gif", SimpleGif(1, {9}));
        return true;  // it held the survey
      },
      {}, ReadAheadThreads());
  ASSERT_EQ(result.m_groups.size(), 5u);
  EXPECT_EQ(JoinedFiles(result.m_groups[0].m_files), "f152.gif");
  EXPECT_EQ(status, "f399.gif: 1x1, 4 colours");
  std::size_t files = 0;
  for (const CPaletteGroup& group : result.m_groups) files += group.m_count;
  EXPECT_EQ(files, 299u);
}

// Entries read while the folder is listed are dropped with it when the
// listing is given up: nothing is judged, nothing is warned of.
TEST(ReadWhileListing, GivingUpDuringTheListingEndsTheReadsToo) {
  TempFolder folder;
  for (int i = 0; i < 600; ++i) folder.Write("g" + std::to_string(i) + ".gif", i % 7 ? kRed : Bytes{'x'});
  std::vector<std::string> warnings;
  std::string status = "kept";
  const SurveyResult result = SurveyFolder(
      folder.path(), status, [&](const std::string& text) { warnings.push_back(text); return false; },
      // Asked first once 512 entries are met: two batches are being read.
      [](std::size_t, std::size_t) { return false; }, 3);
  EXPECT_TRUE(result.m_cancelled);
  EXPECT_FALSE(result.m_foundAny);
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(result.m_groups.empty());
  EXPECT_EQ(status, "kept");
}

// Files the listing handed on but no helper read by its end are read with
// progress told how many are read (a slow disk can take minutes over them),
// and its false ends the survey before any entry is handled.
TEST(ReadWhileListing, ProgressIsToldOfTheLastReadsAndCanGiveThemUp) {
  TempFolder folder;
  for (int i = 0; i < 600; ++i) folder.Write("g" + std::to_string(i) + ".gif", i % 7 ? kRed : Bytes{'x'});
  // No helper starts: the survey thread reads all three batches after the listing.
  RefuseThreadStartsForTesting refuse(0);
  for (const bool giveUp : {false, true}) {
    SCOPED_TRACE(giveUp ? "given up" : "kept going");
    std::vector<std::size_t> told;  // with a total, in order
    std::vector<std::string> warnings;
    std::string status = "kept";
    const SurveyResult result = SurveyFolder(
        folder.path(), status, [&](const std::string& text) { warnings.push_back(text); return false; },
        [&](std::size_t read, std::size_t total) {
          if (total == 0) return true;
          EXPECT_EQ(total, 600u);
          told.push_back(read);
          return !(giveUp && told.size() == 3);
        },
        3);
    if (giveUp) {
      EXPECT_TRUE(result.m_cancelled);
      EXPECT_TRUE(result.m_foundAny);
      EXPECT_THAT(told, ElementsAre(0, 8, 16)) << "told as the listing ends, then after each claim of eight";
      // g0.gif, the first entry, is not a GIF: it was not handled.
      EXPECT_TRUE(warnings.empty());
      EXPECT_TRUE(result.m_groups.empty());
      EXPECT_EQ(status, "kept");
    } else {
      EXPECT_FALSE(result.m_cancelled);
      // The reads' count grows to every entry, then each entry is handled.
      ASSERT_GT(told.size(), 601u);
      const std::vector<std::size_t> reads(told.begin(), told.end() - 601);
      EXPECT_GE(reads.size(), 10u) << "told every few files read";
      EXPECT_TRUE(std::is_sorted(reads.begin(), reads.end()));
      EXPECT_EQ(reads.back(), 600u);
      for (std::size_t entry = 0; entry <= 600; ++entry) EXPECT_EQ(told[reads.size() + entry], entry);
      EXPECT_EQ(warnings.size(), 86u);
      ASSERT_EQ(result.m_groups.size(), 1u);
      EXPECT_EQ(result.m_groups[0].m_count, 514u);
    }
  }
}

// A folder of every kind of entry, in two batches the listing hands on:
// what was read while it was listed is what reading each entry gives.
class ListingReadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = new TempFolder;
    for (int i = 0; i < 300; ++i) {
      const std::string name = "e" + std::to_string(i) + (i % 3 ? ".gif" : ".GIF");
      if (i % 50 == 7) {
        s_folder->WriteText(name, "not a GIF");
      } else if (i % 50 == 9) {
        std::filesystem::create_directory(s_folder->PathOf(name));  // fails to open
      } else {
        s_folder->Write(name, GifStart(i % 2 ? "GIF89a" : "GIF87a", std::uint16_t(i), 7, std::uint8_t(0x80 | (i % 8)),
                                       Bytes(3u * (2u << (i % 8)), std::uint8_t(i % 5))));
      }
    }
  }
  static void TearDownTestSuite() { delete s_folder; }
  static TempFolder* s_folder;
};
TempFolder* ListingReadsTest::s_folder = nullptr;

TEST_F(ListingReadsTest, WhatWasReadWhileListingIsWhatReadingEachEntryGives) {
  for (const int starts : {-1, 0, 1}) {
    SCOPED_TRACE(starts < 0 ? "every helper started" : std::to_string(starts) + " helpers could start");
    std::optional<RefuseThreadStartsForTesting> refuse;
    if (starts >= 0) refuse.emplace(starts);
    PaletteInterner palettes;
    ListingReads reads(palettes, 3, HelperGrowth::kAsStarted);
    const std::unique_ptr<GifFolder> listing = GifFolder::Open(s_folder->path(), {}, &reads);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), 300u);
    ASSERT_TRUE(reads.Finish());
    PaletteInterner::Recent recent;
    std::set<EntryExamined::Kind> kinds;
    for (std::size_t entry = 0; entry < listing->size(); ++entry) {
      const EntryExamined read = reads.At(entry);
      const EntryExamined expected = ExamineEntry(*listing, entry, palettes, recent);
      GifFolder::NameBuffer name;
      SCOPED_TRACE(std::string(listing->Name(entry, name)));
      ASSERT_EQ(read.kind, expected.kind);
      kinds.insert(read.kind);
      if (read.kind != EntryExamined::Kind::kAccepted) continue;
      EXPECT_EQ(read.palette, expected.palette);
      EXPECT_EQ(read.header.bytes, expected.header.bytes);
    }
    EXPECT_EQ(kinds.size(), 3u) << "every kind of outcome was met";
  }
}

TEST_F(ListingReadsTest, AFolderLargerThanItKeepsIsLeftToReadingAhead) {
  PaletteInterner palettes;
  ListingReads reads(palettes, 3, HelperGrowth::kAsStarted, 256);
  const std::unique_ptr<GifFolder> listing = GifFolder::Open(s_folder->path(), {}, &reads);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->size(), 300u) << "the listing goes on without the reads";
  EXPECT_FALSE(reads.Finish());
}

TEST(ReadWhileListing, AFolderOfFewerEntriesThanABatchIsNotReadWhileListed) {
  TempFolder folder;
  for (int i = 0; i < 10; ++i) folder.Write("s" + std::to_string(i) + ".gif", kRed);
  PaletteInterner palettes;
  ListingReads reads(palettes, 3, HelperGrowth::kAsStarted);
  const std::unique_ptr<GifFolder> listing = GifFolder::Open(folder.path(), {}, &reads);
  ASSERT_TRUE(listing);
  EXPECT_FALSE(reads.Finish());
}


// Entries read several at once (on Linux through the thread's ring of
// requests) give what reading each alone gives: every kind of entry, files
// gone or cut short since the listing, in batches of every size.
TEST(ReadTogether, EachEntryReadWithOthersGivesWhatItGivesAlone) {
  TempFolder folder;
  TempFolder other;
  Bytes large = SimpleGif(7, {9, 8, 7});
  large.resize(5000, 0x21);
  Bytes cut = SimpleGif(3, {1});
  cut.resize(14);  // the header and one byte of its table
  for (int copy = 0; copy < 3; ++copy) {
    const std::string n = std::to_string(copy);
    for (std::uint8_t size = 0; size < 8; ++size) {
      folder.Write("t" + n + std::to_string(size) + ".gif", SimpleGif(size, {size, 1, 2}));
    }
    folder.Write("large" + n + ".gif", large);
    folder.Write("empty" + n + ".gif", {});
    folder.Write("five" + n + ".gif", Bytes{'G', 'I', 'F', '8', '9'});
    folder.Write("cut" + n + ".gif", cut);
    folder.WriteText("text" + n + ".gif", "not a picture at all");
    folder.Write("gone" + n + ".gif", SimpleGif(1, {4}));
    folder.Write("shrinks" + n + ".gif", SimpleGif(7, {4}));
    std::filesystem::create_directory(folder.PathOf("dir" + n + ".gif"));
#ifndef _WIN32
    std::filesystem::create_symlink(folder.PathOf("large" + n + ".gif"), folder.PathOf("link" + n + ".gif"));
    std::filesystem::create_symlink(other.PathOf("nothing"), folder.PathOf("dangling" + n + ".gif"));
    ASSERT_EQ(mkfifo(folder.PathOf("fifo" + n + ".gif").c_str(), 0644), 0);
#endif
  }
  const std::unique_ptr<GifFolder> listing = GifFolder::Open(folder.path());
  ASSERT_TRUE(listing);
  for (int copy = 0; copy < 3; ++copy) {
    std::filesystem::remove(folder.PathOf("gone" + std::to_string(copy) + ".gif"));
    std::filesystem::resize_file(folder.PathOf("shrinks" + std::to_string(copy) + ".gif"), 20);
  }
  std::vector<StartOfFile> alone(listing->size());
  std::vector<std::array<std::uint8_t, kMaxReadBytes>> aloneBytes(listing->size());
  for (std::size_t entry = 0; entry < listing->size(); ++entry) {
    alone[entry] = listing->ReadStart(entry, aloneBytes[entry]);
  }
  // More than a ring's worth at once is read a ring's worth at a time.
  for (const std::size_t batch :
       {std::size_t{2}, std::size_t{5}, std::size_t{8}, GifFolder::kMostStartsAtOnce, std::size_t{40}}) {
    SCOPED_TRACE(std::to_string(batch) + " at once");
    for (std::size_t first = 0; first < listing->size(); first += batch) {
      const std::size_t count = std::min(batch, listing->size() - first);
      std::vector<std::array<std::uint8_t, kMaxReadBytes>> buffers(batch);
      std::vector<StartOfFile> starts(batch);
      listing->ReadStarts(first, count, buffers, starts);
      for (std::size_t i = 0; i < count; ++i) {
        GifFolder::NameBuffer name;
        SCOPED_TRACE(std::string(listing->Name(first + i, name)));
        const StartOfFile& expected = alone[first + i];
        ASSERT_EQ(starts[i].status, expected.status);
        ASSERT_EQ(starts[i].length, expected.length);
        EXPECT_TRUE(std::equal(buffers[i].begin(), buffers[i].begin() + static_cast<std::ptrdiff_t>(expected.length),
                               aloneBytes[first + i].begin()));
      }
    }
  }
}

// A folder of 1,300 entries, 3 of them GIFs, is listed in batches of 512.
class ListingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = new TempFolder;
    for (int i = 0; i < 1297; ++i) s_folder->WriteText("note" + std::to_string(i) + ".txt", "");
    for (const char* name : {"a.gif", "b.gif", "c.gif"}) s_folder->Write(name, kRed);
  }
  static void TearDownTestSuite() { delete s_folder; }
  static TempFolder* s_folder;
};
TempFolder* ListingTest::s_folder = nullptr;

TEST_F(ListingTest, ProgressIsToldOfTheListingBetweenBatches) {
  std::vector<std::string> calls;
  std::string status;
  const SurveyResult result = SurveyFolder(
      s_folder->path(), status, [](const std::string&) { return false; },
      [&](std::size_t read, std::size_t total) {
        calls.push_back(std::to_string(read) + "/" + std::to_string(total));
        return true;
      });
  EXPECT_THAT(calls, ElementsAre("512/0", "1024/0", "0/3", "1/3", "2/3", "3/3"));
  EXPECT_EQ(result.m_entriesListed, 1300u);
  EXPECT_EQ(result.m_groups.size(), 1u);
}

TEST_F(ListingTest, GivingUpDuringTheListingEndsTheSurveyWithoutAWarning) {
  std::vector<std::string> warnings;
  std::size_t calls = 0;
  std::string status = "kept";
  const SurveyResult result = SurveyFolder(
      s_folder->path(), status, [&](const std::string& text) { warnings.push_back(text); return false; },
      [&](std::size_t, std::size_t) { return ++calls < 2; });
  EXPECT_EQ(calls, 2u) << "the listing went on after it was told to give up";
  EXPECT_TRUE(result.m_cancelled);
  EXPECT_FALSE(result.m_foundAny);
  EXPECT_TRUE(warnings.empty()) << "no \"No valid files found.\" after a cancel";
  EXPECT_TRUE(result.m_groups.empty());
  EXPECT_EQ(status, "kept");
}

TEST_P(SurveyFolderTest, NamesAreKeptByteForByte) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16 and hold no newline; WindowsNames has names of Windows";
#else
  TempFolder folder;
  const std::vector<std::string> names = {"bad\xff.gif", "caf\xe9.gif", "new\nline.gif",
                                          "comma, name.gif", " lead.gif", "=cmd.gif"};
  for (const std::string& name : names) folder.Write(name, kRed);
  const Outcome outcome = Survey(folder.path());
  ASSERT_EQ(outcome.result.m_groups.size(), 1u);
  EXPECT_EQ(JoinedFiles(outcome.result.m_groups[0].m_files),
            " lead.gif, =cmd.gif, bad\xff.gif, caf\xe9.gif, comma, name.gif, new\nline.gif");
#endif
}

// Names are kept without the bytes they share with the name before them:
// every group's list, every warning and the status line must still carry
// each name whole, across runs of names, up to the longest a name can be.
TEST_P(SurveyFolderTest, NamesThatShareMostOfTheirBytesAreKeptWhole) {
  TempFolder folder;
  const std::string stem(240, 'x');
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) {
    std::string tail = std::to_string(i);
    // Some names are the whole of the one before and more, some break off
    // early, one fills all 255 bytes.
    if (i % 7 == 3) tail = std::to_string(i - 1) + "0";
    names.push_back((i % 5 == 4 ? stem.substr(0, 3) : stem) + tail + ".gif");
  }
  names.push_back(std::string(251, 'x') + ".gif");
  std::sort(names.begin(), names.end(), FolderSearchOrder);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string red, blackWhite;
  std::vector<std::string> notGifs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i % 9 == 8) {
      folder.Write(names[i], Bytes{'n', 'o'});
      notGifs.push_back("Not a valid GIF file \"" + JoinPath(folder.path(), names[i]) + "\".");
      continue;
    }
    std::string& list = i % 2 ? red : blackWhite;
    folder.Write(names[i], i % 2 ? kRed : kBlackWhite);
    list += (list.empty() ? "" : ", ") + names[i];
  }
  const Outcome outcome = Survey(folder.path());
  std::vector<std::string> lists;
  for (const CPaletteGroup& group : outcome.result.m_groups) lists.push_back(JoinedFiles(group.m_files));
  EXPECT_THAT(lists, ::testing::UnorderedElementsAre(red, blackWhite));
  EXPECT_EQ(outcome.warnings, notGifs);
  EXPECT_EQ(outcome.status.substr(0, names.back().size()), names.back());
}

TEST(GifPattern, MatchesWholeNamesEndingInDotGifOfAnyCase) {
  for (const char* name : {"a.gif", "A.GIF", "x.GiF", ".gif", ".hidden.gif", "a b.gif"}) {
    EXPECT_TRUE(MatchesGifPattern(name)) << name;
  }
  for (const char* name : {"", ".", "..", "gif", "agif", "x.gif.bak", "x.gifx", "x.gi", "x_gif"}) {
    EXPECT_FALSE(MatchesGifPattern(name)) << name;
  }
}

TEST(JoinPath, AddsOneSeparator) {
#ifdef _WIN32
  EXPECT_EQ(JoinPath("C:\\pics", "a.gif"), "C:\\pics\\a.gif");
  EXPECT_EQ(JoinPath("C:\\", "a.gif"), "C:\\a.gif");
  EXPECT_EQ(JoinPath("C:/pics/", "a.gif"), "C:/pics/a.gif");
  EXPECT_EQ(JoinPath("C:/pics", "a.gif"), "C:/pics/a.gif");
  EXPECT_EQ(JoinPath("pics", "a.gif"), "pics\\a.gif");
  EXPECT_EQ(JoinPath("\\\\server\\share", "a.gif"), "\\\\server\\share\\a.gif");
#else
  EXPECT_EQ(JoinPath("/pics", "a.gif"), "/pics/a.gif");
  EXPECT_EQ(JoinPath("/", "a.gif"), "/a.gif");
  EXPECT_EQ(JoinPath("pics", "a.gif"), "pics/a.gif");
#endif
}

}  // namespace
}  // namespace hueward

namespace hueward {
namespace {
INSTANTIATE_TEST_SUITE_P(Reading, SurveyFolderTest, testing::kReadingModes, testing::ReadingModeName);
}  // namespace
}  // namespace hueward

namespace hueward {
namespace {

#ifndef _WIN32
std::vector<std::string> Listed(const TempFolder& folder) {
  const std::unique_ptr<GifFolder> listing = GifFolder::Open(folder.path());
  std::vector<std::string> listed;
  GifFolder::NameBuffer name;
  for (std::size_t i = 0; listing && i < listing->size(); ++i) listed.emplace_back(listing->Name(i, name));
  return listed;
}
#endif

// The listing sorts names several bytes at a time; names that tie across
// those steps, end on a step's edge or differ only in case must still come
// in the order of a plain byte-by-byte comparison.
TEST(ListingOrder, NamesTiedAcrossManyBytesSortAsAComparisonByteByByteWould) {
#ifdef _WIN32
  GTEST_SKIP() << "names that differ only in case are one name on Windows";
#else
  TempFolder folder;
  std::mt19937 random(7);
  const std::string alphabet[] = {"a", "A", "b", "0", ".", "_", "~", "\xc3\xa9", "aaaaaaa"};
  const std::string suffixes[] = {".gif", ".GIF", ".Gif"};
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) {
    std::string name;
    // Long shared stems, so that many names tie for 8, 16 and 24 bytes.
    if (i % 3 != 0) name = i % 2 ? "frame-of-a-long-walk-" : "frame-of-a-long-";
    const int parts = static_cast<int>(random() % 6);
    for (int p = 0; p < parts; ++p) name += alphabet[random() % std::size(alphabet)];
    name += suffixes[random() % std::size(suffixes)];
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
    folder.Write(name, SimpleGif(0, {1}));
  }
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end(), FolderSearchOrder);
  EXPECT_EQ(Listed(folder), expected);
#endif
}

// A folder this large is sorted in parts on several threads and the parts
// merged: names that tie on their first sixteen folded bytes meet in the merge.
TEST(ListingOrder, AFolderSortedInPartsMergesIntoOneOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "names that differ only in case are one name on Windows";
#else
  TempFolder folder;
  std::mt19937 random(11);
  std::vector<std::string> names;
  for (int i = 0; i < 68000; ++i) {
    std::string name;
    if (i % 50 == 0) {
      // Sixteen bytes, and names that go on from the same sixteen.
      name = i % 100 ? "Sprite-Sheet.gif" : "Sprite-Sheet.gif" + std::to_string(i) + ".gif";
    } else {
      name = i % 2 ? "sprite-sheet-frame-" : "Sprite-Sheet-";
      name += std::to_string(i);
      name += i % 3 ? ".gif" : ".GIF";
      if (i % 5 == 0) {  // another case here and there
        char& letter = name[random() % (name.size() - 4)];
        if (std::isalpha(static_cast<unsigned char>(letter))) letter ^= 0x20;
      }
    }
    names.push_back(name);
  }
  // Names that begin with the whole of another, of every length, so that
  // some end exactly where a step of the sort's keys does (the keys start
  // past the stem every name shares, "SPRITE-SHEET" once folded).
  for (int stem = 0; stem < 32; ++stem) {
    const std::string shorter = "Sprite-Sheet-" + std::string(static_cast<std::size_t>(stem), '7') + ".gif";
    names.push_back(shorter);
    names.push_back(shorter + "b.gif");
  }
  // Many pairs whose shorter name ends at the first step, so that some pair
  // falls within one of the parts sorted on their own.
  for (int pair = 0; pair < 200; ++pair) {
    const std::string shorter = "Sprite-Sheet-q" + std::to_string(100 + pair).substr(1) + ".gif";
    names.push_back(shorter);
    names.push_back(shorter + "b.gif");
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    const int file = open((folder.path() + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << name;
    close(file);
  }
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end(), FolderSearchOrder);
  EXPECT_EQ(Listed(folder), expected);
#endif
}

#ifndef _WIN32
// A folder of this many files and few palettes has its groups' lists
// written on several threads, each a stretch of the names into its place in
// every list.
TEST(GroupLists, ManyFilesOfFewPalettesAreListedWholeAndInOrder) {
  TempFolder folder;
  const Bytes seeds[] = {kRed, kBlackWhite, SimpleGif(0, {1, 2, 3}), Bytes{'n', 'o'}};
  for (std::size_t s = 0; s < std::size(seeds); ++s) folder.Write("seed" + std::to_string(s), seeds[s]);
  std::vector<std::pair<std::string, std::size_t>> entries;
  for (int i = 0; i < 70000; ++i) {
    std::string name = (i % 2 ? "Frame-" : "frame-") + std::to_string(i) + (i % 3 ? ".gif" : ".GIF");
    // Runs of one palette and scattered others, and now and then a file that is not a GIF.
    const std::size_t seed = i % 97 == 0 ? 3 : (i / 1000) % 2 == 0 ? 0 : 1 + i % 2;
    ASSERT_EQ(link(folder.PathOf("seed" + std::to_string(seed)).c_str(), folder.PathOf(name).c_str()), 0);
    entries.emplace_back(std::move(name), seed);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return FolderSearchOrder(a.first, b.first); });
  std::string lists[3];
  std::size_t notGifs = 0;
  for (const auto& [name, seed] : entries) {
    if (seed == 3) {
      ++notGifs;
      continue;
    }
    lists[seed] += (lists[seed].empty() ? "" : ", ") + name;
  }
  std::size_t warnings = 0;
  std::string status;
  const SurveyResult result =
      SurveyFolder(folder.path(), status, [&](const std::string&) { ++warnings; return false; });
  std::vector<std::string> listed;
  for (const CPaletteGroup& group : result.m_groups) listed.push_back(JoinedFiles(group.m_files));
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre(lists[0], lists[1], lists[2]));
  EXPECT_EQ(warnings, notGifs);
}

// A folder of 40,000 long names, a third of them GIFs: some 10 MiB of
// folder, which ext4 keeps hashed and the listing lists in parts on any
// number of cores past one, a range of the names' hashes on each thread.
class ListingInPartsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = new TempFolder;
    s_gifs = new std::vector<std::string>;
    for (int i = 0; i < kEntries; ++i) {
      std::string name = std::string(180, 'p') + std::to_string(i);
      if (i % 3 == 0) {
        name += i % 2 ? ".gif" : ".GIF";
        s_gifs->push_back(name);
      } else {
        name += ".txt";
      }
      const int file = open((s_folder->path() + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0) << name;
      close(file);
    }
    std::sort(s_gifs->begin(), s_gifs->end(), FolderSearchOrder);
  }
  static void TearDownTestSuite() {
    delete s_folder;
    delete s_gifs;
  }
  void SetUp() override {
    struct statfs system;
    struct stat folder;
    int flags = 0;
    const int descriptor = open(s_folder->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool hashed = fstatfs(descriptor, &system) == 0 && system.f_type == EXT4_SUPER_MAGIC &&
                        ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_INDEX_FL) != 0 &&
                        fstat(descriptor, &folder) == 0 && folder.st_size >= (8 << 20);
    close(descriptor);
    if (!hashed) GTEST_SKIP() << "the temporary folder is not a large hashed folder of ext4";
  }
  static constexpr int kEntries = 40000;
  static TempFolder* s_folder;
  static std::vector<std::string>* s_gifs;
};
TempFolder* ListingInPartsTest::s_folder = nullptr;
std::vector<std::string>* ListingInPartsTest::s_gifs = nullptr;

TEST_F(ListingInPartsTest, EveryEntryIsListedOnceWithThreadsOrWithout) {
  for (const int allowed : {-1, 0, 1}) {
    std::optional<RefuseThreadStartsForTesting> refused;
    if (allowed >= 0) refused.emplace(allowed);
    const std::unique_ptr<GifFolder> listing = GifFolder::Open(s_folder->path());
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->EntriesMet(), static_cast<std::size_t>(kEntries)) << allowed << " threads allowed";
    std::vector<std::string> listed;
    GifFolder::NameBuffer name;
    for (std::size_t i = 0; i < listing->size(); ++i) listed.emplace_back(listing->Name(i, name));
    EXPECT_EQ(listed, *s_gifs) << allowed << " threads allowed";
  }
}

// Records what a listing tells its watcher.
class RecordingWatcher final : public ListingWatcher {
 public:
  explicit RecordingWatcher(bool wanted) : m_wanted(wanted) {}
  bool Listed(const GifFolder&, std::size_t first, ListedRecords records) override {
    firsts.push_back(first);
    for (const ListedEntry entry : records) listed.emplace_back(entry.name);
    return true;
  }
  bool WillList(std::size_t count) override {
    willList.push_back(count);
    return m_wanted;
  }
  bool ListingEnded(std::size_t count) override {
    ended.push_back(count);
    placeOf.assign(count, SIZE_MAX);
    return true;
  }
  void Placed(std::size_t entry, std::size_t listedAt) override { placeOf[entry] = listedAt; }
  void FolderGone() override {}

  std::vector<std::size_t> willList, firsts, ended, placeOf;
  std::vector<std::string> listed;

 private:
  const bool m_wanted;
};

TEST_F(ListingInPartsTest, TheWatcherIsToldTheCountFirstAndThenEveryEntryOrNone) {
  const std::size_t gifs = s_gifs->size();
  {
    RecordingWatcher unwanted(false);
    ASSERT_TRUE(GifFolder::Open(s_folder->path(), {}, &unwanted));
    EXPECT_EQ(unwanted.willList, std::vector<std::size_t>{gifs});
    EXPECT_TRUE(unwanted.firsts.empty()) << "entries sent to a watcher that wanted none";
    EXPECT_TRUE(unwanted.ended.empty());
  }
  RecordingWatcher watcher(true);
  const std::unique_ptr<GifFolder> listing = GifFolder::Open(s_folder->path(), {}, &watcher);
  ASSERT_TRUE(listing);
  EXPECT_EQ(watcher.willList, std::vector<std::size_t>{gifs});
  EXPECT_EQ(watcher.ended, std::vector<std::size_t>{gifs});
  std::vector<std::size_t> batches;
  for (std::size_t first = 0; first < gifs; first += kWatchedBatch) batches.push_back(first);
  EXPECT_EQ(watcher.firsts, batches);
  // Each entry in name order was placed where the watcher was sent it.
  ASSERT_EQ(watcher.listed.size(), gifs);
  GifFolder::NameBuffer name;
  for (std::size_t entry = 0; entry < listing->size(); ++entry) {
    ASSERT_LT(watcher.placeOf[entry], gifs);
    EXPECT_EQ(watcher.listed[watcher.placeOf[entry]], listing->Name(entry, name)) << entry;
  }
}

TEST_F(ListingInPartsTest, ProgressIsToldAsOfAListingInOnePieceAndCanGiveItUp) {
  std::vector<std::size_t> told;
  std::vector<std::string> warnings;
  std::string status;
  const SurveyResult whole = SurveyFolder(
      s_folder->path(), status, [&](const std::string& text) { warnings.push_back(text); return false; },
      [&](std::size_t met, std::size_t total) {
        if (total == 0) told.push_back(met);
        return true;
      });
  std::vector<std::size_t> expected;
  for (std::size_t met = kListingBatch; met <= kEntries; met += kListingBatch) expected.push_back(met);
  EXPECT_EQ(told, expected);
  EXPECT_EQ(whole.m_entriesListed, static_cast<std::size_t>(kEntries));
  // Every GIF name is an empty file, warned of in name order.
  ASSERT_EQ(warnings.size(), s_gifs->size());
  EXPECT_EQ(warnings.back(), "Not a valid GIF file \"" + s_folder->PathOf(s_gifs->back()) + "\".");

  std::size_t calls = 0;
  const SurveyResult givenUp = SurveyFolder(
      s_folder->path(), status, [](const std::string&) { return false; }, [&](std::size_t, std::size_t) { return ++calls < 3; });
  EXPECT_EQ(calls, 3u) << "the listing went on after it was told to give up";
  EXPECT_TRUE(givenUp.m_cancelled);
  EXPECT_TRUE(givenUp.m_groups.empty());
}
#endif

}  // namespace
}  // namespace hueward
