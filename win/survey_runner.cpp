/*
 * Runs a survey through RunOffThread while a message-only window brings its events back to the
 * window's thread. A warning goes from the survey's callback into m_handOver, and a posted message
 * then has the window's thread show it. Progress goes into m_session, which a timer reads to
 * create and refresh the progress dialog. Run brackets this with Begin and End on the session, the
 * state both threads share, and Cancel may come between them.
 */
#include "win/survey_runner.h"

#include <commctrl.h>

#include <algorithm>
#include <limits>

#include "policy/survey_texts.h"
#include "survey/platform/windows_paths.h"
#include "win/resource.h"
#include "win/run_off_thread.h"
#include "win/window_basics.h"

namespace {

// A warning waits to be shown.
constexpr UINT kShowWaitingMessage = WM_APP + 2;
constexpr UINT_PTR kTickTimer = 1;
// How often the progress dialog is brought up to date.
constexpr UINT kTickMs = 50;
constexpr const wchar_t* kMessagesClass = L"HuewardSurveyMessages";

std::wstring Wide(const std::string& bytes) { return hueward::WideFromBytes(bytes); }

// The progress bar takes 32-bit signed values: a count of 3,000,000,000 becomes 2,147,483,647
// here, where a plain cast would turn negative.
int ClampToInt(std::size_t value) {
  return static_cast<int>(std::min<std::size_t>(value, std::numeric_limits<int>::max()));
}

}  // namespace

std::wstring UnwarnedFilesText(std::size_t files) { return Wide(hueward::UnwarnedFilesText(files, LocaleNumber)); }

SurveyRunner::SurveyRunner(HWND window, SurveyDialogs& dialogs, std::chrono::milliseconds progressDelay)
    : m_window(window), m_dialogs(dialogs), m_windowThread(GetCurrentThreadId()), m_session(progressDelay) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  // A window class is registered once per process, so a second runner finds it and skips this.
  if (!GetClassInfoExW(instance, kMessagesClass, &windowClass)) {
    windowClass.lpfnWndProc = MessageProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kMessagesClass;
    RegisterClassExW(&windowClass);
  }
  // Windows delivers a window's messages on the thread that created it, so the runner must be
  // constructed on the window's thread. The last argument reaches MessageProc in WM_NCCREATE.
  m_messages = CreateWindowExW(0, kMessagesClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
}

SurveyRunner::~SurveyRunner() {
  if (m_progress != nullptr) DestroyWindow(m_progress);
  if (m_messages != nullptr) DestroyWindow(m_messages);
}

HWND SurveyRunner::ProgressDialog() const {
  return m_progress != nullptr && IsWindowVisible(m_progress) ? m_progress : nullptr;
}

SurveyRunner::Outcome SurveyRunner::Run(const Survey& survey) {
  hueward::SurveyResult result;
  std::string status;
  m_session.Begin(hueward::SurveySession::Clock::now());
  SetTimer(m_messages, kTickTimer, kTickMs, nullptr);
  // The lambda writes to result and status by reference, so both must outlive the survey; they are
  // moved out below, after it has ended.
  RunOffThread([&] {
    result = survey(
        status,
        [this](const std::string& text) {
          // A warning the session rules out is answered with false at once and never reaches the
          // hand-over.
          if (m_session.OnWarning() != hueward::SurveySession::WarningFate::kShown) return false;
          Warn(text);
          return true;
        },
        [this](std::size_t read, std::size_t total) { return m_session.OnProgress(read, total); });
  });
  KillTimer(m_messages, kTickTimer);
  // With m_progress null again, the next run waits for its own delay and builds a new dialog.
  if (m_progress != nullptr) {
    DestroyWindow(m_progress);
    m_progress = nullptr;
  }
  return m_session.End(std::move(result), std::move(status));
}

void SurveyRunner::Warn(const std::string& text) {
  if (GetCurrentThreadId() == m_windowThread) {
    // No thread could be had for the survey: shown here and now, or not at
    // all when another box is open (nothing can wait for it to close).
    m_handOver.HandOver(text, [this] {
      ShowWarnings();
      // Releases a text ShowWarnings had to leave waiting: this thread cannot wait here and also
      // close the box in the way.
      m_handOver.LetGoAll();
    });
    return;
  }
  // Posted, so that the window's thread shows it from whichever loop runs
  // there; sent if the queue is full.
  m_handOver.HandOver(text, [this] {
    if (!PostMessageW(m_messages, kShowWaitingMessage, 0, 0)) SendMessageW(m_messages, kShowWaitingMessage, 0, 0);
  });
}

// Runs on the window's thread. m_handOver picks the kind of box for each text; the first kind
// returns true when the person wants no more warnings about files.
void SurveyRunner::ShowWarnings() {
  m_handOver.ShowWaiting([this](const std::string& text) { return m_dialogs.WarnAboutFile(Wide(text)); },
                         [this](const std::string& text) { m_dialogs.Warn(Wide(text)); });
}

