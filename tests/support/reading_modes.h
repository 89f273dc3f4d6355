// Survey tests run twice: reading one entry at a time, and with helper
// threads reading ahead, which must not change a single result.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace hueward::testing {

class ReadingModesTest : public ::testing::TestWithParam<unsigned> {};

// The readAheadThreads argument for SurveyFolder in the running test.
inline unsigned ReadAheadThreads() { return ReadingModesTest::GetParam(); }

inline const auto kReadingModes = ::testing::Values(0u, 3u);

inline std::string ReadingModeName(const ::testing::TestParamInfo<unsigned>& mode) {
  return mode.param == 0 ? "OneAtATime" : "ReadAhead";
}

}  // namespace hueward::testing
