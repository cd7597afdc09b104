// The discovery session end to end over the transport, in IPC mode: activation and its
// reply, coalesced updates, events, daemon restart, invalidation, finish, the duplicate
// filter request and the one-shot query.
#include <future>

#include <luxwire/core/LXError.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/records/LXUseCase.h>
#include "tests/sessions/discovery/DiscoveryFixture.h"
#include "tests/support/DaemonFixture.h"
#include "tolvane/Printers.h"

using platform::Data;
using platform::IpcValue;
using platform::Ref;

namespace lxtest {
namespace {

using Strings = std::vector<std::string>;

// Plays the daemon by hand against real sessions: a test takes a frame off the transport, checks
// it, and answers it or pushes events back. Handlers and completions write strings into an Events
// list that the test waits on by count and compares whole, usually after draining the session's
// queue so that a surplus event would be seen. To show that something was not sent, a test makes a
// later marker change and checks that the marker's frame is the next one. activateWith leaves
// "activated 0" and one "found" per initial device in the list, so later counts start from there.
class DiscoverySession : public DiscoveryFixture {};

// ---- Activation ----

TEST_F(DiscoverySession, ActivationCarriesTheWholeStateForEachConfiguration) {
  // configure sets up the sending session and check looks at a second session decoded from the
  // activation frame, so a value must survive both encoding and decoding to pass.
  struct Case {
    const char* name;
    std::function<void(LXDiscovery&)> configure;
    std::function<void(const LXDiscovery& received)> check;
  };
  const Case cases[] = {
      {"empty", [](LXDiscovery&) {},
       [](const LXDiscovery& r) {
         EXPECT_EQ(r.discoveryFlags(), 0u);
         EXPECT_EQ(r.internalFlags(), 1u);  // every session here has a state handler
       }},
      {"flags, types and rates",
       [](LXDiscovery& d) {
         d.setDiscoveryFlags(0x41);
         d.addDiscoveryType(19);
         d.setBleScanRate(LXScanRateHigh);
         d.setBleRSSIThresholdHint(-70);
         d.setUseCase(LXUseCaseMicroLocation);
       },
       [](const LXDiscovery& r) {
         EXPECT_EQ(r.discoveryFlags(), 0x41u);
         EXPECT_TRUE(LXDiscoveryTypesContainsType(r.discoveryTypesInternalPtr(), 19));
         EXPECT_EQ(r.bleScanRate(), LXScanRateHigh);
         EXPECT_EQ(r.bleRSSIThresholdHint(), -70);
         EXPECT_EQ(r.useCase(), LXUseCaseMicroLocation);
       }},
      {"filters and records",
       [](LXDiscovery& d) {
         auto key = LXOOBKeyInfo::init();
         key->setIrkData(Data(16, 7));
         d.setOobKeys(std::vector{key});
         auto filter = LXSpatialInteractionFilter::init();
         filter->setRequiredSpatialFlags(0x08);
         d.setSpatialInteractionFilter(filter);
         d.setDeviceFilter(Strings{"abc"});
         d.setRemoteDevice(makeDevice("relay-host"));
       },
       [](const LXDiscovery& r) {
         // A failed ASSERT in here leaves just this lambda, not the test, but it does keep the
         // lines below from dereferencing a missing value.
         ASSERT_TRUE(r.oobKeys());
         EXPECT_EQ(*(*r.oobKeys())[0]->irkData(), Data(16, 7));
         EXPECT_EQ(r.spatialInteractionfilter()->requiredSpatialFlags(), 0x08);
         EXPECT_EQ(r.deviceFilter(), Strings{"abc"});
         EXPECT_EQ(*r.remoteDevice()->identifier(), "relay-host");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = std::make_shared<Events>();
    auto d = makeDiscovery(events);
    c.configure(*d);
    auto frame = activate(d, events);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame.wantsReply);
    Ref<platform::Error> error;
    auto received = LXDiscovery::initWithIPCObject(frame.message, &error);
    ASSERT_TRUE(received) << tolvane::printError(error);
    EXPECT_EQ(received->clientID(), d->clientID());
    c.check(*received);
    // Answering completes the activation, so the next case does not start with this one still
    // open.
    daemon().reply(frame, activationReply(5, Strings{}));
    ASSERT_TRUE(events->waitForCount(1, "activation"));
  }
}

TEST_F(DiscoverySession, ActivationReplyGivesStateAndInitialDevicesAndCompletesOnce) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  auto frame = activate(d, events);
  // Made while the first activation is still unanswered. It neither sends a frame nor gets its
  // completion called: the list below has no "second completion".
  d->activateWithCompletion([events](const Ref<platform::Error>&) { events->add("second completion"); });
  daemon().reply(frame, activationReply(5, Strings{"A", "B"}));
  ASSERT_TRUE(events->waitForCount(3, "completion and two initial devices"));
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "found A", "found B"}));
  EXPECT_EQ(d->bluetoothState(), 5);
  EXPECT_EQ(d->discoveredDevices().size(), 2u);
  EXPECT_EQ(daemon().pendingFrameCount(), 0u);  // the second activation sent nothing
}

