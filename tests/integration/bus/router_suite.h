// A test suite with a nats-server of its own, the bus classes registered against it, the
// calling thread's apartment, a Message Router made through CoCreateInstance, and a plain
// NATS client beside it (to publish into the router or to read what it sends).
#pragma once

#include <memory>

#include "tests/integration/bus/bus_test_support.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"

namespace bus_test {

class RouterSuite : public test_support::NatsServerSuite {
 protected:
  void SetUp() override {
    NatsServerSuite::SetUp();
    ASSERT_EQ(m_apartment.Result(), S_OK);
    m_classes = std::make_unique<ScopedBusClasses>(Options());
    HRESULT hr = E_FAIL;
    m_router = CreateRouter(&hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(m_router);
    m_client = std::make_unique<test_support::NatsTestClient>(Server().Url());
  }
  // The bus options the suite's objects are made with.
  virtual BusOptions Options() { return TestBusOptions(Server().Url()); }

  void TearDown() override {
    m_router.Release();
    m_classes.reset();
  }

  ScopedApartment m_apartment;
  std::unique_ptr<ScopedBusClasses> m_classes;
  CComPtr<IMessageRouter> m_router;
  std::unique_ptr<test_support::NatsTestClient> m_client;
};

}  // namespace bus_test
