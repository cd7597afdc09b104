#pragma once
// The stand-in daemon's packet logger ("com.vantor.bluetooth.BTHarkbox").
//
// A client subscribes with an empty dictionary sent with reply; the world answers as
// scripted (an empty reply, no reply, an encoded error, or a dropped connection) and from then on sends that client every record pushed, as
// {"packet": data}. Clients whose uid is in the refused set are answered with an encoded
// permission error and sent nothing: a real service admits only root and its own user. The
// trace generator sends synthetic ACL traffic on a few handles at a chosen rate from a thread
// of its own until stopped.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "daemon/HarkboxRecord.h"
#include "daemon/World.h"
#include <luxwire/platform/thread/Mutex.h>

namespace lxdaemon {

class HarkboxWorld : public World {
 public:
  // Drop drops the subscribing client once; the answer is then Reply again, so the client's
  // re-subscription after the interruption is served.
  enum class Answer { Reply, NoReply, EncodedError, Drop };

  HarkboxWorld() = default;
  ~HarkboxWorld() override;

  // How the next subscriptions are answered (Reply by default).
  void setAnswer(Answer answer);
  // Clients with these uids are refused.
  void setRefusedUids(std::set<uid_t> uids);

  // Clients that subscribed and were admitted, in order.
  std::vector<uint64_t> subscribers() const;
  size_t subscriptionCount() const;

  // Sends an event to every subscriber; the number reached.
  size_t pushEvent(StandInDaemon& daemon, const platform::IpcValue& event);
  size_t pushRecord(StandInDaemon& daemon, const HarkboxRecord& record) { return pushEvent(daemon, record.event()); }

  // Synthetic ACL traffic: records of `payloadSize` bytes alternating over `handles` and
  // between sent and received, `recordsPerSecond` of them (0: as fast as it can), until
  // stopTrace. The daemon must outlive the trace.
  void startTrace(StandInDaemon& daemon, std::vector<uint16_t> handles, uint32_t recordsPerSecond,
                  size_t payloadSize = 40);
  void stopTrace();
  uint64_t tracedRecords() const { return traced_.load(); }

  bool handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) override;
  void clientDisconnected(StandInDaemon& daemon, const ClientInfo& client) override;

 private:
  mutable platform::Mutex mutex_;
  Answer answer_ LX_GUARDED_BY(mutex_) = Answer::Reply;
  std::set<uid_t> refused_ LX_GUARDED_BY(mutex_);
  std::vector<uint64_t> subscribers_ LX_GUARDED_BY(mutex_);
  size_t subscriptions_ LX_GUARDED_BY(mutex_) = 0;
  std::vector<ReceivedFrame> held_ LX_GUARDED_BY(mutex_);  // subscriptions left unanswered

  std::thread trace_;
  std::atomic<bool> tracing_{false};
  std::atomic<uint64_t> traced_{0};
};

}  // namespace lxdaemon
