#pragma once
// One manager service of the stand-in daemon, with the few steps manager tests use: every
// frame clients send is kept for the test in order (nextFrame, with a deadline), requests are
// answered at once from scripted replies (an empty dictionary when none is scripted), messages
// are pushed to every client, clients are dropped (a daemon restart: they see an interruption)
// and the service stops (the next connect finds none).
//
// The socket directory is private to the test process and set once, before any connection
// thread reads the environment.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "core/LXIpcValueConversion.h"
#include "core/LXManagerProtocol.h"
#include "daemon/StandInDaemon.h"
#include "platform/ipc/IpcConnection.h"

namespace lxtest {

inline const std::string& privateSocketDirectory() {
  struct Directory {
    Directory() {
      char pattern[] = "/tmp/lxmgr-test-XXXXXX";
      const char* made = mkdtemp(pattern);
      path = made ? made : "/tmp/lxmgr-test";
      setenv(platform::IpcConnection::kSocketDirectoryVariable, path.c_str(), 1);
    }
    ~Directory() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };
  static const Directory dir;
  return dir.path;
}

class ManagerDaemon {
 public:
  struct Frame {
    platform::IpcValue message;
    bool isRequest = false;
    // -1 (65535) for the empty frame of a timed-out wait.
    uint16_t msgId() const { return static_cast<uint16_t>(message[kLXMsgId].asInt64().value_or(-1)); }
    // The arguments on the object side; nil when the frame has no "kLXMsgArgs".
    platform::Value args() const {
      const platform::IpcValue* a = message.get(kLXMsgArgs);
      return a ? platform::Value(LXIpcCreateObDictionaryWithIpcDictionary(*a)) : platform::Value();
    }
    bool hasArgs() const { return message.contains(kLXMsgArgs); }
  };

  explicit ManagerDaemon(std::string service) : service_(std::move(service)), world_(std::make_shared<Replies>()) {
    privateSocketDirectory();
    std::string error;
    daemon_ = lxdaemon::StandInDaemon::start({service_}, &error);
    if (!daemon_) {
      ADD_FAILURE() << "stand-in daemon cannot serve " << service_ << ": " << error;
      return;
    }
    daemon_->setWorld(world_);
  }
  ~ManagerDaemon() {
    if (daemon_) daemon_->stop();
  }
  ManagerDaemon(const ManagerDaemon&) = delete;
  ManagerDaemon& operator=(const ManagerDaemon&) = delete;

  // Answers requests with id `msgId` with `reply` (a dictionary) until replaced.
  void setReply(uint16_t msgId, const platform::Value& reply) {
    platform::IpcValue ipc = platform::IpcValue::makeDictionary();
    if (const auto* d = reply.dictionary()) ipc = LXIpcCreateIPCDictionaryWithObDictionary(*d);
    std::lock_guard lock(world_->mutex);
    world_->replies[msgId] = ipc;
  }

  // The next frame a client sent; fails the test at the deadline.
  Frame nextFrame(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string failure;
    auto frame = daemon_->waitForFrame(timeout, &failure);
    if (!frame) {
      ADD_FAILURE() << service_ << ": " << failure;
      return {};
    }
    return {frame->message, frame->wantsReply};
  }
  // The next frame with id `msgId`, dropping the frames before it.
  Frame nextFrameWithId(uint16_t msgId, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    for (;;) {
      Frame f = nextFrame(timeout);
      if (f.message.isNone() || f.msgId() == msgId) return f;
    }
  }
  // Frames received and not yet taken by the test.
  size_t pendingCount() const { return daemon_->pendingFrameCount(); }

  // Sends a manager message to every client.
  void push(uint16_t msgId, const platform::Value& args = platform::Value()) {
    platform::IpcValue frame = platform::IpcValue::makeDictionary();
    frame.set(kLXMsgId, platform::IpcValue::int64(msgId));
    if (const auto* d = args.dictionary()) frame.set(kLXMsgArgs, LXIpcCreateIPCDictionaryWithObDictionary(*d));
    pushRaw(frame);
  }
  void pushRaw(const platform::IpcValue& frame) { daemon_->pushAll(frame, service_); }

  // A daemon restart as clients see it: every connection drops, the service keeps listening.
  void dropClients() { daemon_->restart(); }
  // The service goes away: no socket to connect to.
  void stop() { daemon_->stop(); }

  // Clients that connected over the life of the service.
  size_t acceptedCount() {
    std::lock_guard lock(world_->mutex);
    return world_->accepted;
  }
  bool waitForAccepted(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(world_->mutex);
    return world_->changed.wait_for(lock, timeout, [&] { return world_->accepted >= count; });
  }

  lxdaemon::StandInDaemon& daemon() { return *daemon_; }

 private:
  // Answers every request at once and leaves every frame to the test.
  struct Replies : lxdaemon::World {
    bool handleFrame(lxdaemon::StandInDaemon& daemon, const lxdaemon::ReceivedFrame& frame) override {
      if (!frame.wantsReply) return false;
      const uint16_t id = static_cast<uint16_t>(frame.message[kLXMsgId].asInt64().value_or(-1));
      platform::IpcValue reply = platform::IpcValue::makeDictionary();
      {
        std::lock_guard lock(mutex);
        auto it = replies.find(id);
        if (it != replies.end()) reply = it->second;
      }
      daemon.reply(frame, reply);
      return false;
    }
    void clientConnected(lxdaemon::StandInDaemon&, const lxdaemon::ClientInfo&) override {
      std::lock_guard lock(mutex);
      ++accepted;
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint16_t, platform::IpcValue> replies;
    size_t accepted = 0;
  };

  const std::string service_;
  std::shared_ptr<Replies> world_;
  platform::Ref<lxdaemon::StandInDaemon> daemon_;
};

}  // namespace lxtest
