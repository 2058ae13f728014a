// IUnknown: slots 0 to 2 of every interface. Interfaces are abstract classes whose
// virtual functions stand in the order of their slot tables.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;  // slot 0
  virtual ULONG AddRef() = 0;                                   // slot 1
  virtual ULONG Release() = 0;                                  // slot 2

 protected:
  // Objects are destroyed through Release, never through an interface pointer.
  ~IUnknown() = default;
};
