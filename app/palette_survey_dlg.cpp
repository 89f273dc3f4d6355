#include "app/palette_survey_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <new>

#include "app/palette_group_view.h"
#include "app/palette_panel.h"
#include "policy/deep_run.h"
#include "policy/palette_texts.h"
#include "policy/survey_texts.h"
#include "survey/deep/deep_texts.h"
#include "survey/output/report.h"

namespace {

QString FromBytes(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString ParentFolder(const QString& folder) { return QFileInfo(folder).absolutePath(); }

// Only one local folder can be dropped: it is surveyed as if chosen.
QString DroppedFolder(const QMimeData* mime) {
  if (mime == nullptr || mime->urls().size() != 1 || !mime->urls().constFirst().isLocalFile()) return {};
  const QString path = mime->urls().constFirst().toLocalFile();
  return QFileInfo(path).isDir() ? path : QString();
}

}  // namespace

QString NotUtf8FolderText(const QString& folder) {
  return QStringLiteral("Cannot open the folder \"%1\": its name is not valid UTF-8. "
                        "hueward-survey can survey it.")
      .arg(folder);
}

QString ReportStartFolder(const QString& folder, std::size_t entries) {
  return entries > kLargeFolderEntries ? ParentFolder(folder) : folder;
}

CPaletteSurveyDlg::CPaletteSurveyDlg(SurveyDialogs* dialogs, QWidget* parent)
    : QDialog(parent),
      m_ownDialogs(dialogs ? nullptr : std::make_unique<QtSurveyDialogs>(this)),
      m_dialogs(dialogs ? dialogs : m_ownDialogs.get()),
      m_model(this),
      m_survey(this, *m_dialogs),
      m_folderSurvey(hueward::SurveyFolderAndDeep) {
  setWindowTitle(QStringLiteral("GIF Hueward"));
  setAcceptDrops(true);

  auto* pathLabel = new QLabel(QStringLiteral("Input path:"), this);
  m_pathEdit = new QLineEdit(this);
  m_pathEdit->setReadOnly(true);
  pathLabel->setBuddy(m_pathEdit);

  m_list = new PaletteGroupView(this);
  m_list->setModel(&m_model);
  QHeaderView* header = m_list->horizontalHeader();
  header->resizeSection(PaletteGroupModel::kCountColumn, 40);
  header->resizeSection(PaletteGroupModel::kFilesColumn, 1000);

  m_statusEdit = new QLineEdit(this);
  m_statusEdit->setReadOnly(true);

  // Beside the list, in a splitter a person can drag. The panel is
  // scrolled, not squeezed, when the window is smaller than it, so that the
  // window fits a small screen with its button in view; it can be dragged
  // shut. The list takes most of any width gained or lost, the panel some.
  m_panel = new PalettePanel(*m_dialogs, this);
  m_panelArea = new QScrollArea(this);
  m_panelArea->setWidget(m_panel);
  m_panelArea->setWidgetResizable(true);
  m_panelArea->setFrameShape(QFrame::NoFrame);
  m_panelArea->setFocusPolicy(Qt::NoFocus);
  m_panelArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_panelArea->setMinimumSize(kPanelMinimumWidth, kPaneMinimumHeight);
  m_list->setMinimumSize(kListMinimumWidth, kPaneMinimumHeight);
  m_splitter = new QSplitter(Qt::Horizontal, this);
  m_splitter->addWidget(m_list);
  m_splitter->addWidget(m_panelArea);
  m_splitter->setStretchFactor(0, 3);
  m_splitter->setStretchFactor(1, 1);
  m_splitter->setCollapsible(0, false);
  m_splitter->setCollapsible(1, true);
  m_totals = new QLabel(this);
  // Selectable, so that a person can copy which groups could be one.
  m_deepSummary = new QLabel(this);
  m_deepSummary->setWordWrap(true);
  m_deepSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_deepSummary->hide();
  // The panel follows the selection: one row shows its group, two rows are
  // compared, and the current row is always one of the selected ones.
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CPaletteSurveyDlg::ShowSelection);
  connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &CPaletteSurveyDlg::ShowSelection);
  connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
    m_shownRows = {-1, -1};
    m_panel->ShowGroup(nullptr, m_inputPath);
  });
  auto* savePalette = new QAction(QStringLiteral("Save palette..."), m_list);
  connect(savePalette, &QAction::triggered, m_panel, &PalettePanel::SavePalette);
  connect(m_panel, &PalettePanel::Saved, this, &CPaletteSurveyDlg::ShowSaved);
  m_list->addAction(savePalette);
  m_list->setContextMenuPolicy(Qt::ActionsContextMenu);

  m_openButton = new QPushButton(QStringLiteral("&Open input folder"), this);
  m_openButton->setDefault(true);
  m_openButton->setAutoDefault(true);
  connect(m_openButton, &QPushButton::clicked, this, &CPaletteSurveyDlg::OnOpenInputFolder);
  // Off at each start: a deep survey of a large folder takes long, and a
  // person asks for it each time.
  m_deepBox = new QCheckBox(QLatin1Char('&') + QString::fromUtf8(hueward::kDeepSurveyChoice), this);
  m_deepBox->setChecked(false);

  // The classic layout: the status edit at the bottom left, the button at
  // the bottom right.
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_statusEdit, 2);
  bottom->addStretch(3);
  bottom->addWidget(m_deepBox);
  bottom->addWidget(m_openButton);
  auto* layout = new QGridLayout(this);
  layout->addWidget(pathLabel, 0, 0);
  layout->addWidget(m_pathEdit, 0, 1);
  layout->addWidget(m_splitter, 1, 0, 1, 2);
  layout->addWidget(m_totals, 2, 0, 1, 2);
  layout->addWidget(m_deepSummary, 3, 0, 1, 2);
  layout->addLayout(bottom, 4, 0, 1, 2);
  layout->setRowStretch(1, 1);
  layout->setColumnStretch(1, 1);
  // The tab order of the classic dialog, its controls' order, with the box
  // after the button it changes, then the panel.
  setTabOrder(m_pathEdit, m_list);
  setTabOrder(m_list, m_openButton);
  setTabOrder(m_openButton, m_deepBox);
  setTabOrder(m_deepBox, m_statusEdit);
  setTabOrder(m_statusEdit, m_panel->Grid());
  setTabOrder(m_panel->Grid(), m_panel->CompareGrid());
  setTabOrder(m_panel->CompareGrid(), m_panel->Files());
  setTabOrder(m_panel->Files(), m_panel->Details());
  setTabOrder(m_panel->Details(), m_panel->SaveButton());

  // The classic size, grown by the panel, within the screen's work area
  // less the window manager's frame, which is not known before the window
  // is shown.
  QSize size(740 + m_panel->sizeHint().width(), std::max(480, m_panel->sizeHint().height() + 120));
  if (const QScreen* screen = this->screen()) {
    size = size.boundedTo(screen->availableGeometry().size() - kFrameAllowance);
  }
  resize(size.expandedTo(minimumSizeHint()));

  auto* copy = new QAction(QStringLiteral("Copy"), this);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(copy, &QAction::triggered, this, &CPaletteSurveyDlg::CopySelectedRows);
  m_list->addAction(copy);

  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this, &CPaletteSurveyDlg::OnHelp);
  m_survey.SetHelp([this] { OnHelp(); });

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
  if (m_commandRunning) return;
  UpdateData(true);
  // The chooser starts beside the folder surveyed last, never inside it: the
  // folder may hold a million entries.
  const std::optional<QString> folder =
      m_dialogs->ChooseFolder(m_inputPath.isEmpty() ? QString() : ParentFolder(m_inputPath));
  if (folder) OpenFolder(*folder);
}

