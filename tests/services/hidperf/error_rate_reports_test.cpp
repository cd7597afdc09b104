#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/hid/HidBackend.h"
#include <luxwire/platform/log/Log.h>
#include "services/LXHIDErrorRateReports.h"
#include "tests/services/hidperf/ProductTable.h"

namespace {

using platform::Ref;
using platform::Value;
using Report = std::vector<uint8_t>;

LXHIDProductTable ourTable() { return lxtest::hidTestProductTable(); }

class FakeInterface final : public platform::hid::HidDriverService {
 public:
  Value::Dictionary properties() const override { return {}; }
  int open() override { return 0; }
  void close() override {}
  int setFeatureReport(uint8_t, const uint8_t* bytes, size_t length, std::chrono::milliseconds timeout) override {
    EXPECT_EQ(timeout.count(), 1000);
    sent.emplace_back(bytes, bytes + length);
    return result;
  }
  std::vector<Report> sent;
  int result = 0;
};

class FakeDevice final : public platform::hid::HidManagedDevice {
 public:
  explicit FakeDevice(std::string address, int result = 0) : address_(std::move(address)), result_(result) {}
  Value::Dictionary properties() const override { return {{"DeviceAddress", Value(address_)}}; }
  int setFeatureReport(uint8_t reportID, const uint8_t* bytes, size_t length) override {
    EXPECT_EQ(reportID, 0);
    sent.emplace_back(bytes, bytes + length);
    return result_;
  }
  std::vector<Report> sent;

