// A controller for the window's tests: records what the window calls, in order, and runs
// the test's own code inside Initialize and Shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/proxy_controller.h"

struct ControllerRecord {
  std::mutex lock;
  std::vector<std::string> events;  // under lock
  std::function<void(IReporter*)> onInitialize;
  std::function<void()> onShutdown;

  void Add(std::string event) {
    std::lock_guard guard(lock);
    events.push_back(std::move(event));
  }
  std::vector<std::string> Events() {
    std::lock_guard guard(lock);
    return events;
  }
  // True once InterruptStartup has been called, false at the deadline.
  bool WaitForInterrupt(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock);
    return interruptCalled.wait_for(guard, timeout, [this] {
      for (const std::string& e : events) {
        if (e == "InterruptStartup") return true;
      }
      return false;
    });
  }
  std::condition_variable interruptCalled;
};

class FakeController final : public IProxyController {
 public:
  explicit FakeController(ControllerRecord& record) : m_record(record) {}
  ~FakeController() override { m_record.Add("destroyed"); }
  bool Initialize(IReporter* log) override {
    m_record.Add("Initialize");
    if (m_record.onInitialize) m_record.onInitialize(log);
    return true;
  }
  // From the startup's stop watch, on its own thread.
  void InterruptStartup() override {
    m_record.Add("InterruptStartup");
    m_record.interruptCalled.notify_all();
  }
  void Shutdown() override {
    m_record.Add("Shutdown");
    if (m_record.onShutdown) m_record.onShutdown();
  }

 private:
  ControllerRecord& m_record;
};

inline ProxyControllerFactory FakeFactory(ControllerRecord& record) {
  return [&record]() -> std::unique_ptr<IProxyController> { return std::make_unique<FakeController>(record); };
}
