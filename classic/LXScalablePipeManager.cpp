#include <luxwire/classic/LXScalablePipeManager.h>

#include "classic/LXPipeProtocol.h"
#include "core/LXDelegateFlags.h"
#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXMsgIdSet.h>
#include "platform/assert/Assert.h"

using platform::Ref;
using platform::Value;

namespace {

// An option read as a 32-bit integer; the default when absent or no integer.
int32_t int32Option(const Value::Dictionary& options, const char* key, int32_t fallback) {
  auto bits = LXIntegerBitsIfAny(LXArg(options, key));
  return bits ? static_cast<int32_t>(static_cast<uint32_t>(*bits & 0xFFFFFFFF)) : fallback;
}

// An option read as a bool (any non-zero integer is YES); the default when absent.
int32_t boolOption(const Value::Dictionary& options, const char* key, bool fallback) {
  auto bits = LXIntegerBitsIfAny(LXArg(options, key));
  return (bits ? *bits != 0 : fallback) ? 1 : 0;
}

// Registration and unregistration pass the send gate in PoweredOff too.
constexpr LXMsgIdSet kAllowedWhenOff{kLXMsgIdPipeRegisterEndpoint, kLXMsgIdPipeUnregisterEndpoint};

using D = LXScalablePipeManagerDelegate;
constexpr LXDelegateFlagTable kDelegateFlags(
    LXScalablePipeManagerDelegateFlagCount,
    LXFlagFor(LXScalablePipeManagerDelegateFlagDidRegisterEndpoint, &D::didRegisterEndpoint),
    LXFlagFor(LXScalablePipeManagerDelegateFlagDidUnregisterEndpoint, &D::didUnregisterEndpoint),
    LXFlagFor(LXScalablePipeManagerDelegateFlagPipeDidConnect, &D::pipeDidConnect),
    LXFlagFor(LXScalablePipeManagerDelegateFlagPipeDidDisconnect, &D::pipeDidDisconnect));

}  // namespace

// ---- Creation and release -------------------------------------------------------------------

Ref<LXScalablePipeManager> LXScalablePipeManager::initWithDelegate(const Ref<LXScalablePipeManagerDelegate>& delegate) {
  return initWithDelegate(delegate, nullptr);
}

Ref<LXScalablePipeManager> LXScalablePipeManager::initWithDelegate(const Ref<LXScalablePipeManagerDelegate>& delegate,
                                                                   Ref<platform::Queue> queue) {
  Ref<LXScalablePipeManager> manager(new LXScalablePipeManager());
  platform::Weak<LXScalablePipeManager> weak = manager;
  manager->stateObservation_ = manager->observe("state", [weak](const platform::ChangeNotice&) {
    // The strong reference keeps the manager alive while orphaning drops the pipes' ones.
    if (auto self = weak.lock()) self->_stateDidChange();
  });
  manager->setDelegate(delegate);
  manager->startWithQueue(std::move(queue), {}, LXManagerSessionTypeScalablePipe);
  return manager;
}

LXScalablePipeManager::~LXScalablePipeManager() {
  orphanPipes();
  stateObservation_.cancel();
}

// ---- Delegate -------------------------------------------------------------------------------

Ref<LXScalablePipeManagerDelegate> LXScalablePipeManager::delegate() const {
  return delegate_.read([](const auto& weak) { return weak.lock(); });
}

void LXScalablePipeManager::setDelegate(const Ref<LXScalablePipeManagerDelegate>& delegate) {
  const uint32_t flags = kDelegateFlags.flagsOf(delegate.get());
  delegate_.update([&](auto& weak) {
    weak = delegate;
    delegateFlags_.store(flags);
  });
}

// ---- Endpoints ------------------------------------------------------------------------------

void LXScalablePipeManager::registerEndpoint(const std::string& name, LXScalablePipeType type,
                                             LXScalablePipePriority priority) {
  registerEndpoint(name, type, priority, Value::Dictionary{});
}

void LXScalablePipeManager::registerEndpointTransport(const std::string& name, LXScalablePipeType type,
                                                      LXScalablePipePriority priority, int64_t transport) {
  registerEndpoint(name, type, priority, {{LXScalablePipeOptionTransport, Value(transport)}});
}

