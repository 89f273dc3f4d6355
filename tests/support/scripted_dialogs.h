// The command's questions answered from a script: each answer comes from a
// queue (none left: cancelled), and what was asked is recorded, in order, one
// line each, with what the window's path edit showed at each warning.
#pragma once

#include <QLineEdit>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/survey_dialogs.h"

namespace hueward::testing {

class ScriptedDialogs final : public SurveyDialogs {
 public:
  std::optional<QString> ChooseFolder(const QString& startFolder) override {
    log.push_back("choose folder" + (startFolder.isEmpty() ? "" : " in " + startFolder.toStdString()));
    return Next(folders);
  }
  std::optional<QString> ChooseReportPath(const QString& startFolder) override {
    log.push_back("choose report in " + startFolder.toStdString());
    return Next(reportPaths);
  }
  std::optional<QString> ChoosePalettePath(const QString& startFolder, const QString& suggested) override {
    log.push_back("choose palette " + suggested.toStdString() + " in " + startFolder.toStdString());
    return Next(palettePaths);
  }
  void Warn(const QString& text) override {
    log.push_back("warn " + text.toStdString() + " [path edit: " +
                  (pathEdit ? pathEdit->text().toStdString() : "") + "]");
    if (onWarn) onWarn();
  }
  bool WarnAboutFile(const QString& text) override {
    Warn(text);
    return silenceAfter > 0 && --silenceAfter == 0;
  }
  // Only the text's first line: the help's is the name and version.
  void Inform(const QString& title, const QString& text) override {
    log.push_back("inform " + title.toStdString() + ": " + text.section(u'\n', 0, 0).toStdString());
  }

  // The lines of the log that begin with what ("warn ", "choose report"), in
  // order, without it.
  std::vector<std::string> Asked(std::string_view what) const {
    std::vector<std::string> asked;
    for (const std::string& line : log) {
      if (line.starts_with(what)) asked.push_back(line.substr(what.size()));
    }
    return asked;
  }

  std::deque<std::optional<QString>> folders;
  std::deque<std::optional<QString>> reportPaths;
  std::deque<std::optional<QString>> palettePaths;
  // Called at each warning, once it is in the log.
  std::function<void()> onWarn;
  // The file warning at which the person ticks the check box; 0: never.
  int silenceAfter = 0;
  std::vector<std::string> log;
  // The window's path edit, whose text each warning line records.
  const QLineEdit* pathEdit = nullptr;

 private:
  static std::optional<QString> Next(std::deque<std::optional<QString>>& queue) {
    if (queue.empty() || !queue.front()) {
      if (!queue.empty()) queue.pop_front();
      return std::nullopt;
    }
    const QString answer = *queue.front();
    queue.pop_front();
    return answer;
  }
};

}  // namespace hueward::testing
