// The classic manager's requests and their answers over the transport against a scripted
// daemon: inquiry, the local SDP database and inquiry list, connections and retrievals, and
// the connection events.
#include <gtest/gtest.h>

#include "tests/support/ClassicFixture.h"

namespace lxtest {
namespace {

// Each test gets its own manager from SetUp and works it from both ends. Calls on the manager are
// checked by taking the frame with the expected message id and comparing its whole argument value.
// Daemon events are injected with push, and setState moves the manager between power states. Where
// nothing may be sent, nextSentId must give kMarker, because an unwanted frame would come ahead of
// the marker.
class ClassicRequestTest : public ClassicTest {
 protected:
  void SetUp() override { manager = start(); }
  Ref<LXClassicManager> manager;
};

// ---- Inquiry ----------------------------------------------------------------------------

TEST_F(ClassicRequestTest, InquiryRequestsByStateAndOptions) {
  // `sent` holds the full argument dictionary the daemon must receive; nullopt means that no
  // inquiry frame may leave in that state.
  struct Row {
    const char* name;
    LXManagerState state;
    Value::Dictionary options;
    std::optional<Value::Dictionary> sent;
  };
  // The two refused states come first, while no inquiry has run yet, so isInquiryRunning can still
  // be checked as false. Nothing stops the inquiry between the later rows, so they also show that
  // a start following another start sends its own frame. In the last row the service 1101 leaves
  // as the two bytes 0x11 0x01 and the key "unknown" is dropped.
  const Row rows[] = {
      {"off", LXManagerStatePoweredOff, {}, std::nullopt},
      {"restricted", LXManagerStateRestricted, {}, std::nullopt},
      {"no options", LXManagerStatePoweredOn, {}, Value::Dictionary{{kLXMsgArgInquiryState, Value(true)}}},
      {"threshold", LXManagerStatePoweredOn, {{LXInquiryRSSIThresholdKey, Value(-70)}},
       Value::Dictionary{{kLXMsgArgInquiryState, Value(true)}, {kLXMsgArgRssi, Value(-70)}}},
      {"every option",
       LXManagerStatePoweredOn,
       {{LXInquiryLengthKey, Value(4)},
        {LXInquiryInfiniteKey, Value(false)},
        {LXInquiryServicesKey, Value(Value::Array{Value(LXUUID::UUIDWithString("1101"))})},
        {LXInquiryReportDuplicates, Value(true)},
        {"unknown", Value(1)}},
       Value::Dictionary{{kLXMsgArgInquiryState, Value(true)},
                         {kLXMsgArgInquiryLength, Value(4)},
                         {kLXMsgArgInquiryInfinite, Value(false)},
                         {kLXMsgArgServiceUUIDs, Value(Value::Array{Value(Data{0x11, 0x01})})},
                         {kLXMsgArgInquiryReportDuplicates, Value(true)}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(setState(row.state));
    // The handler does nothing because this test only asks whether it was stored, not whether
    // results reach it.
    manager->startInquiryWithOptions(row.options, [](const auto&, const auto&, const auto&) {});
    EXPECT_TRUE(static_cast<bool>(manager->classicPeerDiscovered()));  // stored in every state
    if (row.sent) {
      auto f = frame(kLXMsgIdClassicStartInquiry);
      // The dictionaries are compared whole, so an option that leaks through unasked fails the row
      // just as a missing one does.
      EXPECT_EQ(argsOf(f), Value(*row.sent));
      EXPECT_TRUE(manager->isInquiryRunning());
    } else {
      // The marker being the next frame proves that the refused start wrote nothing ahead of it.
      EXPECT_EQ(nextSentId(manager), kMarker);
      EXPECT_FALSE(manager->isInquiryRunning());
    }
  }
}

// Results are delivered between start and stop. After the stop, a result that still arrives must
// be logged and dropped without reaching the old handler.
TEST_F(ClassicRequestTest, InquiryResultsWhileRunningOnly) {
  auto found = std::make_shared<EventRecorder<Ref<LXClassicPeer>>>();
  // Whether the handler runs on the caller's queue can be observed only from inside it, so the
  // answer is recorded there and checked later on the test thread.
  auto onQueue = std::make_shared<EventRecorder<bool>>();
  auto q = queue;
  manager->startInquiryWithOptions({}, [found, onQueue, q](const Ref<LXClassicManager>&, const Ref<LXClassicPeer>& p,
                                                           const Value::Dictionary&) {
    // This is recorded before the peer because the test waits on `found` alone and then reads
    // onQueue->values()[0]. In the opposite order that read could find an empty list.
    onQueue->add(q->isCurrent());
    found->add(p);
  });
  // Taking the start frame first makes sure the inquiry has been requested before a result for it
  // is pushed.
  ASSERT_TRUE(frame(kLXMsgIdClassicStartInquiry));
  push(kLXMsgIdClassicInquiryResult, classicInfo(1, {{kLXMsgArgName, Value("Adapter")}}));
  ASSERT_TRUE(found->waitForCount(1, "an inquiry result"));
  EXPECT_EQ(found->values()[0]->name(), std::optional<std::string>("Adapter"));
  EXPECT_TRUE(onQueue->values()[0]);

  // Stopping in state 2 is refused by the gate, yet the inquiry counts as stopped.
  ASSERT_TRUE(setState(LXManagerStateUnsupported));
  manager->stopInquiry();
  EXPECT_FALSE(manager->isInquiryRunning());
  // Stopping also drops the stored handler, even though the stop itself was refused in this state.
  EXPECT_FALSE(static_cast<bool>(manager->classicPeerDiscovered()));
  // Powering on again leaves the stopped inquiry as the reason for dropping the next result, which
  // is what the expected log text names.
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  platform::log::CaptureSink capture;
  push(kLXMsgIdClassicInquiryResult, classicInfo(2));
  // The state does not change here; the call is a barrier behind the pushed result. The log line
  // and the unchanged count below mean something only once that result has been handled.
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  EXPECT_TRUE(capture.contains("Inquiry not running"));
  EXPECT_EQ(found->count(), 1u);

  // A stop while none runs sends nothing.
  manager->stopInquiry();
  EXPECT_EQ(nextSentId(manager), kMarker);
}

// ---- SDP records and the inquiry list ---------------------------------------------------

TEST_F(ClassicRequestTest, SDPAndInquiryListFramesAndRefusals) {
  auto serial = LXUUID::UUIDWithString("1101");
  // Powered off is the state in which addService must still pass while the six calls in the table
  // below are refused.
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  platform::log::CaptureSink capture;
  manager->addService(serial);  // 37 passes in every state
  EXPECT_EQ(argsOf(frame(kLXMsgIdClassicAddService)), Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(Data{0x11, 0x01})}}));
  // `log` is a fragment of the line a refused call must write, not the whole line.
  struct Refusal {
    std::function<void()> call;
    const char* log;
  };
  // The handle 0x10001 is expected in hexadecimal without a prefix, as "10001"; printed in decimal
  // it would read 65537 and the row would fail.
  const Refusal refusals[] = {
      {[&] { manager->removeService(serial); }, "Error removing service: "},
      {[&] { manager->removeServiceHandle(0x10001); }, "Error removing service handle: 10001"},
      {[&] { manager->removeAllServices(); }, "Error removing all service"},
      {[&] { manager->addServiceToInquiryList(serial); }, "Failed to add services to inquiry list"},
      {[&] { manager->removeServiceFromInquiryList(serial); }, "Failed to remove service from inquiry list "},
      {[&] { manager->removeAllServicesFromInquiryList(); }, "Failed to remove all services from inquiry list"},
  };
  for (const Refusal& r : refusals) {
    r.call();
    // The capture is not emptied between calls, so a text proves its own call only because no
    // entry in the table contains another. Keep new entries distinct in the same way.
    EXPECT_TRUE(capture.contains(r.log)) << r.log;
  }
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  // One check covers all six refusals: a frame sent by any of them would come before the marker.
  EXPECT_EQ(nextSentId(manager), kMarker);

