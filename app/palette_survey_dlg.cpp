#include "app/palette_survey_dlg.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <thread>

#include "survey/report.h"

namespace {

QString FromBytes(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// How long a survey runs before its progress dialog appears.
constexpr qint64 kProgressDelayMs = 500;

}  // namespace

CPaletteSurveyDlg::CPaletteSurveyDlg(SurveyDialogs* dialogs, QWidget* parent)
    : QDialog(parent),
      m_ownDialogs(dialogs ? nullptr : std::make_unique<QtSurveyDialogs>(this)),
      m_dialogs(dialogs ? dialogs : m_ownDialogs.get()),
      m_model(this) {
  setWindowTitle(QStringLiteral("GIF Hueward"));
  // The classic dialog's size: 495 x 298 dialog units.
  resize(740, 480);

  auto* pathLabel = new QLabel(QStringLiteral("Input path:"), this);
  m_pathEdit = new QLineEdit(this);
  m_pathEdit->setReadOnly(true);
  pathLabel->setBuddy(m_pathEdit);

  m_list = new QTableView(this);
  m_list->setModel(&m_model);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setShowGrid(false);
  m_list->setWordWrap(false);
  m_list->verticalHeader()->hide();
  // Fixed row heights: the view never measures a row to lay out the list.
  m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
  QHeaderView* header = m_list->horizontalHeader();
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setStretchLastSection(false);
  header->resizeSection(PaletteGroupModel::kCountColumn, 40);
  header->resizeSection(PaletteGroupModel::kFilesColumn, 1000);

  m_statusEdit = new QLineEdit(this);
  m_statusEdit->setReadOnly(true);

  m_openButton = new QPushButton(QStringLiteral("&Open input folder"), this);
  m_openButton->setDefault(true);
  m_openButton->setAutoDefault(true);
  connect(m_openButton, &QPushButton::clicked, this, &CPaletteSurveyDlg::OnOpenInputFolder);

  auto* layout = new QGridLayout(this);
  layout->addWidget(pathLabel, 0, 0);
  layout->addWidget(m_pathEdit, 0, 1);
  layout->addWidget(m_list, 1, 0, 1, 2);
  layout->addWidget(m_statusEdit, 2, 0, 1, 2);
  layout->addWidget(m_openButton, 3, 0, 1, 2, Qt::AlignLeft);
  layout->setRowStretch(1, 1);
  layout->setColumnStretch(1, 1);

  auto* copy = new QAction(this);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(copy, &QAction::triggered, this, &CPaletteSurveyDlg::CopySelectedRows);
  m_list->addAction(copy);

  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this, &CPaletteSurveyDlg::OnHelp);

  OnInitDialog();
}

CPaletteSurveyDlg::~CPaletteSurveyDlg() = default;

bool CPaletteSurveyDlg::OnInitDialog() {
  UpdateData(false);
  m_pathEdit->setFocus();
  // The focus was placed by hand, so the framework must not move it.
  return false;
}

void CPaletteSurveyDlg::UpdateData(bool saveAndValidate) {
  if (saveAndValidate) {
    m_inputPath = m_pathEdit->text();
    m_status = m_statusEdit->text();
  } else {
    m_pathEdit->setText(m_inputPath);
    m_statusEdit->setText(m_status);
  }
}

void CPaletteSurveyDlg::OnOpenInputFolder() {
  // The command runs to its end before it can run again.
  if (m_surveying) return;
  UpdateData(true);
  const std::optional<QString> folder = m_dialogs->ChooseFolder();
  if (!folder) return;

  m_inputPath = *folder;
  UpdateData(false);
  m_model.Clear();

  SurveyRun run = RunSurvey(QFile::encodeName(*folder).toStdString());
  if (m_closeRequested) {
    QDialog::reject();
    return;
  }
  if (run.result.m_cancelled || !run.result.m_foundAny) return;

  const std::optional<QString> reportPath = m_dialogs->ChooseReportPath(*folder);
  m_model.SetGroups(std::move(run.result.m_groups));
  if (reportPath) WriteReport(*reportPath);

  if (!run.status.empty()) m_status = FromBytes(run.status);
  UpdateData(false);
}

