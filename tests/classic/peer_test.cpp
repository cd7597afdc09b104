// The classic peer: updates over the field tables, the name rule, service import, the
// description and hash, the send path and the classification the channels use.
#include <gtest/gtest.h>

#include "tests/support/ClassicFixture.h"

namespace lxtest {
namespace {

// The fixture hands each test a manager and peer 1, which has an address but no name. Tests drive
// the peer through its update and event methods, then read back its fields, the notices it gave,
// the log lines and the frames it sent.
class ClassicPeerTest : public ClassicTest {
 protected:
  void SetUp() override {
    manager = start();
    peer = manager->classicPeerWithInfo(classicInfo(1, {{kLXMsgArgAddressString, Value("00:11:22:33:44:55")}}));
    ASSERT_NE(peer, nullptr);
  }
  Ref<LXClassicManager> manager;
  Ref<LXClassicPeer> peer;
};

// Each numeric field: an update stores the value read by its row, notifies once, and the
// same update again changes nothing (a Never row notifies every time).
TEST_F(ClassicPeerTest, UpdatesWalkTheFieldTables) {
  // Sends the same number twice, moved up by the row's shift: with a shift of 8 the peer gets
  // 0x5A00 and must store 0x5A. The field must not hold that value beforehand, or the first update
  // would be no change and the notice count would be off.
  auto check = [&](const LXClassicPeerField& row, uint64_t stored, std::function<uint64_t()> read) {
    SCOPED_TRACE(row.name);
    NoticeCounter notices(peer, row.name);
    const uint64_t sent = row.readBits == 1 ? 1 : (uint64_t{0x5A} << row.shift);
    peer->handlePeerUpdated({{row.key, Value(sent)}});
    EXPECT_EQ(read(), stored);
    peer->handlePeerUpdated({{row.key, Value(sent)}});
    EXPECT_EQ(notices.count(), row.compare == LXClassicFieldCompare::Never ? 2u : 1u);
  };
  // The row index is cast to the enum value, so the table and the enum must stay in the same
  // order. With a row out of place, the read returns another field.
  for (size_t i = 0; i < lx_classic_detail::kPlainFields.size(); ++i) {
    const auto& row = lx_classic_detail::kPlainFields[i];
    if (row.key == std::string_view(kLXMsgArgInternalState)) continue;  // a connection state, below
    check(row, row.readBits == 1 ? 1 : 0x5A, [&] { return peer->plain(static_cast<LXClassicPeerPlainField>(i)); });
  }
  for (size_t i = 0; i < lx_classic_detail::kSettingFields.size(); ++i) {
    const auto& row = lx_classic_detail::kSettingFields[i];
    // These rows belong to keys that pack a left and a right value into one number, which the
    // single value in check does not fit. FieldWidthsAndSharedKeys covers those keys.
    if (row.send == LXClassicSettingSend::ClickHoldPair || row.send == LXClassicSettingSend::DoubleTapPair) continue;
    check(row, row.readBits == 1 ? 1 : 0x5A, [&] { return peer->setting(static_cast<LXClassicPeerSetting>(i)); });
  }
}

// Numbers too wide for their field are cut: 0x12345 leaves 0x2345 in 16 bits, 2^32 + 1 leaves 1 in
// 32 bits. Pairs split at bit 8, left above right: click hold 773 is 0x0305, so left is 3 and
// right 5, and double tap 0x34512 gives left 0x345 and right 0x12.
TEST_F(ClassicPeerTest, FieldWidthsAndSharedKeys) {
  NoticeCounter doubleTap(peer, "doubleTapAction");
  NoticeCounter battery(peer, "batteryPercentSingle");
  peer->handlePeerUpdated({{kLXMsgArgPID, Value(0x12345)},
                           {kLXMsgArgVantorFeatureBitMask, Value((uint64_t{1} << 32) + 1)},
                           {kLXMsgArgClickHoldMode, Value(773)},
                           {kLXMsgArgDoubleTapActionEx, Value(0x34512)},
                           {kLXMsgArgDoubleTapAction, Value(0x10005)},
                           {kLXMsgArgBatteryPercent, Value(60)},
                           {kLXMsgArgInternalState, Value(-1)}});
  EXPECT_EQ(peer->productID(), 0x2345);
  EXPECT_EQ(peer->vantorFeatureBitMask(), 1u);
  EXPECT_EQ(peer->clickHoldModeLeft(), 3);
  EXPECT_EQ(peer->clickHoldModeRight(), 5);
  EXPECT_EQ(peer->doubleTapActionLeft(), 0x345);
  EXPECT_EQ(peer->doubleTapActionRight(), 0x12);
  EXPECT_EQ(peer->doubleTapAction(), 5);
  EXPECT_EQ(peer->internalState(), -1);
  // The whole 32-bit value is compared: the same report notifies again, though 5 is stored.
  peer->handlePeerUpdated({{kLXMsgArgDoubleTapAction, Value(0x10005)}, {kLXMsgArgBatteryPercent, Value(60)}});
  // Comparing 0x10005 with the stored 5 finds a difference both times, whereas the battery's
  // second 60 equals the stored 60.
  EXPECT_EQ(doubleTap.count(), 2u);
  EXPECT_EQ(battery.count(), 1u);
}

TEST_F(ClassicPeerTest, OtherFieldsAndTheModelIdentifier) {
  const auto trusted = platform::Uuid::random();
  NoticeCounter model(peer, "vantorModelIdentifier");
  NoticeCounter rssi(peer, "RSSI");
  Value::Dictionary update{{kLXMsgArgSerialNumber, Value("SN1")},
                           {kLXMsgArgTrustedUID, Value(trusted)},
                           {kLXMsgArgRssi, Value(-50)},
                           {kLXMsgArgModelIdentifier, Value("Device1,1")},
                           {kLXMsgArgSDPRecordData, Value(Data{1, 2})},
                           {kLXMsgArgKAPSELCapabilityBits, Value(Data{0, 2})}};
  peer->handlePeerUpdated(update);
  // The key is already present, and emplace would leave the old -50 in place. The second report
  // differs in number type alone, so a second RSSI notice would mean that the comparison looks at
  // the type.
  update.insert_or_assign(kLXMsgArgRssi, Value(-50.0));  // numerically equal
  peer->handlePeerUpdated(update);
  EXPECT_EQ(peer->serialNumber(), std::optional<std::string>("SN1"));
  EXPECT_EQ(peer->trustedUID(), trusted);
  EXPECT_EQ(peer->sdpRecordData(), (Data{1, 2}));
  EXPECT_EQ(peer->kapselCapabilityBits(), (Data{0, 2}));
  EXPECT_EQ(rssi.count(), 1u);
  EXPECT_EQ(model.count(), 2u);  // notified on every report, also the same text
}

// Each row creates a peer with the row's address and earlier name, then sends the reported name in
// an update. A non-empty name wins, an empty one leaves an earlier name alone, and the address
// fills in when there is no name.
TEST_F(ClassicPeerTest, NameRule) {
  struct Row {
    const char* name;
    std::optional<std::string> address;  // of the new peer
    std::optional<std::string> before;   // a name it had
    Value reported;
    std::optional<std::string> after;
    bool logsNoNameOrAddress;
  };
  const Row rows[] = {
      {"address stands in", "00:AA", std::nullopt, Value(), "00:AA", false},
      {"empty name counts as absent", "00:AA", std::nullopt, Value(""), "00:AA", false},
      {"a name replaces the address", "00:AA", "00:AA", Value("Speaker"), "Speaker", false},
      {"empty keeps a name", "00:AA", "Speaker", Value(""), "Speaker", false},
      {"neither name nor address", std::nullopt, std::nullopt, Value(), "", true},
  };
  // Numbering from 20 keeps these peers apart from peer 1 of SetUp, so no row starts with values
  // left by another.
  uint8_t n = 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Value::Dictionary info = classicInfo(n++);
    if (row.address) info.emplace(kLXMsgArgAddressString, Value(*row.address));
    if (row.before) info.emplace(kLXMsgArgName, Value(*row.before));
    platform::log::CaptureSink capture;
    Ref<LXClassicPeer> p = manager->classicPeerWithInfo(info);
    Value::Dictionary update;
    // A nil report leaves the key out and the update is an empty dictionary, while the rows with
    // an empty string do send the key.
    if (!row.reported.isNil()) update.emplace(kLXMsgArgName, row.reported);
    p->handlePeerUpdated(update);
    EXPECT_EQ(p->name(), row.after);
    EXPECT_EQ(capture.contains("No name or address"), row.logsNoNameOrAddress);
  }
}

// Four of the six entries are kept, in list order: RFCOMM channel 3, PSM 0x1001, PSM 0x01 and the
// accessory entry. The fourth entry has neither PSM nor channel, and the fifth has three
// identifier bytes, which make no valid UUID.
TEST_F(ClassicPeerTest, ServiceImportAndTheAccessoryServerFlag) {
  const Data serial{0x11, 0x01};
  const Data accessory{0x72, 0x21, 0xEC, 0x74, 0x0B, 0xAD, 0x4D, 0x01, 0x8F, 0x77, 0x99, 0x7B, 0x2B, 0xE0, 0x72, 0x2A};
  Value::Array list{
      Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(serial)}, {kLXMsgArgRFCOMMChannelID, Value(3)}}),
      Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(Data{0x10, 0x01})}, {kLXMsgArgPSM, Value(0x1001)},
                              {kLXMsgArgRFCOMMChannelID, Value(4)}}),
      Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(Data{0x00, 0x01})}, {kLXMsgArgPSM, Value(0x01)}}),
      Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(Data{0x11, 0x02})}}),                          // neither
      Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(Data{1, 2, 3})}, {kLXMsgArgPSM, Value(5)}}),  // bad bytes
      Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(accessory)}, {kLXMsgArgRFCOMMChannelID, Value(5)}}),
  };
  peer->handlePeerUpdated({{kLXMsgArgServices, Value(list)}});
  const Value::Array services = peer->services();
  ASSERT_EQ(services.size(), 4u);
  EXPECT_TRUE(services[1][kLXMsgArgRFCOMMChannelID].isNil());  // both keys: the PSM only
  EXPECT_TRUE(peer->isVantorAccessoryServer());
  EXPECT_EQ(peer->serviceForPSM(0x1001)[kLXMsgArgPSM], Value(0x1001));
  EXPECT_EQ(peer->serviceForPSM(0x01)[kLXMsgArgPSM], Value(0x01));
  EXPECT_TRUE(peer->serviceForPSM(0x1002).isNil());
  // The import turned the bytes 0x11, 0x01 into a UUID object, most significant byte first, hence
  // "1101".
  EXPECT_EQ(peer->serviceForRFCOMMChannelID(3)[kLXMsgArgServiceUUID].object<LXUUID>()->UUIDString(), "1101");
  EXPECT_FALSE(peer->service(LXUUID::UUIDWithString("1101")).isNil());

  // An update without services recomputes the flag from the services held.
  peer->setServices({});
  peer->handlePeerUpdated({});
  EXPECT_FALSE(peer->isVantorAccessoryServer());
}

