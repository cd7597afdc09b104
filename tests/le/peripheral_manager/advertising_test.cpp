// Advertising of the peripheral manager against the stand-in daemon's LE world: the key checks,
// the start, stop and periodic reports, the multiple-advertising query, the advertising
// addresses, the address and identity operations and the offline-advertising hand-off.
#include <future>
#include <thread>

#include <luxwire/core/LXError.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXHelpers.h>
#include "core/LXOfflineAdvertising.h"
#include <luxwire/le/LXCentralManagerConstants.h>
#include "tests/support/PeripheralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;
using ErrorRef = Ref<platform::Error>;

class AdvertisingTest : public PeripheralManagerTest {
 protected:
  // The fixture's delegate with the advertising members recording their errors.
  Ref<LXPeripheralManager> startAdvertiser() {
    auto d = makeDelegate();
    auto rec = reports;
    d->peripheralManagerDidStartAdvertising = [rec](auto&, const ErrorRef& e) { rec->add({"start", e}); };
    d->didStopAdvertisingWithError = [rec](auto&, const ErrorRef& e) { rec->add({"stop", e}); };
    d->didStartPeriodicAdvertising = [rec](auto&, const ErrorRef& e) { rec->add({"periodic start", e}); };
    d->didStopPeriodicAdvertising = [rec](auto&, const ErrorRef& e) { rec->add({"periodic stop", e}); };
    d->offlineAdvPayloadRequestedWithReason = [rec](auto&, int32_t reason) {
      rec->add({"offline " + std::to_string(reason), nullptr});
    };
    return start(d);
  }
  // The arguments of the next frame of `msgId` the manager sent, as the world received them.
  Value sent(uint16_t msgId) {
    const size_t n = ++seen_[msgId];
    if (!world->waitForFrames(client, msgId, n, kDeadline)) return Value();
    return LXIpcCreateObObjectWithIpcObject(world->receivedArgs(client, msgId)[n - 1]);
  }
  std::map<uint16_t, size_t> seen_;
  struct Report {
    std::string what;
    ErrorRef error;
  };
  std::shared_ptr<EventRecorder<Report>> reports = std::make_shared<EventRecorder<Report>>();
};