CPaletteSurveyDlg::SurveyRun CPaletteSurveyDlg::RunSurvey(const std::string& folder) {
  SurveyRun run;
  std::atomic<std::size_t> read{0};
  std::atomic<std::size_t> total{0};
  m_cancelRequested = false;
  m_surveying = true;

  QEventLoop loop;
  std::thread worker([&] {
    run.result = hueward::SurveyFolder(
        folder, run.status,
        [this](const std::string& text) {
          QMetaObject::invokeMethod(
              this, [this, message = FromBytes(text)] { m_dialogs->Warn(message); },
              Qt::BlockingQueuedConnection);
        },
        [&](std::size_t done, std::size_t all) {
          read = done;
          total = all;
          return !m_cancelRequested.load();
        });
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });

  QProgressDialog progress(this);
  progress.setWindowTitle(QStringLiteral("GIF Hueward"));
  progress.setCancelButtonText(QStringLiteral("Cancel"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setAutoReset(false);
  progress.setAutoClose(false);
  // Shown by the timer below, not by the dialog's own estimate.
  progress.setMinimumDuration(std::numeric_limits<int>::max());
  progress.setLabelText(QStringLiteral("Listing the folder..."));
  connect(&progress, &QProgressDialog::canceled, this, &CPaletteSurveyDlg::RequestCancel);

  QElapsedTimer elapsed;
  elapsed.start();
  QTimer poll;
  poll.setInterval(50);
  connect(&poll, &QTimer::timeout, &progress, [&] {
    if (elapsed.elapsed() < kProgressDelayMs) return;
    const std::size_t all = total;
    if (all > 0) {
      const int maximum = static_cast<int>(std::min<std::size_t>(all, std::numeric_limits<int>::max()));
      progress.setMaximum(maximum);
      progress.setValue(static_cast<int>(std::min<std::size_t>(read, static_cast<std::size_t>(maximum))));
      progress.setLabelText(QStringLiteral("Read %L1 of %L2 entries").arg(read).arg(all));
    }
    if (!progress.isVisible() && !m_cancelRequested) progress.show();
  });
  poll.start();
  loop.exec();
  worker.join();
  m_surveying = false;
  return run;
}

void CPaletteSurveyDlg::WriteReport(const QString& path) {
  hueward::ReportFile report;
  report.Open(QFile::encodeName(path).toStdString());
  for (const hueward::CPaletteGroup& group : m_model.Groups()) hueward::WriteReportLine(report, group);
  if (!report.Close()) m_dialogs->Warn(FromBytes(hueward::ReportFailureText(path.toStdString())));
}

void CPaletteSurveyDlg::CopySelectedRows() const {
  QModelIndexList rows = m_list->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::string lines;
  for (const QModelIndex& row : rows) {
    hueward::AppendReportLine(m_model.Groups()[static_cast<std::size_t>(row.row())], lines);
  }
  auto* mime = new QMimeData;
  mime->setText(FromBytes(lines));
  // The exact bytes too, for names that are not valid text.
  mime->setData(QStringLiteral("text/csv"), QByteArray(lines.data(), static_cast<qsizetype>(lines.size())));
  QGuiApplication::clipboard()->setMimeData(mime);
}

void CPaletteSurveyDlg::OnHelp() {
  m_dialogs->Inform(QStringLiteral("About GIF Hueward"),
                    QStringLiteral("GIF Hueward " HUEWARD_VERSION "\n\n"
                                   "Open a folder to see how many distinct global colour tables "
                                   "its GIF images use and which images share each one. The "
                                   "groups are listed fewest files first and can be saved as a "
                                   "comma-separated report. Ctrl+C copies the selected rows as "
                                   "report lines."));
}

void CPaletteSurveyDlg::reject() {
  // Escape or the close button during a survey stops it first; the dialog
  // closes once the survey has let go of its folder.
  if (m_surveying) {
    m_closeRequested = true;
    RequestCancel();
    return;
  }
  QDialog::reject();
}