// The vendor number counts together with its source: 0x05AC matches with source 2 but not with
// source 1. Vendor 0x0A12 does not match by itself, so there the pairing state decides: 2 and 3
// give true, 1 gives false.
TEST_F(ClassicPeerTest, MakerDevices) {
  struct Row {
    uint32_t source, vendor;
    int64_t pairing;
    bool maker;
  };
  uint8_t n = 40;
  for (Row row : {Row{1, 0x05AC, 0, false}, Row{2, 0x05AC, 0, true}, Row{7, 0x004C, 0, true}, Row{1, 0x0A12, 2, true},
                  Row{1, 0x0A12, 3, true}, Row{1, 0x0A12, 1, false}}) {
    Ref<LXClassicPeer> p = manager->classicPeerWithInfo(classicInfo(
        n++, {{kLXMsgArgVIDSource, Value(row.source)}, {kLXMsgArgVID, Value(row.vendor)},
              {kLXMsgArgPairingState, Value(row.pairing)}}));
    EXPECT_EQ(p->isVantorDevice(), row.maker) << row.source << " " << row.vendor << " " << row.pairing;
  }
}

TEST_F(ClassicPeerTest, DescriptionAndHash) {
  peer->handlePeerUpdated({{kLXMsgArgName, Value("Speaker")}, {kLXMsgArgDeviceType, Value(21)},
                           {kLXMsgArgPID, Value(0x2014)}, {kLXMsgArgVID, Value(0x004C)}, {kLXMsgArgInternalState, Value(2)}});
  const std::string text = peer->description();
  // The object's address follows the 0x and can differ from run to run, so the opening and the
  // stable rest are searched for separately.
  EXPECT_NE(text.find("<LXClassicPeer: 0x"), std::string::npos);
  EXPECT_NE(text.find("C1A551C0-0000-4000-8000-000000000001, Speaker, connected, Unpaired, 00:11:22:33:44:55, "
                      "devType: 21, PID: 0x2014, VID: 0x004C, Vantor>"),
            std::string::npos)
      << text;
  Ref<LXClassicPeer> twin =
      manager->classicPeerWithInfo(classicInfo(2, {{kLXMsgArgAddressString, Value("00:11:22:33:44:55")}}));
  // The twin has another identifier but the same address, and the hash follows the address.
  // Equality asks for more, so equal hashes must not be taken for the same peer. Without an
  // address the hash is 0.
  EXPECT_EQ(twin->hash(), peer->hash());
  EXPECT_FALSE(twin->isEqual(*peer));
  EXPECT_EQ(manager->classicPeerWithInfo(classicInfo(3))->hash(), 0u);
}

