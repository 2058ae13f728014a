// The bus layer's watcher (SetBusEventSink) for one scope: set when it is made, cleared when it
// goes, so that a test's watcher never outlives it. Owner thread only.
#pragma once

#include "platform/bus/bus_classes.h"

namespace test_support {

class CScopedBusEventSink {
 public:
  explicit CScopedBusEventSink(IBusEvents& sink) { SetBusEventSink(&sink); }
  ~CScopedBusEventSink() { SetBusEventSink(nullptr); }
  CScopedBusEventSink(const CScopedBusEventSink&) = delete;
  CScopedBusEventSink& operator=(const CScopedBusEventSink&) = delete;
};

}  // namespace test_support
