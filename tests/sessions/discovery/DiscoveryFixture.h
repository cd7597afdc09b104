#pragma once
// A discovery session against the stand-in daemon's session service, over the transport.
//
// makeDiscovery() gives a session on a private queue whose every handler records one line
// in `events` ("found <id>", "lost <id>", "state <n>", ...), in the order the handlers ran;
// the test answers the session's frames itself. Sessions made here are invalidated at the
// end of the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/StandInDaemon.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/sessions/LXDiscovery.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include "tests/support/DaemonFixture.h"
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/LogCategory.h>

namespace lxtest {

using Events = EventRecorder<std::string>;

inline platform::Ref<LXDevice> makeDevice(const std::string& identifier, const std::string& name = "Device",
                                          int32_t rssi = -50) {
  auto device = LXDevice::init();
  device->setIdentifier(identifier);
  device->setName(name);
  device->setBleRSSI(rssi);
  return device;
}

// The device record's IPC form, as the daemon sends it.
inline platform::IpcValue deviceForm(const LXDevice& device) {
  platform::IpcValue dict = platform::IpcValue::makeDictionary();
  device.encodeWithIPCObject(dict);
  return dict;
}

inline platform::IpcValue sessionEvent(std::string_view type, platform::IpcValue body = platform::IpcValue::makeDictionary()) {
  body.set(kLXSessionKeyMessageType, platform::IpcValue::string(std::string(type)));
  return body;
}

inline platform::IpcValue deviceEvent(std::string_view type, const std::string& identifier,
                                      const std::string& name = "Device") {
  return sessionEvent(type, deviceForm(*makeDevice(identifier, name)));
}

inline platform::IpcValue devicesArray(const std::vector<std::string>& identifiers) {
  platform::IpcValue array = platform::IpcValue::makeArray();
  for (const auto& id : identifiers) array.append(deviceForm(*makeDevice(id)));
  return array;
}

inline platform::IpcValue activationReply(int64_t state, std::optional<std::vector<std::string>> devices) {
  platform::IpcValue reply = platform::IpcValue::makeDictionary({{kLXSessionKeyPowerState, platform::IpcValue::int64(state)}});
  if (devices) reply.set(kLXSessionKeyDevices, devicesArray(*devices));
  return reply;
}

inline std::string typeOf(const lxdaemon::ReceivedFrame& frame) {
  const std::string* type = frame.message[kLXSessionKeyMessageType].asString();
  return type ? *type : std::string();
}

class DiscoveryFixture : public DaemonFixture {
 protected:
  DiscoveryFixture() : DaemonFixture({lxdaemon::kSessionService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    queue_ = platform::Queue::makeSerial("test.discovery");
    tolvane::logCategory(tolvane::kLogCategoryDiscovery).setNumericThreshold(tolvane::kLogLevelChatty);
  }

  void TearDown() override {
    for (auto& d : sessions_) d->invalidate();
    for (auto& d : sessions_) EXPECT_TRUE(drainQueue(d->dispatchQueue()));
    sessions_.clear();
    tolvane::logCategory(tolvane::kLogCategoryDiscovery).setNumericThreshold(tolvane::kLogLevelInfo);
    DaemonFixture::TearDown();
  }

  // A session whose handlers all record into `events`.
  platform::Ref<LXDiscovery> makeDiscovery(const std::shared_ptr<Events>& events) {
    auto d = LXDiscovery::init();
    d->setDispatchQueue(queue_);
    wire(*d, events);
    sessions_.push_back(d);
    return d;
  }

  static void wire(LXDiscovery& d, const std::shared_ptr<Events>& events) {
    LXDiscovery* raw = &d;
    d.setDeviceFoundHandler([events](const platform::Ref<LXDevice>& dev) { events->add("found " + dev->identifier().value_or("?")); });
    d.setDeviceLostHandler([events](const platform::Ref<LXDevice>& dev) { events->add("lost " + dev->identifier().value_or("?")); });
    d.setDevicesBufferedHandler([events](const std::vector<platform::Ref<LXDevice>>& devices) {
      events->add("buffered " + std::to_string(devices.size()));
    });
    d.setBluetoothStateChangedHandler([events, raw] { events->add("state " + std::to_string(raw->bluetoothState())); });
    d.setSystemOverrideHandler([events] { events->add("override"); });
    d.setInterruptionHandler([events] { events->add("interrupted"); });
    d.setInvalidationHandler([events] { events->add("invalidated"); });
    d.setErrorHandler([events](const platform::Ref<platform::Error>& e) {
      events->add("error " + std::to_string(e ? e->code() : 0));
    });
    d.setFinishHandler([events](const platform::Ref<LXDiscoverySummary>& s, const platform::Ref<platform::Error>& e) {
      events->add("finish " + (s ? std::to_string(s->scanTime()) : std::string("none")) + " " +
                  std::to_string(e ? e->code() : 0));
    });
  }

  // Activates with a completion that records "activated <code>", and returns the "DscA" frame.
  lxdaemon::ReceivedFrame activate(const platform::Ref<LXDiscovery>& d, const std::shared_ptr<Events>& events) {
    d->activateWithCompletion([events](const platform::Ref<platform::Error>& e) {
      events->add("activated " + std::to_string(e ? e->code() : 0));
    });
    auto frame = nextFrame(lxdaemon::kSessionService);
    EXPECT_EQ(typeOf(frame), "DscA");
    return frame;
  }

  // Activates and answers with the state and devices; waits for the completion.
  void activateWith(const platform::Ref<LXDiscovery>& d, const std::shared_ptr<Events>& events,
                    std::vector<std::string> devices = {}) {
    auto frame = activate(d, events);
    ASSERT_TRUE(frame);
    const size_t before = events->count();
    daemon().reply(frame, activationReply(5, devices));
    ASSERT_TRUE(events->waitForCount(before + 1 + devices.size(), "activation and initial devices"));
  }

  // Waits for the next update frame; fails on any other type.
  lxdaemon::ReceivedFrame nextUpdate() {
    auto frame = nextFrame(lxdaemon::kSessionService);
    EXPECT_EQ(typeOf(frame), "DscU") << frame.description();
    return frame;
  }

  platform::Ref<platform::Queue> queue_;
  std::vector<platform::Ref<LXDiscovery>> sessions_;
};

}  // namespace lxtest