TEST_F(AdvertisingTest, KeyChecksWarnAndTheDictionaryTravelsUnchanged) {
  auto m = startAdvertiser();
  const Value yes(true);
  const std::string warn = "WARNING: The advertisement key '";
  struct Case {
    const char* name;
    Value::Dictionary data;
    std::vector<std::string> logged;
    std::vector<std::string> silent;
  };
  const Case cases[] = {
      {"name and services", {{LXAdvertisementDataLocalNameKey, Value("host")}, {LXAdvertisementDataServiceUUIDsKey, Value(Value::Array{Value("180F")})}},
       {}, {"WARNING", "is a new option"}},
      {"manufacturer data", {{LXAdvertisementDataManufacturerDataKey, Value(Data{1, 2})}}, {warn + "Manufacturer Data' is not allowed"}, {}},
      {"connectable", {{LXAdvertisementDataIsConnectable, yes}}, {warn + "Is Connectable' is not allowed"}, {}},
      {"connectable, privileged",
       {{LXAdvertisementDataIsConnectable, yes}, {LXAdvertisementDataManufacturerDataKey, Value(Data{1})}, {LXManagerIsPrivilegedDaemonKey, yes}},
       {warn + "Manufacturer Data' is not allowed"}, {"Is Connectable"}},
      {"privileged key false", {{LXAdvertisementRawBytesDataScanRsp, Value(Data{1})}, {LXManagerIsPrivilegedDaemonKey, Value(false)}},
       {warn + "Raw Bytes' is not allowed"}, {}},
      {"TDS data is a note", {{LXAdvertisementDataTDSData, Value(Data{1})}}, {"The advertisement key 'TDS Data' is a new option"}, {"WARNING"}},
      {"contact is a note", {{LXAdvertisementDataIsContact, yes}}, {"The advertisement key 'Contact Data' is a new option"}, {"WARNING"}},
      {"every warning",
       {{LXAdvertisementDataTxPowerLevelKey, Value(4)}, {LXAdvertisementDataServiceDataKey, Value(Value::Dictionary{})},
        {LXAdvertisementDataIsExtendedConnectable, yes}, {LXAdvertisementDataIsTDS, yes}, {LXAdvertisementTDSTypeKey, Value(1)},
        {LXAdvertisementDataOverflowServiceUUIDsKey, Value(Value::Array{})}},
       {warn + "Tx Power Level'", warn + "Service Data'", warn + "Is Extended'", warn + "Is TDS'", warn + "TDS'",
        warn + "Overflow Service UUIDs'"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureSink logs;
    m->startAdvertising(&c.data);
    EXPECT_EQ((sent(kLXMsgIdStartAdvertising)), Value(c.data));
    for (const auto& line : c.logged) EXPECT_TRUE(logs.contains(line)) << line;
    for (const auto& line : c.silent) EXPECT_FALSE(logs.contains(line)) << line;
    m->stopAdvertising();
    sent(kLXMsgIdStopAdvertising);
  }
  m->startAdvertising(nullptr);
  EXPECT_EQ((sent(kLXMsgIdStartAdvertising)), Value(Value::Dictionary{}));
  const Value::Dictionary options{{"o", Value(1)}};
  m->startAdvertisingForUsecase(0x10002, &options);
  EXPECT_EQ((sent(kLXMsgIdStartAdvertising)),
            Value({{kLXOptionUseCase, Value(0x10002u)}, {kLXOptionUseCaseOptions, Value(options)}}));
  m->startAdvertisingForUsecase(7, nullptr);
  EXPECT_EQ((sent(kLXMsgIdStartAdvertising)), Value({{kLXOptionUseCase, Value(7u)}}));
}

TEST_F(AdvertisingTest, ReportsSetIsAdvertisingAndReachTheDelegate) {
  auto m = startAdvertiser();
  auto expectReport = [&](size_t n, const char* what, int64_t code) {
    ASSERT_TRUE(reports->waitForCount(n, what));
    const Report r = reports->values()[n - 1];
    EXPECT_EQ(r.what, what);
    if (code < 0) EXPECT_FALSE(r.error);
    else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->code(), code);
    }
  };
  const int64_t alreadyAdvertising = LXError::errorWithInfo({{kLXMsgArgResult, Value(122)}})->code();
  const int64_t notAdvertising = LXError::errorWithInfo({{kLXMsgArgResult, Value(123)}})->code();
  m->startAdvertising(nullptr);
  expectReport(1, "start", -1);
  EXPECT_TRUE(m->isAdvertising());
  EXPECT_TRUE(world->isAdvertising(client));
  // The addresses the world reports (65, before 53) reach the base manager.
  EXPECT_EQ(m->advertisingAddress(), Value(Data{0x5A, 0x1E, 0x00, 0x00, 0x00, 0x02}));
  EXPECT_EQ(m->nonConnectableSecondaryAdvertisingAddressType(), 1);
  m->startAdvertising(nullptr);
  expectReport(2, "start", alreadyAdvertising);
  EXPECT_TRUE(m->isAdvertising());
  m->stopAdvertising();
  EXPECT_TRUE(m->isAdvertising() || reports->count() == 3);  // only the report clears it
  expectReport(3, "stop", -1);
  EXPECT_FALSE(m->isAdvertising());
  m->stopAdvertising();
  expectReport(4, "stop", notAdvertising);

  // The daemon's refusals log their fault and leave the flag.
  for (int64_t result : {341, 348}) {
    SCOPED_TRACE(result);
    CaptureSink logs;
    world->setAdvertisingStartResult(result);
    const size_t before = reports->count();
    m->startAdvertising(nullptr);
    expectReport(before + 1, "start", LXError::errorWithInfo({{kLXMsgArgResult, Value(result)}})->code());
    EXPECT_FALSE(m->isAdvertising());
    EXPECT_TRUE(logs.contains(result == 341 ? "BundleID is NOT in the allowed LXPeripheralSession list for advertising."
                                            : "LXUseCase is not provided in startAdvertising while it is required."));
  }
  world->setAdvertisingStartResult(0);

  // Periodic reports leave the flag; leaving PoweredOn clears it.
  m->startAdvertising(nullptr);
  expectReport(7, "start", -1);
  m->startPeriodicAdvertising(nullptr);
  expectReport(8, "periodic start", -1);
  m->stopPeriodicAdvertising(nullptr);
  expectReport(9, "periodic stop", -1);
  EXPECT_TRUE(m->isAdvertising());
  push(kLXMsgIdOfflineAdvPayloadRequested, {{kLXMsgArgReason, Value(3)}});
  expectReport(10, "offline 3", -1);
  ASSERT_TRUE(setPower(LXManagerStatePoweredOff));
  EXPECT_FALSE(m->isAdvertising());
}

TEST_F(AdvertisingTest, MultipleAdvertisingIsAskedOnceFromTwoThreads) {
  auto m = startAdvertiser();
  std::promise<void> go;
  std::shared_future<void> ready = go.get_future().share();
  auto ask = [&] {
    ready.wait();
    return m->supportsMultipleAdvertising();
  };
  auto a = std::async(std::launch::async, ask);
  auto b = std::async(std::launch::async, ask);
  go.set_value();
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_TRUE(m->isSupportingMultipleAdvertising());
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdMultipleAdvertisingSupport, 1, kDeadline));
  ASSERT_TRUE(barrier());
  EXPECT_FALSE(world->waitForFrames(client, kLXMsgIdMultipleAdvertisingSupport, 2, std::chrono::milliseconds(0)));
}

