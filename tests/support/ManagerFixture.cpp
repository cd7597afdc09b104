#include "ManagerFixture.h"  // same folder: the support library has no include path of its own

namespace lxtest {

using platform::IpcValue;
using platform::Value;

ManagerDaemon::ManagerDaemon(std::string service)
    : DaemonScope({service}), service_(std::move(service)), world_(std::make_shared<EmptyAnswers>()) {
  if (started()) daemon().setWorld(world_);
}

void ManagerDaemon::expectRequest(uint16_t msgId, const Value& reply) {
  lxdaemon::Expectation e;
  e.description = "an answer to request " + std::to_string(msgId) + " on " + service_;
  e.service = service_;
  e.matches = [msgId](const IpcValue& m) { return m.contains(kLXMsgId) && LXManagerFrame::msgId(m) == msgId; };
  e.reply = IpcValue::makeDictionary();
  if (const auto* d = reply.dictionary()) e.reply = LXIpcCreateIPCDictionaryWithObDictionary(*d);
  e.keepFrame = true;
  daemon().expect(std::move(e));
}

bool ManagerDaemon::EmptyAnswers::handleFrame(lxdaemon::StandInDaemon& daemon, const lxdaemon::ReceivedFrame& frame) {
  if (frame.wantsReply) daemon.reply(frame, IpcValue::makeDictionary());
  return false;
}

lxdaemon::ReceivedFrame ManagerDaemon::nextFrameWithId(uint16_t msgId, std::chrono::milliseconds timeout) {
  for (;;) {
    auto f = nextFrame({}, timeout);
    if (!f || msgIdOf(f) == msgId) return f;
  }
}

void ManagerDaemon::push(uint16_t msgId, const Value& args) {
  const auto* d = args.dictionary();
  pushRaw(d ? managerMessage(msgId, *d) : managerMessage(msgId));
}

platform::Ref<TestManager> TestManager::make(LXManagerSessionType sessionType, const Value::Dictionary& options,
                                             platform::Ref<platform::Queue> queue, std::set<uint16_t> allowedWhenOff,
                                             std::set<uint16_t> allowedAlways) {
  platform::Ref<TestManager> manager(new TestManager(std::move(allowedWhenOff), std::move(allowedAlways)));
  manager->startWithQueue(std::move(queue), options, sessionType);
  return manager;
}

void TestManager::handleMsg(uint16_t msgId, const Value::Dictionary& args) {
  if (msgId >= kLXMsgIdPeerMTUChanged && msgId <= kLXMsgIdPeerLinkEncryptionChanged) {
    if (const platform::Uuid* id = LXArg(args, kLXMsgArgDeviceUUID).uuid())
      if (auto peer = cachedPeer(*id)) peer->handleMsg(msgId, args);
  }
  received_.add({msgId, args});
}

platform::Ref<LXPeer> TestManager::peerWithInfo(const Value::Dictionary& info) {
  const platform::Uuid* id = LXArg(info, kLXMsgArgDeviceUUID).uuid();
  if (!id) return nullptr;
  if (auto peer = cachedPeer(*id)) return peer;
  auto peer = LXPeer::initWithInfo(info, self<LXManager>());
  std::lock_guard lock(peersMutex_);
  peers_[*id] = peer;
  return peer;
}

platform::Ref<LXPeer> TestManager::cachedPeer(const platform::Uuid& id) {
  std::lock_guard lock(peersMutex_);
  auto it = peers_.find(id);
  return it == peers_.end() ? nullptr : it->second.lock();
}

StateRecorder::StateRecorder(const platform::Ref<LXManager>& manager)
    : states_(std::make_shared<EventRecorder<LXManagerState>>()) {
  std::weak_ptr<EventRecorder<LXManagerState>> weak = states_;
  LXManager* m = manager.get();
  observation_ = manager->observe("state", [weak, m](const platform::ChangeNotice&) {
    if (auto s = weak.lock()) s->add(m->state());
  });
}

::testing::AssertionResult StateRecorder::waitFor(LXManagerState state) {
  return states_->waitForMatch([state](LXManagerState s) { return s == state; },
                               "state " + std::to_string(state));
}

}  // namespace lxtest
