#include <luxwire/core/LXIpcConnection.h>

#include <errno.h>


#include "core/LXIpcValueConversion.h"
#include "platform/ipc/IpcWire.h"
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/platform/queue/Semaphore.h>
#include "tolvane/Helpers.h"
#include "tolvane/Printers.h"
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/SecretKeys.h>

using platform::IpcValue;
using platform::Queue;
using platform::Ref;
using platform::Value;

namespace {

// Message logs print the values of keys marked secret masked, at any depth of the arguments.
Value maskedForLog(const Value& value) { return tolvane::maskSecretKeys(value); }

std::atomic<int64_t> gCheckOutGraceMs{LXIpcConnection::kDefaultCheckOutGracePeriod.count()};

std::string callerName() {
  // There are no application bundles here: the process name stands for the caller.
  return program_invocation_short_name ? std::string(program_invocation_short_name) : std::string();
}

}  // namespace

const char* LXIpcConnection::serviceNameForSessionType(LXManagerSessionType sessionType) {
  switch (sessionType) {
    case LXManagerSessionTypeScalablePipe: return kLXLEPipeServiceName;
    case LXManagerSessionTypeClassic: return kLXClassicServiceName;
    default: return kLXLEAttributeServiceName;
  }
}

Ref<LXIpcConnection> LXIpcConnection::initWithDelegate(platform::Weak<LXIpcConnectionDelegate> delegate,
                                                       Ref<Queue> queue, const Value::Dictionary& options,
                                                       LXManagerSessionType sessionType) {
  Ref<LXIpcConnection> link(new LXIpcConnection());
  Ref<Queue> callerQueue = queue ? queue : Queue::main();
  link->serviceName_ = serviceNameForSessionType(sessionType);
  link->eventQueue_ = Queue::makeSerial(callerQueue->label(), callerQueue);
  link->sessionType_ = sessionType;

  if (Ref<Queue> current = Queue::current()) {
    link->ipcQueue_ = current;
  } else {
    std::string owner = "LXManager";
    if (auto strong = delegate.lock())
      if (auto* object = dynamic_cast<platform::Object*>(strong.get())) owner = object->className();
    link->ipcQueue_ = Queue::makeSerial("com.vantor.Luxwire." + owner);
  }

  {
    platform::MutexLock lock(link->mutex_);
    link->delegate_ = delegate;
    link->options_ = options;
    link->targetQueue_ = link->ipcQueue_;
  }
  link->ipcConnection_ = platform::IpcConnection::makeForService(link->serviceName_, link->ipcQueue_);
  // The handlers keep the link alive until the connection is cancelled and lets them go.
  link->ipcConnection_->setEventHandler([link](const IpcValue& event) { link->_handleConnectionEvent(event); });
  // Messages are decoded straight into the values the delegate is handed; the frame as an
  // IPC value is decoded too only while a relay reply handler wants it.
  link->ipcConnection_->setMessageDecoder(
      [link](std::span<const uint8_t> body, std::vector<IpcValue>& fds, platform::IpcConnection::DecodedMessage& out,
             std::string* error) {
        if (link->hasWhbReplyHandler_.load(std::memory_order_relaxed) &&
            !platform::IpcWire::decodeValue(body, fds, out.frame, error))
          return false;
        Value::Dictionary frame;
        if (!LXIpcDecodeObDictionary(body, fds, frame, error)) return false;
        out.value = Value(std::move(frame));
        return true;
      },
      [link](platform::IpcConnection::DecodedMessage& message) { link->_handleDecodedMsg(message); });
  link->ipcConnection_->activate();
  return link;
}

LXIpcConnection::~LXIpcConnection() = default;

void LXIpcConnection::connect() {
  if (ipcConnectionConnected_.exchange(true)) return;
  _checkIn();
  platform::MutexLock lock(mutex_);
  options_.erase(kLXInitOptionShowPowerAlert);
}

void LXIpcConnection::disconnect() {
  {
    platform::MutexLock lock(mutex_);
    delegate_.reset();
  }
  _checkOut();
  {
    platform::MutexLock lock(mutex_);
    whbReplyHandler_.reset();
    hasWhbReplyHandler_.store(false);
  }
  // A daemon that never finalises must not keep our end open: close it after the grace
  // period (cancelling a connection already cancelled does nothing).
  Queue::global()->asyncAfter(checkOutGracePeriod(),
                              [weak = platform::Weak<platform::IpcConnection>(ipcConnection_)] {
                                if (auto connection = weak.lock()) connection->cancel();
                              });
}

std::chrono::milliseconds LXIpcConnection::checkOutGracePeriod() {
  return std::chrono::milliseconds(gCheckOutGraceMs.load());
}

void LXIpcConnection::setCheckOutGracePeriod(std::chrono::milliseconds period) {
  gCheckOutGraceMs.store(period.count());
}

Ref<LXIpcConnectionDelegate> LXIpcConnection::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_.lock();
}