TEST_F(AdvertisingTest, AddressAndIdentityOperations) {
  auto m = startAdvertiser();
  m->overrideLocalLeAddress("  \t11:22:33:44:55:66 \n");
  EXPECT_EQ((sent(kLXMsgIdOverrideLocalAddress)), Value({{kLXMsgArgAddressString, Value("11:22:33:44:55:66")}}));
  m->incomingAddress(Data{1, 2, 3, 4, 5, 6});
  EXPECT_EQ((sent(kLXMsgIdIncomingAddress)), Value({{kLXMsgArgAddressBytes, Value(Data{1, 2, 3, 4, 5, 6})}}));
  m->refreshNonConnectableIdentity();
  EXPECT_EQ((sent(kLXMsgIdRefreshNonConnectableIdentity)), Value(Value::Dictionary{}));
  auto central = m->centralWithInfo({{kLXMsgArgDeviceUUID, Value(centralId(1))}});
  m->setDesiredConnectionLatency(-2, central);
  EXPECT_EQ((sent(kLXMsgIdSetDesiredConnectionLatency)),
            Value({{kLXMsgArgDeviceUUID, Value(centralId(1))}, {kLXMsgArgConnectionLatency, Value(-2)}}));
  {
    platform::ScopedAssertionMode throwing(platform::AssertionMode::Throw);
    EXPECT_THROW(m->setDesiredConnectionLatency(1, nullptr), platform::AssertionFailure);
  }

  std::promise<ErrorRef> stable;
  m->requestStableAddress([&](const ErrorRef& e) { stable.set_value(e); });
  auto stableDone = stable.get_future();
  ASSERT_EQ(stableDone.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(stableDone.get());
  std::promise<std::pair<ErrorRef, Value>> rotation;
  m->addressRotationState([&](const ErrorRef& e, const Value& reply) { rotation.set_value({e, reply}); });
  auto rotationDone = rotation.get_future();
  ASSERT_EQ(rotationDone.wait_for(kDeadline), std::future_status::ready);
  auto [error, reply] = rotationDone.get();
  EXPECT_FALSE(error);
  EXPECT_EQ(reply["kLXMsgArgAddressRotationEnabled"], Value(true));

  CaptureSink logs;
  platform::log::setPrivateLogging(true);
  auto identity = m->getNonConnectableIdentity();
  platform::log::setPrivateLogging(false);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->size(), 2u);
  const Data* irk = LXArg(*identity, kLXMsgArgIdentityIRK).data();
  ASSERT_TRUE(irk);
  EXPECT_EQ(irk->size(), 16u);
  const std::string hex = LXGetHexString(irk->data(), 16);
  for (const std::string& line : logs.messages()) EXPECT_EQ(line.find(hex), std::string::npos) << line;

  // The gate refuses outside PoweredOn and Restricted; a completion is then never called.
  ASSERT_TRUE(setPower(LXManagerStatePoweredOff));
  bool called = false;
  m->requestStableAddress([&](const ErrorRef&) { called = true; });
  ASSERT_TRUE(barrier());
  EXPECT_FALSE(called);
}

TEST_F(AdvertisingTest, OfflineParametersGoToTheHookOrAreUnsupported) {
  auto m = startAdvertiser();
  const Value params({{LXPeripheralManagerOfflineAdvertisingData, Value(Data{9})},
                      {LXPeripheralManagerOfflineAdvertisingRotationInterval, Value(30)}});
  {
    CaptureSink logs;
    m->setOfflineAdvertisingParamsAndData(params);
    EXPECT_TRUE(logs.contains("### setOfflineAdvertisingParams unsupported"));
  }
  // Inside the daemon the stack controller takes the parameters unchanged.
  struct Recorder : LXStackController {
    std::vector<Value> handed;
    void setOfflineAdvertisingParams(const Value& p) override { handed.push_back(p); }
  };
  static Recorder recorder;
  recorder.handed.clear();
  gLXStackControllerSource.store(+[]() -> LXStackController* { return &recorder; });
  CaptureSink logs;
  m->setOfflineAdvertisingParamsAndData(params);
  gLXStackControllerSource.store(nullptr);
  ASSERT_EQ(recorder.handed.size(), 1u);
  EXPECT_EQ(recorder.handed[0], params);
  EXPECT_FALSE(logs.contains("unsupported"));
  ASSERT_TRUE(barrier());
  EXPECT_FALSE(world->waitForFrames(client, kLXMsgIdStartAdvertising, 1, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace lxtest
