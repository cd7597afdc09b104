// Session-message decoding: the input is the encoded body of one IPC value as it would arrive
// from the daemon (or, for the daemon's side, from a client). It is read as the discovery's
// IPC form, as each of its records, as the connection's three forms, as the advertiser's IPC
// forms, as the controller session's records, and handed to a discovery session as each of its event types. A form that decodes is
// written again; what was written must read back and write the same dictionary once more.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <type_traits>

#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/records/LXDeviceIdentity.h>
#include <luxwire/records/LXDeviceRequest.h>
#include <luxwire/records/LXDeviceSettings.h>
#include <luxwire/records/LXOOBKeyInfo.h>
#include <luxwire/services/LXConnection.h>
#include <luxwire/sessions/LXAdvertiser.h>
#include <luxwire/records/LXPairingInfo.h>
#include <luxwire/sessions/LXDiscovery.h>
#include <luxwire/sessions/LXDiscoverySummary.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include <luxwire/sessions/LXSpatialInteractionFilter.h>
#include <luxwire/tolvane/LogCategory.h>

using platform::IpcValue;
using platform::IpcWire;
using platform::Ref;

namespace {

template <class R>
IpcValue encode(const R& record) {
  IpcValue dict = IpcValue::makeDictionary();
  record.encodeWithIPCObject(dict);
  return dict;
}

// Decodes; a record that decodes must survive a second trip unchanged.
template <class R>
void roundTrip(const IpcValue& value) {
  Ref<platform::Error> error;
  Ref<R> record = R::initWithIPCObject(value, &error);
  if (!record) {
    if (!error) abort();
    return;
  }
  (void)record->description();
  IpcValue first = encode(*record);
  Ref<R> again = R::initWithIPCObject(first, &error);
  if (!again) abort();
  IpcValue second = encode(*again);
  if constexpr (std::is_base_of_v<LXSessionBase, R>) {
    // A session reads "cid" over the fresh id its init takes, and writes it only when it is
    // not 0: a form with "cid" 0 comes back with the second reader's fresh id.
    first.remove(kLXSessionKeyClientID);
    second.remove(kLXSessionKeyClientID);
  }
  if constexpr (std::is_same_v<R, LXDeviceRequest>) {
    // A NaN timeout travels but never compares equal to itself.
    if (std::isnan(again->timeoutSeconds())) return;
  }
  if (!(second == first)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    tolvane::logCategory(tolvane::kLogCategoryDiscovery).setNumericThreshold(100);
    tolvane::logCategory(tolvane::kLogCategoryConnection).setNumericThreshold(100);
    tolvane::logCategory(tolvane::kLogCategoryAdvertiser).setNumericThreshold(100);
    return true;
  }();
  (void)quiet;
  IpcValue value;
  if (!IpcWire::decodeValue(std::span<const uint8_t>(data, size), {}, value)) return 0;

  roundTrip<LXDiscovery>(value);
  roundTrip<LXAdvertiser>(value);
  roundTrip<LXOOBKeyInfo>(value);
  roundTrip<LXDeviceIdentity>(value);
  roundTrip<LXDeviceRequest>(value);
  roundTrip<LXDeviceResponse>(value);
  roundTrip<LXPairingInfo>(value);
  roundTrip<LXDeviceSettings>(value);
  roundTrip<LXDiscoverySummary>(value);
  roundTrip<LXSpatialInteractionFilter>(value);
  roundTrip<LXConnection>(value);

  // The connection's launch-event and subscriber forms.
  {
    Ref<platform::Error> error;
    if (Ref<LXConnection> launched = LXConnection::initWithIPCEventRepresentation(value, &error)) {
      (void)launched->description();
      (void)launched->updateWithIPCSubscriberInfo(value);
    } else if (!error) {
      abort();
    }
  }

  // The events, on a session of their own (handlers set, so every path runs to the end).
  auto discovery = LXDiscovery::init();
  size_t reported = 0;
  discovery->setDeviceFoundHandler([&reported](const Ref<LXDevice>&) { ++reported; });
  discovery->setDeviceLostHandler([&reported](const Ref<LXDevice>&) { ++reported; });
  discovery->setDevicesBufferedHandler([&reported](const std::vector<Ref<LXDevice>>& d) { reported += d.size(); });
  discovery->ipcReceivedMessage(value);
  if (value.isDictionary()) {
    for (std::string_view type : {kLXDiscoveryMsgDeviceFound, kLXDiscoveryMsgDeviceLost, kLXDiscoveryMsgDevicesBuffered,
                                  kLXDiscoveryMsgSystemOverrideChanged, kLXSessionMsgPowerChanged}) {
      IpcValue event = value;
      event.set(kLXSessionKeyMessageType, IpcValue::string(std::string(type)));
      discovery->ipcReceivedMessage(event);
    }
  }
  (void)discovery->discoveredDevices();
  discovery->setDeviceFoundHandler(nullptr);
  discovery->setDeviceLostHandler(nullptr);
  discovery->setDevicesBufferedHandler(nullptr);
  return 0;
}
