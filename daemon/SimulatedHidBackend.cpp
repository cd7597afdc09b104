/*
 * Turns driver-service and manager calls into request dictionaries, sends them over the backend's
 * one connection, and reads results and device lists from the replies. Device objects are built
 * from list(): they keep the properties as listed at that moment and the name by which later
 * requests address the device. Opens, closes and reports then go back through request(), which
 * blocks its caller. The wrappers hold plain references to the backend, so it has to outlive every
 * service, manager and device obtained from it.
 */
#include "daemon/SimulatedHidBackend.h"

#include <cerrno>

#include "daemon/world/HIDWorld.h"
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/tolvane/IpcValueConversion.h>

namespace lxdaemon {

using platform::IpcValue;
using platform::Ref;
using platform::Value;
namespace hid = platform::hid;

namespace {

IpcValue deviceRequest(const char* op, const std::string& name) {
  IpcValue m = IpcValue::makeDictionary();
  m.set(kHIDKeyOp, IpcValue::string(op));
  m.set(kHIDKeyDevice, IpcValue::string(name));
  return m;
}

// Reduces a reply to an errno-style code. A missing or non-integer result becomes EIO, so a reply
// without a usable result does not pass for success.
int resultOf(const IpcValue& reply) {
  const IpcValue* r = reply.get(kHIDKeyResult);
  if (!r) return EIO;
  if (auto v = r->integerAsInt64()) return static_cast<int>(*v);
  return EIO;
}

// Serves both device kinds, which differ here only in the path they pass. The bytes are copied
// into the message, so the caller's buffer need only last for the call.
int sendReport(SimulatedHidBackend& backend, const std::string& name, const char* path, uint8_t reportID,
               const uint8_t* bytes, size_t length) {
  IpcValue m = deviceRequest(kHIDOpReport, name);
  m.set(kHIDKeyPath, IpcValue::string(path));
  m.set(kHIDKeyReportID, IpcValue::uint64(reportID));
  m.set(kHIDKeyBytes, IpcValue::data(platform::Data(bytes, bytes + length)));
  return resultOf(backend.request(std::move(m)));
}

class DriverService final : public hid::HidDriverService {
 public:
  DriverService(SimulatedHidBackend& backend, std::string name, Value::Dictionary properties)
      : backend_(backend), name_(std::move(name)), properties_(std::move(properties)) {}
  Value::Dictionary properties() const override { return properties_; }
  int open() override { return resultOf(backend_.request(deviceRequest(kHIDOpOpen, name_))); }
  void close() override { backend_.request(deviceRequest(kHIDOpClose, name_)); }
  // The world answers at once; the transport's reply time-out bounds a world that does not.
  int setFeatureReport(uint8_t reportID, const uint8_t* bytes, size_t length, std::chrono::milliseconds) override {
    return sendReport(backend_, name_, kHIDPathDriver, reportID, bytes, length);
  }

 private:
  SimulatedHidBackend& backend_;
  const std::string name_;
  const Value::Dictionary properties_;
};

class ManagedDevice final : public hid::HidManagedDevice {
 public:
  ManagedDevice(SimulatedHidBackend& backend, std::string name, Value::Dictionary properties)
      : backend_(backend), name_(std::move(name)), properties_(std::move(properties)) {}
  Value::Dictionary properties() const override { return properties_; }
  int setFeatureReport(uint8_t reportID, const uint8_t* bytes, size_t length) override {
    return sendReport(backend_, name_, kHIDPathManager, reportID, bytes, length);
  }

 private:
  SimulatedHidBackend& backend_;
  const std::string name_;
  const Value::Dictionary properties_;
};

class Manager final : public hid::HidManager {
 public:
  explicit Manager(SimulatedHidBackend& backend) : backend_(backend) {}
  // Opening is local: it sends no request and only sets the flag that copyDevices() checks.
  int open() override {
    opened_ = true;
    return 0;
  }
  void setDeviceMatching(Value::Dictionary matching) override { matching_ = std::move(matching); }
  // Lists afresh on each call and filters on this side, so a new matching takes effect at the next
  // call. With three listed devices of which one matches, the result holds one new ManagedDevice;
  // with none matching it is nullopt, not an empty vector.
  std::optional<std::vector<Ref<hid::HidManagedDevice>>> copyDevices() override {
    if (!opened_) return std::nullopt;
    std::vector<Ref<hid::HidManagedDevice>> out;
    for (auto& [name, properties] : backend_.list(kHIDPathManager)) {
      if (hid::matchesProperties(properties, matching_))
        out.push_back(std::make_shared<ManagedDevice>(backend_, name, std::move(properties)));
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

 private:
  SimulatedHidBackend& backend_;
  bool opened_ = false;
  Value::Dictionary matching_;
};

}  // namespace

SimulatedHidBackend::SimulatedHidBackend(Ref<platform::IpcEndpoint> endpoint) {
  auto queue = platform::Queue::makeSerial("lxdaemon.hid.backend");
  connection_ = endpoint ? platform::IpcConnection::makeWithEndpoint(endpoint, queue)
                         : platform::IpcConnection::makeForService(kHIDService, queue);
  // Pushed events are ignored, since everything the backend uses comes back in replies.
  connection_->setEventHandler([](const IpcValue&) {});
  connection_->activate();
}

SimulatedHidBackend::~SimulatedHidBackend() { connection_->cancel(); }

IpcValue SimulatedHidBackend::request(IpcValue message) { return connection_->sendWithReplySync(message); }

std::vector<std::pair<std::string, Value::Dictionary>> SimulatedHidBackend::list(const char* path) {
  IpcValue m = IpcValue::makeDictionary();
  m.set(kHIDKeyOp, IpcValue::string(kHIDOpList));
  m.set(kHIDKeyPath, IpcValue::string(path));
  const IpcValue reply = request(std::move(m));
  std::vector<std::pair<std::string, Value::Dictionary>> out;
  const IpcValue* devices = reply.get(kHIDKeyDevices);
  if (!devices || !devices->isArray()) return out;
  for (size_t i = 0; i < devices->count(); ++i) {
    const IpcValue& entry = devices->at(i);
    const std::string* name = entry[kHIDKeyDevice].asString();
    const IpcValue* properties = entry.get(kHIDKeyProperties);
    // A malformed entry is skipped on its own: of three entries with one unnamed, the other two
    // can still be listed.
    if (!name || !properties) continue;
    Value value = tolvane::ipcToValue(*properties);
    // dict points into value, so the dictionary is copied out before value goes out of scope.
    if (const Value::Dictionary* dict = value.dictionary()) out.emplace_back(*name, *dict);
  }
  return out;
}

std::vector<Ref<hid::HidDriverService>> SimulatedHidBackend::driverServices() {
  std::vector<Ref<hid::HidDriverService>> out;
  for (auto& [name, properties] : list(kHIDPathDriver))
    out.push_back(std::make_shared<DriverService>(*this, name, std::move(properties)));
  return out;
}

Ref<hid::HidManager> SimulatedHidBackend::createManager() { return std::make_shared<Manager>(*this); }

// backend_ is declared before scope_, so the scope is built on a live backend and is destroyed
// before this object's hold on that backend is released.
SimulatedHidBackendScope::SimulatedHidBackendScope(Ref<platform::IpcEndpoint> endpoint)
    : backend_(std::make_shared<SimulatedHidBackend>(std::move(endpoint))),
      scope_(std::make_unique<hid::ScopedHidBackend>(*backend_)) {}

SimulatedHidBackendScope::~SimulatedHidBackendScope() = default;

}  // namespace lxdaemon
