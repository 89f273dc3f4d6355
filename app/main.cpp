#include <QStringList>
#include <algorithm>
#include <cstdio>

#include "app/command_line.h"
#include "app/palette_survey_app.h"
#include "survey/platform/version.h"

namespace {

int Print(std::FILE* stream, const QString& text, int status) {
  const QByteArray bytes = text.toLocal8Bit();
  const bool written = std::fwrite(bytes.data(), 1, static_cast<std::size_t>(bytes.size()), stream) ==
                           static_cast<std::size_t>(bytes.size()) &&
                       std::fflush(stream) == 0;
  if (written) return status;
  std::fprintf(stderr, "hueward: cannot write to standard output\n");
  return 3;
}

int Answer(const DialogArguments& arguments) {
  switch (arguments.action) {
    case DialogArguments::Action::kHelp:
      return Print(stdout, DialogHelpText(), 0);
    case DialogArguments::Action::kVersion:
      return Print(stdout, QString::fromStdString(hueward::VersionText("hueward")), 0);
    case DialogArguments::Action::kUsageError:
      return Print(stderr, "hueward: " + arguments.error + "\nusage: hueward [FOLDER]\n", 2);
    case DialogArguments::Action::kShow:
      break;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version need no display, so they are answered before the
  // application (and its connection to the display) is made.
  QStringList early;
  for (int i = 0; i < argc; ++i) early << QString::fromLocal8Bit(argv[i]);
  const DialogArguments first = ParseDialogArguments(early);
  // A usage error too, unless a single-dash option may be one of Qt's own
  // (-platform, -style, ...), which only the application knows.
  const bool maybeQtOption = std::any_of(early.begin() + 1, early.end(), [](const QString& argument) {
    return argument.size() > 1 && argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1String("--"));
  });
  if (first.action != DialogArguments::Action::kShow &&
      (first.action != DialogArguments::Action::kUsageError || !maybeQtOption)) {
    return Answer(first);
  }
  CPaletteSurveyApp app(argc, argv);
  // Parsed again without the options Qt itself took (-platform and such).
  const DialogArguments arguments = ParseDialogArguments(QCoreApplication::arguments());
  if (arguments.action != DialogArguments::Action::kShow) return Answer(arguments);
  app.InitInstance(arguments.folder);
  return 0;
}
