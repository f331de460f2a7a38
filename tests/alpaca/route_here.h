// A request routed on the virtual apartment, where the test thread is the
// apartment: the router's posted work runs, then its answer comes back.
#pragma once

#include <gtest/gtest.h>

#include "alpaca/router.h"
#include "platform/testing/virtual_caller.h"

namespace kavrel::alpaca {

inline HttpReply RouteHere(Router& router, testing::VirtualApartment& apartment,
                           HttpRequest request) {
  request.arrived = ApartmentCalls::SteadyClock().Now();
  testing::VirtualCaller caller;
  std::optional<HttpReply> reply =
      caller.Await<HttpReply>(apartment, [&](CallerExecutor& executor, Router::Answer answer) {
        router.Route(request, executor, std::move(answer));
      });
  if (!reply) {
    ADD_FAILURE() << request.method << " " << request.path << " was never answered";
    return HttpReply{};
  }
  return *reply;
}

}  // namespace kavrel::alpaca
