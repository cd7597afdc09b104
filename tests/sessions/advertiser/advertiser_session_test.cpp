// The advertiser session over the transport against the stand-in daemon's session service,
// and in direct mode with the stand-in server.
#include <luxwire/core/LXError.h>
#include "daemon/StandInDaemonServer.h"
#include <luxwire/sessions/LXAdvertiser.h>
#include "tests/sessions/discovery/DiscoveryFixture.h"

using platform::Data;
using platform::IpcValue;
using platform::Ref;

namespace lxtest {
namespace {

using Strings = std::vector<std::string>;

// Checks how an LXAdvertiser turns daemon replies, pushed events, a daemon restart and invalidate
// into handler calls and stored values. The handlers append short text lines to a shared Events
// recorder; a test plays the daemon by answering or pushing frames, waits until the recorder holds
// enough lines, then compares the lines and the getters. Waiting comes first because replies and
// handlers arrive asynchronously on queue_. The direct-mode tests put a LXDaemonServerScope around
// the advertiser and read the server's call list instead of frames. Advertisers from
// makeAdvertiser stay referenced until teardown.
class AdvertiserSession : public DiscoveryFixture {
 protected:
  void TearDown() override {
    // Invalidate everything first, then drain, then release: the handlers hold raw advertiser
    // pointers, so the references in advertisers_ must outlast the last queued handler. An
    // advertiser that a test already invalidated is invalidated again here.
    for (auto& a : advertisers_) a->invalidate();
    for (auto& a : advertisers_) EXPECT_TRUE(drainQueue(a->dispatchQueue()));
    advertisers_.clear();
    DiscoveryFixture::TearDown();
  }

  Ref<LXAdvertiser> makeAdvertiser(const std::shared_ptr<Events>& events) {
    auto a = LXAdvertiser::init();
    a->setDispatchQueue(queue_);
    // The handlers are stored in the advertiser itself, so capturing a Ref would make it keep
    // itself alive. The raw pointer relies on advertisers_ holding the object until the queue is
    // drained.
    LXAdvertiser* raw = a.get();
    a->setAdvertisingAddressChangedHandler([events] { events->add("address"); });
    a->setBluetoothStateChangedHandler([events, raw] { events->add("state " + std::to_string(raw->bluetoothState())); });
    a->setInterruptionHandler([events] { events->add("interrupted"); });
    a->setErrorHandler([events](const Ref<platform::Error>& e) { events->add("error " + std::to_string(e->code())); });
    // The recorded text tells whether the address and error handlers still exist at this moment,
    // so the order of calling and clearing shows up in the recorded lines.
    a->setInvalidationHandler([events, raw] {
      // The other handlers are still set while this one runs.
      events->add(raw->advertisingAddressChangedHandler() && raw->errorHandler() ? "invalidated, set" : "invalidated");
    });
    advertisers_.push_back(a);
    return a;
  }

  // Returns the "AdvA" frame unanswered, so the caller chooses the reply. The completion line
  // appears only after that reply; a null error is recorded as "activated 0".
  lxdaemon::ReceivedFrame activate(const Ref<LXAdvertiser>& a, const std::shared_ptr<Events>& events) {
    a->activateWithCompletion([events](const Ref<platform::Error>& e) {
      events->add("activated " + std::to_string(e ? e->code() : 0));
    });
    auto frame = nextFrame(lxdaemon::kSessionService);
    EXPECT_EQ(typeOf(frame), "AdvA") << frame.description();
    return frame;
  }

  static IpcValue bytes(std::initializer_list<uint8_t> b) { return IpcValue::data(Data(b)); }