void CPaletteSurveyDlg::OpenFolder(const QString& named) {
  if (m_commandRunning) return;
  // A folder named relative to the working folder is shown, and looked in,
  // by its whole path.
  const QString folder = named.isEmpty() ? named : QDir::cleanPath(QFileInfo(named).absoluteFilePath());
  m_commandRunning = true;
  struct Finished {
    bool& running;
    ~Finished() { running = false; }
  } finished{m_commandRunning};

  UpdateData(true);
  m_inputPath = folder;
  // The status line is of this survey's files only: one of the folder
  // before would read as if it were in this one.
  m_status.clear();
  UpdateData(false);
  // The panel lets go of the deep findings before they go.
  m_model.Clear();
  m_deep.reset();
  m_deepSummary->clear();
  m_deepSummary->hide();
  m_totals->clear();
  m_totalsText.clear();
  // Qt holds paths as text: a folder whose name is not valid UTF-8 arrives
  // with replacement characters, and would only be "No valid files found."
  if (folder.contains(QChar::ReplacementCharacter) && !QFileInfo(folder).isDir()) {
    m_dialogs->Warn(NotUtf8FolderText(folder));
    return;
  }

  std::optional<hueward::DeepSurveyResult> deep;
  SurveyRunner::Outcome survey = RunSurvey(folder, m_deepBox->isChecked() ? &deep : nullptr);
  if (m_closeRequested) {
    QDialog::reject();
    return;
  }
  if (const std::optional<std::string> warning = hueward::EndingWarning(survey, LocaleNumber)) {
    // A box of the session's, so that the help does not open over it.
    m_survey.Prompt([&] { m_dialogs->Warn(FromBytes(*warning)); });
    if (m_closeRequested) {
      QDialog::reject();
      return;
    }
  }
  if (!hueward::OffersReport(survey)) return;

  const std::optional<QString> reportPath =
      m_dialogs->ChooseReportPath(ReportStartFolder(folder, survey.result.m_entriesListed));
  // Before the groups, which the panel shows with it as the first is selected.
  if (deep && deep->groups.size() == survey.result.m_groups.size()) {
    m_deep = std::move(deep);
    QStringList lines;
    for (const std::string& line : hueward::DeepSummary(*m_deep)) lines << FromBytes(line);
    m_deepSummary->setText(lines.join(QLatin1Char('\n')));
    m_deepSummary->show();
  }
  m_model.SetGroups(std::move(survey.result.m_groups));
  SelectFirstGroup();
  m_totalsText = ::TotalsText(m_model.Groups(), survey.result.m_unusable);
  m_totals->setText(m_totalsText);
  if (reportPath) WriteReport(*reportPath);

  if (!survey.status.empty()) m_status = FromBytes(survey.status);
  UpdateData(false);
  if (m_closeRequested) QDialog::reject();
}