// The peer's own identifier replaces the one the caller put under the device key. A missing
// connection leads to a warning, not a refusal: the frame still arrives.
TEST_F(ClassicPeerTest, SendPathAddsTheDeviceAndWarnsWhenNotConnected) {
  platform::log::CaptureSink capture;
  peer->sendMsgRequiresConnected(kLXMsgIdClassicPeerSetting, true,
                                 Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value("spoofed")}, {"k", Value(1)}}));
  auto sent = frame(kLXMsgIdClassicPeerSetting);
  EXPECT_EQ(*argsOf(sent)[kLXMsgArgDeviceUUID].uuid(), classicDeviceId(1));
  EXPECT_TRUE(capture.contains("can only accept commands while in the connected state"));

  // State writes land in their own field: `state` keeps reading the daemon's state.
  NoticeCounter state(peer, "state");
  peer->setState(2);
  EXPECT_EQ(peer->state(), 0);
  EXPECT_EQ(state.count(), 1u);

  // An orphan sends nothing.
  peer->setOrphan();
  capture.clear();
  peer->sendMsg(kLXMsgIdClassicPeerSetting, Value(Value::Dictionary{}));
  EXPECT_TRUE(capture.contains("is not a valid peer"));
  // The marker turning up as the next id shows that nothing was sent before it.
  EXPECT_EQ(nextSentId(manager), kMarker);
}

