// CTaveloProxyApp: the program's one application object. InitInstance opens the COM
// apartment of the window thread, starts reading the stop signals and creates the operator
// window (which starts the controller); the event loop then runs until the window goes
// (OK, Enter, SIGTERM, SIGINT); ExitInstance takes down whatever is left.
//
// Window thread only, with a QApplication alive for the object's whole lifetime. The
// output writer is the caller's and outlives the object.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "app/proxy_controller.h"

class CApartmentPump;
class CStdoutLineWriter;
class CStopSignals;
class CTaveloProxyDlg;

class CTaveloProxyApp {
 public:
  CTaveloProxyApp(ProxyControllerFactory factory, CStdoutLineWriter* output);
  ~CTaveloProxyApp();
  CTaveloProxyApp(const CTaveloProxyApp&) = delete;
  CTaveloProxyApp& operator=(const CTaveloProxyApp&) = delete;

  // False when the window cannot be created: the program then ends.
  bool InitInstance();
  void ExitInstance();

  // InitInstance, the event loop, ExitInstance. The exit status: 0 once the window has
  // gone, non-zero when it could not be created.
  int Run();

  CTaveloProxyDlg* Dialog() const { return m_pDialog.get(); }

  // Set before Run. onStarted runs once the window and the controller's startup are done,
  // before the event loop; onStopping once, when the shutdown begins (a stop signal, or the
  // window gone), before the controller is shut down.
  void SetOnStarted(std::function<void()> onStarted) { m_onStarted = std::move(onStarted); }
  void SetOnStopping(std::function<void()> onStopping) { m_onStopping = std::move(onStopping); }

 private:
  void Stopping();

  ProxyControllerFactory m_factory;
  std::function<void()> m_onStarted;
  std::function<void()> m_onStopping;
  CStdoutLineWriter* const m_output;
  std::unique_ptr<CApartmentPump> m_apartment;
  std::unique_ptr<CStopSignals> m_stopSignals;
  std::unique_ptr<CTaveloProxyDlg> m_pDialog;
};
