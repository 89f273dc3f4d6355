#include "app/survey_runner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocale>
#include <QProgressBar>
#include <QProgressDialog>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <optional>
#include <thread>

#include "policy/survey_texts.h"
#include "survey/platform/thread_start.h"

namespace {

QString FromBytes(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

int ClampToInt(std::size_t value) {
  return static_cast<int>(std::min<std::size_t>(value, std::numeric_limits<int>::max()));
}

// How often the progress dialog is brought up to date.
constexpr int kTickMs = 50;

}  // namespace

void RunOffThread(const std::function<void()>& work) {
  bool done = false;
  QObject receiver;
  std::optional<std::thread> worker = hueward::TryStartThread([&] {
    work();
    QMetaObject::invokeMethod(&receiver, [&] { done = true; }, Qt::QueuedConnection);
  });
  if (!worker) {
    // The system gives no thread: the work is done here, the window waiting.
    work();
    return;
  }
  // Events are handled one batch at a time rather than by an event loop of
  // its own, which whoever quits the application would end early: the worker
  // may be waiting on this thread for a prompt.
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  worker->join();
}

std::string LocaleNumber(std::size_t number) {
  return QLocale().toString(static_cast<qulonglong>(number)).toStdString();
}

QString UnwarnedFilesText(std::size_t files) { return FromBytes(hueward::UnwarnedFilesText(files, LocaleNumber)); }

SurveyRunner::SurveyRunner(QWidget* window, SurveyDialogs& dialogs, std::chrono::milliseconds progressDelay)
    : m_window(window), m_dialogs(dialogs), m_session(progressDelay) {}

SurveyRunner::~SurveyRunner() = default;

QProgressDialog* SurveyRunner::ProgressDialog() const {
  return m_progress && m_progress->isVisible() ? m_progress.get() : nullptr;
}

SurveyRunner::Outcome SurveyRunner::Run(const Survey& survey) {
  hueward::SurveyResult result;
  std::string status;
  m_session.Begin(hueward::SurveySession::Clock::now());

  QTimer tick;
  tick.setInterval(kTickMs);
  connect(&tick, &QTimer::timeout, this, &SurveyRunner::OnTick);
  tick.start();
  RunOffThread([&] {
    result = survey(
        status,
        [this](const std::string& text) {
          if (m_session.OnWarning() != hueward::SurveySession::WarningFate::kShown) return false;
          // A box waits on the person, who may change files meanwhile.
          if (QThread::currentThread() == thread()) {
            // No worker thread could be had: shown here, or not at all when
            // another box is open, since nothing can wait for it to close.
            m_handOver.HandOver(text, [this] {
              ShowWarnings();
              m_handOver.LetGoAll();
            });
          } else {
            m_handOver.HandOver(text, [this] {
              QMetaObject::invokeMethod(this, [this] { ShowWarnings(); }, Qt::QueuedConnection);
            });
          }
          return true;
        },
        [this](std::size_t read, std::size_t total) { return m_session.OnProgress(read, total); });
  });
  tick.stop();
  m_progress.reset();
  return m_session.End(std::move(result), std::move(status));
}

void SurveyRunner::ShowWarnings() {
  m_handOver.ShowWaiting([this](const std::string& text) { return m_dialogs.WarnAboutFile(FromBytes(text)); },
                         [this](const std::string& text) { m_dialogs.Warn(FromBytes(text)); });
}

bool SurveyRunner::Prompt(const std::function<void()>& show) {
  // Never over a box that waits for an answer.
  if (m_session.PromptOpen()) return false;
  m_session.PromptOpened(hueward::SurveySession::Clock::now());
  show();
  m_session.PromptClosed(hueward::SurveySession::Clock::now());
  // A warning that came meanwhile is shown now, once this call has returned.
  if (m_handOver.AnyWaiting()) QMetaObject::invokeMethod(this, [this] { ShowWarnings(); }, Qt::QueuedConnection);
  return true;
}

void SurveyRunner::Cancel() {
  m_session.Cancel();
  if (m_progress) m_progress->hide();
  // The survey waits on no warning it will not be shown, and one open is
  // closed: the window is closing, or the person gave up.
  m_handOver.LetGoAll();
  m_dialogs.DismissOpen();
}

void SurveyRunner::OnTick() {
  if (m_session.Cancelled() || m_session.PromptOpen()) return;
  if (!m_progress) {
    if (!m_session.ProgressDue(hueward::SurveySession::Clock::now())) return;
    // Made only now, and shown at once: a progress dialog made earlier shows
    // itself after a few seconds by its own timer, whatever came between.
    m_progress = std::make_unique<QProgressDialog>(m_window);
    m_progress->setWindowTitle(QStringLiteral("GIF Hueward"));
    m_progress->setCancelButtonText(QStringLiteral("Cancel"));
    // Not modal: the window's close box ends the survey and the program at
    // any moment, which a window a modal dialog blocks cannot be told.
    m_progress->setWindowModality(Qt::NonModal);
    m_progress->setAutoReset(false);
    m_progress->setAutoClose(false);
    // The bar is set directly: the dialog's own setValue runs a nested event
    // loop when modal, in which a prompt could open mid-update.
    m_progressBar = new QProgressBar;
    m_progress->setBar(m_progressBar);
    connect(m_progress.get(), &QProgressDialog::canceled, this, &SurveyRunner::Cancel);
    // Escape, like the Cancel button.
    connect(m_progress.get(), &QDialog::rejected, this, &SurveyRunner::Cancel);
    // The window's help stays at hand while the progress dialog has the keys.
    auto* help = new QShortcut(QKeySequence::HelpContents, m_progress.get());
    connect(help, &QShortcut::activated, this, [this] {
      if (m_help) m_help();
    });
  }
  const std::size_t read = m_session.Read();
  const std::size_t total = m_session.Total();
  if (total == 0) {
    // Still listing: how long that takes is not known, so the bar is busy.
    m_progressBar->setRange(0, 0);
  } else {
    m_progressBar->setRange(0, ClampToInt(total));
    m_progressBar->setValue(ClampToInt(std::min(read, total)));
  }
  m_progress->setLabelText(FromBytes(hueward::ProgressText(read, total, LocaleNumber)));
  if (!m_progress->isVisible()) m_progress->show();
}
