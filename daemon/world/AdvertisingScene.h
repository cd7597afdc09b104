#pragma once
// AdvertisingScene: real-looking LE advertisers for the session world, and the daemon's side
// of them. Each tick every advertiser sends one LE report (a device record from the LE
// scanner: address, RSSI, vendor manufacturer data, proximity service data, a safety-alert
// segment); the scene keeps one record per device and merges each report into it, decrypts
// nearby-info secrets of senders whose identity it resolves, forgets a device that stops
// advertising, and says which devices changed.
//
// The devices: earbuds in a case (batteries draining, lid opening and closing), a phone with a
// nearby action and an encrypted nearby-info payload (its identity is known), a second phone
// whose identity is not, a Swift Pair mouse that comes and goes, a home accessory, a
// proximity-service setup, a tracker near its owner, and a safety alert sent in three
// segments. Not thread-safe: the session world calls it under its own lock.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/records/LXDevice.h>

namespace lxdaemon {

class AdvertisingScene {
 public:
  // What one tick did to one device: its kept record (with this tick's changes still in
  // changeFlags and the changed types), whether it is new, and whether it is gone.
  using Visitor = std::function<void(const LXDevice& kept, bool isNew, bool lost)>;

  AdvertisingScene();

  // The kept records of the devices present now.
  std::vector<platform::Ref<LXDevice>> presentDevices() const;
  // One tick: every device reports (or vanishes); `visit` sees each device that changed, new
  // or gone, after which the kept records' changes are cleared.
  void advance(const Visitor& visit);

  // The report of device `index` at `tick`; null when it does not advertise then.
  platform::Ref<LXDevice> report(size_t index, uint64_t tick) const;
  size_t deviceCount() const { return devices_.size(); }
  // The identity resolving key the scene knows for an advertising address, if any.
  std::optional<platform::Data> resolvedIRK(const platform::Data& address) const;

  // The identity resolving key of the phone whose identity the scene resolves.
  static const platform::Data& knownPhoneIRK();

 private:
  struct Device {
    std::string identifier;
    platform::Data address;
    platform::Ref<LXDevice> kept;  // null until its first report
  };
  std::vector<Device> devices_;
  // The safety alert's segments as the scene last heard them, by segment number.
  std::array<platform::Ref<LXDevice>, 3> segments_{};
  uint64_t tick_ = 0;
};

}  // namespace lxdaemon
