// Single-threaded apartments. CoInitialize gives the calling thread an apartment: a queue
// of calls that only that thread runs, in the order they were posted. Other threads post
// into it (a router delivery for a callback registered on that thread); the owner drains
// it with PumpApartment, or its event loop does when the wake hook tells it work is there.
//
// All functions are safe to call from any thread unless they say otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/com/hresult.h"

// S_OK for the first call on a thread, S_FALSE for a nested one (each needs its
// CoUninitialize). The argument is reserved and must be null.
HRESULT CoInitialize(void* reserved);
// The last matching call closes the thread's apartment: calls still queued are dropped
// and later posts are refused.
void CoUninitialize();

class Apartment;
using ApartmentRef = std::shared_ptr<Apartment>;

// The calling thread's apartment; null when the thread has not called CoInitialize.
ApartmentRef CurrentApartment();

// Queues call to run on the apartment's thread. False when the apartment is closed, is
// null, or call is empty (the call is then dropped unrun). A thread that ends without its
// CoUninitialize closes its apartment all the same.
bool PostToApartment(const ApartmentRef& apartment, std::function<void()> call);

// Called (from the posting thread) each time a call is queued, so an event loop can
// schedule a PumpApartment on the owning thread. Owner thread only; null clears it.
// Once this (or the closing CoUninitialize) returns, the old hook is neither running nor
// called again. The hook must not post into the apartment nor set the hook itself.
void SetApartmentWakeHook(std::function<void()> hook);

// Runs every call queued on the calling thread's apartment, including those queued while
// it runs, and returns how many ran. Owner thread only; 0 without an apartment.
std::size_t PumpApartment();

// Waits up to timeout for at least one queued call, then pumps. For tests and headless
// tools that have no event loop. Returns how many ran. Owner thread only.
std::size_t WaitAndPumpApartment(std::chrono::milliseconds timeout);