TEST_F(DiscoverySession, ActivationReplyFailures) {
  // An error reply leaves the Bluetooth state at 0. The two other replies carry state 4, which is
  // kept even though their devices make the activation fail.
  IpcValue encodedError = IpcValue::makeDictionary();
  tolvane::encodeError(encodedError, LXErrorF(-6735, "refused"));
  IpcValue noId = activationReply(4, std::nullopt);
  // The first device is valid and the second has no identifier. The list is taken whole or not at
  // all, so "ok" is neither reported nor put in the map.
  noId.set("devA", IpcValue::makeArray({deviceForm(*makeDevice("ok")), deviceForm(*LXDevice::init())}));
  IpcValue badElement = activationReply(4, std::nullopt);
  badElement.set("devA", IpcValue::makeArray({IpcValue::string("not a device")}));
  struct Case {
    const char* name;
    IpcValue reply;
    int64_t code;
    int64_t state;
  };
  const Case cases[] = {
      {"daemon error", encodedError, -6735, 0},
      {"device without identifier", noId, -6708, 4},
      {"element that is no device", badElement, tolvane::kTolvaneTypeErr, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = std::make_shared<Events>();
    auto d = makeDiscovery(events);
    auto frame = activate(d, events);
    daemon().reply(frame, c.reply);
    ASSERT_TRUE(events->waitForCount(1, "completion"));
    // Draining gives a wrongly reported device the time to show up before the list is compared.
    ASSERT_TRUE(drainQueue(queue_));
    EXPECT_EQ(events->values(), Strings{"activated " + std::to_string(c.code)});
    EXPECT_EQ(d->bluetoothState(), c.state);
    EXPECT_TRUE(d->discoveredDevices().empty());
  }
}

TEST_F(DiscoverySession, ActivationWithoutCompletionReportsFailureToErrorHandler) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  // With no completion to receive it, the failure goes to the session's error handler, and "error"
  // replaces "activated" in the recorded string.
  d->activateWithCompletion(nullptr);
  auto frame = nextFrame(lxdaemon::kSessionService);
  IpcValue reply = IpcValue::makeDictionary();
  tolvane::encodeError(reply, LXErrorF(-6735, "refused"));
  daemon().reply(frame, reply);
  ASSERT_TRUE(events->waitForCount(1, "error handler"));
  EXPECT_EQ(events->values(), Strings{"error -6735"});
}

// ---- Updates ----

struct SetterCase {
  const char* name;
  // True when the setter sends an update by itself once the session is active. False covers values
  // that are just stored as well as calls that change nothing, such as setting flags 0 on a new
  // session.
  bool notifies;
  std::function<void(LXDiscovery&)> set;
};

