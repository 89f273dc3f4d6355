// Every modal question the dialog asks, behind one small interface, so that
// tests can answer them from a script and the program from Windows' own
// dialogs. Paths and texts are UTF-16, as Windows gives them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

class SurveyDialogs {
 public:
  virtual ~SurveyDialogs() = default;
  // The folder to survey, starting in startFolder (empty: where the system
  // starts); empty when the person cancels.
  virtual std::optional<std::wstring> ChooseFolder(const std::wstring& startFolder) = 0;
  // Where to save the report, starting in startFolder; empty when cancelled.
  virtual std::optional<std::wstring> ChooseReportPath(const std::wstring& startFolder) = 0;
  // Where to save a group's palette, starting in startFolder with the name
  // suggested; empty when cancelled.
  virtual std::optional<std::wstring> ChoosePalettePath(const std::wstring& startFolder,
                                                        const std::wstring& suggested) = 0;
  // Shows a warning and returns once it has been dismissed.
  virtual void Warn(const std::wstring& text) = 0;
  // Warns about one file of a survey, offering not to warn about the rest;
  // true when the person took the offer.
  virtual bool WarnAboutFile(const std::wstring& text) = 0;
  // Shows the help text.
  virtual void Inform(const std::wstring& title, const std::wstring& text) = 0;
};

// The real ones, owned by owner: the common item dialog choosing a folder,
// the common save dialog, task dialogs with the warning icon.
class WindowsSurveyDialogs final : public SurveyDialogs {
 public:
  explicit WindowsSurveyDialogs(HWND owner) : m_owner(owner) {}
  void SetOwner(HWND owner) { m_owner = owner; }
  std::optional<std::wstring> ChooseFolder(const std::wstring& startFolder) override;
  std::optional<std::wstring> ChooseReportPath(const std::wstring& startFolder) override;
  std::optional<std::wstring> ChoosePalettePath(const std::wstring& startFolder,
                                                const std::wstring& suggested) override;
  void Warn(const std::wstring& text) override;
  bool WarnAboutFile(const std::wstring& text) override;
  void Inform(const std::wstring& title, const std::wstring& text) override;

 private:
  HWND m_owner;
};
