// The central manager's relay connections: retrieving a relayed peripheral, choosing the route
// of a relayed connect, and activating the relay connection.
#include <luxwire/le/LXCentralManager.h>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "le/LXAttProtocol.h"
#include "le/LXAttributeMerge.h"
#include <luxwire/platform/log/LogHandles.h>

using platform::Ref;
using platform::Uuid;
using platform::Value;
using lx_le_detail::stringOrNone;

Ref<LXPeripheral> LXCentralManager::retrieveWhbLXPeripheralWithInfo(const Value::Dictionary& info) {
  const auto& log = LXLogComponent();
  const Value& device = LXArg(info, kLXMsgArgDeviceUUID);
  const std::optional<std::string> stable = stringOrNone(LXArg(info, kLXMsgArgWhbStableIdentifier));
  if (!stable) {
    log.error("Cannot retrieve WHB peripheral as stableId is null for peripheral %@", device);
    return nullptr;
  }
  log.notice("Retrieving peripheral for device:%@ with info %@", device, Value(info));
  const Value reply = sendSyncMsg(kLXMsgIdWhbRetrievePeripheral,
                                  Value(Value::Dictionary{{kLXMsgArgWhbStableIdentifier, Value(*stable)}}));
  const Value::Dictionary* replyDict = reply.dictionary();
  const Uuid* local = replyDict ? LXArg(*replyDict, kLXMsgArgDeviceUUID).uuid() : nullptr;
  if (local) {
    if (Ref<LXPeripheral> cached = peripheralWithIdentifier(*local)) {
      cached->setStableIdentifier(stable);
      log.notice("Retrieved local peripheral:%@ successfully for device:%@", cached, device);
      return cached;
    }
    Value::Dictionary localInfo = info;
    localInfo[kLXMsgArgDeviceUUID] = Value(*local);
    localInfo.erase(kLXMsgArgWhbRemoteControllerId);
    Ref<LXPeripheral> made = peripheralWithInfo(localInfo);
    if (made) {
      made->setStableIdentifier(stable);
      log.notice("Created local peripheral:%@ successfully for device:%@", made, device);
    }
    return made;
  }
  Ref<LXPeripheral> peripheral;
  if (const Uuid* identifier = device.uuid()) peripheral = peripheralWithIdentifier(*identifier);
  if (!peripheral) peripheral = peripheralWithInfo(info);
  if (!peripheral) return nullptr;
  peripheral->setStableIdentifier(stable);
  peripheral->setRemoteControllerId(stringOrNone(LXArg(info, kLXMsgArgWhbRemoteControllerId)));
  log.notice("Retrieved non local peripheral successfully for device:%@", device);
  return peripheral;
}

void LXCentralManager::_reportWhbConnectFailure(uint32_t flags, const Ref<LXPeripheral>& peripheral,
                                                const Ref<platform::Error>& error) {
  if (!(flags & LXCentralManagerDelegateFlagDidFailToConnectPeripheral)) return;
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->didFailToConnectPeripheral) d->didFailToConnectPeripheral(self<LXCentralManager>(), peripheral, error);
}

