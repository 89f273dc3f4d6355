/*
 * Builds small GIFs in a temporary folder, surveys them and checks the findings, the colour tables
 * that could be merged and the texts made from both. SurveyFolder has to run first, because the
 * groups it finds are the input of SurveyDeep. Some tests act between or during the two: they
 * rewrite files after the first survey, or stop the second through its progress callback. The
 * parameterized tests run once per reading mode; the plain ones cover a refused thread start and a
 * file that grows while it is open.
 */
#include "survey/deep/deep_survey.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "survey/deep/deep_texts.h"
#include "survey/platform/thread_start.h"
#include "tests/support/gif_parts.h"
#include "tests/support/reading_modes.h"
#include "tests/support/test_files.h"

namespace hueward {
namespace {

using testing::Append;
using testing::Bytes;
using testing::Frame;
using testing::GifStart;
using testing::Lzw;
using testing::TempFolder;
using testing::ReadAheadThreads;

// A 4 x 1 GIF whose global table of four colours is table, its one frame's
// pixels all of colour index 0; with local, the frame has that table of
// four of its own instead, its pixels of index 1.
Bytes FourColours(const Bytes& table, const Bytes& local = {}) {
  // In the packed byte 0x81 the top bit says a global table follows and the low three bits, here
  // 1, give its size: 2^(1+1) = 4 entries, so table must hold 12 bytes.
  Bytes bytes = GifStart("GIF89a", 4, 1, 0x81, table);
  Append(bytes, testing::kDelay);
  if (local.empty()) {
    Append(bytes, Frame(0, 0, 4, 1, Lzw(4, 0)));
  } else {
    // Asked for no data, Frame ends with the descriptor's packed byte, which is why back() can set
    // it. The local table must come next and the pixel data after it, as a decoder reads them in
    // that order.
    Bytes frame = Frame(0, 0, 4, 1, {});
    frame.back() = 0x81;  // a local table of 2^(1+1) entries
    Append(frame, local);
    Append(frame, Lzw(4, 1));
    Append(bytes, frame);
  }
  bytes.push_back(';');
  return bytes;
}

// Three bytes an entry: entry 0 is white, and without a local table it is the one entry
// FourColours draws with.
const Bytes kTable = {255, 255, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
// The same white in entry 0, which the pixels use; other colours elsewhere.
const Bytes kOtherUnused = {255, 255, 255, 9, 9, 9, 8, 8, 8, 7, 7, 7};
// Another colour in the entry used.
const Bytes kOtherUsed = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

struct Surveyed {
  SurveyResult classic;
  DeepSurveyResult deep;
  // The deep record of each file by name, and its group's number from 1.
  const DeepFileFindings& File(const std::string& name) const {
    // A name that was not surveyed throws, so the test fails with that name in the message. The
    // reference points into deep.files and is good only as long as this Surveyed is.
    for (const DeepFileFindings& file : deep.files) {
      if (file.name == name) return file;
    }
    throw std::runtime_error("no file " + name);
  }
  // The file's group counts from 0, but the merge sets, the compatible lists and the texts name
  // groups from 1. Hence the tests take 1 off again to index groups or compatible.
  std::uint32_t Group(const std::string& name) const { return File(name).group + 1; }
};

// Runs both surveys with the same number of threads; the first one's callback answers false
// throughout, so nothing there asks it to stop.
Surveyed Survey(const TempFolder& folder, unsigned threads) {
  Surveyed surveyed;
  std::string status;
  surveyed.classic = SurveyFolder(folder.path(), status, [](const std::string&) { return false; }, {}, threads);
  surveyed.deep = SurveyDeep(folder.path(), surveyed.classic.m_groups, {}, threads);
  return surveyed;
}

using DeepSurveyTest = testing::ReadingModesTest;

// Files a and b share white in entry 0 and differ in entries 1 to 3, which no pixel uses, so one
// table could serve both. File c has black in entry 0, and its four pixels would change colour
// under the table of a or b.
TEST_P(DeepSurveyTest, GroupsThatDifferOnlyInEntriesNoPixelUsesCouldBeOne) {
  TempFolder folder;
  folder.Write("a.gif", FourColours(kTable));
  folder.Write("b.gif", FourColours(kOtherUnused));
  folder.Write("c.gif", FourColours(kOtherUsed));
  // Its frame has a table of its own: none of the global table is used.
  folder.Write("local.gif", FourColours({10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}, kOtherUsed));
  const Surveyed s = Survey(folder, ReadAheadThreads());
  ASSERT_FALSE(s.deep.cancelled);
  ASSERT_EQ(s.deep.files.size(), 4u);

  const std::uint32_t a = s.Group("a.gif");
  const std::uint32_t b = s.Group("b.gif");
  const std::uint32_t c = s.Group("c.gif");
  const DeepGroupFindings& groupA = s.deep.groups[a - 1];
  // One frame of 4 x 1 pixels, all of index 0, makes a count of 4 for that entry.
  EXPECT_EQ(groupA.use.used[0], 4u);
  EXPECT_EQ(EntrySetText(UnusedEntries(groupA.use)), "1–3");
  EXPECT_EQ(GroupUseText(groupA), "Pixels use 1 of 4 entries; unused: 1–3");
  ASSERT_EQ(s.deep.merges.sets.size(), 1u);
  // A set lists its groups in ascending order. Which of a and b has the lower number is not
  // assumed, hence min and max.
  EXPECT_EQ(s.deep.merges.sets[0].groups, (std::vector<std::uint32_t>{std::min(a, b), std::max(a, b)}));
  EXPECT_EQ(s.deep.merges.compatible[a - 1], std::vector<std::uint32_t>{b});
  EXPECT_TRUE(s.deep.merges.compatible[c - 1].empty()) << "its used entry holds another colour";
  EXPECT_EQ(MergeWithText(s.deep, a - 1), "Could share one palette with group " + std::to_string(b));

  const DeepFileFindings& local = s.File("local.gif");
  EXPECT_EQ(local.framesWithLocalTables, 1u);
  ASSERT_EQ(local.frames.size(), 1u);
  ASSERT_EQ(local.localTables.size(), 1u);
  // An index into the file's localTables, counted from 0. The frame's used entries refer to that
  // table, so entry 1 is used there while globalUsed stays empty.
  EXPECT_EQ(local.frames[0].localTable, 0u);
  EXPECT_EQ(EntrySetText(local.frames[0].used), "1");
  EXPECT_EQ(EntrySetText(local.globalUsed), "none");
  const DeepGroupFindings& localGroup = s.deep.groups[local.group];
  EXPECT_FALSE(localGroup.merged) << "a table no pixel uses would join any set";
  EXPECT_EQ(GroupUseText(localGroup), "No pixel uses this table: every frame has its own");
}

TEST_P(DeepSurveyTest, EveryFileIsReadWhateverItHoldsAndItsFaultsAreNamedWithTheirFrame) {
  TempFolder folder;
  folder.Write("good.gif", FourColours(kTable));
  Bytes cut = FourColours(kTable);
  // The cut takes the trailer and the end of the frame's data, so the fault belongs to frame 0,
  // the frame being read when the bytes ran out.
  cut.resize(cut.size() - 6);  // inside the frame's data
  folder.Write("cut.gif", cut);
  // More frames than are kept: all counted, each pixel still counted.
  Bytes many = GifStart("GIF89a", 1, 1, 0x80, {255, 255, 255, 0, 0, 0});
  for (std::size_t frame = 0; frame < kFramesKept + 10; ++frame) {
    Append(many, testing::kDelay);
    Append(many, Frame(0, 0, 1, 1, testing::kOnePixel));
  }
  many.push_back(';');
  folder.Write("many.gif", many);
  const Surveyed s = Survey(folder, ReadAheadThreads());

  const DeepFileFindings& good = s.File("good.gif");
  EXPECT_EQ(good.faultCount, 0u);
  EXPECT_TRUE(good.trailer);
  const DeepFileFindings& truncated = s.File("cut.gif");
  ASSERT_FALSE(truncated.faults.empty());
  EXPECT_EQ(truncated.faults.front().kind, DeepFaultKind::kTruncated);
  EXPECT_EQ(truncated.faults.front().frame, 0u);
  EXPECT_TRUE(truncated.usedKnown) << "what is there is all any decoder shows";
  const DeepFileFindings& frames = s.File("many.gif");
  EXPECT_EQ(frames.frameCount, kFramesKept + 10);
  EXPECT_EQ(frames.frames.size(), kFramesKept);
  // No other file here has this two-colour table, so the group's count for entry 0 comes from
  // many.gif alone: one pixel for each frame, those past kFramesKept included.
  EXPECT_EQ(s.deep.groups[frames.group].use.used[0], kFramesKept + 10);
  // One line for each frame kept, and a last one for the rest. This is an ASSERT because the next
  // check reads that last line by its index.
  ASSERT_EQ(FileDetailLines(frames), kFramesKept + 1);
  EXPECT_EQ(FileDetailLine(frames, kFramesKept), "and 10 more frames") << "the panels tell what was not kept";
}

// The survey read each file's start; a file written since, or while the
// deep survey reads it, is named so, and its pixels count as unknown.
TEST_P(DeepSurveyTest, AFileWrittenSinceTheSurveyReadItIsNamedChanged) {
  TempFolder folder;
  folder.Write("steady.gif", FourColours(kTable));
  folder.Write("retabled.gif", FourColours(kTable));
  folder.Write("gone.gif", FourColours(kTable));
  std::string status;
  const SurveyResult classic =
      SurveyFolder(folder.path(), status, [](const std::string&) { return false; }, {}, ReadAheadThreads());
  // Both files are replaced between the surveys, so the groups handed to SurveyDeep describe
  // tables these files no longer have.
  folder.Write("retabled.gif", FourColours(kOtherUsed));
  folder.WriteText("gone.gif", "no longer a picture");
  const DeepSurveyResult deep = SurveyDeep(folder.path(), classic.m_groups, {}, ReadAheadThreads());
  std::map<std::string, const DeepFileFindings*> byName;
  // The map points into deep.files, so deep must stay alive and unchanged while it is used.
  for (const DeepFileFindings& file : deep.files) byName[file.name] = &file;
  EXPECT_EQ(byName.at("steady.gif")->faultCount, 0u);
  for (const char* name : {"retabled.gif", "gone.gif"}) {
    SCOPED_TRACE(name);
    const DeepFileFindings& file = *byName.at(name);
    ASSERT_FALSE(file.faults.empty());
    // Text in place of a GIF may bring other faults too; the change is expected as the last of
    // them.
    EXPECT_EQ(file.faults.back().kind, DeepFaultKind::kChanged);
    EXPECT_FALSE(file.usedKnown);
    // What is unknown for a file is unknown for its group as well, or entries would be reported
    // unused that the unread pixels may use.
    EXPECT_FALSE(deep.groups[file.group].use.usedKnown);
  }
  EXPECT_EQ(DeepFaultName(DeepFaultKind::kChanged), std::string("changed_while_read"));
}

TEST_P(DeepSurveyTest, ProgressCountsEveryFileAndItsFalseStopsTheSurvey) {
  TempFolder folder;
  for (int i = 0; i < 40; ++i) folder.Write("f" + std::to_string(i) + ".gif", FourColours(kTable));
  std::string status;
  const SurveyResult classic =
      SurveyFolder(folder.path(), status, [](const std::string&) { return false; }, {}, ReadAheadThreads());
  std::size_t lastRead = 0;
  std::size_t lastTotal = 0;
  const DeepSurveyResult whole = SurveyDeep(
      folder.path(), classic.m_groups,
      [&](std::size_t read, std::size_t total) {
        // The count may repeat from one call to the next but must not fall. These variables are
        // written without a lock, so the test relies on calls that do not overlap.
        EXPECT_GE(read, lastRead);
        lastRead = read;
        lastTotal = total;
        return true;
      },
      ReadAheadThreads());
  EXPECT_FALSE(whole.cancelled);
  EXPECT_EQ(lastRead, 40u);
  EXPECT_EQ(lastTotal, 40u);

  // With false as the first answer the survey ends as cancelled. No merge sets are offered then,
  // since an entry that looks unused might be used in a file not yet read.
  const DeepSurveyResult stopped =
      SurveyDeep(folder.path(), classic.m_groups, [](std::size_t, std::size_t) { return false; }, ReadAheadThreads());
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_TRUE(stopped.merges.sets.empty());
  EXPECT_EQ(DeepSummary(stopped).back(), "The deep survey was stopped before every file was read.");
}

INSTANTIATE_TEST_SUITE_P(ThreadModes, DeepSurveyTest, testing::kReadingModes, testing::ReadingModeName);

TEST(DeepSurvey, ReadsOnItsOwnThreadWhenNoHelperStarts) {
  TempFolder folder;
  folder.Write("a.gif", FourColours(kTable));
  folder.Write("b.gif", FourColours(kOtherUnused));
  std::string status;
  const SurveyResult classic = SurveyFolder(folder.path(), status, [](const std::string&) { return false; }, {}, 0);
  // Made after the first survey so that it affects only the deep one, which asks for 4 threads and
  // must still read both files and find their merge.
  const RefuseThreadStartsForTesting refuse(0);
  const DeepSurveyResult deep = SurveyDeep(folder.path(), classic.m_groups, {}, 4);
  EXPECT_FALSE(deep.cancelled);
  for (const DeepFileFindings& file : deep.files) EXPECT_EQ(file.frameCount, 1u) << file.name;
  EXPECT_EQ(deep.merges.sets.size(), 1u);
}

TEST(DeepFileSource, TellsAFileWrittenWhileItWasRead) {
  TempFolder folder;
  folder.Write("a.gif", FourColours(kTable));
  FileSource steady(folder.PathOf("a.gif"));
  std::uint8_t bytes[8];
  ASSERT_EQ(steady.Read(bytes, sizeof bytes), sizeof bytes);
  EXPECT_FALSE(steady.ChangedSinceOpened());
  {
    // The inner block closes the stream, so the four added bytes are written out before the next
    // check. The 8 bytes already read stay as they were, yet the file must count as changed.
    std::ofstream more(folder.PathOf("a.gif"), std::ios::binary | std::ios::app);
    more << "more";
  }
  EXPECT_TRUE(steady.ChangedSinceOpened());
}

}  // namespace
}  // namespace hueward
