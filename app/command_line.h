// hueward's own command line: hueward [--help] [--version] [FOLDER].
#pragma once

#include <QString>
#include <QStringList>

struct DialogArguments {
  enum class Action { kShow, kHelp, kVersion, kUsageError } action = Action::kShow;
  // The folder to survey at once, as if chosen in the folder chooser.
  QString folder;
  QString error;
};

// arguments[0] is the program, as QCoreApplication::arguments() gives it.
DialogArguments ParseDialogArguments(const QStringList& arguments);

QString DialogHelpText();
