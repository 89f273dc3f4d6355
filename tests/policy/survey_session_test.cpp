// The rules for running a survey from a dialog, on a clock of the test's.
#include "policy/survey_session.h"

#include <gtest/gtest.h>

#include "survey/folder_survey.h"

namespace hueward {
namespace {

using namespace std::chrono_literals;
using Clock = SurveySession::Clock;

// Each moment is passed in as an offset from one fixed start, so the test never sleeps and its
// limits are exact to the millisecond.
TEST(SurveySession, ProgressIsDueAfterTheDelayOfWorkingTimeAndNeverOverAPrompt) {
  const Clock::time_point start{};
  SurveySession session(500ms);
  session.Begin(start);
  // The limit is inclusive: 499 ms is too early, 500 ms is due.
  EXPECT_FALSE(session.ProgressDue(start + 499ms));
  EXPECT_TRUE(session.ProgressDue(start + 500ms));

  // A warning read for ten seconds: not due while it is open, and its time
  // does not count toward the delay.
  session.Begin(start);
  session.PromptOpened(start + 300ms);
  EXPECT_FALSE(session.ProgressDue(start + 10s));
  // Working time stands still at the 300 ms reached when the prompt opened, however late it is
  // asked for.
  EXPECT_EQ(session.WorkingTime(start + 10s), 300ms);
  // The help box over the warning: still open when the warning closes.
  session.PromptOpened(start + 1s);
  // Prompts nest: two have opened, so this first close leaves one open and the working time still
  // stopped.
  session.PromptClosed(start + 2s);
  EXPECT_TRUE(session.PromptOpen());
  session.PromptClosed(start + 10s + 300ms);
  // The 300 ms from before the prompts carry on from the last close at 10.3 s: 300 + 199 = 499 ms
  // is not yet due, 300 + 200 = 500 ms is.
  EXPECT_FALSE(session.ProgressDue(start + 10s + 499ms));
  EXPECT_TRUE(session.ProgressDue(start + 10s + 500ms));

  // Once cancelled, or once the survey is over, never.
  session.Cancel();
  // A minute is far beyond the delay, so only the cancel can hold progress back. The Begin that
  // follows clears the cancel, which leaves End alone to account for the second refusal.
  EXPECT_FALSE(session.ProgressDue(start + 1min));
  session.Begin(start);
  session.End({}, {});
  EXPECT_FALSE(session.ProgressDue(start + 1min));
}

TEST(SurveySession, AHelpBoxWithNoSurveyCountsNothing) {
  const Clock::time_point start{};
  SurveySession session(500ms);
  session.PromptOpened(start);
  session.PromptClosed(start + 1s);
  // Working time starts from this Begin. The second spent in the earlier box is neither added to
  // it nor taken off.
  session.Begin(start + 2s);
  EXPECT_EQ(session.WorkingTime(start + 2s + 100ms), 100ms);
}

TEST(SurveySession, WarningsAreShownThenCountedThenDropped) {
  SurveySession session;
  session.Begin(Clock::now());
  EXPECT_EQ(session.OnWarning(), SurveySession::WarningFate::kShown);
  session.NotWarnedAboutTheRest();
  EXPECT_EQ(session.OnWarning(), SurveySession::WarningFate::kCounted);
  EXPECT_EQ(session.OnWarning(), SurveySession::WarningFate::kCounted);
  // Two of the three warnings so far: the one that was shown is not counted.
  EXPECT_EQ(session.Unwarned(), 2u);
  EXPECT_TRUE(session.OnProgress(3, 10));
  EXPECT_EQ(session.Read(), 3u);
  EXPECT_EQ(session.Total(), 10u);
  session.Cancel();
  // The silence asked for above is still in force here, so a cancel outranks it: the warning is
  // dropped, not counted.
  EXPECT_EQ(session.OnWarning(), SurveySession::WarningFate::kDropped);
  EXPECT_FALSE(session.OnProgress(4, 10));
  // The next survey warns again.
  session.Begin(Clock::now());
  EXPECT_EQ(session.OnWarning(), SurveySession::WarningFate::kShown);
  EXPECT_EQ(session.Unwarned(), 0u);
  EXPECT_FALSE(session.Cancelled());
}

// AboutOneFile sees only the text, so the cases go through WarningText: a change of wording that
// it no longer recognises fails here. A path in the text is not enough, as the cut-short listing
// names a folder.
TEST(SurveySession, OnlyWarningsAboutAFileOfferNotToWarnAboutTheRest) {
  EXPECT_TRUE(SurveySession::AboutOneFile(WarningText(SurveyWarning::kFailedToOpen, "/f/a.gif")));
  EXPECT_TRUE(SurveySession::AboutOneFile(WarningText(SurveyWarning::kNotAGif, "/f/a.gif")));
  EXPECT_TRUE(SurveySession::AboutOneFile(WarningText(SurveyWarning::kOnlineOnly, "/f/a.gif")));
  EXPECT_FALSE(SurveySession::AboutOneFile(WarningText(SurveyWarning::kNoValidFiles, {})));
  EXPECT_FALSE(SurveySession::AboutOneFile(WarningText(SurveyWarning::kListingCutShort, "/f")));
}

}  // namespace
}  // namespace hueward

