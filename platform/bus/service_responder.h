// A service on the bus that the bus's standard tooling lists: it answers the discovery
// requests ($SRV.PING, $SRV.INFO, $SRV.STATS, and their forms with the service's name and with
// its id) and serves endpoints whose reply is the JSON that a function of the owner gives. An
// endpoint without a queue group is answered by every instance that serves its subject, so a
// requester that gathers the replies hears all of them; one with a queue group by one of them.
//
// It has a connection of its own, with a delivery thread per subscription, so that its
// answers never wait behind the router's traffic; when the bus is away at the start it keeps
// trying and answers once the bus comes. Start and the destructor are for the owner's thread;
// the data function runs on the responder's delivery threads, one call at a time, and never
// after the destructor has returned.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bus/bus_options.h"
#include "platform/bus/service_replies.h"
#include "platform/com/hresult.h"

class CServiceResponder {
 public:
  // Returns a JSON value: the endpoint's reply and the data of its statistics.
  using DataFn = std::function<std::string()>;

  struct Endpoint {
    std::string name;
    std::string subject;
    std::string queueGroup;  // "": a plain subscription, every instance answers
  };

  // endpoints: each answers with data(); a $SRV.STATS reply calls data() once for all of them.
  // S_OK, or a failure HRESULT with *error (if given) holding the client's words.
  static HRESULT Start(const BusOptions& options, ServiceIdentity identity, std::vector<Endpoint> endpoints,
                       DataFn data, std::unique_ptr<CServiceResponder>* out, std::string* error = nullptr);

  ~CServiceResponder();
  CServiceResponder(const CServiceResponder&) = delete;
  CServiceResponder& operator=(const CServiceResponder&) = delete;

  const ServiceIdentity& Identity() const;

  struct State;

 private:
  explicit CServiceResponder(std::shared_ptr<State> state);

  std::shared_ptr<State> m_state;
};