void LXScalablePipeManager::registerEndpointTransport(const std::string& name, LXScalablePipeType type,
                                                      LXScalablePipePriority priority, int64_t transport,
                                                      bool requireEncryption) {
  registerEndpoint(name, type, priority,
                   {{LXScalablePipeOptionTransport, Value(transport)},
                    {LXScalablePipeOptionRequiresEncryption, Value(requireEncryption)}});
}

void LXScalablePipeManager::registerEndpoint(const std::string& name, LXScalablePipeType type,
                                             LXScalablePipePriority priority, const Value::Dictionary& options) {
  const Value::Dictionary args{
      {kLXMsgArgName, Value(name)},
      {kLXMsgArgType, Value(type)},
      {kLXLePipeMsgArgPriority, Value(priority)},
      {kLXMsgArgOptions, Value(int32Option(options, LXScalablePipeOptionTransport, 0))},
      {LXScalablePipeOptionRequiresEncryption, Value(boolOption(options, LXScalablePipeOptionRequiresEncryption, true))},
      {LXScalablePipeOptionDisableBluetoothReliability,
       Value(boolOption(options, LXScalablePipeOptionDisableBluetoothReliability, false))},
      {LXScalablePipeOptionStayConnectedWhenIdle,
       Value(boolOption(options, LXScalablePipeOptionStayConnectedWhenIdle, false))},
      {LXScalablePipeOptionTrace, Value(int32Option(options, LXScalablePipeOptionTrace, 0))},
  };
  if (!LX_ASSERT_MSG(!name.empty(), "Invalid parameter not satisfying: %s", "identifier.length")) return;
  // The name is recorded before the message leaves, so the daemon's answer, handled on the
  // event queue, always finds it; a refused message takes it back out.
  bool inserted;
  {
    platform::MutexLock lock(mutex_);
    inserted = identifiers_.insert(name).second;
  }
  if (!sendMsg(kLXMsgIdPipeRegisterEndpoint, Value(args)) && inserted) {
    platform::MutexLock lock(mutex_);
    identifiers_.erase(name);
  }
}

void LXScalablePipeManager::unregisterEndpoint(const std::string& name) {
  if (!LX_ASSERT_MSG(!name.empty(), "Invalid parameter not satisfying: %s", "identifier.length")) return;
  if (!sendMsg(kLXMsgIdPipeUnregisterEndpoint, Value::Dictionary{{kLXMsgArgName, Value(name)}})) return;
  platform::MutexLock lock(mutex_);
  identifiers_.erase(name);
}

void LXScalablePipeManager::unregisterAllEndpoints() {
  std::set<std::string> names;
  {
    platform::MutexLock lock(mutex_);
    names.swap(identifiers_);
  }
  for (const std::string& name : names)
    sendMsg(kLXMsgIdPipeUnregisterEndpoint, Value::Dictionary{{kLXMsgArgName, Value(name)}});
}

std::set<std::string> LXScalablePipeManager::identifiers() const {
  platform::MutexLock lock(mutex_);
  return identifiers_;
}

// ---- Link requirements and statistics -------------------------------------------------------

void LXScalablePipeManager::_linkRequirements(uint16_t msgId, const platform::Uuid& identifier,
                                              Value::Dictionary args) {
  args.insert_or_assign(kLXMsgArgDeviceUUID, Value(identifier));
  sendMsg(msgId, Value(std::move(args)));
}

void LXScalablePipeManager::setLinkRequirementsForPeer(const platform::Uuid& identifier, uint32_t packetsPerSecond,
                                                       uint32_t inputBytesPerSecond, uint32_t outputBytesPerSecond) {
  _linkRequirements(kLXMsgIdPipeSetLinkRequirements, identifier,
                    {{kLXMsgArgPacketsPerSecond, Value(packetsPerSecond)},
                     {kLXMsgArgInputBytesPerSecond, Value(inputBytesPerSecond)},
                     {kLXMsgArgOutputBytesPerSecond, Value(outputBytesPerSecond)}});
}

void LXScalablePipeManager::setLinkRequirementsForPeer(const platform::Uuid& identifier, const std::string& clientName,
                                                       uint32_t packetsPerSecond, uint32_t inputBytesPerSecond,
                                                       uint32_t outputBytesPerSecond) {
  if (!LX_ASSERT_MSG(!clientName.empty(), "Invalid parameter not satisfying: %s", "clientName != nil")) return;
  _linkRequirements(kLXMsgIdPipeSetLinkRequirements, identifier,
                    {{kLXMsgArgClientName, Value(clientName)},
                     {kLXMsgArgPacketsPerSecond, Value(packetsPerSecond)},
                     {kLXMsgArgInputBytesPerSecond, Value(inputBytesPerSecond)},
                     {kLXMsgArgOutputBytesPerSecond, Value(outputBytesPerSecond)}});
}

