// The survey a dialog runs when the person chose "Deep survey": the folder
// survey, then the deep survey of the groups it found, under one progress
// and one Cancel, so that each dialog only says whether to go deep.
#pragma once

#include <optional>
#include <string>

#include "survey/deep/deep_survey.h"
#include "survey/folder_survey.h"

namespace hueward {

// SurveyFolder; then, when deep is given and the survey ended with groups,
// SurveyDeep of them into *deep, told through the same progress (its count
// starts again from 0 against the accepted files). A Cancel during either
// leaves the result cancelled and *deep empty; so does running short of
// memory for the deep findings, the folder survey's result then standing.
SurveyResult SurveyFolderAndDeep(const std::string& folder, std::string& status, const WarningOperation& warn,
                                 const ProgressOperation& progress, std::optional<DeepSurveyResult>* deep);

}  // namespace hueward
