#include "ctrl/taveloproxy_ctrl.h"

#include <utility>

CTaveloProxyCtrl::CTaveloProxyCtrl(ProxySettings settings) : m_settings(std::move(settings)) {}

CTaveloProxyCtrl::~CTaveloProxyCtrl() = default;

bool CTaveloProxyCtrl::Initialize(ILogSink* log) {
  m_pLog = log;
  return true;
}

void CTaveloProxyCtrl::Shutdown() {}
