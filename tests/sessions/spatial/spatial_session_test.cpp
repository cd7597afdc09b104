// The spatial-interaction session over the transport against the stand-in daemon's session
// service (the test answers its frames), and its IPC form, description and merge alone.
#include <cmath>

#include <luxwire/core/LXError.h>
#include "daemon/StandInDaemonServer.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/sessions/LXSpatialInteractionSession.h>
#include "tests/sessions/discovery/DiscoveryFixture.h"
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/LogCategory.h>
#include "tolvane/Packora.h"
#include "tolvane/Printers.h"

using platform::Data;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

namespace lxtest {
namespace {

using Strings = std::vector<std::string>;

// Builds a peer token: a packora-encoded dictionary whose key "3" holds the UWB flags as an
// unsigned number. The "n" entry makes tokens with different names differ in their bytes.
// PeerTokens relies on key "3": token(5, "one") must come back as UWB token flags 5 on a found
// device.
Data token(uint64_t uwbFlags, const std::string& name) {
  Data out;
  Value::Dictionary dict{{"3", Value::fromUnsigned(uwbFlags)}, {"n", Value(name)}};
  EXPECT_EQ(tolvane::packoraEncode(Value(dict), out), 0);
  return out;
}

// The session writes its fields into a dictionary supplied by the caller, so an empty one is made
// first; whatever keys it holds afterwards came from the session.
IpcValue encoded(const LXSpatialInteractionSession& s) {
  IpcValue d = IpcValue::makeDictionary();
  s.encodeWithIPCObject(d);
  return d;
}

// Each session from make() is also kept here, so TearDown can invalidate it even when a test stops
// early at an ASSERT. The log threshold of the spatial category is raised for the length of a test
// and put back to Info afterwards, so the setting does not carry over into tests that follow.
class SpatialSession : public DiscoveryFixture {
 protected:
  void SetUp() override {
    DiscoveryFixture::SetUp();
    log().setNumericThreshold(tolvane::kLogLevelChatty);
  }
  void TearDown() override {
    // All sessions are invalidated first and their queues drained second. Handler calls still
    // queued then run while the sessions and the fixture exist, before the base class is torn
    // down.
    for (auto& s : spatial_) s->invalidate();
    for (auto& s : spatial_) EXPECT_TRUE(drainQueue(s->dispatchQueue()));
    spatial_.clear();
    log().setNumericThreshold(tolvane::kLogLevelInfo);
    DiscoveryFixture::TearDown();
  }
  static const tolvane::LogCategory& log() { return tolvane::logCategory(tolvane::kLogCategorySpatial); }

  // Makes a session whose handlers each append one short string to `events`, so a test can compare
  // a whole sequence at once, order included. The lambdas hold the recorder by shared_ptr, which
  // keeps it alive for a callback that arrives after the test body has ended. A found device gets
  // the suffix " token" when it carries token data.
  Ref<LXSpatialInteractionSession> make(const std::shared_ptr<Events>& events) {
    auto s = LXSpatialInteractionSession::init();
    s->setDispatchQueue(queue_);
    s->setDeviceFoundHandler([events](const Ref<LXDevice>& d) {
      events->add("found " + d->identifier().value_or("?") + (d->spatialInteractionTokenData() ? " token" : ""));
    });
    s->setDeviceLostHandler([events](const Ref<LXDevice>& d) { events->add("lost " + d->identifier().value_or("?")); });
    s->setInterruptionHandler([events] { events->add("interrupted"); });
    s->setTokenChangedHandler([events] { events->add("token changed"); });
    s->setAdvertisingAddressChangedHandler([events] { events->add("address"); });
    s->setIdlecoreDataHandler([events](const Data& d) { events->add("idlecore " + std::to_string(d.size())); });
    s->setSystemOverrideHandler([events] { events->add("override"); });
    s->setErrorHandler([events](const Ref<platform::Error>& e) { events->add("error " + std::to_string(e->code())); });
    spatial_.push_back(s);
    return s;
  }

  // Starts activation and returns the "SpIn" frame unanswered. The test picks the reply, may send
  // other requests before giving it, and uses the frame's clientId to push events to this session.
  // Success is recorded as "activated 0", since a null error maps to 0.
  lxdaemon::ReceivedFrame activate(const Ref<LXSpatialInteractionSession>& s, const std::shared_ptr<Events>& events) {
    s->activateWithCompletion([events](const Ref<platform::Error>& e) {
      events->add("activated " + std::to_string(e ? e->code() : 0));
    });
    auto frame = nextFrame(lxdaemon::kSessionService);
    EXPECT_EQ(typeOf(frame), "SpIn") << frame.description();
    return frame;
  }