TEST_F(DiscoverySession, NotifyingSettersSendAnUpdateStoringOnesWaitForTheNext) {
  // Two setters here differ in a single letter: setSpatialInteractionFilter notifies, while
  // setSpatialInteractionfilter stores the value without an update. Swapping them changes
  // behaviour and still compiles.
  const std::vector<SetterCase> cases = {
      {"discoveryFlags", true, [](LXDiscovery& d) { d.setDiscoveryFlags(2); }},
      {"authFlags", true, [](LXDiscovery& d) { d.setAuthFlags(2); }},
      {"authFlagsExcluded", true, [](LXDiscovery& d) { d.setAuthFlagsExcluded(2); }},
      {"bleScanRateScreenOff", true, [](LXDiscovery& d) { d.setBleScanRateScreenOff(LXScanRateLow); }},
      {"useCase", true, [](LXDiscovery& d) { d.setUseCase(0x10001); }},
      {"deviceFilter", true, [](LXDiscovery& d) { d.setDeviceFilter(Strings{"x"}); }},
      {"useCaseClientIDs", true, [](LXDiscovery& d) { d.setUseCaseClientIDs(Strings{"x"}); }},
      {"oobKeys", true, [](LXDiscovery& d) { d.setOobKeys(std::vector{LXOOBKeyInfo::init()}); }},
      {"serviceUUIDs", true, [](LXDiscovery& d) { d.setServiceUUIDs(std::vector{LXServiceUUIDParamInfo::init()}); }},
      {"softwareUpdatePayloads", true,
       [](LXDiscovery& d) { d.setSoftwareUpdatePayloads(std::vector{LXSoftwareUpdatePayloadInfo::init()}); }},
      {"typeToRssiThresholds", true,
       [](LXDiscovery& d) { d.setTypeToRssiThresholds(std::vector{LXVantorPayloadTypeInfo::init()}); }},
      {"setSpatialInteractionFilter", true,
       [](LXDiscovery& d) { d.setSpatialInteractionFilter(LXSpatialInteractionFilter::init()); }},
      {"addDiscoveryType", true, [](LXDiscovery& d) { d.addDiscoveryType(5); }},
      {"bleRSSIThresholdHint", false, [](LXDiscovery& d) { d.setBleRSSIThresholdHint(-40); }},
      {"bleRSSIThresholdOrder", false, [](LXDiscovery& d) { d.setBleRSSIThresholdOrder(3); }},
      {"remoteDevice", false, [](LXDiscovery& d) { d.setRemoteDevice(makeDevice("r")); }},
      {"bleSensorEnableRssiIncreaseScan", false, [](LXDiscovery& d) { d.setBleSensorEnableRssiIncreaseScan(true); }},
      {"bleSensorIncreaseScanRate", false, [](LXDiscovery& d) { d.setBleSensorIncreaseScanRate(9); }},
      {"setSpatialInteractionfilter", false,
       [](LXDiscovery& d) { d.setSpatialInteractionfilter(LXSpatialInteractionFilter::init()); }},
      {"equal discoveryFlags", false, [](LXDiscovery& d) { d.setDiscoveryFlags(0); }},
      {"equal deviceFilter", false, [](LXDiscovery& d) { d.setDeviceFilter(std::nullopt); }},
      {"type out of range", false, [](LXDiscovery& d) { d.addDiscoveryType(44); }},
      {"remove absent type", false, [](LXDiscovery& d) { d.removeDiscoveryType(6); }},
      {"remove all of none", false, [](LXDiscovery& d) { d.removeAllDiscoveryTypes(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = std::make_shared<Events>();
    auto d = makeDiscovery(events);
    activateWith(d, events);
    c.set(*d);
    // The drain separates the change from the marker. Without it both could merge into one update
    // that already carries the marker's rate, and a notifying setter would look like a silent one.
    ASSERT_TRUE(drainQueue(queue_));
    // A marker change: its update comes after any update of the change under test.
    d->setBleScanRate(LXScanRateMax);
    auto first = nextUpdate();
    ASSERT_TRUE(first);
    if (c.notifies) {
      // The change's own update left before the marker was set, so it must not hold LXScanRateMax;
      // the marker's update follows as a second frame.
      EXPECT_NE(first.message["blSR"], IpcValue::int64(LXScanRateMax)) << "the change sent no update of its own";
      auto marker = nextUpdate();
      EXPECT_EQ(marker.message["blSR"], IpcValue::int64(LXScanRateMax));
    } else {
      // A silent setter sends nothing, so the first frame to arrive is already the marker's.
      EXPECT_EQ(first.message["blSR"], IpcValue::int64(LXScanRateMax));
    }
    // Either way the next update carries the whole state, the stored value included.
    auto received = LXDiscovery::initWithIPCObject(first.message);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->clientID(), d->clientID());
    // Catches a setter that sends more than one update for a single change.
    EXPECT_EQ(daemon().pendingFrameCount(), 0u);
  }
}

TEST_F(DiscoverySession, ChangesCoalesceIntoOneUpdate) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  d->setDiscoveryFlags(1);  // before activation: carried by the activation itself
  auto frame = activate(d, events);
  EXPECT_EQ(frame.message["dsFl"], IpcValue::uint64(1));
  // Three changes made while the session's queue is held, so none of them can find the
  // update already sent.
  auto hold = std::make_shared<platform::Semaphore>();
  // The block owns the semaphore through the shared pointer. Until signal() is called nothing else
  // runs on this queue, so no wait on the session may be placed between the two.
  queue_->async([hold] { hold->wait(); });
  d->setDiscoveryFlags(2);
  d->addDiscoveryType(3);
  d->setUseCase(0x20001);
  hold->signal();
  daemon().reply(frame, activationReply(5, Strings{}));
  auto update = nextUpdate();
  // The flags and the use case were set by separate calls, yet both new values arrive in this one
  // frame.
  EXPECT_EQ(update.message["dsFl"], IpcValue::uint64(2));
  EXPECT_EQ(update.message["ucas"], IpcValue::uint64(0x20001));
  ASSERT_TRUE(drainQueue(queue_));
  // If the three changes had led to a second update, that frame would be taken here in place of
  // the marker's, and the rate would not match.
  d->setBleScanRate(LXScanRateLow);  // marker
  auto marker = nextUpdate();
  EXPECT_EQ(marker.message["blSR"], IpcValue::int64(LXScanRateLow));
  EXPECT_EQ(daemon().pendingFrameCount(), 0u);
}

TEST_F(DiscoverySession, UpdateLogLineMasksKeyMaterial) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  activateWith(d, events);
  // Created after the activation, so it captures the messages logged from the key change onwards.
  platform::log::CaptureSink sink;
  auto key = LXOOBKeyInfo::init();
  // The same four bytes are repeated four times, so a search for their eight hex digits finds a
  // full dump as well as one cut short after the first four bytes. Both letter cases are searched
  // below.
  const Data irk{0x13, 0x57, 0x9B, 0xDF, 0x13, 0x57, 0x9B, 0xDF, 0x13, 0x57, 0x9B, 0xDF, 0x13, 0x57, 0x9B, 0xDF};
  key->setIrkData(irk);
  d->setOobKeys(std::vector{key});
  auto update = nextUpdate();
  ASSERT_TRUE(update);
  EXPECT_EQ(*update.message["oobK"].at(0)["irkD"].asData(), irk);  // the daemon gets the key itself
  ASSERT_TRUE(drainQueue(queue_));
  bool sawUpdateLine = false;
  for (const auto& m : sink.messages()) {
    EXPECT_EQ(m.find("13579bdf"), std::string::npos) << m;
    EXPECT_EQ(m.find("13579BDF"), std::string::npos) << m;
    if (m.rfind("Update: LXDiscovery", 0) == 0) {
      sawUpdateLine = true;
      // The masked form has to be present: a line that left the key out altogether would pass the
      // two checks above but fail this one.
      EXPECT_NE(m.find(tolvane::printMasked(irk)), std::string::npos) << m;
    }
  }
  // Without this the test would pass if no update line had been logged at all.
  EXPECT_TRUE(sawUpdateLine);
}

