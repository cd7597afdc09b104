// Variation points of the session base that the discovery does not use, through a small
// session class of the test's own: a second activation that fails, the invalidation handler
// called before the others are cleared, the rule for requests made after invalidate, and a
// session whose activation is its connection, which ends at invalidate or release.
#include <luxwire/core/LXError.h>
#include <luxwire/sessions/LXSessionBase.h>
#include <luxwire/sessions/LXSessionEvents.h>
#include "tests/support/DaemonFixture.h"

using platform::IpcValue;
using platform::Ref;

namespace lxtest {
namespace {

using Strings = std::vector<std::string>;

class ProbeSession final : public LXSessionBase {
 public:
  static Ref<ProbeSession> init() { return Ref<ProbeSession>(new ProbeSession()); }

  // A request with a reply, made on the session's queue.
  void request(std::string type, LXAfterInvalidate rule, std::function<void(const Ref<platform::Error>&)> done) {
    _submit([this, type, rule, done] {
      _sendSessionRequest(IpcValue::makeDictionary({{"mTyp", IpcValue::string(type)}}), rule,
                          [done](const IpcValue&, const Ref<platform::Error>& error) { done(error); });
    });
  }
  std::function<void()> pingHandler;

 private:
  static constexpr LXSessionTraits kTraits{"LXSessionProbe", "PrbA", "PrbU", false, true, true};
  ProbeSession() : LXSessionBase(kTraits) {}
  void _encodeSession(IpcValue& dict) const override { dict.set("cid", IpcValue::uint64(clientID())); }
  void _ping(const IpcValue&) {
    if (pingHandler) pingHandler();
  }
  bool _dispatchSessionEvent(std::string_view type, const IpcValue& message) override {
    static constexpr LXSessionEvent<ProbeSession> kRows[] = {{"Ping", &ProbeSession::_ping}};
    static constexpr auto kEvents = makeLXSessionEventTable(kRows);
    return kEvents.dispatch(*this, type, message);
  }
};

// Activation sends nothing, the connection holds it weakly, invalidation waits for nothing.
class LinkSession final : public LXSessionBase {
 public:
  static Ref<LinkSession> init() { return Ref<LinkSession>(new LinkSession()); }
  ~LinkSession() override { _endAtRelease(); }

 private:
  static const LXSessionTraits kTraits;
  LinkSession() : LXSessionBase(kTraits) {}
  void _encodeSession(IpcValue&) const override {}
};
const LXSessionTraits LinkSession::kTraits = [] {
  LXSessionTraits t{"LXSessionLink", "", "", false, true, false};
  t.activationSendsMessage = false;
  t.connectionHoldsSession = false;
  t.invalidationWaitsForConnection = false;
  return t;
}();

class SessionBase : public DaemonFixture {
 protected:
  SessionBase() : DaemonFixture({lxdaemon::kSessionService}) {}

  Ref<ProbeSession> activated(const std::shared_ptr<EventRecorder<std::string>>& events) {
    auto s = ProbeSession::init();
    s->setDispatchQueue(queue_);
    s->setErrorHandler([events](const Ref<platform::Error>&) { events->add("error"); });
    s->setInvalidationHandler([events, raw = s.get()] {
      events->add(raw->errorHandler() ? "invalidated, others still set" : "invalidated, others cleared");
    });
    s->pingHandler = [events] { events->add("ping"); };
    s->activateWithCompletion([events](const Ref<platform::Error>& e) {
      events->add("activated " + std::to_string(e ? e->code() : 0));
    });
    auto frame = nextFrame(lxdaemon::kSessionService);
    EXPECT_EQ(frame.message["mTyp"], IpcValue::string("PrbA"));
    daemon().reply(frame, IpcValue::makeDictionary({{"pwrS", IpcValue::int64(5)}}));
    EXPECT_TRUE(events->waitForCount(1, "activation"));
    return s;
  }

