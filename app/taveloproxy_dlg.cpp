#include "app/taveloproxy_dlg.h"

#include "app/startup_stop_watch.h"

#include <array>
#include <utility>

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include "res/app_icon.h"

namespace {

namespace dt = dialog_template;

QPlainTextEdit* MakePane(QWidget* parent, const char* name) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setReadOnly(true);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setUndoRedoEnabled(false);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  edit->setFocusPolicy(Qt::StrongFocus);
  return edit;
}

// The model keeps the pane's bytes as the line format gives them; the widget takes a
// paragraph break for each CR LF. A lone CR or LF inside a text (several reports end in
// their own "\n" before the line's CR LF) breaks no line, as in a multi-line edit control,
// so each report stays one line on the screen.
QString ToDisplayText(const std::string& bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      shown += '\n';
      ++i;
    } else if (c != '\r' && c != '\n') {
      shown += c;
    }
  }
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

}  // namespace

CTaveloProxyDlg::CTaveloProxyDlg(ProxyControllerFactory factory, CStdoutLineWriter* output)
    : QDialog(nullptr),
      m_factory(std::move(factory)),
      m_errorPane("error", LinePriority::kError, output),
      m_statusPane("status", LinePriority::kInfo, output) {
  m_refreshTimer = new QTimer(this);
  m_refreshTimer->setSingleShot(true);
  m_refreshTimer->setTimerType(Qt::PreciseTimer);
  connect(m_refreshTimer, &QTimer::timeout, this, [this] { RefreshPanes(); });
}

CTaveloProxyDlg::~CTaveloProxyDlg() {
  // The controller's threads report into this window, so they end before it does.
  if (m_pCtrl) {
    m_pCtrl->Shutdown();
    m_pCtrl.reset();
  }
}

bool CTaveloProxyDlg::Create() {
  BuildFromTemplate();
  OnInitDialog();
  return true;
}

void CTaveloProxyDlg::BuildFromTemplate() {
  // A title bar with no close, minimise or maximise box, and a taskbar entry of its own.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QString::fromLatin1(dt::kCaption));
  setModal(false);

  QFont font(QString::fromLatin1(dt::kFontFamily));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(dt::kFontPointSize);
  setFont(font);

  const QFontMetrics metrics(font);
  m_base = dt::BaseUnits{
      dt::AverageCharWidth(metrics.horizontalAdvance(QString::fromLatin1(dt::kAverageWidthSample))),
      metrics.height()};
  // The template's size is the window's default and its least.
  const QSize templateSize(dt::ToPixelsX(dt::kWidth, m_base), dt::ToPixelsY(dt::kHeight, m_base));
  setMinimumSize(templateSize);
  resize(templateSize);

  // Created in template order, which Qt takes as the tab order too.
  m_okButton = new QPushButton(tr("OK"), this);
  m_okButton->setObjectName(QStringLiteral("okButton"));
  m_okButton->setDefault(true);
  m_cancelButton = new QPushButton(tr("Cancel"), this);
  m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
  m_errorView.edit = MakePane(this, "errorPane");
  m_errorLabel = new QLabel(tr("Error Messages:"), this);
  m_statusLabel = new QLabel(tr("Status Messages:"), this);
  m_statusView.edit = MakePane(this, "statusPane");
  m_errorLabel->setBuddy(m_errorView.edit);
  m_statusLabel->setBuddy(m_statusView.edit);
  PlaceControls();

  connect(m_okButton, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(m_cancelButton, &QPushButton::clicked, this, [this] { OnCancel(); });
  m_okButton->setFocus();
}

void CTaveloProxyDlg::PlaceControls() {
  if (!m_okButton) return;  // a resize before the controls exist
  const dt::Layout layout = dt::LayoutFor(m_base, width(), height());
  auto place = [](QWidget* widget, dt::Rect r) { widget->setGeometry(r.x, r.y, r.w, r.h); };
  place(m_okButton, layout.okButton);
  place(m_cancelButton, layout.cancelButton);
  place(m_errorView.edit, layout.errorPane);
  place(m_errorLabel, layout.errorLabel);
  place(m_statusLabel, layout.statusLabel);
  place(m_statusView.edit, layout.statusPane);
}

void CTaveloProxyDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  PlaceControls();
}

