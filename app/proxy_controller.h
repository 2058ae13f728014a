// What the operator window needs of the controller: start it with the window as its log
// sink, and stop it. The window owns the object from its creation to DestroyWindow and
// calls both on the window thread. The shipped program wraps CTaveloProxyCtrl; the window's
// tests hand in their own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ctrl/proxy_settings.h"
#include "wire/reporter.h"

class IProxyController {
 public:
  virtual ~IProxyController() = default;
  virtual bool Initialize(IReporter* log) = 0;
  virtual void Shutdown() = 0;
  // Cuts short the waits of a startup that is running on the window thread, because the
  // program is about to end. Safe from any thread.
  virtual void InterruptStartup() {}
  // True while a router delivery has run for longer than limit (the relay is stuck). Safe
  // from any thread.
  virtual bool RelayStuck(std::chrono::milliseconds /*limit*/) const { return false; }
  // One line for the service manager's status: the Tavelo link, the bus and what crossed
  // ("" for none). Safe from any thread.
  virtual std::string ServiceStatus() const { return {}; }
};

// Creates the controller; may throw (std::bad_alloc) or return null when it cannot be made.
using ProxyControllerFactory = std::function<std::unique_ptr<IProxyController>()>;

// A factory for CTaveloProxyCtrl with the given settings.
ProxyControllerFactory MakeProxyControllerFactory(ProxySettings settings);