// ---- Events ----

TEST_F(DiscoverySession, DeviceEventsUpdateTheMapAndCallHandlers) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  activateWith(d, events, {"A"});
  // The daemon's id for the client that connected last, which is the session just activated;
  // pushes are addressed by it.
  const uint64_t client = daemon().clients().back().id;
  IpcValue buffered = sessionEvent("DsBf");
  buffered.set("devA", devicesArray({"X", "Y", "Z"}));
  IpcValue overrideEvent = sessionEvent("SyOC");
  overrideEvent.set("scRO", IpcValue::int64(40));
  overrideEvent.set("syOF", IpcValue::uint64(0x11));
  // In the map, A leaves, B is added and then replaced, and the buffered X, Y and Z never enter,
  // so one device remains. Losing "unknown" is still reported although it was not in the map.
  for (const IpcValue& e : {deviceEvent("DvFo", "B", "first"), deviceEvent("DvFo", "B", "second"),
                            deviceEvent("DvLo", "A"), deviceEvent("DvLo", "unknown"), buffered,
                            sessionEvent("PwrC", IpcValue::makeDictionary({{"pwrS", IpcValue::int64(5)}})),
                            sessionEvent("PwrC", IpcValue::makeDictionary({{"pwrS", IpcValue::int64(4)}})), overrideEvent})
    ASSERT_TRUE(daemon().push(client, e));
  // Two events from the activation plus the eight pushed here.
  ASSERT_TRUE(events->waitForCount(10, "every event"));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "found A", "found B", "found B", "lost A", "lost unknown",
                                       "buffered 3", "state 5", "state 4", "override"}));
  auto devices = d->discoveredDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(*devices[0]->name(), "second");  // the later record replaces the earlier one
  EXPECT_EQ(d->bleScanRateOverride(), 40);
  EXPECT_EQ(d->systemOverrideFlags(), 0x11u);
  EXPECT_EQ(d->bluetoothState(), 4);
}