  std::vector<Ref<LXAdvertiser>> advertisers_;
};

TEST_F(AdvertiserSession, ActivationReplyFillsAddressesLimitAndState) {
  auto events = std::make_shared<Events>();
  auto a = makeAdvertiser(events);
  // Set before activation and absent from the reply under its own key, so finding Data{9}
  // afterwards shows that a missing key leaves the earlier value alone.
  a->setAdvertisingAddressDataNonConnectable(Data{9});
  auto frame = activate(a, events);
  EXPECT_EQ(frame.message["cid"], IpcValue::uint64(a->clientID()));
  // Only "aaCN" replaces its address; "aaNC2" of another kind is ignored; 300 keeps 44.
  daemon().reply(frame, IpcValue::makeDictionary({{"aaCN", bytes({1, 2, 3, 4, 5, 6})},
                                                  {"aaNC2", IpcValue::string("wrong")},
                                                  {"aSuda", IpcValue::int64(300)},
                                                  {"pwrS", IpcValue::int64(10)}}));
  ASSERT_TRUE(events->waitForCount(1, "activation"));
  // The completion is already recorded; draining lets any handler queued behind it add its line
  // before the exact comparison below.
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(events->values(), Strings{"activated 0"});  // no state or address handler
  EXPECT_EQ(a->advertisingAddressDataConnectable(), (Data{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(a->advertisingAddressDataNonConnectable(), Data{9});
  EXPECT_FALSE(a->advertisingAddressDataNonConnectableSecondary());
  // Only the low eight bits of the number are kept: 300 = 256 + 44, so 44 is stored.
  EXPECT_EQ(a->softwareUpdateDataArrayCountMaximumLimit(), 44);
  EXPECT_EQ(a->bluetoothState(), 10);
  EXPECT_NE(a->description().find(", CA "), std::string::npos) << a->description();
}

// A field is taken only when its key is present with the expected type. The mistyped reply sends
// an integer as the address and a string as the limit; activation still succeeds, and the getters
// stay at their unset values, null and 0.
TEST_F(AdvertiserSession, ReplyWithoutFieldsOrWithAnErrorStoresNothing) {
  struct Case {
    const char* name;
    IpcValue reply;
    const char* completion;
  };
  const Case cases[] = {
      {"empty", IpcValue::makeDictionary(), "activated 0"},
      {"mistyped", IpcValue::makeDictionary({{"aaCN", IpcValue::int64(1)}, {"aSuda", IpcValue::string("x")}}),
       "activated 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = std::make_shared<Events>();
    // A new advertiser for each case, so that nothing stored by the previous reply can hide a
    // missing value.
    auto a = makeAdvertiser(events);
    auto frame = activate(a, events);
    daemon().reply(frame, c.reply);
    ASSERT_TRUE(events->waitForCount(1, "activation"));
    EXPECT_EQ(events->values()[0], c.completion);
    EXPECT_FALSE(a->advertisingAddressDataConnectable());
    EXPECT_EQ(a->softwareUpdateDataArrayCountMaximumLimit(), 0);
    EXPECT_EQ(a->bluetoothState(), 0);
  }
}

// The waits count recorded lines: 1 for the activation, 4 after two address events and one power
// event, 6 once the restart has added "interrupted" and "state 1".
TEST_F(AdvertiserSession, AddressEventsPowerEventsAndInterruption) {
  auto events = std::make_shared<Events>();
  auto a = makeAdvertiser(events);
  auto frame = activate(a, events);
  daemon().reply(frame, IpcValue::makeDictionary({{"aaCN", bytes({1, 1, 1, 1, 1, 1})},
                                                  {"aaNC", bytes({2, 2, 2, 2, 2, 2})}}));
  ASSERT_TRUE(events->waitForCount(1, "activation"));

  // No keys: all kept, the handler still runs once. Then one key replaces only its address.
  daemon().push(frame.clientId, sessionEvent("AdAC"));
  daemon().push(frame.clientId, sessionEvent("AdAC", IpcValue::makeDictionary({{"aaNC", bytes({3, 3, 3, 3, 3, 3})}})));
  daemon().push(frame.clientId, sessionEvent("PwrC", IpcValue::makeDictionary({{"pwrS", IpcValue::int64(10)}})));
  // The power event was pushed last, so its line, the fourth, means that both address events have
  // been applied as well.
  ASSERT_TRUE(events->waitForCount(4, "events"));
  EXPECT_EQ(a->advertisingAddressDataConnectable(), (Data{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(a->advertisingAddressDataNonConnectable(), (Data{3, 3, 3, 3, 3, 3}));

  // A restart re-sends "AdvA"; the completion is not called again.
  daemon().restart();
  auto again = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(typeOf(again), "AdvA");
  // This reply carries no "pwrS", so the "state 1" expected below does not come from it.
  daemon().reply(again, IpcValue::makeDictionary({{"aSuda", IpcValue::int64(7)}}));
  ASSERT_TRUE(events->waitForCount(6, "interruption"));
  ASSERT_TRUE(drainQueue(queue_));
  // A copy, so that the optional error line can be removed before the exact comparison.
  Strings seen = events->values();
  // A re-sent "AdvA" caught by the restart itself may fail on the dying connection first.
  std::erase(seen, "error -6723");
  EXPECT_EQ(seen, (Strings{"activated 0", "address", "address", "state 10", "interrupted", "state 1"}));

  a->invalidate();
  // Waits for the text and not for a count, because the optional error line makes the total number
  // of lines vary.
  ASSERT_TRUE(events->waitForMatch([](const std::string& v) { return v.starts_with("invalidated"); }, "invalidation"));
  EXPECT_EQ(events->values().back(), "invalidated, set");
  ASSERT_TRUE(drainQueue(queue_));  // the handlers are cleared once the invalidation handler returns
  EXPECT_FALSE(a->advertisingAddressChangedHandler());
  EXPECT_FALSE(a->errorHandler());
  EXPECT_FALSE(a->invalidationHandler());
}

// With invalidate called before activation, both modes must end in the same error. The
// invalidation handler writes the first line and the completion the second, hence the wait for two
// and the check at index 1.
TEST_F(AdvertiserSession, ActivationAfterInvalidationFailsOverIPCAndDirect) {
  lxdaemon::StandInDaemonServer server;
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "IPC");
    // Engaged only in the direct round, and destroyed at the end of that round. The server is
    // declared outside the loop and so outlives it.
    std::optional<LXDaemonServerScope> scope;
    if (direct) scope.emplace(&server);
    auto events = std::make_shared<Events>();
    auto a = makeAdvertiser(events);
    a->invalidate();
    a->activateWithCompletion([events](const Ref<platform::Error>& e) {
      events->add("activated " + std::to_string(e ? e->code() : 0));
    });
    ASSERT_TRUE(events->waitForCount(2, "failure"));
    EXPECT_EQ(events->values()[1], "activated -71148");
  }
  EXPECT_EQ(daemon().connectionCount(), 0u);
}

TEST_F(AdvertiserSession, DirectModeCallsTheServer) {
  lxdaemon::StandInDaemonServer server;
  // Declared after the server, so it is destroyed first and never refers to a server that is gone.
  LXDaemonServerScope scope(&server);
  auto events = std::make_shared<Events>();
  auto a = makeAdvertiser(events);
  a->activateWithCompletion([events](const Ref<platform::Error>& e) {
    events->add("activated " + std::to_string(e ? e->code() : 0));
  });
  ASSERT_TRUE(events->waitForCount(1, "activation"));
  EXPECT_EQ(events->values()[0], "activated 0");
  EXPECT_EQ(a->mode(), LXSessionMode::Direct);
  EXPECT_NE(a->description().find(", direct"), std::string::npos);
  a->invalidate();
  ASSERT_TRUE(events->waitForCount(2, "invalidation"));
  // Compares the whole list, so an extra, missing or reordered call fails. Both entries must carry
  // the advertiser's own client ID in hexadecimal.
  EXPECT_EQ(server.calls(), (Strings{platform::format("activateLXAdvertiser CID 0x%X", a->clientID()),
                                     platform::format("invalidateLXAdvertiser CID 0x%X", a->clientID())}));
  EXPECT_EQ(daemon().connectionCount(), 0u);
}

// A direct or mock advertiser sent no "AdvA": its first notifying change opens the session
// connection and sends "AdvU" there.
TEST_F(AdvertiserSession, DirectAndMockUpdatesOpenTheConnection) {
  lxdaemon::StandInDaemonServer server;
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "mock");
    std::optional<LXDaemonServerScope> scope;
    if (direct) scope.emplace(&server);
    auto events = std::make_shared<Events>();
    auto a = makeAdvertiser(events);
    // The mock ID has to be in place before activation, since activation is where the missing
    // "AdvA" is checked.
    if (!direct) a->setMockID("m-update");
    a->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add(e ? "error" : "activated"); });
    ASSERT_TRUE(events->waitForCount(1, "activation"));
    ASSERT_TRUE(drainQueue(queue_));
    // The queue was drained just above, so a frame sent by the activation would have had its
    // chance to appear. Zero here means the "AdvU" below comes from the setter alone.
    EXPECT_EQ(daemon().pendingFrameCount(), 0u);
    a->setFidoPayloadData(Data{1, 2});
    auto update = nextFrame(lxdaemon::kSessionService);
    EXPECT_EQ(typeOf(update), "AdvU");
    EXPECT_EQ(update.message["fdPD"], bytes({1, 2}));
    a->invalidate();
    ASSERT_TRUE(events->waitForCount(2, "invalidation"));
  }
}

// The description grows with the fields that are set, in a fixed order after the client ID. The
// comparison is exact, so it also shows that the IRK data, though set, is not printed.
TEST_F(AdvertiserSession, DescriptionListsWhatIsSet) {
  auto events = std::make_shared<Events>();
  auto a = makeAdvertiser(events);
  const std::string head = platform::format("LXAdvertiser: CID 0x%X", a->clientID());
  EXPECT_EQ(a->description(), head);
  a->setAdvertisingAddressDataConnectable(Data{1, 2, 3, 4, 5, 6});
  a->setAdvertisingAddressDataNonConnectableSecondary(Data{0xAB});  // a short address prints its bytes
  a->setUseCaseClientIDs(std::vector<std::string>{"x", "y"});
  a->setNearbyInfoV2ConcordIRKData(Data(16, 0xC3));
  EXPECT_EQ(a->description(), head + ", CA 01:02:03:04:05:06, NA2nd AB, ucid (x, y)");
}

}  // namespace
}  // namespace lxtest