 private:
  std::string address_;
  int result_;
};

class FakeManager final : public platform::hid::HidManager {
 public:
  int open() override { return 0; }
  void setDeviceMatching(Value::Dictionary) override {}
  std::optional<std::vector<Ref<platform::hid::HidManagedDevice>>> copyDevices() override { return devices; }
  std::optional<std::vector<Ref<platform::hid::HidManagedDevice>>> devices;
};

TEST(ErrorRateReports, EveryRowSwitchesOnAndOff) {
  LXHIDProductTableScope table(ourTable());
  struct Case {
    uint16_t pid;
    Report on;
  } cases[] = {{0x1003, {0xD5, 0x07}}, {0x1010, {0xD5, 0x0C}}, {0x1011, {0xD5, 0x0F}}, {0x2004, {0xD6, 0x34}},
               {0x3008, {0xD6, 0x0A}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    auto iface = std::make_shared<FakeInterface>();
    LXHIDErrorRateState state;
    state.hidProductID = c.pid;
    state.hidInterface = iface;
    LXHIDPerformanceStats stats;
    stats.startWait = true;
    stats.statsPacketCountActual = 9;
    stats.statsPacketIntervalMicsMax = 5;
    platform::log::CaptureSink sink;
    Ref<platform::Error> error;
    ASSERT_TRUE(LXHIDStartErrorRateMode(state, stats, &error));
    EXPECT_TRUE(state.hidStartedErrorRateMode);
    EXPECT_FALSE(stats.startWait);
    EXPECT_EQ(stats.statsPacketCountActual, 0u);
    EXPECT_EQ(stats.statsPacketIntervalMicsMax, 0u);
    ASSERT_TRUE(LXHIDStopErrorRateMode(state, &error));
    EXPECT_FALSE(state.hidStartedErrorRateMode);
    EXPECT_EQ(iface->sent, (std::vector<Report>{c.on, {c.on[0], 0x00}}));
    EXPECT_TRUE(sink.contains("SetReport: PID 0x"));
  }
}

TEST(ErrorRateReports, FailuresAndTheStateTheyLeave) {
  LXHIDProductTableScope table(ourTable());
  // Unsupported product: -6735 with four uppercase digits; nothing sent, startWait kept.
  {
    auto iface = std::make_shared<FakeInterface>();
    LXHIDErrorRateState state;
    state.hidProductID = 0xabc;
    state.hidInterface = iface;
    state.hidStartedErrorRateMode = true;
    LXHIDPerformanceStats stats;
    stats.startWait = true;
    Ref<platform::Error> error;
    EXPECT_FALSE(LXHIDStartErrorRateMode(state, stats, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -6735);
    EXPECT_EQ(error->userInfo().at("tsErrorMsg"), Value("Unsupported HID: PID 0x0ABC"));
    EXPECT_TRUE(stats.startWait);
    EXPECT_FALSE(LXHIDStopErrorRateMode(state, &error));
    EXPECT_FALSE(state.hidStartedErrorRateMode);  // cleared even so
    EXPECT_TRUE(iface->sent.empty());
  }
  // Driver path: no interface; a refused report leaves the statistics and the flag alone.
  {
    LXHIDErrorRateState state;
    state.hidProductID = 0x2001;
    LXHIDPerformanceStats stats;
    Ref<platform::Error> error;
    EXPECT_FALSE(LXHIDSetFeatureReport(state, 0xD6, 0x34, &error));
    EXPECT_EQ(error->code(), -6762);
    EXPECT_EQ(error->userInfo().at("tsErrorMsg"), Value("No HID interface"));
    auto iface = std::make_shared<FakeInterface>();
    iface->result = EIO;
    state.hidInterface = iface;
    stats.statsPacketCountActual = 4;
    EXPECT_FALSE(LXHIDStartErrorRateMode(state, stats, &error));
    EXPECT_EQ(error->code(), EIO);
    EXPECT_EQ(error->userInfo().at("tsErrorMsg"), Value("SetFeature failed"));
    EXPECT_EQ(stats.statsPacketCountActual, 4u);
    EXPECT_FALSE(state.hidStartedErrorRateMode);
    EXPECT_FALSE(LXHIDStartErrorRateMode(state, stats, nullptr));  // no place for the error: the result only
  }
}

TEST(ErrorRateReports, ManagerPathNeedsADeviceThatTakesTheReport) {
  LXHIDProductTableScope table(ourTable());
  LXHIDErrorRateState state;
  state.hidProductID = 0x3001;
  state.managerPath = true;
  state.targetBTAddrKey = "DeviceAddress";
  state.targetBTAddrData = "AA-BB-CC-DD-EE-FF";
  Ref<platform::Error> error;
  EXPECT_FALSE(LXHIDSetFeatureReport(state, 0xD6, 0x0A, &error));
  EXPECT_EQ(error->userInfo().at("tsErrorMsg"), Value("No HID Manager"));
  auto manager = std::make_shared<FakeManager>();
  state.hidManager = manager;
  EXPECT_FALSE(LXHIDSetFeatureReport(state, 0xD6, 0x0A, &error));
  EXPECT_EQ(error->userInfo().at("tsErrorMsg"), Value("No HID devices"));

  auto other = std::make_shared<FakeDevice>("11-22-33-44-55-66");
  manager->devices = std::vector<Ref<platform::hid::HidManagedDevice>>{other};
  EXPECT_FALSE(LXHIDSetFeatureReport(state, 0xD6, 0x0A, &error));  // reached no device
  EXPECT_EQ(error->code(), -6727);
  EXPECT_EQ(error->userInfo().at("tsErrorMsg"), Value("HID not found"));
  EXPECT_TRUE(other->sent.empty());

  auto refusing = std::make_shared<FakeDevice>("aa-bb-cc-dd-ee-ff", EPIPE);
  manager->devices->push_back(refusing);
  EXPECT_FALSE(LXHIDSetFeatureReport(state, 0xD6, 0x0A, &error));
  EXPECT_EQ(error->code(), EPIPE);
  auto taking = std::make_shared<FakeDevice>("Aa-Bb-Cc-Dd-Ee-Ff");
  manager->devices->push_back(taking);
  error = nullptr;
  EXPECT_TRUE(LXHIDSetFeatureReport(state, 0xD6, 0x0A, &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(taking->sent, std::vector<Report>{Report({0xD6, 0x0A})});
}

TEST(ErrorRateReports, TableStructureAndTheShippedTable) {
  EXPECT_TRUE(ourTable().structureProblem().empty());
  EXPECT_TRUE(LXHIDProductTable{}.structureProblem().empty());
  struct Case {
    const char* name;
    std::function<void(LXHIDProductTable&)> breakIt;
  } cases[] = {
      {"row size", [](LXHIDProductTable& t) { t.rows[3].pop_back(); }},
      {"row 3 not after row 2", [](LXHIDProductTable& t) { t.rows[2][0] = 0x1012; }},
      {"old set missing a row 1 product", [](LXHIDProductTable& t) { t.oldHIDs[0] = 0x4009; }},
      {"old set size", [](LXHIDProductTable& t) { t.oldHIDs.pop_back(); }},
  };
  for (const auto& c : cases) {
    LXHIDProductTable t = ourTable();
    c.breakIt(t);
    EXPECT_FALSE(t.structureProblem().empty()) << c.name;
  }
  // As shipped the table is empty: no product is supported and none is an old HID.
  const LXHIDProductTable shipped = LXHIDProductTableCurrent();
  EXPECT_FALSE(shipped.rowFor(0x1001));
  EXPECT_FALSE(shipped.isOldHID(0x1001));
}

TEST(HidBackend, MatchingIsAFilterOverProperties) {
  const Value::Dictionary p{{"Transport", Value("Bluetooth")}, {"VendorID", Value(0x46D)},
                            {"DeviceAddress", Value("aa-bb-cc-dd-ee-ff")}};
  EXPECT_TRUE(platform::hid::matchesProperties(p, {}));
  EXPECT_TRUE(platform::hid::matchesProperties(p, {{"Transport", Value("bluetooth")}, {"VendorID", Value(0x46D)}}));
  EXPECT_TRUE(platform::hid::matchesProperties(p, {{"DeviceAddress", Value("AA-BB-CC-DD-EE-FF")}}));
  EXPECT_FALSE(platform::hid::matchesProperties(p, {{"VendorID", Value(0x46E)}}));
  EXPECT_FALSE(platform::hid::matchesProperties(p, {{"SerialNumber", Value("x")}}));
}

}  // namespace
