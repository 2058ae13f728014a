// A mutex for a lock that is held for a few hundred nanoseconds at a time by busy
// threads (the relay's and the listener's, for every line and report). std::mutex sleeps in
// the kernel at the first sign of contention, and its unlock then wakes the sleeper: two
// system calls and two context switches where the holder would have been done in a
// fraction of that time. This one spins a little first (the C library's adaptive mutex), so
// a short hold is waited out on the CPU and only a long one (a thread preempted while it
// holds the lock) ends in a sleep. Same Lockable contract as std::mutex; not recursive.
#pragma once

#include <pthread.h>

class CShortHoldMutex {
 public:
  CShortHoldMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~CShortHoldMutex() { pthread_mutex_destroy(&m_mutex); }
  CShortHoldMutex(const CShortHoldMutex&) = delete;
  CShortHoldMutex& operator=(const CShortHoldMutex&) = delete;

  void lock() { pthread_mutex_lock(&m_mutex); }
  bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
  void unlock() { pthread_mutex_unlock(&m_mutex); }

 private:
  pthread_mutex_t m_mutex;
};
