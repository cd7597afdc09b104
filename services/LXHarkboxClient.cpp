#include <luxwire/services/LXHarkboxClient.h>

#include <luxwire/core/LXError.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/LogCategory.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcValue;
using platform::Ref;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;

const LXSessionTraits LXHarkboxClient::kTraits = [] {
  LXSessionTraits t{tolvane::kLogCategoryHarkboxClient, /*activateType=*/"", /*updateType=*/"",
                    /*mockAllowed=*/false, /*callsInvalidationFirst=*/false, /*failsSecondActivation=*/true};
  t.serviceName = kLXHarkboxServiceName;
  t.takesClientID = false;
  t.typedEvents = false;
  t.hasBluetoothState = false;
  t.activationFailureToCompletionOnly = true;
  t.statusDomainActivationErrors = true;
  return t;
}();

Ref<LXHarkboxClient> LXHarkboxClient::init() { return Ref<LXHarkboxClient>(new LXHarkboxClient()); }

// The service's reply is looked at only for a failure: the transport's invalid value (no
// service, connection refused) and an encoded error fail the activation; anything else,
// the interruption included (the interruption then subscribes again), completes it.
Ref<platform::Error> LXHarkboxClient::_activationReplyError(const IpcValue& reply) {
  if (reply.isInvalid()) return LXErrorF(tolvane::kTolvaneUnknownErr, "IPC error");
  if (reply.isDictionary()) return tolvane::decodeReplyError(reply);
  return nullptr;
}

// The packet logger's own progress lines; the steps it has no line for keep the base's.
void LXHarkboxClient::_logStep(LXSessionLogStep step, const char* mode, const Ref<platform::Error>& error) const {
  switch (step) {
    case LXSessionLogStep::Activate:
      _log().ulog(kLogLevelInfo, "%s", "Activate start");
      break;
    case LXSessionLogStep::Reactivate:
      _log().ulog(kLogLevelInfo, "%s", "Re-activate start");
      break;
    case LXSessionLogStep::Activated:
      _log().ulog(kLogLevelInfo, "%s", "Activate completed");
      break;
    case LXSessionLogStep::Reactivated:
      _log().ulog(kLogLevelInfo, "%s", "Re-activate completed");
      break;
    case LXSessionLogStep::ActivateFailed:
      _log().ulog(kLogLevelError, "### Activate failed: %@", error);
      break;
    default:
      LXSessionBase::_logStep(step, mode, error);
      break;
  }
}

void LXHarkboxClient::_ipcReceivedUntypedEvent(const IpcValue& message) { _ipcReceivedPacket(message); }

void LXHarkboxClient::_ipcReceivedPacket(const IpcValue& message) {
  const IpcValue* packet = message.get(kLXHarkboxKeyPacket);
  if (!packet) {
    _log().ulog(kLogLevelError, "### No packet data");
    return;
  }
  if (!packet->asData()) {
    _log().ulog(kLogLevelError, "### Non-data packet data");
    return;
  }
  if (RawPacketHandler handler = rawPacketHandler()) handler(*packet);
}

void LXHarkboxClient::_ipcReceivedError(const IpcValue& message) {
  _log().ulog(kLogLevelError, "### IPC error: %@", message.description());
  if (LXSessionErrorHandler handler = errorHandler()) handler(LXErrorF(tolvane::kTolvaneUnknownErr, "IPC error"));
}

void LXHarkboxClient::_clearHandlers() {
  LXSessionBase::_clearHandlers();
  rawPacketHandler_.write(nullptr);
}
