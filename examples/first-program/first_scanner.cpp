// Scans for LE peripherals for three seconds and prints each one found.
#include <chrono>
#include <cstdio>
#include <thread>

#include <luxwire/le/LXCentralManager.h>

int main() {
  // The callbacks are set before the manager exists, so its first state update finds them in
  // place.
  auto delegate = std::make_shared<LXCentralManagerDelegate>();
  delegate->centralManagerDidUpdateState = [](const platform::Ref<LXCentralManager>& central) {
    // Scanning starts from the state update because the manager may not be powered on when it is
    // created.
    if (central->state() == LXManagerStatePoweredOn) central->scanForPeripheralsWithServices();
  };
  delegate->didDiscoverPeripheral = [](const platform::Ref<LXCentralManager>&, const platform::Ref<LXPeripheral>& p,
                                       const platform::Value::Dictionary&, const platform::Value& rssi) {
    std::printf("found %s %s RSSI %lld\n", p->identifier().string().c_str(), p->name().value_or("?").c_str(),
                static_cast<long long>(rssi.asInt64().value_or(0)));
  };
  auto central = LXCentralManager::initWithDelegate(delegate, platform::Queue::makeSerial("scanner"), {});
  // Discoveries print from the "scanner" queue while this thread sleeps.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Without power there is no running scan to stop.
  if (central->state() == LXManagerStatePoweredOn) central->stopScan();
}
