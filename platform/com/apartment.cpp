#include "platform/com/apartment.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

class Apartment {
 public:
  bool Post(std::function<void()> call) {
    {
      std::lock_guard lock(m_queueLock);
      if (m_closed) return false;
      m_queue.push_back(std::move(call));
    }
    m_posted.notify_one();
    // The hook runs under its own lock so that, once the owner has replaced or cleared it,
    // no thread is still inside the old one (it may point into a window being destroyed).
    std::lock_guard hookLock(m_hookLock);
    if (m_wakeHook) m_wakeHook();
    return true;
  }

  void SetWakeHook(std::function<void()> hook) {
    std::function<void()> old;
    {
      std::lock_guard hookLock(m_hookLock);
      old = std::exchange(m_wakeHook, std::move(hook));
    }
  }

  std::size_t Pump() {
    std::size_t ran = 0;
    while (std::optional<std::function<void()>> call = Next()) {
      (*call)();
      ++ran;
    }
    return ran;
  }

  bool WaitForWork(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_queueLock);
    return m_posted.wait_for(lock, timeout, [this] { return m_closed || !m_queue.empty(); }) && !m_closed;
  }

  void Close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(m_queueLock);
      m_closed = true;
      dropped.swap(m_queue);
    }
    m_posted.notify_all();
    SetWakeHook(nullptr);
    // dropped goes out of scope here, outside both locks: a dropped call's captures may
    // release objects whose destructors post again (and are then refused).
  }

 private:
  std::optional<std::function<void()>> Next() {
    std::lock_guard lock(m_queueLock);
    if (m_closed || m_queue.empty()) return std::nullopt;
    std::function<void()> call = std::move(m_queue.front());
    m_queue.pop_front();
    return call;
  }

  std::mutex m_queueLock;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_queue;  // under m_queueLock
  bool m_closed = false;                      // under m_queueLock

  std::mutex m_hookLock;
  std::function<void()> m_wakeHook;  // under m_hookLock
};

namespace {

// The calling thread's apartment and how many CoInitialize calls it has to undo. A thread
// that ends without its CoUninitialize still closes its apartment, so that no poster keeps
// filling a queue nobody drains.
struct ThreadApartment {
  ApartmentRef apartment;
  int initCount = 0;

  ~ThreadApartment() {
    if (apartment) apartment->Close();
  }
};

thread_local ThreadApartment t_apartment;

}  // namespace

HRESULT CoInitialize(void* reserved) {
  if (reserved != nullptr) return E_INVALIDARG;
  if (t_apartment.initCount > 0) {
    ++t_apartment.initCount;
    return S_FALSE;
  }
  t_apartment.apartment = std::make_shared<Apartment>();
  t_apartment.initCount = 1;
  return S_OK;
}

void CoUninitialize() {
  if (t_apartment.initCount == 0) return;
  if (--t_apartment.initCount > 0) return;
  ApartmentRef closing = std::move(t_apartment.apartment);
  closing->Close();
}

ApartmentRef CurrentApartment() { return t_apartment.apartment; }

bool PostToApartment(const ApartmentRef& apartment, std::function<void()> call) {
  if (!apartment || !call) return false;
  return apartment->Post(std::move(call));
}

void SetApartmentWakeHook(std::function<void()> hook) {
  if (t_apartment.apartment) t_apartment.apartment->SetWakeHook(std::move(hook));
}

std::size_t PumpApartment() {
  // Held by value: a call that runs CoUninitialize must not destroy the apartment under us.
  ApartmentRef apartment = t_apartment.apartment;
  return apartment ? apartment->Pump() : 0;
}

std::size_t WaitAndPumpApartment(std::chrono::milliseconds timeout) {
  ApartmentRef apartment = t_apartment.apartment;
  if (!apartment) return 0;
  apartment->WaitForWork(timeout);
  return apartment->Pump();
}
