// The deep survey's findings as the "deep" object of the JSON document
// (JsonReport), laid out as cli/hueward-survey.schema.json describes.
#pragma once

#include <string>

#include "survey/deep/deep_survey.h"

namespace hueward {

// Appends the object, its lines indented under a key of the document.
void AppendDeepJson(const DeepSurveyResult& deep, std::string& out);

}  // namespace hueward