  // A nil `args` stands for a message that carries no arguments at all, which differs from one
  // with an empty dictionary.
  struct Sent {
    std::function<void()> call;
    uint16_t msgId;
    Value args;
  };
  // Removing by service and removing by handle share one message id and are told apart by the key
  // alone. An addService without a UUID puts its record dictionary under the options key, while
  // the alert call passes the caller's dictionary on as the entire argument value.
  const Sent sent[] = {
      {[&] { manager->removeService(serial); }, kLXMsgIdClassicRemoveService,
       Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(Data{0x11, 0x01})}})},
      {[&] { manager->removeServiceHandle(0x10001); }, kLXMsgIdClassicRemoveService,
       Value(Value::Dictionary{{kLXMsgArgServiceHandle, Value(0x10001)}})},
      {[&] { manager->removeAllServices(); }, kLXMsgIdClassicRemoveAllServices, Value()},
      {[&] { manager->addServiceToInquiryList(serial); }, kLXMsgIdClassicInquiryListAdd,
       Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(Data{0x11, 0x01})}})},
      {[&] { manager->removeAllServicesFromInquiryList(); }, kLXMsgIdClassicInquiryListRemoveAll, Value()},
      {[&] { manager->addService(nullptr, Value(Value::Dictionary{{"rec", Value(1)}}), nullptr); },
       kLXMsgIdClassicAddService, Value(Value::Dictionary{{kLXMsgArgOptions, Value(Value::Dictionary{{"rec", Value(1)}})}})},
      {[&] { manager->alertUserNotificationIsReady({{"title", Value("t")}}); }, kLXMsgIdClassicAlertUserNotificationIsReady,
       Value(Value::Dictionary{{"title", Value("t")}})},
  };
  for (const Sent& s : sent) {
    s.call();
    auto f = frame(s.msgId);
    EXPECT_EQ(argsOf(f), s.args) << s.msgId;
  }
}