  platform::Ref<platform::Queue> queue_ = platform::Queue::makeSerial("test.session-base");
};

TEST_F(SessionBase, SecondActivationFailsAndEventsGoThroughTheTable) {
  auto events = std::make_shared<EventRecorder<std::string>>();
  auto s = activated(events);
  s->activateWithCompletion([events](const Ref<platform::Error>& e) {
    events->add("second " + std::to_string(e ? e->code() : 0));
  });
  daemon().push(daemon().clients().back().id, IpcValue::makeDictionary({{"mTyp", IpcValue::string("Ping")}}));
  ASSERT_TRUE(events->waitForCount(3, "second activation and the event"));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "second -6721", "ping"}));
  EXPECT_EQ(s->bluetoothState(), 5);
  s->invalidate();
  ASSERT_TRUE(events->waitForCount(4, "invalidation"));
  EXPECT_EQ(events->values().back(), "invalidated, others still set");
  ASSERT_TRUE(drainQueue(queue_));  // the others are cleared once the handler has returned
  EXPECT_FALSE(s->errorHandler());
}

TEST_F(SessionBase, RequestsAfterInvalidateFollowOneRule) {
  auto events = std::make_shared<EventRecorder<std::string>>();
  auto s = activated(events);
  s->invalidate();
  ASSERT_TRUE(events->waitForCount(2, "invalidation"));
  ASSERT_TRUE(waitForConnections(0));

  // Refused: -71148 and nothing sent.
  s->request("PrbX", LXAfterInvalidate::Fails,
             [events](const Ref<platform::Error>& e) { events->add("refused " + std::to_string(e ? e->code() : 0)); });
  ASSERT_TRUE(events->waitForCount(3, "the refused request"));
  EXPECT_EQ(events->values().back(), "refused -71148");
  EXPECT_EQ(daemon().pendingFrameCount(), 0u);

  // Still sent: on a one-shot connection that closes after the reply; the session's own
  // connection stays closed and the session is not kept alive by it.
  std::weak_ptr<ProbeSession> weak = s;
  s->request("PrbY", LXAfterInvalidate::StillSent,
             [events](const Ref<platform::Error>& e) { events->add("sent " + std::to_string(e ? e->code() : 0)); });
  s.reset();
  auto frame = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(frame.message["mTyp"], IpcValue::string("PrbY"));
  EXPECT_TRUE(frame.wantsReply);
  for (int i = 0; i < 1000 && !weak.expired(); ++i) ASSERT_TRUE(drainQueue(queue_));
  EXPECT_TRUE(weak.expired());
  daemon().reply(frame, IpcValue::makeDictionary());
  ASSERT_TRUE(events->waitForCount(4, "the one-shot reply"));
  EXPECT_EQ(events->values().back(), "sent 0");
  EXPECT_TRUE(waitForConnections(0));
}

TEST_F(SessionBase, ActivationThatIsTheConnectionEndsAtInvalidateOrRelease) {
  auto events = std::make_shared<EventRecorder<std::string>>();
  auto make = [&] {
    auto s = LinkSession::init();
    s->setDispatchQueue(queue_);
    s->setInvalidationHandler([events] { events->add("invalidated"); });
    s->activateWithCompletion(
        [events](const Ref<platform::Error>& e) { events->add("activated " + std::to_string(e ? e->code() : 0)); });
    return s;
  };
  auto s = make();
  ASSERT_TRUE(events->waitForCount(1, "activation"));
  ASSERT_TRUE(waitForConnections(1));
  EXPECT_EQ(daemon().pendingFrameCount(), 0u) << "activation sends nothing";
  s->invalidate();
  ASSERT_TRUE(events->waitForCount(2, "invalidation"));
  ASSERT_TRUE(waitForConnections(0));

  // Released while connected: the connection does not keep it; releasing ends it.
  std::weak_ptr<LinkSession> weak;
  {
    auto released = make();
    weak = released;
    ASSERT_TRUE(events->waitForCount(3, "second activation"));
    ASSERT_TRUE(waitForConnections(1));
  }
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_TRUE(weak.expired());
  ASSERT_TRUE(waitForConnections(0));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "invalidated", "activated 0", "invalidated"}));
}

}  // namespace
}  // namespace lxtest