void LXCentralManager::connectWhbLXPeripheral(const Ref<LXPeripheral>& peripheral,
                                              const std::function<void()>& action) {
  const auto& log = LXLogComponent();
  const std::optional<std::string> remoteController = peripheral->remoteControllerId();
  const std::optional<std::string> stable = peripheral->stableIdentifier();
  if (!remoteController && !stable) {
    log.error("No remoteId/stableId for this WHB peripheral %@, aborting", peripheral);
    _reportWhbConnectFailure(delegateFlags(), peripheral, LXError::errorWithResult(kLXResultWhbNoRoute));
    return;
  }
  Value::Dictionary info{{kLXMsgArgDeviceUUID, Value(peripheral->identifier())}};
  if (remoteController) {
    log.notice("Setting up WhbCnx using manually entered remoteControllerId %@", *remoteController);
    info.emplace(kLXMsgArgWhbRemoteControllerId, Value(*remoteController));
    activateWhbCnxForLXPeripheral(peripheral, info);
    return;
  }
  // The flags as they are when the request starts decide what the reply reports.
  const uint32_t flags = delegateFlags();
  platform::Weak<LXCentralManager> weak = weakSelf<LXCentralManager>();
  sendMsg(kLXMsgIdWhbRouteRequest, Value(Value::Dictionary{{kLXMsgArgWhbStableIdentifier, Value(*stable)}}),
          [weak, peripheral, action, info, flags](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            Ref<LXCentralManager> self = weak.lock();
            if (!self) return;
            LXLogComponent().notice("Whb connect request to p %@, routing via %@", peripheral, Value(reply));
            const std::optional<std::string> controller = stringOrNone(LXArg(reply, kLXMsgArgWhbRemoteControllerId));
            if (!controller) {
              // Never a failure without an error: the transport's, else the reply's result,
              // else "no route".
              Ref<platform::Error> failure = error ? error : LXError::errorWithInfo(reply);
              if (!failure) failure = LXError::errorWithResult(kLXResultWhbNoRoute);
              self->_reportWhbConnectFailure(flags, peripheral, failure);
              return;
            }
            if (*controller == kLXWhbLocalHostID) {
              action();
              return;
            }
            Value::Dictionary relayInfo = info;
            relayInfo[kLXMsgArgWhbRemoteControllerId] = Value(*controller);
            const Value& remoteDevice = LXArg(reply, kLXMsgArgWhbRemoteDeviceUUID);
            if (!remoteDevice.isNil()) relayInfo[kLXMsgArgWhbRemoteDeviceUUID] = remoteDevice;
            self->activateWhbCnxForLXPeripheral(peripheral, relayInfo);
          });
}

void LXCentralManager::activateWhbCnxForLXPeripheral(const Ref<LXPeripheral>& peripheral,
                                                     const Value::Dictionary& info) {
  const auto& log = LXLogComponent();
  const Uuid localId = peripheral->identifier();
  Ref<LXRelayConnection> cnx = getCnxInstanceForIdentifier(localId);
  if (cnx) {
    log.error("WHB cnx instance for localPeripheral %@ already exists", localId);
  } else {
    cnx = createCnxWithInfo(info);
    if (!cnx) {
      log.error("No WHB cnx can be made for peripheral %@", localId);
      _reportWhbConnectFailure(delegateFlags(), peripheral, LXError::errorWithResult(kLXResultWhbDeviceNotFound));
      return;
    }
    log.notice("Setup WHB cnx: infoDict %@", Value(info));
    setWhbLocalId(localId, cnx->peerDeviceIdentifier().value_or(std::string()));
  }
  const std::string remoteId = cnx->peerDeviceIdentifier().value_or(std::string());
  const uint32_t flags = delegateFlags();

  // Weak manager and connection: the manager holds the connection, which holds its handlers.
  platform::Weak<LXCentralManager> weak = weakSelf<LXCentralManager>();
  std::weak_ptr<LXRelayConnection> weakCnx = cnx;
  cnx->setInterruptionHandler([weak, weakCnx, peripheral, localId, remoteId, flags] {
    LXLogComponent().error("LXCentralManager->WHB shim interrupted");
    Ref<LXCentralManager> self = weak.lock();
    Ref<LXRelayConnection> current = weakCnx.lock();
    // A relay already ended (by message 94 or an earlier report) is not reported again.
    if (!self || !current || !self->_removeCnxInstance(localId, current)) return;
    self->removeWhbRemoteId(remoteId);
    // The peripheral is disconnected before the delegate hears of it, so what it reads of the
    // peripheral matches what it is told.
    peripheral->handleDisconnection();
    if (!(flags & LXCentralManagerDelegateFlagDidDisconnectPeripheral)) return;
    Ref<LXCentralManagerDelegate> d = self->delegate();
    if (d && d->didDisconnectPeripheral)
      d->didDisconnectPeripheral(self, peripheral, LXError::errorWithResult(kLXResultWhbInterrupted));
  });
  cnx->activateWithCompletion([weak, weakCnx, peripheral, localId, remoteId, flags](const Ref<platform::Error>& error) {
    LXLogComponent().notice("Got WHB LXConnection completed with error %@", error);
    if (!error) return;
    Ref<LXCentralManager> self = weak.lock();
    if (!self) return;
    if (Ref<LXRelayConnection> current = weakCnx.lock())
      if (self->_removeCnxInstance(localId, current)) self->removeWhbRemoteId(remoteId);
    self->_reportWhbConnectFailure(flags, peripheral, error);
  });
}
