#include "app/apartment_pump.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/com/apartment.h"

namespace {

void PostPump() {
  // The application object lives on the window thread, so the call runs there.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { PumpApartment(); }, Qt::QueuedConnection);
}

}  // namespace

CApartmentPump::CApartmentPump() {
  m_initialized = SUCCEEDED(CoInitialize(nullptr));
  Reinstall();
}

CApartmentPump::~CApartmentPump() {
  // Cleared first: the hook must not post to an application that is going away.
  SetApartmentWakeHook(nullptr);
  if (m_initialized) CoUninitialize();
}

void CApartmentPump::Reinstall() {
  SetApartmentWakeHook(PostPump);
  PostPump();
}