void LXScalablePipeManager::setLinkRequirementsForPeerWithLatency(const platform::Uuid& identifier,
                                                                  uint32_t latencyInMs, uint32_t inputBytesPerSecond,
                                                                  uint32_t outputBytesPerSecond) {
  _linkRequirements(kLXMsgIdPipeSetLinkRequirementsWithLatency, identifier,
                    {{kLXMsgArgLatencyInMs, Value(latencyInMs)},
                     {kLXMsgArgInputBytesPerSecond, Value(inputBytesPerSecond)},
                     {kLXMsgArgOutputBytesPerSecond, Value(outputBytesPerSecond)}});
}

void LXScalablePipeManager::getStatistics(StatisticsCallback callback) {
  sendMsg(kLXMsgIdPipeGetStatistics, Value(Value::Dictionary{}),
          [callback = std::move(callback)](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            if (!callback) return;
            callback(error ? Value() : Value(reply));
          });
}

// ---- Pipes ----------------------------------------------------------------------------------

std::vector<Ref<LXScalablePipe>> LXScalablePipeManager::pipes() const {
  std::vector<Ref<LXScalablePipe>> live;
  platform::MutexLock lock(mutex_);
  for (const auto& weak : pipes_)
    if (auto pipe = weak.lock()) live.push_back(std::move(pipe));
  return live;
}

Ref<LXScalablePipe> LXScalablePipeManager::pipeForName(const std::string& name, const platform::Uuid& identifier) const {
  {
    platform::MutexLock lock(mutex_);
    for (const auto& weak : pipes_) {
      Ref<LXScalablePipe> pipe = weak.lock();
      if (pipe && pipe->name() == name && pipe->peer()->identifier() == identifier) return pipe;
    }
  }
  LXLogComponent().error("Unable to locate pipe to device %@ on endpoint \"%@\"", identifier, name);
  return nullptr;
}

Ref<LXScalablePipe> LXScalablePipeManager::_pipeForMessage(const Value::Dictionary& args) const {
  const std::string* name = LXArg(args, kLXMsgArgName).string();
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  if (!name || !identifier) {
    LXLogComponent().error("Unable to locate pipe to device %@ on endpoint \"%@\"", LXArg(args, kLXMsgArgDeviceUUID),
                           LXArg(args, kLXMsgArgName));
    return nullptr;
  }
  return pipeForName(*name, *identifier);
}

void LXScalablePipeManager::orphanPipes() {
  std::vector<platform::Weak<LXScalablePipe>> table;
  {
    platform::MutexLock lock(mutex_);
    table.swap(pipes_);
  }
  for (const auto& weak : table)
    if (Ref<LXScalablePipe> pipe = weak.lock()) pipe->setOrphan();
}

// ---- State ----------------------------------------------------------------------------------

void LXScalablePipeManager::_stateDidChange() {
  const LXManagerState s = state();
  if (s != LXManagerStatePoweredOn) orphanPipes();
  if (s == LXManagerStateResetting) {
    platform::MutexLock lock(mutex_);
    identifiers_.clear();
  }
  if (Ref<LXScalablePipeManagerDelegate> d = delegate())
    if (d->scalablePipeManagerDidUpdateState) d->scalablePipeManagerDidUpdateState(self<LXScalablePipeManager>());
}

// ---- Daemon messages ------------------------------------------------------------------------

void LXScalablePipeManager::handleEndpointAdded(const Value::Dictionary& args) {
  const std::string* name = LXArg(args, kLXMsgArgName).string();
  if (!name) return;
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  {
    platform::MutexLock lock(mutex_);
    auto it = identifiers_.find(*name);
    if (it == identifiers_.end()) return;  // not registered by this manager
    if (error) identifiers_.erase(it);
  }
  if (!(delegateFlags() & LXScalablePipeManagerDelegateFlagDidRegisterEndpoint)) return;
  Ref<LXScalablePipeManagerDelegate> d = delegate();
  if (d && d->didRegisterEndpoint) d->didRegisterEndpoint(self<LXScalablePipeManager>(), *name, error);
}