TEST_F(ClassicRequestTest, SynchronousRecordsAndTheDatabase) {
  // The reply has to be scripted before the call, since addServiceWithData returns the handle
  // taken from that reply. One expectation serves one request, so the second call below gets a
  // reply without a handle and returns 0.
  daemon.expectRequest(kLXMsgIdClassicAddService, Value(Value::Dictionary{{kLXMsgArgServiceHandle, Value(0x10004)}}));
  EXPECT_EQ(manager->addServiceWithData(Data{0x35, 0x00}), 0x10004u);
  EXPECT_EQ(argsOf(frame(kLXMsgIdClassicAddService)), Value(Value::Dictionary{{kLXMsgArgSDPRecordData, Value(Data{0x35, 0x00})}}));
  EXPECT_EQ(manager->addServiceWithData(Data{0x35}), 0u);  // a reply without a handle
  daemon.expectRequest(kLXMsgIdClassicGetLocalSDPDatabase, Value(Value::Dictionary{{kLXMsgArgSDPRecordData, Value(Data{9})}}));
  // The database comes back under the same key that carries a record on its way out. The next call
  // has no scripted reply and yields nil.
  EXPECT_EQ(manager->getLocalSDPDatabase(), Value(Data{9}));
  EXPECT_TRUE(manager->getLocalSDPDatabase().isNil());
}

TEST_F(ClassicRequestTest, SecureModeSendsItsDataMaskedInLogs) {
  // The capture must exist before the call so that it sees what is logged while the message is
  // being sent.
  platform::log::CaptureSink capture;
  EXPECT_TRUE(manager->secureBluetooth(true, Data{0xDE, 0xAD, 0xBE, 0xEF}));
  auto f = frame(kLXMsgIdClassicSecureBluetooth);
  // Masking concerns the log alone: the frame still carries the four real bytes.
  EXPECT_EQ(argsOf(f)[kLXMsgArgSecureBluetoothData], Value(Data{0xDE, 0xAD, 0xBE, 0xEF}));
  // The bytes are looked for as one run of lowercase hex digits, in each captured line.
  for (const auto& line : capture.messages()) EXPECT_EQ(line.find("deadbeef"), std::string::npos) << line;
}

