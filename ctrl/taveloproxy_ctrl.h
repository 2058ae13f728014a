// CTaveloProxyCtrl: the one object that joins the router side and the Tavelo side. The
// operator window creates it, calls Initialize once and Shutdown once on the window
// thread, then destroys it.
#pragma once

#include "ctrl/log_sink.h"
#include "platform/files/settings.h"

class CTaveloProxyCtrl {
 public:
  explicit CTaveloProxyCtrl(ProxySettings settings);
  ~CTaveloProxyCtrl();
  CTaveloProxyCtrl(const CTaveloProxyCtrl&) = delete;
  CTaveloProxyCtrl& operator=(const CTaveloProxyCtrl&) = delete;

  // The startup sequence; every failure is reported and the next step runs. Always true.
  bool Initialize(ILogSink* log);
  // The ordered teardown; the worker threads are stopped and joined.
  void Shutdown();

 private:
  ProxySettings m_settings;
  ILogSink* m_pLog = nullptr;
};
