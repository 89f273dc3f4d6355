/*
 * Turns an argument list into a single action, with a folder to show or an error text for misuse,
 * and holds the help text. Nothing here prints or exits; the caller acts on the result.
 */
#include "app/command_line.h"

#include <QCommandLineParser>

DialogArguments ParseDialogArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  // With this, -help means --help; read as clustered letters it would be h, e, l and p, and fail
  // on e.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringLiteral("version"));
  parser.addOption(help);
  parser.addOption(version);
  DialogArguments result;
  // An unknown option fails here, before the flags are looked at, so --help beside one still ends
  // as a usage error.
  if (!parser.parse(arguments)) {
    result.action = DialogArguments::Action::kUsageError;
    result.error = parser.errorText();
    return result;
  }
  if (parser.isSet(help)) {
    result.action = DialogArguments::Action::kHelp;
  } else if (parser.isSet(version)) {
    result.action = DialogArguments::Action::kVersion;
  } else if (parser.positionalArguments().size() > 1) {
    result.action = DialogArguments::Action::kUsageError;
    result.error = QStringLiteral("one folder at most");
  } else if (!parser.positionalArguments().isEmpty()) {
    result.folder = parser.positionalArguments().constFirst();
  }
  return result;
}

QString DialogHelpText() {
  return QStringLiteral(
      "usage: hueward [FOLDER]\n"
      "Shows how many distinct global colour tables (palettes) the GIF images of a\n"
      "folder use and which images share each one, and saves them as a report.\n"
      "With FOLDER, surveys it at once, as if it had been chosen.\n"
      "\n"
      "  -h, --help     show this help and exit\n"
      "  --version      show the version and exit\n"
      "\n"
      "hueward-survey(1) does the same from the command line.\n");
}