TEST_F(ClassicRequestTest, ServiceResultsReachTheirHandlersWithTheResultCode) {
  auto codes = std::make_shared<EventRecorder<std::pair<Value, int64_t>>>();
  // One function serves as the handler for three different events and writes to one recorder, so
  // the positions checked below follow the order of the pushes.
  auto record = [codes](const Value& uuid, int64_t code) { codes->add({uuid, code}); };
  manager->setServiceAddedHandler(record);
  // The handler passed here belongs to this record and answers the record-added event, whereas the
  // one set above it answers the service-added event.
  manager->addService(nullptr, Value(Value::Dictionary{{"r", Value(1)}}), record);
  manager->setInquiryServiceAddedHandler(record);
  ASSERT_TRUE(frame(kLXMsgIdClassicAddService));
  push(kLXMsgIdClassicServiceAdded, {{kLXMsgArgServiceUUID, Value(Data{0x11, 0x01})}, {kLXMsgArgResult, Value(0)}});
  push(kLXMsgIdClassicSDPRecordAdded, {{kLXMsgArgResult, Value(1)}});
  push(kLXMsgIdClassicInquiryServiceAdded, {{kLXMsgArgResult, Value(3)}});
  ASSERT_TRUE(codes->waitForCount(3, "three service results"));
  // Raw results 1 and 3 both end as code 1, the first unchanged and the second by translation, so
  // a handler cannot recover the raw result from the code.
  const auto values = codes->values();
  EXPECT_EQ(values[0].first, Value(Data{0x11, 0x01}));  // as it arrived, not an LXUUID
  EXPECT_EQ(values[0].second, 0);
  EXPECT_EQ(values[1].second, 1);  // a failure whose error code is 0 keeps its raw result
  EXPECT_EQ(values[2].second, 1);  // result 3: public code 1
}

// ---- Connections ------------------------------------------------------------------------

TEST_F(ClassicRequestTest, ConnectAndCancelWriteTheStateByInternalStateAndGate) {
  // `internal` is the peer's internal state before the call, `sent` says whether a frame must
  // leave, and `written` says whether the call must write the state and so raise a notice.
  struct Row {
    bool connect;
    int64_t internal;
    LXManagerState managerState;
    bool sent;
    bool written;
  };
  // Connecting writes from 0 and 3 but not from 1 or 2; cancelling writes from 1 and 2 but not
  // from 0. The frame goes out either way, because the gate depends on the manager's state alone.
  // When powered off nothing is written, even from a state that otherwise would be.
  const Row rows[] = {
      {true, 0, LXManagerStatePoweredOn, true, true},   {true, 3, LXManagerStatePoweredOn, true, true},
      {true, 2, LXManagerStatePoweredOn, true, false},  {true, 1, LXManagerStateRestricted, true, false},
      {true, 0, LXManagerStatePoweredOff, false, false}, {false, 1, LXManagerStatePoweredOn, true, true},
      {false, 2, LXManagerStateRestricted, true, true}, {false, 0, LXManagerStatePoweredOn, true, false},
      {false, 1, LXManagerStatePoweredOff, false, false},
  };
  Ref<LXClassicPeer> peer = manager->classicPeerWithInfo(classicInfo(1));
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.connect ? "connect" : "cancel") << " from " << row.internal << " in state "
                                    << row.managerState);
    ASSERT_TRUE(setState(row.managerState));
    peer->setInternalState(row.internal);
    // The counter is created after setInternalState so that a notice raised by the preparation
    // itself is not counted against the call under test.
    NoticeCounter state(peer, "state");
    if (row.connect) manager->connectPeer(peer);
    else manager->cancelPeerConnection(peer);
    if (row.sent) {
      auto f = frame(row.connect ? kLXMsgIdClassicConnectPeer : kLXMsgIdClassicCancelPeerConnection);
      // A plain connect sends an empty options dictionary rather than leaving the key out, and a
      // plain cancel states the force option as false.
      const Value options = row.connect ? Value(Value::Dictionary{})
                                        : Value(Value::Dictionary{{kLXCancelConnectOptionForce, Value(false)}});
      EXPECT_EQ(argsOf(f), Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(classicDeviceId(1))},
                                                   {kLXMsgArgOptions, options}}));
    }
    // A write cannot be seen through state(), which keeps reading the internal value, so the
    // notice is its only visible trace here.
    EXPECT_EQ(state.count(), row.written ? 1u : 0u);
    EXPECT_EQ(peer->state(), row.internal);  // only the daemon changes what state reads
    ASSERT_TRUE(setState(LXManagerStatePoweredOn));
    // For rows that sent a frame this shows there was no second one; for refused rows it shows
    // there was none.
    EXPECT_EQ(nextSentId(manager), kMarker);
  }
  // The forced cancel uses the same message as the plain one, with only the value of the force
  // option changed.
  manager->cancelPeerConnectionForce(peer, true);
  EXPECT_EQ(argsOf(frame(kLXMsgIdClassicCancelPeerConnection))[kLXMsgArgOptions],
            Value(Value::Dictionary{{kLXCancelConnectOptionForce, Value(true)}}));
}