SurveyRunner::Outcome CPaletteSurveyDlg::RunSurvey(const QString& folder,
                                                  std::optional<hueward::DeepSurveyResult>* deep) {
  const std::string path = QFile::encodeName(folder).toStdString();
  return m_survey.Run([&](std::string& status, const hueward::WarningOperation& warn,
                          const hueward::ProgressOperation& progress) {
    // Unticked, the classic survey alone: SurveyFolderAndDeep with no deep
    // result to fill is SurveyFolder.
    return m_folderSurvey(path, status, warn, progress, deep);
  });
}

void CPaletteSurveyDlg::WriteReport(const QString& path) {
  const std::string target = QFile::encodeName(path).toStdString();
  bool written = false;
  m_writingReport = true;
  RunOffThread([&] { written = hueward::WriteReportFile(target, m_model.Groups()); });
  m_writingReport = false;
  if (!written) {
    m_dialogs->Warn(FromBytes(hueward::ReportFailureText(path.toStdString())));
  } else {
    ShowSaved(FromBytes(hueward::ReportSavedText(path.toStdString())));
  }
}

void CPaletteSurveyDlg::ShowSaved(const QString& text) {
  // Under the totals, until the next survey: where the file went.
  m_totals->setText(m_totalsText + QLatin1Char('\n') + text);
}

