/*
 * Runs the folder survey and feeds its groups to the deep one, which is skipped when no place for
 * its findings was given or the folder survey was cancelled, failed or grouped nothing.
 */
#include "policy/deep_run.h"

#include <new>

namespace hueward {

SurveyResult SurveyFolderAndDeep(const std::string& folder, std::string& status, const WarningOperation& warn,
                                 const ProgressOperation& progress, std::optional<DeepSurveyResult>* deep) {
  // Emptied before anything else, so that no early return leaves an earlier run's findings behind.
  if (deep) deep->reset();
  SurveyResult result = SurveyFolder(folder, status, warn, progress);
  if (!deep || result.m_cancelled || result.m_failure != SurveyFailure::kNone || result.m_groups.size() == 0) {
    return result;
  }
  try {
    DeepSurveyResult found = SurveyDeep(folder, result.m_groups, progress);
    if (found.cancelled) {
      result.m_cancelled = true;
    } else {
      *deep = std::move(found);
    }
  } catch (const std::bad_alloc&) {
    // The deep findings did not fit: the folder survey stands without them.
    deep->reset();
  }
  return result;
}

}  // namespace hueward