TEST_F(DiscoverySession, MalformedEventsAreLoggedAndDropped) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  activateWith(d, events, {"A"});
  const uint64_t client = daemon().clients().back().id;
  // This device has an identifier, so it is the wrongly typed name that makes decoding fail, not a
  // missing ID.
  IpcValue badDevice = deviceEvent("DvFo", "C");
  badDevice.set("nm", IpcValue::int64(3));  // the name must be text
  IpcValue emptyBuffer = sessionEvent("DsBf");
  emptyBuffer.set("devA", IpcValue::makeArray());
  IpcValue badBuffer = sessionEvent("DsBf");
  badBuffer.set("devA", IpcValue::makeArray({IpcValue::string("x")}));
  struct Case {
    const char* name;
    IpcValue event;
    const char* log;
  };
  // "DvFX" is as long as a real type and "DvFoo" starts with one, so neither a length check nor a
  // prefix match would be enough to reject both.
  const Case cases[] = {
      {"no type", IpcValue::makeDictionary({{"x", IpcValue::int64(1)}}), "### IPC no message type"},
      {"unknown type", sessionEvent("DvFX"), "### IPC unknown message type: 'DvFX'"},
      {"type of other length", sessionEvent("DvFoo"), "### IPC unknown message type: 'DvFoo'"},
      {"undecodable device", badDevice, "### IPC device found decode failed: "},
      {"found without identifier", sessionEvent("DvFo"), "### IPC device found no ID"},
      {"lost without identifier", sessionEvent("DvLo"), "### IPC device lost no ID"},
      {"empty buffer", emptyBuffer, "### IPC devices buffered has no devices"},
      {"bad buffer", badBuffer, "### IPC devices buffered decode failed: "},
      {"buffer without devices", sessionEvent("DsBf"), "### IPC devices buffered decode failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::CaptureSink sink;
    ASSERT_TRUE(daemon().push(client, c.event));
    // The event is in once the power event behind it has been handled.
    ASSERT_TRUE(daemon().push(client, sessionEvent("PwrC")));
    // A power event without a state value is reported as "state 0". It is the third event, after
    // the two kept from the activation, so anything caused by the malformed event would sit ahead
    // of it and break the list.
    ASSERT_TRUE(events->waitForCount(3, "the power event behind"));
    EXPECT_TRUE(sink.contains(c.log)) << c.log;
    EXPECT_EQ(events->values(), (Strings{"activated 0", "found A", "state 0"}));
    // Puts the list back to the two activation events, so every case waits for the same count and
    // compares against the same strings.
    events->clear();
    events->add("activated 0");
    events->add("found A");
    EXPECT_EQ(d->discoveredDevices().size(), 1u);
  }

  // Values that no daemon frame can carry reach the entry point directly.
  platform::log::CaptureSink sink;
  // Runs on the session's queue, and the captured reference keeps the session alive until then.
  // Unlike the dropped events above, a value that is no dictionary reaches the error handler, here
  // with code -6700.
  queue_->async([d] { d->ipcReceivedMessage(IpcValue::string("stray")); });
  ASSERT_TRUE(events->waitForCount(3, "the error handler"));
  EXPECT_EQ(events->values().back(), "error -6700");
  EXPECT_TRUE(sink.contains("### IPC error: "));
}

TEST_F(DiscoverySession, EventTraceIsLoggedOnlyAtItsLevel) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  activateWith(d, events);
  const uint64_t client = daemon().clients().back().id;
  const auto& log = tolvane::logCategory(tolvane::kLogCategoryDiscovery);
  for (int threshold : {tolvane::kLogLevelChatty, tolvane::kLogLevelInfo}) {
    SCOPED_TRACE(threshold);
    // The threshold belongs to the shared log category and not to this session, so it outlasts the
    // loop pass. Info comes last and is the level in force when the loop ends.
    log.setNumericThreshold(threshold);
    platform::log::CaptureSink sink;
    const size_t before = events->count();
    ASSERT_TRUE(daemon().push(client, deviceEvent("DvFo", "T" + std::to_string(threshold))));
    // The handler has to run at both thresholds; the level decides about the two log lines and not
    // about the handling of the event.
    ASSERT_TRUE(events->waitForCount(before + 1, "found"));
    EXPECT_EQ(sink.contains("IPC event: "), threshold == tolvane::kLogLevelChatty);
    EXPECT_EQ(sink.contains("Device found: "), threshold == tolvane::kLogLevelChatty);
  }
}

// ---- Restart and invalidation ----

TEST_F(DiscoverySession, DaemonRestartReportsLostThenReactivatesWithTheWholeState) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  activateWith(d, events, {"A", "B"});
  d->setBleRSSIThresholdHint(-33);  // stored only: re-sent by the re-activation
  daemon().restart();
  auto frame = nextFrame(lxdaemon::kSessionService);
  ASSERT_EQ(typeOf(frame), "DscA");
  // Setting the hint sent no update, so this frame is the first in which the daemon sees -33.
  EXPECT_EQ(frame.message["blRT"], IpcValue::int64(-33));
  EXPECT_EQ(frame.message["cid"], IpcValue::uint64(d->clientID()));
  // Three events from the activation, then "lost A", "lost B", "interrupted" and "state 1". The
  // state and the empty map must be checked before the reply below changes them.
  ASSERT_TRUE(events->waitForCount(7, "the interruption steps"));
  EXPECT_EQ(d->bluetoothState(), 1);
  EXPECT_TRUE(d->discoveredDevices().empty());
  daemon().reply(frame, activationReply(5, Strings{"C"}));
  ASSERT_TRUE(events->waitForCount(8, "the re-activation's devices"));
  // The re-activation adds no second "activated 0": the caller's completion belongs to the first
  // activation, and success shows just through the new device.
  EXPECT_EQ(events->values(),
            (Strings{"activated 0", "found A", "found B", "lost A", "lost B", "interrupted", "state 1", "found C"}));
  EXPECT_EQ(d->bluetoothState(), 5);
}