void CPaletteSurveyDlg::SelectFirstGroup() {
  if (m_model.rowCount() == 0) return;
  // Row-wise: the view's own scrollTo keeps the names where they are.
  m_list->selectionModel()->setCurrentIndex(m_model.index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  m_list->scrollToTop();
}

void CPaletteSurveyDlg::ShowSelection() {
  QModelIndexList rows = m_list->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::pair<int, int> shown{-1, -1};
  if (rows.size() == 2) {
    shown = {rows[0].row(), rows[1].row()};
  } else if (!rows.isEmpty()) {
    // Of many rows, the one the keyboard is on, if it is one of them.
    const QModelIndex current = m_list->currentIndex();
    const bool currentSelected =
        current.isValid() && m_list->selectionModel()->isRowSelected(current.row(), current.parent());
    shown.first = currentSelected ? current.row() : rows.front().row();
  }
  // Selection changes come in bursts (a drag, Shift+End): the panel is
  // filled again only when what it shows changes.
  if (shown == m_shownRows) return;
  m_shownRows = shown;
  const auto group = [this](int row) {
    return row >= 0 && static_cast<std::size_t>(row) < m_model.Groups().size()
               ? &m_model.Groups()[static_cast<std::size_t>(row)]
               : nullptr;
  };
  if (shown.second >= 0) {
    m_panel->CompareGroups(group(shown.first), group(shown.second), m_inputPath);
    // Both palettes in view: the panel widens to what they need, up to half
    // the splitter, when the person has not closed it.
    const QList<int> sizes = m_splitter->sizes();
    const int grids = m_panel->Grid()->sizeHint().width() + m_panel->CompareGrid()->sizeHint().width();
    const int wanted = std::min(grids + 64, (sizes[0] + sizes[1]) / 2);
    if (sizes[1] > 0 && sizes[1] < wanted) m_splitter->setSizes({sizes[0] + sizes[1] - wanted, wanted});
  } else {
    const bool deep = m_deep && shown.first >= 0 && static_cast<std::size_t>(shown.first) < m_deep->groups.size();
    m_panel->ShowGroup(group(shown.first), m_inputPath, deep ? &*m_deep : nullptr,
                       deep ? static_cast<std::size_t>(shown.first) : 0);
  }
}

QString TotalsText(const hueward::CPaletteGroupTable& groups, std::size_t unusable) {
  return FromBytes(hueward::TotalsText(groups, unusable, LocaleNumber));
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
  m_survey.Prompt([this] {
    // And what this window's panel shows, which the Windows panel does not all have.
    m_dialogs->Inform(QString::fromUtf8(hueward::kHelpTitle), HelpBoxText());
  });
}

QString HelpBoxText() {
  return FromBytes(hueward::HelpText() + "\n\n" + hueward::PanelHelpText() + "\n\n" + hueward::DeepHelpText());
}

void CPaletteSurveyDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (!m_commandRunning && !DroppedFolder(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CPaletteSurveyDlg::dropEvent(QDropEvent* event) {
  const QString folder = DroppedFolder(event->mimeData());
  if (folder.isEmpty() || m_commandRunning) return;
  event->acceptProposedAction();
  // The drop ends first: the command asks modal questions.
  QTimer::singleShot(0, this, [this, folder] { OpenFolder(folder); });
}

void CPaletteSurveyDlg::reject() {
  // Escape or the close button during a survey ends it and the window at
  // once; the program ends as soon as the survey has let go of its folder.
  if (m_survey.IsRunning()) {
    m_closeRequested = true;
    m_survey.Cancel();
    hide();
    return;
  }
  // So does the close button while a box of the command is open: the box
  // closes, and the command ends.
  if (m_commandRunning && !m_writingReport) {
    m_closeRequested = true;
    m_dialogs->DismissOpen();
    hide();
    return;
  }
  // A report being written is finished first: closing must not cost it.
  if (m_writingReport) {
    m_closeRequested = true;
    return;
  }
  QDialog::reject();
}