  // All completions land in the same list, so the tag tells which add finished: a refused one
  // tagged "early" shows as "early -6745", a successful one tagged "add" as "add 0".
  void addToken(const Ref<LXSpatialInteractionSession>& s, const Data& t, const std::shared_ptr<Events>& events,
                const std::string& tag) {
    s->addPeerToken(t, [events, tag](const Ref<platform::Error>& e) {
      events->add(tag + " " + std::to_string(e ? e->code() : 0));
    });
  }

  std::vector<Ref<LXSpatialInteractionSession>> spatial_;
};

// Each case changes a fresh session, checks exactly which keys its IPC form has, then decodes that
// form and encodes it again. A property left at its default writes no key, so the untouched
// session yields only "cid". The key lists are compared in iteration order and are therefore
// written sorted by byte value, with "scRS" before "scnR".
TEST_F(SpatialSession, FormByConfiguration) {
  platform::log::CaptureSink capture;
  struct Case {
    const char* name;
    std::function<void(LXSpatialInteractionSession&)> set;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"fresh", [](auto&) {}, {"cid"}},
      {"rates and flags",
       [](auto& s) {
         s.setAdvertiseRate(-1);
         s.setScanRate(30);
         s.setScanRateScreenOff(20);
         s.setScanRateOverride(10);
         s.setControlFlags(0x201);
         s.setBleRSSIThresholdHint(-60);
         s.setBleRSSIThresholdOrder(4);
         s.setUwbTokenFlags(7);
         s.setEnableEPAForLEAdvertisement(true);
       },
       {"advR", "blRO", "blRT", "cid", "naEE", "scRO", "scRS", "scnR", "siCF", "siUF"}},
      {"data and filter",
       [](auto& s) {
         // Empty data still counts as set: "siPC" is expected in the form although it holds no
         // bytes.
         s.setPresenceConfigData(Data{});
         s.setUwbConfigData(Data{1});
         s.setClientIrkData(Data(16, 0x11));
         s.setClientIdentifierData(Data{1, 2, 3});
         auto f = LXSpatialInteractionFilter::init();
         f->setRequiredSpatialFlags(0x0A);
         s.setFilter(f);
       },
       {"cid", "id", "irkD", "siFi", "siPC", "siUC"}},
      {"keys of the wrong length",
       [](auto& s) {
         // One byte short of the 16 and 3 the log messages ask for. Both keys must be missing from
         // the form, leaving "cid" alone.
         s.setClientIrkData(Data(15, 0x11));
         s.setClientIdentifierData(Data{1, 2});
       },
       {"cid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = LXSpatialInteractionSession::init();
    c.set(*s);
    const IpcValue form = encoded(*s);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *form.asDictionary()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
    Ref<platform::Error> error;
    auto back = LXSpatialInteractionSession::initWithIPCObject(form, &error);
    ASSERT_TRUE(back) << error;
    IpcValue again = encoded(*back);
    // The client ID is taken out of both sides, so the round trip is judged on the configuration
    // alone and says nothing about which ID a decoded session has.
    again.remove("cid");
    IpcValue original = form;
    original.remove("cid");
    EXPECT_EQ(again, original);
  }
  // Exactly one message per bad key, although the case encodes, decodes and encodes again: the
  // first form already lacks the keys, so the decoded session has nothing to complain about. The
  // counts are read before the malformed forms below are decoded.
  EXPECT_EQ(capture.count("_clientIrkData of length:15 is not correct, should be of length 16"), 1u);
  EXPECT_EQ(capture.count("_clientIdentifierData of length:2 is not correct, should be of length 3"), 1u);

  // A received key of the wrong length is skipped without failing; a wrong kind elsewhere fails.
  Ref<platform::Error> error;
  auto skipped = LXSpatialInteractionSession::initWithIPCObject(
      IpcValue::makeDictionary({{"irkD", IpcValue::data(Data(15, 1))}, {"id", IpcValue::string("x")}}), &error);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->clientIrkData());
  // The value is an integer, but 200 is refused where the round trip above accepts -60.
  EXPECT_FALSE(LXSpatialInteractionSession::initWithIPCObject(
      IpcValue::makeDictionary({{"blRT", IpcValue::int64(200)}}), &error));
  EXPECT_FALSE(LXSpatialInteractionSession::initWithIPCObject(IpcValue::makeArray(), &error));
  // The decodes share one error variable, so this code belongs to the last of them, the array
  // given in place of a dictionary.
  EXPECT_EQ(error->code(), -6756);
}

// Follows one session from the activation reply through pushed events. Eight events are pushed and
// five may reach a handler: the stranger, the loss of a device never found and the "SpAD" without
// data must stay silent.
TEST_F(SpatialSession, ActivationReplyAndDevices) {
  auto events = std::make_shared<Events>();
  auto s = make(events);
  // Must be set for the device named "paired" below to be admitted, since it has no token to
  // match.
  s->setControlFlags(kLXSpatialControlPaired);
  auto frame = activate(s, events);
  IpcValue devices = devicesArray({"d1"});
  // Each reply field fills one property checked below: "aaNC" the advertising address, "siTD" the
  // session's own token, "pwrS" the Bluetooth state and "devA" the discovered devices.
  daemon().reply(frame, IpcValue::makeDictionary({{"aaNC", IpcValue::data(Data{1, 2, 3, 4, 5, 6})},
                                                  {"siTD", IpcValue::data(Data{9, 9})},
                                                  {"pwrS", IpcValue::int64(5)},
                                                  {"devA", devices}}));
  ASSERT_TRUE(events->waitForCount(1, "activation"));
  EXPECT_EQ(events->values(), Strings{"activated 0"});  // initial devices are not reported
  EXPECT_EQ(s->advertisingAddressData(), (Data{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(s->tokenData(), (Data{9, 9}));
  EXPECT_EQ(s->discoveredDevices().size(), 1u);
  EXPECT_EQ(s->bluetoothState(), 5);

  // A token-less device: admitted by Paired with the device's SystemPaired bit, else dropped.
  auto paired = makeDevice("paired");
  paired->setDeviceFlags(1u << 11);
  daemon().push(frame.clientId, sessionEvent("DvFo", deviceForm(*makeDevice("stranger"))));
  daemon().push(frame.clientId, sessionEvent("DvFo", deviceForm(*paired)));
  daemon().push(frame.clientId, deviceEvent("DvLo", "never-found"));
  // "d1" came with the activation reply and was never reported as found, yet its loss is reported
  // because the session was tracking it.
  daemon().push(frame.clientId, deviceEvent("DvLo", "d1"));
  // Both addresses are present along with "aaUNC2", and the session must take "aaNC2", so the
  // address ends as {7} and not {8}.
  daemon().push(frame.clientId, sessionEvent("AdAC", IpcValue::makeDictionary({{"aaUNC2", IpcValue::boolean(true)},
                                                                               {"aaNC2", IpcValue::data(Data{7})},
                                                                               {"aaNC", IpcValue::data(Data{8})}})));
  daemon().push(frame.clientId, sessionEvent("SpAD", IpcValue::makeDictionary({{"siAD", IpcValue::data(Data{1, 2})}})));
  // Without "siAD" there is nothing to hand over, so the list below has a single "idlecore 2"
  // entry.
  daemon().push(frame.clientId, sessionEvent("SpAD"));
  daemon().push(frame.clientId, sessionEvent("SyOC", IpcValue::makeDictionary({{"scRO", IpcValue::int64(60)},
                                                                               {"syOF", IpcValue::uint64(2)}})));
  ASSERT_TRUE(events->waitForCount(6, "events"));
  // The wait returns at the sixth event; draining the queue lets a surplus handler call already
  // queued be recorded too, so the comparison would catch it.
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(events->values(),
            (Strings{"activated 0", "found paired", "lost d1", "address", "idlecore 2", "override"}));
  EXPECT_EQ(s->advertisingAddressData(), Data{7});
  EXPECT_EQ(s->scanRateOverride(), 60);
  EXPECT_EQ(s->systemOverrideFlags(), 2u);
}

// Every case answers "SpIn" in a way that must make activation fail. Each uses its own session and
// recorder, so the first recorded event is that case's completion.
TEST_F(SpatialSession, ActivationFailures) {
  struct Case {
    const char* name;
    IpcValue reply;
    // The exact code expected, or 0 when the test only asks that activation does not succeed.
    int code;
  };
  IpcValue refused = IpcValue::makeDictionary();
  tolvane::encodeError(refused, LXErrorF(-6705, "no"));
  // A device form without an identifier fails the whole activation with -6708; the entry is not
  // merely skipped.
  IpcValue noID = IpcValue::makeArray({deviceForm(*LXDevice::init())});
  const Case cases[] = {
      {"refused", refused, -6705},
      {"device without identifier", IpcValue::makeDictionary({{"devA", noID}}), -6708},
      {"token of another kind", IpcValue::makeDictionary({{"siTD", IpcValue::string("t")}}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = std::make_shared<Events>();
    auto s = make(events);
    auto frame = activate(s, events);
    daemon().reply(frame, c.reply);
    ASSERT_TRUE(events->waitForCount(1, "activation"));
    const std::string value = events->values()[0];
    if (c.code) EXPECT_EQ(value, "activated " + std::to_string(c.code));
    else EXPECT_NE(value, "activated 0");
  }
}

// Walks one session through adds, a refusal, removals and invalidation. Later checks use fixed
// positions in the event list: 0 is "early", 1 and 2 the activation and first add, 3 the found
// device, 4 "array", 5 "refused", 6 "add2", 7 to 9 the removals and 10 "late". A new step that
// records an event shifts all positions after it.
TEST_F(SpatialSession, PeerTokens) {
  auto events = std::make_shared<Events>();
  auto s = make(events);
  const Data t1 = token(5, "one");
  addToken(s, t1, events, "early");  // before activation: refused, nothing sent
  ASSERT_TRUE(events->waitForCount(1, "early"));
  EXPECT_EQ(events->values()[0], "early -6745");

  auto frame = activate(s, events);
  addToken(s, t1, events, "add1");  // right after activation: follows "SpIn"
  auto add = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(typeOf(add), "SpAT");
  EXPECT_EQ(add.clientId, frame.clientId);
  EXPECT_EQ(add.message["siTD"], IpcValue::data(t1));
  // A missing or unsuitable peer ID becomes 0 here, which the next check rejects, so 0 cannot pass
  // for a real ID.
  const uint64_t peer1 = add.message["siPI"].integerAsUInt64().value_or(0);
  EXPECT_NE(peer1, 0u);
  daemon().reply(frame, IpcValue::makeDictionary());
  daemon().reply(add, IpcValue::makeDictionary());
  // The order of these two completions is not checked; only their number matters, so that the next
  // event lands at position 3.
  ASSERT_TRUE(events->waitForCount(3, "activation and add"));

  // A found device under that peer carries the token and the token's UWB flags.
  auto device = makeDevice("ranged");
  // The pushed device has no token of its own. This ID is the one the session sent in "SpAT", and
  // through it the session finds the token to attach.
  device->setSpatialInteractionPeerID(static_cast<uint32_t>(peer1));
  daemon().push(frame.clientId, sessionEvent("DvFo", deviceForm(*device)));
  ASSERT_TRUE(events->waitForCount(4, "found"));
  EXPECT_EQ(events->values()[3], "found ranged token");
  EXPECT_EQ(s->discoveredDevices()[0]->spatialInteractionUWBTokenFlags(), 5u);

  // Non-dict token; a refused add drops the peer; the same token twice lives twice.
  Data array;
  // The array encodes without error, so the data is valid packora; the add is refused because its
  // content is not a dictionary.
  ASSERT_EQ(tolvane::packoraEncode(Value(Value::Array{Value(std::string("x"))}), array), 0);
  addToken(s, array, events, "array");
  ASSERT_TRUE(events->waitForCount(5, "array"));
  EXPECT_EQ(events->values()[4], "array 312900");
  const Data t2 = token(0, "two");
  addToken(s, t2, events, "refused");
  auto refusedFrame = nextFrame(lxdaemon::kSessionService);
  IpcValue refusal = IpcValue::makeDictionary();
  tolvane::encodeError(refusal, LXErrorF(-6705, "no"));
  daemon().reply(refusedFrame, refusal);
  ASSERT_TRUE(events->waitForCount(6, "refused"));
  EXPECT_EQ(events->values()[5], "refused -6705");
  // The token is already present from "add1". Adding it again makes a second entry, which is why
  // two removals succeed below.
  addToken(s, t1, events, "add2");
  daemon().reply(nextFrame(lxdaemon::kSessionService), IpcValue::makeDictionary());
  ASSERT_TRUE(events->waitForCount(7, "add2"));

  // Each removal takes away one of the two entries. The third, after the loop, finds none left and
  // ends with -6727.
  for (const char* tag : {"remove1", "remove2"}) {
    s->removePeerToken(t1, [events, tag](const Ref<platform::Error>& e) {
      events->add(std::string(tag) + " " + std::to_string(e ? e->code() : 0));
    });
    auto remove = nextFrame(lxdaemon::kSessionService);
    EXPECT_EQ(typeOf(remove), "SpRT");
    // Unlike "SpAT", the removal frame names no peer ID.
    EXPECT_FALSE(remove.message.contains("siPI"));
    daemon().reply(remove, IpcValue::makeDictionary());
  }
  ASSERT_TRUE(events->waitForCount(9, "two removals"));
  s->removePeerToken(t1, [events](const Ref<platform::Error>& e) { events->add("remove3 " + std::to_string(e->code())); });
  ASSERT_TRUE(events->waitForCount(10, "removals"));
  const Strings removals = events->values();
  // Skips the seven events recorded before the removals and compares the rest.
  EXPECT_EQ(Strings(removals.begin() + 7, removals.end()), (Strings{"remove1 0", "remove2 0", "remove3 -6727"}));

  // After invalidate nothing is sent.
  s->invalidate();
  addToken(s, t1, events, "late");
  ASSERT_TRUE(events->waitForCount(11, "late"));
  // The code differs from the -6745 given before activation, so a caller can tell a session that
  // has ended from one not yet started.
  EXPECT_EQ(events->values()[10], "late -71148");
  EXPECT_EQ(daemon().pendingFrameCount(), 0u);
}

// A restart: devices lost, the interruption handler, "SpIn" again, then the token-changed
// handler before the first re-sent "SpAT".
TEST_F(SpatialSession, InterruptionReAddsPeers) {
  auto events = std::make_shared<Events>();
  auto s = make(events);
  s->setControlFlags(kLXSpatialControlFamily);
  auto frame = activate(s, events);
  addToken(s, token(1, "p"), events, "add");
  auto add = nextFrame(lxdaemon::kSessionService);
  daemon().reply(frame, IpcValue::makeDictionary({{"devA", devicesArray({"d1"})}}));
  daemon().reply(add, IpcValue::makeDictionary());
  ASSERT_TRUE(events->waitForCount(2, "activation"));

  // The test does not activate again: the second "SpIn" comes from the session itself once the
  // daemon is back.
  daemon().restart();
  auto again = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(typeOf(again), "SpIn");
  // The new daemon hands out a different token, {4}, which is what the token-changed handler
  // announces.
  daemon().reply(again, IpcValue::makeDictionary({{"siTD", IpcValue::data(Data{4})}}));
  auto readd = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(typeOf(readd), "SpAT");
  // The peer keeps its ID across the restart, so a device later reported under that ID still leads
  // to the same token.
  EXPECT_EQ(readd.message["siPI"], add.message["siPI"]);
  ASSERT_TRUE(events->waitForCount(5, "interruption"));
  ASSERT_TRUE(drainQueue(queue_));
  Strings seen = events->values();
  // Error events are taken out before comparing, so the test does not depend on whether the
  // restart also reaches the error handler.
  std::erase_if(seen, [](const std::string& v) { return v.rfind("error", 0) == 0; });
  EXPECT_EQ(seen, (Strings{"activated 0", "add 0", "lost d1", "interrupted", "token changed"}));
  EXPECT_EQ(s->tokenData(), Data{4});
}

// A timed advertise rate shows up as two "SpIU" updates, one raising the rate and one ending it.
// Rate 0 is the default and writes no key, so an update without "advR" means the rate is back to
// 0.
TEST_F(SpatialSession, AdvertiseRateTimer) {
  auto events = std::make_shared<Events>();
  auto s = make(events);
  auto frame = activate(s, events);
  daemon().reply(frame, IpcValue::makeDictionary());
  ASSERT_TRUE(events->waitForCount(1, "activation"));

  s->setAdvertiseRateTimeout(50, 0.05);
  auto raised = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(typeOf(raised), "SpIU");
  EXPECT_EQ(raised.message["advR"], IpcValue::int64(50));
  auto back = nextFrame(lxdaemon::kSessionService);  // the timer brings it back to 0
  EXPECT_EQ(typeOf(back), "SpIU");
  EXPECT_FALSE(back.message.contains("advR"));
  EXPECT_EQ(s->advertiseRate(), 0);

  // The current rate starts nothing; a rate for a timeout the timer cannot hold stays.
  s->setAdvertiseRateTimeout(0, 0.01);
  s->setAdvertiseRateTimeout(40, INFINITY);
  auto held = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(held.message["advR"], IpcValue::int64(40));
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(s->advertiseRate(), 40);
  // A negative timeout ends at once: an update without "advR" follows (the two changes may
  // go out as one).
  s->setAdvertiseRateTimeout(45, -1);
  auto next = nextFrame(lxdaemon::kSessionService);
  // If the rise to 45 went out by itself, this frame still carries "advR" and the update that ends
  // it is the next one; if the two changes were merged, this frame is already the final one.
  if (next.message.contains("advR")) next = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(typeOf(next), "SpIU");
  EXPECT_FALSE(next.message.contains("advR"));
  EXPECT_EQ(s->advertiseRate(), 0);
}

TEST_F(SpatialSession, DirectModeCallsTheServerAndSendsUpdatesOverIPC) {
  lxdaemon::StandInDaemonServer server;
  // Has to be in place before activation, because the session then calls `server` directly and no
  // "SpIn" frame needs an answer.
  LXDaemonServerScope scope(&server);
  auto events = std::make_shared<Events>();
  auto s = make(events);
  s->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add(e ? "error" : "activated"); });
  ASSERT_TRUE(events->waitForCount(1, "activation"));
  EXPECT_EQ(s->mode(), LXSessionMode::Direct);
  s->setScanRate(50);
  auto update = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(typeOf(update), "SpIU");
  // Ended here and not left to TearDown, because `server` and its scope are locals that are gone
  // by the time TearDown runs.
  s->invalidate();
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(server.calls().front(), platform::format("activateLXSpatialInteractionSession CID 0x%X", s->clientID()));
}

TEST_F(SpatialSession, DescriptionMasksKeysAndMergeTakesItsFields) {
  auto s = LXSpatialInteractionSession::init();
  // The client ID is read from the session, so the expected text does not depend on how many
  // sessions were made earlier.
  const std::string head = platform::format("LXSpatialInteractionSession, CID 0x%X", s->clientID());
  EXPECT_EQ(s->description(), head);
  s->setControlFlags(0x201);
  s->setAdvertiseRate(45);
  s->setScanRate(35);
  s->setBleRSSIThresholdOrder(0x84);
  s->setClientIrkData(Data(16, 0xC3));
  s->setIrkData(Data(16, 0xC4));
  s->setUwbConfigData(Data{0xAB});
  const std::string text = s->description();
  // rfind with position 0 tests for a prefix. The expected text stops at "IRK <masked", leaving
  // open what follows the mask.
  EXPECT_EQ(text.rfind(head + ", CF 0x201 < Initiator Paired >, AR MediumHigh, SR MediumLow, RSSI Order 0x84 < Bypass27dBm Bypass127dBm >, IRK <masked", 0), 0u) << text;
  EXPECT_NE(text.find(", UC <ab>"), std::string::npos) << text;
  // Data is printed as hex, as <ab> above shows, so sixteen bytes of 0xC3 would appear as a run
  // containing "c3c3" if the key were printed.
  EXPECT_EQ(text.find("c3c3"), std::string::npos);
  EXPECT_EQ(text.find("c4c4"), std::string::npos);

  log().setNumericThreshold(tolvane::kLogLevelVerbose);
  auto kept = LXSpatialInteractionSession::init();
  // Installed after both sessions are set up, so the single message expected below can only come
  // from the merge, which reports all changed fields together.
  platform::log::CaptureSink capture;
  EXPECT_TRUE(kept->updateWithSession(s));
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_NE(capture.messages()[0].find("changed: advertiseRate: Default -> MediumHigh, controlFlags: "),
            std::string::npos) << capture.messages()[0];
  EXPECT_FALSE(kept->clientIrkData());  // not merged
  // The first merge already took over the fields, so repeating it changes nothing and returns
  // false, as does merging a session with itself.
  EXPECT_FALSE(kept->updateWithSession(s));
  EXPECT_FALSE(kept->updateWithSession(kept));
  log().setNumericThreshold(tolvane::kLogLevelInfo);
}

}  // namespace
}  // namespace lxtest