TEST_F(DiscoverySession, FailedReactivationGoesToTheErrorHandler) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  activateWith(d, events);
  daemon().restart();
  auto frame = nextFrame(lxdaemon::kSessionService);
  IpcValue reply = IpcValue::makeDictionary();
  tolvane::encodeError(reply, LXErrorF(-6735, "not now"));
  daemon().reply(frame, reply);
  ASSERT_TRUE(events->waitForCount(4, "the error"));
  // The original completion has already been used, so a refused re-activation is reported as
  // "error" and not as a second "activated".
  EXPECT_EQ(events->values(), (Strings{"activated 0", "interrupted", "state 1", "error -6735"}));
}

TEST_F(DiscoverySession, ServiceThatGoesAwayAndReturnsIsRejoinedByTheSession) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  activateWith(d, events);
  platform::log::CaptureSink sink;
  daemon().stop();
  // Interrupted and state 1; the re-activation waits on the connection, which retries until
  // the service is back, so nothing fails and the session is not invalidated.
  ASSERT_TRUE(events->waitForCount(3, "the interruption"));
  // In contrast to restart(), the service is really absent between stop() and this call, and the
  // session has to get through that gap.
  ASSERT_TRUE(daemon().listenAgain());
  auto frame = nextFrame(lxdaemon::kSessionService);
  ASSERT_EQ(typeOf(frame), "DscA");
  EXPECT_EQ(frame.message["cid"], IpcValue::uint64(d->clientID()));
  daemon().reply(frame, activationReply(5, Strings{"C"}));
  ASSERT_TRUE(events->waitForCount(4, "the re-activation's device"));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "interrupted", "state 1", "found C"}));
  // The sink was opened before the stop, so it covers the whole outage.
  EXPECT_FALSE(sink.contains("### Invalidated unexpectedly"));
  EXPECT_EQ(d->bluetoothState(), 5);
  // The same connection carries later changes.
  d->setDiscoveryFlags(8);
  auto update = nextUpdate();
  EXPECT_EQ(update.message["dsFl"], IpcValue::uint64(8));
}

TEST_F(DiscoverySession, InvalidationRunsOnceAfterTheConnectionIsGone) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  activateWith(d, events, {"A"});
  const uint64_t client = daemon().clients().back().id;
  d->invalidate();
  // The second call has no effect: "invalidated" appears once in the list.
  d->invalidate();
  ASSERT_TRUE(events->waitForCount(3, "invalidation"));
  // The daemon must have seen the connection close before the late event is pushed. The result of
  // that push is not checked, since its client is already gone.
  ASSERT_TRUE(waitForConnections(0, lxdaemon::kSessionService));
  daemon().push(client, deviceEvent("DvFo", "late"));
  d->setDiscoveryFlags(4);  // no update after invalidate
  d->finish();
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "found A", "invalidated"}));
  // Invalidation clears the handlers, and with them whatever they had captured.
  EXPECT_FALSE(d->deviceFoundHandler());
  EXPECT_FALSE(d->invalidationHandler());
  EXPECT_EQ(d->discoveredDevices().size(), 1u);  // the map survives invalidation
  EXPECT_EQ(daemon().pendingFrameCount(), 0u);
}

TEST_F(DiscoverySession, InvalidateBeforeActivateThenActivateFails) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  d->invalidate();
  ASSERT_TRUE(events->waitForCount(1, "invalidation"));
  d->activateWithCompletion([events](const Ref<platform::Error>& e) {
    events->add("activated " + std::to_string(e ? e->code() : 0));
  });
  // The completion is still called, with an error, so a caller waiting for it is not left hanging.
  // No connection is opened for the attempt.
  ASSERT_TRUE(events->waitForCount(2, "the completion"));
  EXPECT_EQ(events->values(), (Strings{"invalidated", "activated -71148"}));
  EXPECT_EQ(daemon().connectionCount(), 0u);
}

