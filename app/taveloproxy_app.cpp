#include "app/taveloproxy_app.h"

#include <cstdio>
#include <new>
#include <utility>

#include <QApplication>

#include "app/apartment_pump.h"
#include "app/stop_signals.h"
#include "app/taveloproxy_dlg.h"

namespace {

constexpr int kExitWindowNotCreated = 1;

}  // namespace

CTaveloProxyApp::CTaveloProxyApp(ProxyControllerFactory factory, CStdoutLineWriter* output)
    : m_factory(std::move(factory)), m_output(output) {}

CTaveloProxyApp::~CTaveloProxyApp() { ExitInstance(); }

bool CTaveloProxyApp::InitInstance() {
  m_apartment = std::make_unique<CApartmentPump>();

  // Read before the window exists, so that a signal during the startup is not lost; it is
  // acted on when the event loop runs.
  m_stopSignals = std::make_unique<CStopSignals>([this] {
    Stopping();
    if (m_pDialog) {
      m_pDialog->OnOK();
    } else {
      QCoreApplication::exit(0);
    }
  });
  if (!m_stopSignals->IsValid()) std::fprintf(stderr, "taveloproxy: SIGTERM and SIGINT cannot be read\n");

  m_pDialog.reset(new (std::nothrow) CTaveloProxyDlg(m_factory, m_output));
  if (!m_pDialog) return false;
  m_pDialog->SetOnDestroyed([] { QCoreApplication::exit(0); });
  if (!m_pDialog->Create()) {
    m_pDialog.reset();
    return false;
  }
  // The controller's startup ran its own CoInitialize; make sure the loop drains the
  // apartment whatever that did.
  m_apartment->Reinstall();
  m_pDialog->show();
  return true;
}

void CTaveloProxyApp::Stopping() {
  if (!m_onStopping) return;
  std::function<void()> onStopping = std::move(m_onStopping);
  m_onStopping = nullptr;
  onStopping();
}

void CTaveloProxyApp::ExitInstance() {
  if (m_pDialog) {
    m_pDialog->DestroyWindow();
    m_pDialog.reset();
  }
  m_stopSignals.reset();
  m_apartment.reset();
}

int CTaveloProxyApp::Run() {
  if (!InitInstance()) {
    ExitInstance();
    return kExitWindowNotCreated;
  }
  if (m_onStarted) m_onStarted();
  const int status = QApplication::exec();
  Stopping();
  ExitInstance();
  return status;
}