void LXScalablePipeManager::handleEndpointRemoved(const Value::Dictionary& args) {
  const std::string* name = LXArg(args, kLXMsgArgName).string();
  if (!name) return;
  {
    platform::MutexLock lock(mutex_);
    identifiers_.erase(*name);
  }
  if (!(delegateFlags() & LXScalablePipeManagerDelegateFlagDidUnregisterEndpoint)) return;
  Ref<LXScalablePipeManagerDelegate> d = delegate();
  if (d && d->didUnregisterEndpoint) d->didUnregisterEndpoint(self<LXScalablePipeManager>(), *name);
}

void LXScalablePipeManager::handlePipeConnected(const Value::Dictionary& args) {
  Ref<LXScalablePipeManager> me = self<LXScalablePipeManager>();
  Ref<LXScalablePipe> pipe = LXScalablePipe::initWithPipeManager(me, args);
  if (!pipe) return;
  {
    platform::MutexLock lock(mutex_);
    std::erase_if(pipes_, [](const platform::Weak<LXScalablePipe>& weak) { return weak.expired(); });
    pipes_.push_back(pipe);
  }
  Ref<LXScalablePipeManagerDelegate> d = delegate();
  if ((delegateFlags() & LXScalablePipeManagerDelegateFlagPipeDidConnect) && d && d->pipeDidConnect) {
    d->pipeDidConnect(me, pipe);
    return;
  }
  // Nobody takes the pipe: it goes, with its data path, when this returns.
  LXLogComponent().debug("No delegate takes pipes: dropping the pipe to device %@ on endpoint \"%@\"",
                         pipe->peer()->identifier(), pipe->name());
}

void LXScalablePipeManager::handlePipeDisconnected(const Value::Dictionary& args) {
  Ref<LXScalablePipe> pipe = _pipeForMessage(args);
  if (!pipe) return;
  if (delegateFlags() & LXScalablePipeManagerDelegateFlagPipeDidDisconnect) {
    Ref<LXScalablePipeManagerDelegate> d = delegate();
    if (d && d->pipeDidDisconnect) d->pipeDidDisconnect(self<LXScalablePipeManager>(), pipe, LXError::errorWithInfo(args));
  }
  platform::MutexLock lock(mutex_);
  std::erase_if(pipes_, [&](const platform::Weak<LXScalablePipe>& weak) {
    auto held = weak.lock();
    return !held || held == pipe;
  });
}

void LXScalablePipeManager::handlePipeHostStateUpdated(const Value::Dictionary& args) {
  Ref<LXScalablePipe> pipe = _pipeForMessage(args);
  if (!pipe) return;
  pipe->peer()->setHostState(LXArg(args, kLXMsgArgState).asInt64().value_or(0));
}

// ---- Routing --------------------------------------------------------------------------------

void LXScalablePipeManager::handleMsg(uint16_t msgId, const Value::Dictionary& args) {
  using M = LXScalablePipeManager;
  using K = LXRouteKind;
  using G = LXRouteGuard;
  static constexpr auto kRoutes = LXMakeRouteTable<M>({
      {kLXMsgIdPipeEndpointAdded, &M::handleEndpointAdded},
      {kLXMsgIdPipeEndpointRemoved, &M::handleEndpointRemoved},
      {kLXMsgIdPipeConnected, &M::handlePipeConnected, K::Handler, G::PoweredOn},
      {kLXMsgIdPipeDisconnected, &M::handlePipeDisconnected, K::Handler, G::PoweredOn},
      {kLXMsgIdPipeHostStateUpdated, &M::handlePipeHostStateUpdated, K::Handler, G::PoweredOn},
  });
  kRoutes.route(*this, msgId, args);
}

bool LXScalablePipeManager::routeGuardHolds(LXRouteGuard guard, uint16_t msgId) {
  if (guard != LXRouteGuard::PoweredOn || state() == LXManagerStatePoweredOn) return true;
  LXLogComponent().debug("%@ is not powered on, ignoring message: %u", this, msgId);
  return false;
}

Ref<LXPairingAgent> LXScalablePipeManager::sharedPairingAgent() { return nullptr; }

bool LXScalablePipeManager::isMsgAllowedWhenOff(uint16_t msgId) { return kAllowedWhenOff.contains(msgId); }
