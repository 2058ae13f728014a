// Pieces that the bus object tests share: the calling thread's apartment and the bus classes
// for the length of a test, a router callback that records its deliveries and notices and
// counts its references, a wake hook that tells when a call has been queued into an
// apartment, and pumping with a deadline. Owner thread only unless a method says otherwise.
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_classes.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/class_table.h"
#include "platform/com/com_ptr.h"
#include "wire/router_interfaces.h"

namespace bus_test {

using namespace std::chrono_literals;

inline constexpr auto kEventTimeout = 10s;

// CoInitialize for the scope.
class ScopedApartment {
 public:
  ScopedApartment() { m_hr = CoInitialize(nullptr); }
  ~ScopedApartment() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  ScopedApartment(const ScopedApartment&) = delete;
  ScopedApartment& operator=(const ScopedApartment&) = delete;
  HRESULT Result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

// RegisterBusClasses for the scope; the connection goes with the last object.
class ScopedBusClasses {
 public:
  explicit ScopedBusClasses(const BusOptions& options) { RegisterBusClasses(options); }
  ~ScopedBusClasses() { UnregisterBusClasses(); }
  ScopedBusClasses(const ScopedBusClasses&) = delete;
  ScopedBusClasses& operator=(const ScopedBusClasses&) = delete;
};

// Options for a test server: short waits so that a restart is noticed quickly.
inline BusOptions TestBusOptions(const std::string& url) {
  BusOptions options;
  options.url = url;
  options.clientName = "bus-integration-test";
  options.reconnectWait = 100ms;
  return options;
}

inline CComPtr<IMessageRouter> CreateRouter(HRESULT* hr = nullptr) {
  CComPtr<IMessageRouter> router;
  HRESULT result = CoCreateInstance(CLSID_MessageRouter, nullptr, CLSCTX_LOCAL_SERVER, IID_IMessageRouter,
                                    router.ReceiveVoid());
  if (hr) *hr = result;
  return router;
}

inline CComPtr<IErrorMonitor> CreateErrorMonitor(HRESULT* hr = nullptr) {
  CComPtr<IErrorMonitor> monitor;
  HRESULT result =
      CoCreateInstance(CLSID_ErrorMonitor, nullptr, CLSCTX_ALL, IID_IErrorMonitor, monitor.ReceiveVoid());
  if (hr) *hr = result;
  return monitor;
}

struct Delivery {
  std::vector<std::uint8_t> bytes;
  std::uint32_t byteCount = 0;
  std::uint32_t id = 0;
  std::uint32_t sender = 0;
  std::uint32_t reserved = 0;
  bool pointerWasNull = false;
  std::thread::id thread;
};

struct Notification {
  std::uint32_t code = 0;
  std::uint32_t value = 0;
  std::size_t deliveriesBefore = 0;  // how many OnMessage calls came before it
};

// A callback that lives on the test's stack: Release never deletes, and References() tells
// how many the router still holds (1 is the test's own). OnMessage may run a test's action
// after it has recorded the delivery. The router calls it on its delivery thread; the
// accessors are safe from any thread.
class CRecordingCallback final : public IMessageRouterCallback {
 public:
  CRecordingCallback() = default;
  ~CRecordingCallback() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMessageRouterCallback) {
      *out = static_cast<IMessageRouterCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_references; }
  ULONG Release() override { return --m_references; }

  HRESULT OnMessage(const std::uint8_t* message, std::uint32_t byteCount, std::uint32_t id, std::uint32_t sender,
                    std::uint32_t reserved) override {
    if (m_inside.fetch_add(1) != 0) m_overlapped = true;
    Delivery delivery;
    delivery.pointerWasNull = message == nullptr;
    if (message != nullptr) delivery.bytes.assign(message, message + byteCount);
    delivery.byteCount = byteCount;
    delivery.id = id;
    delivery.sender = sender;
    delivery.reserved = reserved;
    delivery.thread = std::this_thread::get_id();
    std::function<void()> action;
    {
      std::lock_guard lock(m_lock);
      m_deliveries.push_back(std::move(delivery));
      action = m_onMessage;
    }
    m_changed.notify_all();
    if (action) action();
    m_inside.fetch_sub(1);
    return S_OK;
  }
  HRESULT OnNotification(std::uint32_t code, std::uint32_t value) override {
    {
      std::lock_guard lock(m_lock);
      m_notifications.push_back({code, value, m_deliveries.size()});
    }
    m_changed.notify_all();
    return S_OK;
  }