namespace hueward {
namespace {

TEST(SurveyOutcome, WhatTheCommandTellsAndWhetherItGoesOn) {
  struct Case {
    const char* what;
    bool cancelled;
    SurveyFailure failure;
    bool foundAny;
    std::size_t unwarned;
    std::optional<std::string> warning;
    bool offers;
  };
  // A cancel outranks the rest: it silences both the three unwarned files and the memory failure,
  // and no report is offered.
  const Case cases[] = {
      {"a plain survey", false, SurveyFailure::kNone, true, 0, std::nullopt, true},
      {"files left unwarned", false, SurveyFailure::kNone, true, 3, "3 more files could not be used.", true},
      {"one left unwarned", false, SurveyFailure::kNone, true, 1, "1 more file could not be used.", true},
      {"cancelled", true, SurveyFailure::kNone, true, 3, std::nullopt, false},
      {"out of memory", false, SurveyFailure::kOutOfMemory, false, 0,
       SurveyFailureText(SurveyFailure::kOutOfMemory), false},
      {"cancelled as it failed", true, SurveyFailure::kOutOfMemory, false, 0, std::nullopt, false},
      {"nothing found, said already", false, SurveyFailure::kNone, false, 0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // All rows share the same two checks, so a failure needs the row's name to be traced.
    SCOPED_TRACE(c.what);
    SurveyOutcome outcome;
    outcome.cancelled = c.cancelled;
    outcome.result.m_failure = c.failure;
    outcome.result.m_foundAny = c.foundAny;
    outcome.unwarnedFiles = c.unwarned;
    EXPECT_EQ(EndingWarning(outcome), c.warning);
    EXPECT_EQ(OffersReport(outcome), c.offers);
  }
  // The count in the front end's own digits.
  SurveyOutcome many;
  many.result.m_foundAny = true;
  many.unwarnedFiles = 20000;
  // The lambda ignores the number it is given, so the expected text can only come from what it
  // returns.
  EXPECT_EQ(EndingWarning(many, [](std::size_t) { return std::string("20,000"); }),
            "20,000 more files could not be used.");
}

// Nothing asks the session whether to go on after this cancel, so End itself has to carry it into
// the outcome. The status line comes through unchanged even so.
TEST(SurveyOutcome, ACancelAfterTheLastQuestionCounts) {
  SurveySession session;
  session.Begin(SurveySession::Clock::time_point{});
  session.Cancel();
  SurveyResult result;
  result.m_foundAny = true;
  const SurveyOutcome outcome = session.End(std::move(result), "a.gif: 1x1, 2 colours");
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(session.Running());
  EXPECT_EQ(outcome.status, "a.gif: 1x1, 2 colours");
}

}  // namespace
}  // namespace hueward