void LXIpcConnection::setDelegate(platform::Weak<LXIpcConnectionDelegate> delegate) {
  platform::MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

Value::Dictionary LXIpcConnection::options() const {
  platform::MutexLock lock(mutex_);
  return options_;
}

void LXIpcConnection::setTargetQueue(Ref<Queue> queue) {
  Ref<Queue> target = queue ? queue : ipcQueue_;
  {
    platform::MutexLock lock(mutex_);
    targetQueue_ = target;
  }
  ipcConnection_->setTargetQueue(std::move(target));
}

std::string LXIpcConnection::_nameForMessage(uint16_t msgId) { return std::to_string(msgId); }

IpcValue LXIpcConnection::_allocIpcMsg(uint16_t msgId, const Value& args) const {
  return LXManagerFrame::make(msgId, args);
}

void LXIpcConnection::_checkIn() {
  Value::Dictionary args{
      {kLXMsgArgOptions, Value(options())},
      {kLXMsgArgName, Value(callerName())},
      {kLXMsgArgType, Value(static_cast<uint32_t>(sessionType_))},
      {kLXMsgArgVersion, Value(kLXCheckInVersion)},
  };
  sendMsg(kLXMsgIdCheckIn, Value(std::move(args)));
}

void LXIpcConnection::_checkOut() { sendMsg(kLXMsgIdCheckOut); }

void LXIpcConnection::sendMsg(uint16_t msgId, const Value& args) {
  IpcValue frame = _allocIpcMsg(msgId, args);
  const auto& log = LXLogComponent();
  if (log.enabled(platform::log::Level::Debug))
    log.debug("Sending IPC message %@: %@", _nameForMessage(msgId), maskedForLog(args));
  ipcConnection_->send(frame);
  if (uiAppIsBackgrounded_.load()) _sendBarrier();
}

Value LXIpcConnection::sendSyncMsg(uint16_t msgId, const Value& args) {
  IpcValue frame = _allocIpcMsg(msgId, args);
  const auto& log = LXLogComponent();
  if (msgId == 69) {
    // Retrieval of peripherals by identifier: logged at default level, the identifiers private.
    log.notice("Sending synchronous IPC message %@ : on %@ with args: %{private}@", _nameForMessage(msgId),
               ipcQueue_->label(), maskedForLog(args));
  } else if (log.enabled(platform::log::Level::Debug)) {
    log.debug("Sending synchronous IPC message %@: %@", _nameForMessage(msgId), maskedForLog(args));
  }
  bool timedOut = false;
  IpcValue reply = ipcConnection_->sendWithReplySync(frame, &timedOut);
  if (timedOut)
    log.error("No reply to synchronous IPC message %@ within %lld ms", _nameForMessage(msgId),
              static_cast<long long>(platform::IpcConnection::settings().syncReplyTimeout.count()));
  // A connection that failed instead of answering gives no reply at all.
  Value result = reply.isDictionary() ? Value(LXIpcCreateObDictionaryWithIpcDictionary(reply)) : Value();
  if (log.enabled(platform::log::Level::Debug)) {
    // The pairing-information reply is key material as a whole, whatever its keys.
    if (msgId == kLXMsgIdRetrievePairingInfo)
      log.debug("Received synchronous IPC reply %@: %@", _nameForMessage(msgId), tolvane::printMasked(result));
    else
      log.debug("Received synchronous IPC reply %@: %@", _nameForMessage(msgId), maskedForLog(result));
  }
  return result;
}

void LXIpcConnection::sendMsgWithReply(uint16_t msgId, const Value& args, ReplyBlock replyBlock) {
  IpcValue frame = _allocIpcMsg(msgId, args);
  const auto& log = LXLogComponent();
  if (log.enabled(platform::log::Level::Debug))
    log.debug("Sending IPC message w/ reply %@: %@", _nameForMessage(msgId), maskedForLog(args));
  ipcConnection_->sendWithReply(frame, eventQueue_, [replyBlock = std::move(replyBlock)](const IpcValue& reply) {
    Ref<platform::Error> error = tolvane::decodeReplyError(reply);
    Value::Dictionary dict = LXIpcCreateObDictionaryWithIpcDictionary(reply);
    if (replyBlock) replyBlock(dict, error);
  });
}

void LXIpcConnection::_handleConnectionEvent(const IpcValue& event) {
  if (event.isDictionary()) {
    _handleMsg(event);
  } else if (event.isInterrupted()) {
    if (delegate())
      _handleReset();
    else
      _handleFinalized();
  } else if (event.isInvalid()) {
    _handleInvalid();
  } else if (event.isError()) {
    LXLogComponent().error("Unexpected IPC error: %@", event.description());
  } else {
    LXLogComponent().error("Unexpected IPC event: %@", event.description());
  }
}

void LXIpcConnection::_handleMsg(const IpcValue& message) {
  const uint16_t msgId = LXManagerFrame::msgId(message);
  const auto& log = LXLogComponent();
  if (tolvane::isInternalBuild() && log.enabled(platform::log::Level::Debug))
    log.debug("Received IPC message %@: %@", _nameForMessage(msgId), maskedForLog(LXManagerFrame::args(message)));

  if (msgId == kLXMsgIdFinalized) {
    _handleFinalized();
    return;
  }
  _enqueue({msgId, LXManagerFrame::args(message), message});
}

void LXIpcConnection::_handleDecodedMsg(platform::IpcConnection::DecodedMessage& message) {
  Value::Dictionary frame = std::move(message.value).takeDictionary();
  const uint16_t msgId = LXManagerFrame::msgId(frame);
  Value args = LXManagerFrame::takeArgs(frame);
  const auto& log = LXLogComponent();
  if (tolvane::isInternalBuild() && log.enabled(platform::log::Level::Debug))
    log.debug("Received IPC message %@: %@", _nameForMessage(msgId), maskedForLog(args));
  if (msgId == kLXMsgIdFinalized) {
    _handleFinalized();
    return;
  }
  _enqueue({msgId, std::move(args), std::move(message.frame)});
}

void LXIpcConnection::_enqueue(PendingMsg message) {
  std::shared_ptr<Batch> batch;
  {
    platform::MutexLock lock(batchMutex_);
    if (openBatch_) {
      openBatch_->push_back(std::move(message));
      return;
    }
    openBatch_ = batch = std::make_shared<Batch>();
    batch->push_back(std::move(message));
  }
  auto self = this->self<LXIpcConnection>();
  eventQueue_->async([self, batch] { self->_deliverBatch(batch); });
}

void LXIpcConnection::_closeBatch() {
  platform::MutexLock lock(batchMutex_);
  openBatch_.reset();
}

void LXIpcConnection::_deliverBatch(const std::shared_ptr<Batch>& batch) {
  Batch messages;
  {
    platform::MutexLock lock(batchMutex_);
    if (openBatch_ == batch) openBatch_.reset();
    messages.swap(*batch);
  }
  for (PendingMsg& m : messages) {
    if (auto delegate = this->delegate()) delegate->ipcConnectionDidReceiveOwnedMsg(m.msgId, std::move(m.args));
    std::shared_ptr<const WhbReplyHandler> handler;
    {
      platform::MutexLock lock(mutex_);
      handler = whbReplyHandler_;
    }
    if (handler && m.message) (*handler)(m.message);
  }
  // The decoded frames are many small blocks built on the queue that reads them: releasing
  // them there keeps that work off the caller's queue, which is the slower end of the line.
  if (Ref<Queue> reader = _readerQueueUnlessShared()) reader->async([messages = std::move(messages)] {});
}

Ref<Queue> LXIpcConnection::_readerQueueUnlessShared() const {
  Ref<Queue> reader;
  {
    platform::MutexLock lock(mutex_);
    reader = targetQueue_;
  }
  for (Ref<Queue> q = eventQueue_; q; q = q->target())
    if (q == reader) return nullptr;
  return reader;
}

void LXIpcConnection::_handleReset() {
  LXLogComponent().error("IPC connection interrupted, resetting");
  _closeBatch();
  auto self = this->self<LXIpcConnection>();
  eventQueue_->async([self] {
    self->_checkIn();
    if (auto delegate = self->delegate()) delegate->ipcConnectionDidReset();
  });
}

void LXIpcConnection::_handleInvalid() {
  LXLogComponent().error("IPC connection invalid");
  _closeBatch();
  auto self = this->self<LXIpcConnection>();
  eventQueue_->async([self] {
    if (auto delegate = self->delegate()) delegate->ipcConnectionIsInvalid();
  });
}

void LXIpcConnection::_handleFinalized() {
  LXLogComponent().debug("IPC connection finalized");
  ipcConnection_->cancel();
}

void LXIpcConnection::_sendBarrier() {
  LXLogComponent().debug("Sending IPC barrier");
  Ref<Queue> target;
  {
    platform::MutexLock lock(mutex_);
    target = targetQueue_;
  }
  // The barrier's callback runs on the queue that receives the connection's events: waiting
  // for it on that queue, or on a serial queue that one runs on, would never end.
  for (Ref<Queue> q = target; q && q->isSerial(); q = q->target()) {
    if (q->isCurrent()) {
      ipcConnection_->sendBarrier([] {});
      return;
    }
  }
  auto semaphore = std::make_shared<platform::Semaphore>(0);
  ipcConnection_->sendBarrier([semaphore] { semaphore->signal(); });
  // Frames wait while the daemon is away: the wait is bounded like a synchronous send.
  const auto bound = platform::IpcConnection::settings().syncReplyTimeout;
  if (!semaphore->waitFor(bound))
    LXLogComponent().error("IPC barrier not reached within %lld ms", static_cast<long long>(bound.count()));
}

void LXIpcConnection::_applicationDidEnterBackgroundNotification() {
  uiAppIsBackgrounded_.store(true);
  _sendBarrier();
}

void LXIpcConnection::_applicationWillEnterForegroundNotification() { uiAppIsBackgrounded_.store(false); }