TEST_F(DiscoverySession, DroppedSessionReleasedInItsOwnHandlerEnds) {
  auto events = std::make_shared<Events>();
  std::weak_ptr<LXDiscovery> weak;
  {
    auto d = LXDiscovery::init();
    d->setDispatchQueue(queue_);
    weak = d;
    // The handler captures the session weakly, so it does not keep its own session alive. That
    // matters for the expiry checks below, which are about the connection's hold.
    d->setDeviceFoundHandler([events, weak](const Ref<LXDevice>& device) {
      events->add("found " + *device->identifier());
      // Invalidates the session from inside one of its own handlers; the lock keeps the object
      // alive for the length of the call.
      if (auto self = weak.lock()) self->invalidate();
    });
    d->setInvalidationHandler([events] { events->add("invalidated"); });
    d->activateWithCompletion(nullptr);
  }  // the caller lets go: the connection keeps the session
  auto frame = nextFrame(lxdaemon::kSessionService);
  daemon().reply(frame, activationReply(5, Strings{}));
  ASSERT_TRUE(waitForConnections(1));
  // The test has let go of its reference by now, so this shows that an open connection is enough
  // to keep the session.
  EXPECT_FALSE(weak.expired());
  daemon().push(daemon().clients().back().id, deviceEvent("DvFo", "A"));
  ASSERT_TRUE(events->waitForCount(2, "found, then invalidated"));
  EXPECT_EQ(events->values(), (Strings{"found A", "invalidated"}));
  ASSERT_TRUE(waitForConnections(0));
  // The last reference may be released a little after the connection is gone, so one drain may not
  // do. The bound turns a leaked session into a failure instead of an endless loop.
  for (int i = 0; i < 1000 && !weak.expired(); ++i) ASSERT_TRUE(drainQueue(queue_));
  EXPECT_TRUE(weak.expired());
}

// ---- Finish ----

TEST_F(DiscoverySession, FinishReportsTheSummaryThenInvalidates) {
  IpcValue withError = IpcValue::makeDictionary();
  tolvane::encodeError(withError, LXErrorF(-6735, "no"));
  struct Case {
    const char* name;
    IpcValue reply;
    const char* finish;
  };
  // A scan time of 2.5 is recorded with six decimals, and "none" stands for no summary. A summary
  // with text in place of the number counts as no summary and gives -6756, but the session is
  // invalidated in each of the four cases.
  const Case cases[] = {
      {"summary", IpcValue::makeDictionary({{"dsSm", IpcValue::makeDictionary({{"scTm", IpcValue::float64(2.5)}})}}),
       "finish 2.500000 0"},
      {"no summary", IpcValue::makeDictionary(), "finish none 0"},
      {"error", withError, "finish none -6735"},
      {"bad summary", IpcValue::makeDictionary({{"dsSm", IpcValue::makeDictionary({{"scTm", IpcValue::string("x")}})}}),
       "finish none -6756"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = std::make_shared<Events>();
    auto d = makeDiscovery(events);
    activateWith(d, events);
    platform::log::CaptureSink sink;
    d->finish();
    d->finish();  // one finish at a time
    auto frame = nextFrame(lxdaemon::kSessionService);
    // The finish frame holds its type and nothing else; unlike an activation or an update it does
    // not carry the session's state.
    EXPECT_TRUE(ipcEqual(IpcValue::makeDictionary({{"mTyp", IpcValue::string("DscF")}}), frame.message));
    ASSERT_TRUE(drainQueue(queue_));
    // The daemon has not answered yet, so the second call found the first still open. It is logged
    // and adds no further "finish" to the list.
    EXPECT_TRUE(sink.contains("### Finish already in progress: CID 0x"));
    daemon().reply(frame, c.reply);
    ASSERT_TRUE(events->waitForCount(3, "finish and invalidation"));
    EXPECT_EQ(events->values(), (Strings{"activated 0", c.finish, "invalidated"}));
    EXPECT_TRUE(sink.contains("Finish completed: CID 0x"));
  }
}

TEST_F(DiscoverySession, FinishAfterInvalidateOnlyLogs) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  activateWith(d, events);
  platform::log::CaptureSink sink;
  d->invalidate();
  d->finish();
  ASSERT_TRUE(events->waitForCount(2, "invalidation"));
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_TRUE(sink.contains("### Finish after invalidate"));
  // No "finish" is recorded: after an invalidation the call does not reach the finish handler, not
  // even with an error.
  EXPECT_EQ(events->values(), (Strings{"activated 0", "invalidated"}));
}

TEST_F(DiscoverySession, UnansweredFinishEndsWithTheInvalidation) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  activateWith(d, events);
  d->finish();
  auto frame = nextFrame(lxdaemon::kSessionService);
  ASSERT_EQ(typeOf(frame), "DscF");
  d->invalidate();  // the daemon never answers: the cancelled connection does
  ASSERT_TRUE(events->waitForCount(3, "finish and invalidation"));
  // The order matters: the pending finish is reported first, with the invalid-connection error,
  // and the invalidation comes last. A restart in place of the invalidation gives the interrupted
  // error.
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "finish none " + std::to_string(tolvane::kTolvaneConnectionInvalidErr),
                                       "invalidated"}));
}

// ---- The duplicate filter ----

