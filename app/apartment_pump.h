// The window thread's COM apartment, drained by the Qt event loop: each time a call is
// posted into the apartment (a router delivery, from the bus's thread), the wake hook posts
// one PumpApartment to the window thread's event loop.
//
// Construct, Reinstall and destroy on the window thread, with a QCoreApplication alive for
// the whole lifetime. The object holds one CoInitialize of the thread, so the controller's
// own CoInitialize/CoUninitialize pair nests inside it and the apartment outlives the
// controller.
#pragma once

class CApartmentPump {
 public:
  CApartmentPump();
  ~CApartmentPump();
  CApartmentPump(const CApartmentPump&) = delete;
  CApartmentPump& operator=(const CApartmentPump&) = delete;

  // Installs the hook again (the apartment may have been closed and opened anew while the
  // controller started) and drains whatever was queued meanwhile at the loop's next turn.
  void Reinstall();

 private:
  bool m_initialized = false;
};
