#pragma once
// LXScalablePipeManagerDelegate: what the caller of a scalable pipe manager is told. The state
// report is required; the other four members are optional (an empty member is one the
// delegate does not answer). The manager holds its delegate weakly and reads which members
// are set only when the delegate is set, so a member filled in later takes effect once the
// delegate is set again.
//
// All calls run on the manager's event queue, which targets the caller's queue.
#include <functional>
#include <string>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>

class LXScalablePipeManager;
class LXScalablePipe;

struct LX_EXPORT LXScalablePipeManagerDelegate {
  using Manager = platform::Ref<LXScalablePipeManager>;
  using Pipe = platform::Ref<LXScalablePipe>;
  using ErrorRef = platform::Ref<platform::Error>;

  // Every change of the manager state.
  std::function<void(const Manager&)> scalablePipeManagerDidUpdateState;

  // In the order of the capability bits 0 to 3.
  // The daemon added the endpoint (error null) or refused it.
  std::function<void(const Manager&, const std::string& name, const ErrorRef& error)> didRegisterEndpoint;
  std::function<void(const Manager&, const std::string& name)> didUnregisterEndpoint;
  // A remote device opened a pipe. The manager does not keep it: a pipe nobody keeps during
  // this call is closed when it returns.
  std::function<void(const Manager&, const Pipe& pipe)> pipeDidConnect;
  std::function<void(const Manager&, const Pipe& pipe, const ErrorRef& error)> pipeDidDisconnect;
};