  // Runs inside every later OnMessage, after the delivery is recorded.
  void SetOnMessage(std::function<void()> action) {
    std::lock_guard lock(m_lock);
    m_onMessage = std::move(action);
  }

  std::vector<Delivery> Deliveries() const {
    std::lock_guard lock(m_lock);
    return m_deliveries;
  }
  std::size_t DeliveryCount() const {
    std::lock_guard lock(m_lock);
    return m_deliveries.size();
  }
  std::vector<Notification> Notifications() const {
    std::lock_guard lock(m_lock);
    return m_notifications;
  }
  // Waits, without pumping any apartment, until done() holds over the recorded calls.
  bool WaitUntil(const std::function<bool(const std::vector<Delivery>&, const std::vector<Notification>&)>& done,
                 std::chrono::milliseconds timeout = kEventTimeout) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return done(m_deliveries, m_notifications); });
  }
  bool WaitForDeliveries(std::size_t count, std::chrono::milliseconds timeout = kEventTimeout) const {
    return WaitUntil([&](const auto& deliveries, const auto&) { return deliveries.size() >= count; }, timeout);
  }
  ULONG References() const { return m_references.load(); }
  // True when an OnMessage began while another was still running.
  bool Overlapped() const { return m_overlapped.load(); }

 private:
  std::atomic<ULONG> m_references{1};
  std::atomic<int> m_inside{0};
  std::atomic<bool> m_overlapped{false};
  mutable std::mutex m_lock;  // guards m_deliveries, m_notifications, m_onMessage
  mutable std::condition_variable m_changed;
  std::vector<Delivery> m_deliveries;
  std::vector<Notification> m_notifications;
  std::function<void()> m_onMessage;
};

// Pumps the calling thread's apartment until done() holds; false at the deadline.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kEventTimeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    WaitAndPumpApartment(std::min<std::chrono::milliseconds>(left, 100ms));
  }
  return true;
}

inline bool PumpUntilDeliveries(const CRecordingCallback& callback, std::size_t count,
                                std::chrono::milliseconds timeout = kEventTimeout) {
  return PumpUntil([&] { return callback.DeliveryCount() >= count; }, timeout);
}

// The apartment's wake hook for the scope: counts the calls queued into the calling thread's
// apartment, so a test can know a delivery is waiting without running it.
class QueuedCallCounter {
 public:
  QueuedCallCounter() {
    SetApartmentWakeHook([this] {
      {
        std::lock_guard lock(m_lock);
        ++m_queued;
      }
      m_changed.notify_all();
    });
  }
  ~QueuedCallCounter() { SetApartmentWakeHook(nullptr); }
  QueuedCallCounter(const QueuedCallCounter&) = delete;
  QueuedCallCounter& operator=(const QueuedCallCounter&) = delete;

  // Waits until at least count calls have been queued since the counter was made.
  bool WaitForQueued(std::size_t count, std::chrono::milliseconds timeout = kEventTimeout) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_queued >= count; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::size_t m_queued = 0;
};

// A router message: the 4-byte header (ID, length = 4 + body) and the body.
inline std::vector<std::uint8_t> RouterMessage(std::uint16_t id, const std::vector<std::uint8_t>& body = {}) {
  std::size_t length = 4 + body.size();
  std::vector<std::uint8_t> message = {static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8),
                                       static_cast<std::uint8_t>(length & 0xFF),
                                       static_cast<std::uint8_t>((length >> 8) & 0xFF)};
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

}  // namespace bus_test
