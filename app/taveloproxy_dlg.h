// CTaveloProxyDlg: the operator window. It shows the Error and Status panes, creates the
// controller once it has been built (OnInitDialog, inside Create), and stops and destroys
// the controller when it goes (DestroyWindow).
//
// Everything but Report runs on the window thread. Report may be called from any
// thread: it changes the pane's model on the calling thread and asks the window thread for
// a refresh of the widgets, so it never waits for the window thread. The window thread
// refreshes at most once every kRefreshInterval, however fast lines come: all the changes
// in between share one refresh, and each widget takes only the text added since it last
// looked (or the whole, at most 502 lines, after an emptying). The window owns the controller, the pane models and the widgets; the
// output writer is the caller's and must outlive the window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <QDialog>
#include <QElapsedTimer>

#include "app/dialog_template.h"
#include "app/log_pane.h"
#include "app/proxy_controller.h"
#include "wire/reporter.h"

class QCloseEvent;
class QLabel;
class QResizeEvent;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class CStdoutLineWriter;

class CTaveloProxyDlg final : public QDialog, public IReporter {
 public:
  static constexpr std::chrono::milliseconds kRefreshInterval{50};
  // ReportLines appends at most this many lines of one pane under one taking of its lock.
  static constexpr std::size_t kMostLinesAppendedAtOnce = 64;

  // output may be null (the panes then have no standard-output copy).
  CTaveloProxyDlg(ProxyControllerFactory factory, CStdoutLineWriter* output);
  ~CTaveloProxyDlg() override;

  // Builds the window from its template and runs OnInitDialog; the window is not shown.
  // False when it cannot be built.
  bool Create();

  // Called once when DestroyWindow has run, to end the event loop.
  void SetOnDestroyed(std::function<void()> onDestroyed) { m_onDestroyed = std::move(onDestroyed); }

  void Report(const char* text, int pane) override;  // any thread
  // Each run of lines for one pane is appended as one step; any thread.
  void ReportLines(const ReportedLine* lines, std::size_t count) override;

  void OnOK();      // OK button, Enter, SIGTERM and SIGINT
  void OnCancel();  // Cancel button, Esc and the window manager's close request
  // Stops and destroys the controller, then takes the window away. Runs once.
  void DestroyWindow();
  bool IsDestroyed() const { return m_destroyed; }

  const CLogPane& ErrorPane() const { return m_errorPane; }
  const CLogPane& StatusPane() const { return m_statusPane; }
  // The controller while the window holds one; null before its creation and after
  // DestroyWindow. Window thread only.
  IProxyController* Controller() const { return m_pCtrl.get(); }

 protected:
  void reject() override;
  void accept() override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // What a widget shows of its pane model, window thread only.
  struct PaneView {
    QPlainTextEdit* edit = nullptr;
    std::uint64_t epoch = 0;
    std::size_t length = 0;
  };

  void BuildFromTemplate();
  void PlaceControls();
  bool OnInitDialog();
  bool CreateController();
  void ScheduleRefresh();     // any thread
  void OnRefreshRequested();  // window thread
  void RefreshPanes();
  static void RefreshPane(const CLogPane& pane, PaneView& view);

  ProxyControllerFactory m_factory;
  std::unique_ptr<IProxyController> m_pCtrl;  // window thread only
  CLogPane m_errorPane;
  CLogPane m_statusPane;
  PaneView m_errorView;
  PaneView m_statusView;
  QPushButton* m_okButton = nullptr;
  QPushButton* m_cancelButton = nullptr;
  QLabel* m_errorLabel = nullptr;
  QLabel* m_statusLabel = nullptr;
  dialog_template::BaseUnits m_base{};  // of the window's font, set by BuildFromTemplate
  std::atomic<bool> m_refreshPending{false};  // a request is on its way or waiting
  QTimer* m_refreshTimer = nullptr;           // window thread: the next refresh, when too soon
  QElapsedTimer m_sinceRefresh;               // window thread
  bool m_destroyed = false;
  std::function<void()> m_onDestroyed;
};