// The counter exists before the RSSI update, so its two notices must come from the connection and
// the disconnection, with none from the RSSI. The disconnection also sets the RSSI back to nil, so
// the old -40 does not outlast the link.
TEST_F(ClassicPeerTest, ConnectionEvents) {
  NoticeCounter state(peer, "state");
  peer->handlePeerUpdated({{kLXMsgArgRssi, Value(-40)}});
  peer->handleSuccessfulConnection({{kLXMsgArgIsLinkEncrypted, Value(true)},
                                    {kLXMsgArgConnectionTransport, Value(0x101)},
                                    {kLXMsgArgServices, Value(Value::Array{Value(Value::Dictionary{
                                                            {kLXMsgArgServiceUUID, Value(Data{0x11, 0x01})},
                                                            {kLXMsgArgRFCOMMChannelID, Value(3)}})})}});
  EXPECT_TRUE(peer->isLinkEncrypted());
  EXPECT_EQ(peer->connectedTransport(), 1);
  EXPECT_EQ(peer->services().size(), 1u);
  peer->handleDisconnection();
  EXPECT_FALSE(peer->isLinkEncrypted());
  EXPECT_TRUE(peer->RSSI().isNil());
  EXPECT_EQ(state.count(), 2u);
}

}  // namespace
}  // namespace lxtest

