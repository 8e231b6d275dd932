#pragma once
// One look at whether a model server we started is ready: a GET of its
// "/health", which it answers without a key (503 while it loads its model).
// The start and the graphics check both wait on it.
//
//   switch (probe_health(client, {port, child.pid()}, cancel)) {
//       case ServerHealth::Ready: ...;      // a 2xx from our own child
//       case ServerHealth::NotYet: ...;     // anything else: ask again later
//       case ServerHealth::Unchecked: ...;  // who holds the connection cannot be told
//   }
#include "modules/ai_server/server_request.hpp"
#include "net/http_client.hpp"
#include "runtime/cancel_token.hpp"

namespace velquor::ai_server {

enum class ServerHealth { Ready, NotYet, Unchecked };

// Blocking, within the client's request limit. It carries no key: until the
// port's listener is known to be our child nothing secret goes there. Only
// our child's answer counts (the request's connection check); Unchecked
// when who holds the connection could not be told, so nothing was sent.
ServerHealth probe_health(const net::HttpClient& client, const ServerPeer& peer, const runtime::CancelToken& cancel);

}  // namespace velquor::ai_server