bool SurveyRunner::Prompt(const std::function<void()>& show) {
  if (m_session.PromptOpen()) return false;
  // Marked open before show runs, because a box runs its own message loop: ticks arriving there
  // leave the progress dialog alone, and a nested Prompt returns false.
  m_session.PromptOpened(hueward::SurveySession::Clock::now());
  show();
  m_session.PromptClosed(hueward::SurveySession::Clock::now());
  // A warning that came meanwhile is shown now, once this call has returned.
  if (m_handOver.AnyWaiting()) PostMessageW(m_messages, kShowWaitingMessage, 0, 0);
  return true;
}

// The session is cancelled first, so that a survey let go below already finds it cancelled. The
// dialog is hidden, not destroyed, since this can be called from its own ProgressProc; Run
// destroys it, and OnTick does not show it again.
void SurveyRunner::Cancel() {
  m_session.Cancel();
  if (m_progress != nullptr) ShowWindow(m_progress, SW_HIDE);
  // The survey waits on no warning it will not be shown.
  m_handOver.LetGoAll();
}

LRESULT CALLBACK SurveyRunner::MessageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // The message still goes on to DefWindowProcW below, as returning 0 for WM_NCCREATE would make
    // the creation fail.
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
  }
  auto* runner = reinterpret_cast<SurveyRunner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (runner != nullptr) {
    switch (message) {
      case kShowWaitingMessage:
        runner->ShowWarnings();
        return 0;
      case WM_TIMER:
        if (wParam == kTickTimer) runner->OnTick();
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR CALLBACK SurveyRunner::ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    return TRUE;
  }
  auto* runner = reinterpret_cast<SurveyRunner*>(GetWindowLongPtrW(dialog, DWLP_USER));
  // Dialogs get messages such as WM_SETFONT before WM_INITDIALOG, when no runner is stored yet.
  if (runner == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND:
      // Cancel, Escape, and the close box.
      if (LOWORD(wParam) == IDCANCEL) runner->Cancel();
      return TRUE;
    case WM_HELP:
      // The window's help stays at hand while the progress dialog has the keys.
      if (runner->m_help) runner->m_help();
      return TRUE;
    default:
      return FALSE;
  }
}

void SurveyRunner::OnTick() {
  if (m_session.Cancelled() || m_session.PromptOpen()) return;
  if (m_progress == nullptr) {
    if (!m_session.ProgressDue(hueward::SurveySession::Clock::now())) return;
    m_progress = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS), m_window,
                                    ProgressProc, reinterpret_cast<LPARAM>(this));
    // The next tick tries again.
    if (m_progress == nullptr) return;
    // Over the middle of the window it belongs to.
    RECT owner{}, own{};
    GetWindowRect(m_window, &owner);
    GetWindowRect(m_progress, &own);
    // For an owner from 100 to 900 and a dialog 300 wide, the left edge is 100 + (800 - 300) / 2 =
    // 350.
    const int width = own.right - own.left, height = own.bottom - own.top;
    SetWindowPos(m_progress, nullptr, owner.left + (owner.right - owner.left - width) / 2,
                 owner.top + (owner.bottom - owner.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }
  // The survey may move on between these two reads, so the position is capped at total below.
  const std::size_t read = m_session.Read();
  const std::size_t total = m_session.Total();
  const HWND bar = GetDlgItem(m_progress, IDC_PROGRESS_BAR);
  const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  if (total == 0) {
    // Still listing: how long that takes is not known, so the bar is busy.
    if ((style & PBS_MARQUEE) == 0) {
      // The style bit also records which mode the bar is in, so the animation is started once and
      // not on every tick. The style must be set before PBM_SETMARQUEE; 30 is the milliseconds
      // between steps.
      SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
      SendMessageW(bar, PBM_SETMARQUEE, TRUE, 30);
    }
  } else {
    if ((style & PBS_MARQUEE) != 0) {
      SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
      SetWindowLongPtrW(bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    }
    SendMessageW(bar, PBM_SETRANGE32, 0, ClampToInt(total));
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(ClampToInt(std::min(read, total))), 0);
  }
  const std::wstring text = Wide(hueward::ProgressText(read, total, LocaleNumber));
  wchar_t shown[256] = L"";
  GetDlgItemTextW(m_progress, IDC_PROGRESS_TEXT, shown, 256);
  // Unchanged text is not set again, which spares a redraw at every tick.
  if (text != shown) SetDlgItemTextW(m_progress, IDC_PROGRESS_TEXT, text.c_str());
  if (!IsWindowVisible(m_progress)) ShowWindow(m_progress, SW_SHOW);
}