namespace lxtest {
namespace {

// Zero is refused when closing an L2CAP channel and when opening or closing an RFCOMM channel,
// with a log line and no frame. The two RFCOMM refusals share one text, hence the count of 2.
TEST_F(ClassicPeerTest, ChannelRequests) {
  platform::log::CaptureSink capture;
  peer->closeL2CAPChannel(0);
  peer->openRFCOMMChannel(0);
  peer->closeRFCOMMChannel(0);
  EXPECT_TRUE(capture.contains("Invalid L2CAP PSM"));
  EXPECT_EQ(capture.count("Invalid RFCOMM CID"), 2u);
  EXPECT_EQ(nextSentId(manager), kMarker);

  peer->openL2CAPChannel(0);  // not checked
  // The whole dictionary is compared, so an extra or missing key fails. Options go out as an empty
  // dictionary when the caller gives none.
  EXPECT_EQ(argsOf(frame(kLXMsgIdL2CAPOpen)),
            Value(Value::Dictionary{{kLXMsgArgPSM, Value(0)}, {kLXMsgArgOptions, Value(Value::Dictionary{})},
                                    {kLXMsgArgDeviceUUID, Value(classicDeviceId(1))}}));
  peer->openRFCOMMChannel(3);
  EXPECT_EQ(argsOf(frame(kLXMsgIdClassicOpenRFCOMMChannel)),
            Value(Value::Dictionary{{kLXMsgArgRFCOMMChannelID, Value(3)}, {kLXMsgArgOptions, Value(Value::Dictionary{})},
                                    {kLXMsgArgDeviceUUID, Value(classicDeviceId(1))}}));
  peer->closeL2CAPChannel(0x1001);
  EXPECT_EQ(argsOf(frame(kLXMsgIdL2CAPClose))[kLXMsgArgPSM], Value(0x1001));
  peer->configureRFCOMMPortParams({{kLXMsgArgRFCOMMBaudRate, Value(9600)}});
  EXPECT_EQ(argsOf(frame(kLXMsgIdClassicConfigureRFCOMMChannel))[kLXMsgArgRFCOMMBaudRate], Value(9600));

  // Lookups of channels that are not open log and give none; events while not connected are dropped.
  capture.clear();
  // The log prints the PSM in decimal, so 0x1001 is searched for as 4097.
  EXPECT_EQ(peer->channelWithPSM(0x1001), nullptr);
  EXPECT_EQ(peer->channelWithID(3), nullptr);
  EXPECT_TRUE(capture.contains("with psm 4097"));
  EXPECT_TRUE(capture.contains("with cid 3"));
  auto opened = std::make_shared<EventRecorder<int64_t>>();
  peer->setConnectL2CAPCallback([opened](const Ref<LXL2CAPChannel>&, int64_t code) { opened->add(code); });
  peer->handleMsg(kLXMsgIdL2CAPChannelOpened, {{kLXMsgArgPSM, Value(0x1001)}, {kLXMsgArgResult, Value(0)}});
  EXPECT_EQ(opened->count(), 0u);
  EXPECT_TRUE(capture.contains("is not connected, ignoring message: 27"));

  // Connected: a failed opening reports its code; a successful one without a descriptor, 26.
  peer->handleInternalStateUpdated({{kLXMsgArgInternalState, Value(2)}});
  // Two kinds of failure end in the same code: result 1805 is translated to 26 for the callback,
  // and result 0 with socket -1 gives 26 because there is no channel to hand over.
  peer->handleMsg(kLXMsgIdL2CAPChannelOpened, {{kLXMsgArgPSM, Value(0x1001)}, {kLXMsgArgResult, Value(1805)}});
  peer->handleMsg(kLXMsgIdL2CAPChannelOpened,
                  {{kLXMsgArgPSM, Value(0x1001)}, {kLXMsgArgResult, Value(0)}, {kLXMsgArgSocket, Value(-1)}});
  ASSERT_EQ(opened->count(), 2u);
  EXPECT_EQ(opened->values()[0], 26);
  EXPECT_EQ(opened->values()[1], 26);
  EXPECT_TRUE(capture.contains("Failed to open L2CAP channel"));
  EXPECT_EQ(argsOf(frame(kLXMsgIdL2CAPClose))[kLXMsgArgPSM], Value(0x1001));  // the daemon's end is closed
}

// The first report changes the state and notifies, and the repeated one is equal and stays quiet.
// The one without the key must leave 2 in place and not fall back to 0, so three calls give one
// notice.
TEST_F(ClassicPeerTest, ConnectionEventStatesAreCompareAndSet) {
  NoticeCounter internal(peer, "internalState");
  peer->handleInternalStateUpdated({{kLXMsgArgInternalState, Value(2)}});
  peer->handleInternalStateUpdated({{kLXMsgArgInternalState, Value(2)}});
  peer->handleInternalStateUpdated({});
  EXPECT_EQ(peer->internalState(), 2);
  EXPECT_EQ(internal.count(), 1u);
}

}  // namespace
}  // namespace lxtest