TEST_F(DiscoverySession, ClearDuplicateFilterOnlyForMicroLocation) {
  struct Case {
    const char* name;
    uint32_t type;
    uint32_t useCase;
    bool sent;
  };
  // Each of the last two cases breaks one condition and keeps the other, so both the type and the
  // use case are shown to be required.
  const Case cases[] = {
      {"MiLo and MicroLocation", 19, LXUseCaseMicroLocation, true},
      {"no MiLo", 18, LXUseCaseMicroLocation, false},
      {"other use case", 19, 0x80001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = std::make_shared<Events>();
    auto d = makeDiscovery(events);
    d->addDiscoveryType(c.type);
    d->setUseCase(c.useCase);
    activateWith(d, events);
    d->clearDuplicateFilterCache();
    // Lets the clear request go out before the marker's update, so the order of the frames below
    // is fixed.
    ASSERT_TRUE(drainQueue(queue_));
    d->setBleScanRate(LXScanRateHigh);  // marker
    auto frame = nextFrame(lxdaemon::kSessionService);
    if (c.sent) {
      ASSERT_EQ(typeOf(frame), "DsCD");
      EXPECT_FALSE(frame.wantsReply);
      // The request can be decoded as a whole session, so the daemon learns the use case from this
      // frame itself.
      auto received = LXDiscovery::initWithIPCObject(frame.message);
      ASSERT_TRUE(received);
      EXPECT_EQ(received->useCase(), c.useCase);
      frame = nextFrame(lxdaemon::kSessionService);
    }
    // For the unsent cases this is the first frame after the activation, which proves that no
    // clear request came before it.
    EXPECT_EQ(typeOf(frame), "DscU");
  }
}

// ---- One-shot query ----

TEST_F(DiscoverySession, OneShotQuery) {
  IpcValue withError = IpcValue::makeDictionary();
  tolvane::encodeError(withError, LXErrorF(-6727, "gone"));
  // One bad element fails the whole query, even though the device ahead of it is valid; no partial
  // list is returned.
  IpcValue secondBad = IpcValue::makeDictionary();
  secondBad.set("devA", IpcValue::makeArray({deviceForm(*makeDevice("A")), IpcValue::int64(1)}));
  // A device without an identifier is accepted here and counted, so two devices come back. The
  // same list in an activation reply fails with -6708.
  IpcValue withoutId = IpcValue::makeDictionary();
  withoutId.set("devA", IpcValue::makeArray({deviceForm(*makeDevice("A")), deviceForm(*LXDevice::init())}));
  struct Case {
    const char* name;
    uint64_t flags;
    IpcValue reply;
    int64_t code;  // 0: success
    size_t devices;
  };
  // An empty array is a success with no devices, while a reply without "devA" is the error -6700;
  // callers can tell the two apart.
  const Case cases[] = {
      {"devices", 0, withoutId, 0, 2},
      {"empty", 7, IpcValue::makeDictionary({{"devA", IpcValue::makeArray()}}), 0, 0},
      {"no devices", 1, IpcValue::makeDictionary(), -6700, 0},
      {"reply error", 1, withError, -6727, 0},
      {"second element bad", 1, secondBad, tolvane::kTolvaneTypeErr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The query waits for its reply on the calling thread, so it runs on another one while the
    // test answers. The flags are captured by value, and the error is returned along with the
    // devices.
    auto result = std::async(std::launch::async, [flags = c.flags] {
      Ref<platform::Error> error;
      auto devices = LXDiscovery::devicesWithDiscoveryFlags(flags, &error);
      return std::make_pair(devices, error);
    });
    auto frame = nextFrame(lxdaemon::kSessionService);
    // The flags are sent even when they are 0, and the frame holds nothing besides them and the
    // type.
    EXPECT_TRUE(ipcEqual(IpcValue::makeDictionary({{"mTyp", IpcValue::string("DsGD")}, {"dsFl", IpcValue::uint64(c.flags)}}),
                         frame.message));
    daemon().reply(frame, c.reply);
    ASSERT_TRUE(waitForFuture(result, "the query"));
    auto [devices, error] = result.get();
    if (c.code == 0) {
      ASSERT_TRUE(devices);
      EXPECT_EQ(devices->size(), c.devices);
      EXPECT_FALSE(error);
    } else {
      EXPECT_FALSE(devices);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), c.code);
    }
    EXPECT_TRUE(waitForConnections(0));  // each query closes its connection
  }
}

TEST_F(DiscoverySession, OneShotQueryWithoutDaemonFails) {
  daemon().stop();
  Ref<platform::Error> error;
  // A running session waits for a stopped service to return, but the one-shot query gives up: it
  // returns no devices and fills in the error.
  EXPECT_FALSE(LXDiscovery::devicesWithDiscoveryFlags(0, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), tolvane::kTolvaneConnectionInvalidErr);
}

}  // namespace
}  // namespace lxtest