TEST_F(ClassicRequestTest, RetrievalRequestsAndReplies) {
  struct Row {
    Value::Dictionary options;
    Value::Dictionary request;
  };
  const auto id = platform::Uuid::random();
  // A connected option of false is still sent, since its presence counts and not its truth. An
  // empty service array is left out of the request, and the paired option never appears in it.
  const Row rows[] = {
      {{}, {}},
      {{{LXClassicManagerOptionConnectedKey, Value(false)}, {LXClassicManagerOptionServicesKey, Value(Value::Array{})}},
       {{kLXMsgArgConnectionState, Value(false)}}},
      {{{LXClassicManagerOptionServicesKey, Value(Value::Array{Value(Data{0x11, 0x01})})},
        {LXClassicManagerOptionIdentifiersKey, Value(Value::Array{Value(id)})},
        {LXClassicManagerOptionPairedKey, Value(true)}},
       {{kLXMsgArgServiceUUIDs, Value(Value::Array{Value(Data{0x11, 0x01})})},
        {kLXMsgArgUUIDs, Value(Value::Array{Value(id)})}}},
  };
  for (const Row& row : rows) {
    daemon.expectRequest(kLXMsgIdClassicRetrievePeers,
                         Value(Value::Dictionary{{kLXMsgArgDevices, Value(Value::Array{Value(classicInfo(5)), Value(classicInfo(6))})}}));
    auto peers = manager->retrievePairedPeersWithOptions(row.options);
    ASSERT_TRUE(peers.has_value());
    ASSERT_EQ(peers->size(), 2u);
    // Checking the second entry shows that the peers keep the order of the reply.
    EXPECT_EQ((*peers)[1]->identifier(), classicDeviceId(6));
    EXPECT_EQ(argsOf(frame(kLXMsgIdClassicRetrievePeers)), Value(row.request));
  }

  // By address: trimmed, and the peer takes the trimmed address; blank text asks nothing.
  daemon.expectRequest(kLXMsgIdClassicRetrievePeerByAddress,
                       Value(Value::Dictionary{{kLXMsgArgDevices, Value(classicInfo(7))}}));
  // The scripted reply holds one device dictionary directly under the devices key, while the
  // paired retrieval above gets an array there.
  Ref<LXClassicPeer> peer = manager->retrievePeerWithAddress("  00:1B:DC:10:00:07\t");
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->addressString(), std::optional<std::string>("00:1B:DC:10:00:07"));
  EXPECT_EQ(argsOf(frame(kLXMsgIdClassicRetrievePeerByAddress)),
            Value(Value::Dictionary{{kLXMsgArgAddressString, Value("00:1B:DC:10:00:07")}}));
  platform::log::CaptureSink capture;
  EXPECT_EQ(manager->retrievePeerWithAddress(" \t "), nullptr);
  EXPECT_TRUE(capture.contains("WARNING: Invalid address specified"));
  EXPECT_EQ(nextSentId(manager), kMarker);
  EXPECT_EQ(manager->retrievePeerWithAddress("00:00"), nullptr);  // a reply without a device
}