bool CTaveloProxyDlg::OnInitDialog() {
  setWindowIcon(AppIcon());
  if (CreateController()) {
    Report("Successfully created Tavelo Proxy Message Router Handler", kStatusPane);
  } else {
    Report("Failed to created Tavelo Proxy Message Router Handler", kErrorPane);
  }
  // The window is shown only after this returns, with the startup lines already in it.
  RefreshPanes();
  return true;
}

bool CTaveloProxyDlg::CreateController() {
  try {
    m_pCtrl = m_factory ? m_factory() : nullptr;
  } catch (...) {  // out of memory, or a constructor that could not get what it needs
    m_pCtrl.reset();
  }
  if (!m_pCtrl) {
    Report("Failed to create an instance of the CTaveloProxyCtrl class", kErrorPane);
    return false;
  }
  // A stop signal ends the connection attempts at once rather than after all of them.
  IProxyController* ctrl = m_pCtrl.get();
  const CStartupStopWatch stopWatch([ctrl] { ctrl->InterruptStartup(); });
  return m_pCtrl->Initialize(this);
}

void CTaveloProxyDlg::Report(const char* text, int pane) {
  (pane != kErrorPane ? m_statusPane : m_errorPane).Append(text);
  ScheduleRefresh();
}

void CTaveloProxyDlg::ReportLines(const ReportedLine* lines, std::size_t count) {
  // Any pane other than the Error pane is the Status pane, as in Report.
  const auto paneOf = [this](const ReportedLine& line) -> CLogPane& {
    return line.pane != kErrorPane ? m_statusPane : m_errorPane;
  };
  std::array<const char*, kMostLinesAppendedAtOnce> texts;
  for (std::size_t i = 0; i < count;) {
    CLogPane& pane = paneOf(lines[i]);
    std::size_t taken = 0;
    for (; i < count && taken < texts.size() && &paneOf(lines[i]) == &pane; ++i) texts[taken++] = lines[i].text;
    pane.AppendRun(texts.data(), taken);
  }
  ScheduleRefresh();
}

void CTaveloProxyDlg::ScheduleRefresh() {
  if (!m_refreshPending.exchange(true, std::memory_order_acq_rel)) {
    QMetaObject::invokeMethod(this, [this] { OnRefreshRequested(); }, Qt::QueuedConnection);
  }
}

void CTaveloProxyDlg::OnRefreshRequested() {
  if (m_refreshTimer->isActive()) return;
  const auto interval = kRefreshInterval.count();
  const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : interval;
  if (since >= interval) {
    RefreshPanes();
  } else {
    m_refreshTimer->start(static_cast<int>(interval - since));
  }
}

void CTaveloProxyDlg::RefreshPanes() {
  m_refreshTimer->stop();
  m_sinceRefresh.start();
  // Cleared before reading, so a change made after the read asks for a refresh of its own.
  m_refreshPending.exchange(false, std::memory_order_acq_rel);
  RefreshPane(m_errorPane, m_errorView);
  RefreshPane(m_statusPane, m_statusView);
}

void CTaveloProxyDlg::RefreshPane(const CLogPane& pane, PaneView& view) {
  CLogPane::Changes changes = pane.ChangesSince(view.epoch, view.length);
  view.epoch = changes.epoch;
  view.length = changes.length;
  if (!changes.replaced && changes.text.empty()) return;

  QPlainTextEdit* edit = view.edit;
  if (changes.replaced) {
    edit->setPlainText(ToDisplayText(changes.text));
  } else {
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    end.insertText(ToDisplayText(changes.text));
  }
  QTextCursor caret = edit->textCursor();
  caret.movePosition(QTextCursor::End);
  edit->setTextCursor(caret);
  edit->ensureCursorVisible();
}

void CTaveloProxyDlg::OnOK() { DestroyWindow(); }

void CTaveloProxyDlg::OnCancel() { Report("This button no worky, give it up!", kStatusPane); }

void CTaveloProxyDlg::DestroyWindow() {
  if (m_pCtrl) {
    m_pCtrl->Shutdown();
    m_pCtrl.reset();
  }
  if (m_destroyed) return;
  m_destroyed = true;
  hide();
  if (m_onDestroyed) m_onDestroyed();
}

void CTaveloProxyDlg::reject() { OnCancel(); }

void CTaveloProxyDlg::accept() { OnOK(); }

void CTaveloProxyDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  OnCancel();
}
