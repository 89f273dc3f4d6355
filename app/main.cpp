#include "app/palette_survey_app.h"

int main(int argc, char** argv) {
  CPaletteSurveyApp app(argc, argv);
  app.InitInstance();
  return 0;
}