TEST_F(ClassicRequestTest, ConnectionEvents) {
  // The manager has to know device 1 before its events arrive. Devices 98 and 99 at the end are
  // never made known, and their events are only logged.
  Ref<LXClassicPeer> peer = manager->classicPeerWithInfo(classicInfo(1));
  auto connected = std::make_shared<EventRecorder<int64_t>>();
  auto disconnected = std::make_shared<EventRecorder<int64_t>>();
  auto status = std::make_shared<EventRecorder<int64_t>>();
  // The handlers capture shared recorders by value, so a late call on the queue still has
  // something valid to write to.
  manager->setConnectCallback([connected](const Ref<LXClassicPeer>&, int64_t code) { connected->add(code); });
  manager->setDisconnectCallback([disconnected](const Ref<LXClassicPeer>&, int64_t code) { disconnected->add(code); });
  manager->setConnectionStatusHandler([status](const Ref<LXClassicPeer>&, int64_t code) { status->add(code); });

  NoticeCounter state(peer, "state");
  push(kLXMsgIdClassicConnectionCompleted, classicInfo(1, {{kLXMsgArgResult, Value(8)}, {kLXMsgArgInternalState, Value(0)}}));
  ASSERT_TRUE(connected->waitForCount(1, "a failed connection"));
  // Raw result 8 reaches the handler as public code 12.
  EXPECT_EQ(connected->values()[0], 12);
  push(kLXMsgIdClassicConnectionCompleted,
       classicInfo(1, {{kLXMsgArgResult, Value(0)}, {kLXMsgArgInternalState, Value(2)}, {kLXMsgArgIsLinkEncrypted, Value(1)}}));
  ASSERT_TRUE(connected->waitForCount(2, "a connection"));
  EXPECT_EQ(connected->values()[1], 0);
  EXPECT_EQ(peer->state(), 2);
  EXPECT_TRUE(peer->isLinkEncrypted());

  // 57 updates the peer; connecting and disconnecting states call no handler.
  push(kLXMsgIdClassicConnectionStateUpdated, classicInfo(1, {{kLXMsgArgInternalState, Value(3)}}));
  // State 3 was pushed first and must stay silent. If it called the handler too, the count checked
  // after the barrier would be 2 instead of 1.
  push(kLXMsgIdClassicConnectionStateUpdated, classicInfo(1, {{kLXMsgArgInternalState, Value(0)}}));
  ASSERT_TRUE(status->waitForCount(1, "a connection state update"));
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  EXPECT_EQ(status->count(), 1u);
  EXPECT_EQ(peer->internalState(), 0);

  push(kLXMsgIdClassicDisconnectionCompleted, classicInfo(1, {{kLXMsgArgResult, Value(0)}}));
  ASSERT_TRUE(disconnected->waitForCount(1, "a disconnection"));
  // The disconnection clears the encryption flag, although the pushed info says nothing about
  // encryption.
  EXPECT_FALSE(peer->isLinkEncrypted());
  EXPECT_EQ(state.count(), 3u);  // 0, 2, 0 written

  platform::log::CaptureSink capture;
  // The device number ends the identifier in hexadecimal: 99 is 0x63 and 98 is 0x62, which are the
  // last digits of the two logged texts below.
  push(kLXMsgIdClassicDisconnectionCompleted, classicInfo(99));
  push(kLXMsgIdClassicConnectionCompleted, classicInfo(98));
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  EXPECT_TRUE(capture.contains("handlePeerDisconnectionCompleted: C1A551C0-0000-4000-8000-000000000063 not found"));
  EXPECT_TRUE(capture.contains("handlePeerConnectionCompleted: C1A551C0-0000-4000-8000-000000000062 not found"));
  EXPECT_EQ(disconnected->count(), 1u);
  EXPECT_EQ(connected->count(), 2u);
}

TEST(ClassicResultCode, ZeroOnlyForSuccess) {
  struct Row {
    Value result;
    int64_t code;
  };
  // A missing result counts as success, while one that is not a number counts as failure 1.
  // Results 1, 123, 167 and 99999 pass through unchanged; 3, 8, 1903, 1805 and 1005 are translated
  // to 1, 12, 30, 26 and 5. No failure may come out as 0, because callers read 0 as success.
  for (Row row : {Row{Value(), 0}, Row{Value(0), 0}, Row{Value(1), 1}, Row{Value(123), 123}, Row{Value(167), 167},
                  Row{Value(99999), 99999}, Row{Value("x"), 1}, Row{Value(3), 1}, Row{Value(8), 12},
                  Row{Value(1903), 30}, Row{Value(1805), 26}, Row{Value(1005), 5}}) {
    Value::Dictionary info;
    // A nil row leaves the key out altogether instead of storing a nil value under it.
    if (!row.result.isNil()) info.emplace(kLXMsgArgResult, row.result);
    EXPECT_EQ(LXError::resultCodeWithInfo(info), row.code) << row.result.description();
  }
}

}  // namespace
}  // namespace lxtest
