// The connection's forms: the IPC form over its whole table, the launch-event form and its
// descriptor, the subscriber form and the one-line description.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <luxwire/core/LXError.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/records/LXUseCase.h>
#include <luxwire/le/LXConnectionLatency.h>
#include <luxwire/services/LXConnection.h>
#include "tests/support/Environment.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcValue;
using platform::Ref;

namespace lxtest {
namespace {

// This text has to parse as a UUID because the launch-event form reads it as "deviceID", where a
// text such as "not a uuid" makes the whole read fail.
constexpr const char* kPeer = "6F2A1C7E-3B4D-4E8F-9A0B-1C2D3E4F5A6B";

// An identifier is enough for a device to be written as a nested dictionary and recognised when it
// is read back.
Ref<LXDevice> device(const std::string& identifier) {
  auto d = LXDevice::init();
  d->setIdentifier(identifier);
  return d;
}

// The fields get values that differ from one another, so a value written or read under another
// field's key shows up in one of the two passes.
TEST(ConnectionForms, IpcFormCarriesEveryKeyAndReadsBack) {
  auto c = LXConnection::init();
  c->setClientID(0x1234);
  // The two flags combine to 0x108, the number expected in the dictionary and again in the
  // connection read from it.
  c->setConnectionFlags(LXConnectionFlagsForceBLE | LXConnectionFlagsTipi);
  c->setConnectTimeoutSeconds(2.5);
  c->setInternalFlags(0x21);
  c->setPeerDevice(device(kPeer));
  c->setBlePSM(0x80);
  c->setServiceFlags(0x4);
  // The remote device has another identifier than the peer, so a reader that swapped "prDv" and
  // "rmtD" would fail below. In the dictionary itself the two are checked for their kind alone.
  c->setRemoteDevice(device("remote"));
  c->setUseCase(LXUseCaseMicroLocation);
  c->setUseCaseClientIDs({"a", "b"});
  IpcValue dict = IpcValue::makeDictionary();
  c->encodeWithIPCObject(dict);
  EXPECT_EQ(dict["cid"].integerAsInt64(), 0x1234);
  EXPECT_EQ(dict["CnFl"].integerAsInt64(), 0x108);
  EXPECT_EQ(dict["cnTO"].asDouble(), 2.5);
  EXPECT_EQ(dict["intF"].integerAsInt64(), 0x21);
  EXPECT_TRUE(dict["prDv"].isDictionary());
  EXPECT_EQ(dict["psm"].integerAsInt64(), 0x80);
  EXPECT_EQ(dict["svFl"].integerAsInt64(), 4);
  EXPECT_TRUE(dict["rmtD"].isDictionary());
  EXPECT_EQ(dict["sFD"].integerAsInt64(), -1);  // no socket is still written
  EXPECT_EQ(dict["ucas"].integerAsInt64(), static_cast<int64_t>(LXUseCaseMicroLocation));
  ASSERT_TRUE(dict["ucid"].asArray());

  Ref<platform::Error> error;
  auto back = LXConnection::initWithIPCObject(dict, &error);
  // The message after an assertion is evaluated when the assertion fails, so the null error of a
  // successful read is not dereferenced here.
  ASSERT_TRUE(back) << error->description();
  EXPECT_EQ(back->clientID(), 0x1234u);
  EXPECT_EQ(back->connectionFlags(), 0x108u);
  EXPECT_EQ(back->connectTimeoutSeconds(), 2.5);
  EXPECT_EQ(back->internalFlags(), 0x21u);
  EXPECT_EQ(back->peerDevice()->identifier(), std::optional<std::string>(kPeer));
  EXPECT_EQ(back->blePSM(), 0x80);
  EXPECT_EQ(back->serviceFlags(), 4u);
  EXPECT_EQ(back->remoteDevice()->identifier(), std::optional<std::string>("remote"));
  EXPECT_EQ(back->socketFD(), -1);
  EXPECT_EQ(back->useCase(), LXUseCaseMicroLocation);
  EXPECT_EQ(back->useCaseClientIDs(), (std::vector<std::string>{"a", "b"}));

  // Zero values are left out: a fresh connection writes its client id and "sFD" only.
  IpcValue fresh = IpcValue::makeDictionary();
  LXConnection::init()->encodeWithIPCObject(fresh);
  ASSERT_TRUE(fresh.asDictionary());
  EXPECT_EQ(fresh.asDictionary()->size(), 2u);
}

// Each dictionary holds a single bad key, so the returned code belongs to that key's check: a
// value of the wrong kind gives the type error, a number that does not fit gives the range error.
TEST(ConnectionForms, IpcReaderFailsOnWrongKindsAndRanges) {
  struct Case {
    const char* key;
    IpcValue value;
    int64_t code;
  };
  // For the range cases, 70000 is above 65535, the largest 16-bit number, -1 is below zero for
  // unsigned flags, and 1 << 33 and 1 << 40 do not fit in 32 bits.
  const Case cases[] = {
      {"cid", IpcValue::int64(1ll << 33), tolvane::kTolvaneRangeErr},
      {"CnFl", IpcValue::string("x"), tolvane::kTolvaneTypeErr},
      {"cnTO", IpcValue::string("x"), tolvane::kTolvaneTypeErr},
      {"psm", IpcValue::int64(70000), tolvane::kTolvaneRangeErr},
      {"svFl", IpcValue::int64(-1), tolvane::kTolvaneRangeErr},
      {"sFD", IpcValue::int64(1ll << 40), tolvane::kTolvaneRangeErr},
      {"prDv", IpcValue::string("x"), tolvane::kTolvaneTypeErr},
      {"ucid", IpcValue::string("x"), tolvane::kTolvaneTypeErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // A new error for each case keeps one left by the case before from satisfying the check that
    // this read set its own.
    Ref<platform::Error> error;
    EXPECT_FALSE(LXConnection::initWithIPCObject(IpcValue::makeDictionary({{c.key, c.value}}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), c.code);
  }
  Ref<platform::Error> error;
  // A value that is no dictionary is refused before any key is looked at, with a message of its
  // own.
  EXPECT_FALSE(LXConnection::initWithIPCObject(IpcValue::string("x"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), LXErrorDomain);
  EXPECT_EQ(error->code(), tolvane::kTolvaneTypeErr);
  EXPECT_EQ(tolvane::errorMessage(error), "IPC non-dict");
}

TEST(ConnectionForms, LaunchEventTakesADuplicateOfItsSocketAndClosesItAtTheEnd) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Counted after the pair is opened, so both of its ends are in the number, and what must be gone
  // later is just what the block below opens.
  const int before = openDescriptorCount();
  {
    // Event and connection live inside this block, so both are destroyed before the descriptors
    // are counted again. The test still owns pair[0] and closes it itself.
    IpcValue event = IpcValue::makeDictionary(
        {{"deviceID", IpcValue::string(kPeer)}, {"psm", IpcValue::int64(0x81)}, {"socketFD", IpcValue::copyFd(pair[0])}});
    Ref<platform::Error> error;
    auto c = LXConnection::initWithIPCEventRepresentation(event, &error);
    ASSERT_TRUE(c) << error->description();
    EXPECT_EQ(c->blePSM(), 0x81);
    ASSERT_TRUE(c->blePeerUUID());
    EXPECT_EQ(c->blePeerUUID()->string(), kPeer);
    EXPECT_GE(c->socketFD(), 0);
    EXPECT_NE(c->socketFD(), pair[0]);
    // Without a peer device an outgoing activation cannot run: the launch form has none.
    EXPECT_FALSE(c->peerDevice());
  }
  EXPECT_EQ(openDescriptorCount(), before);  // the event's copy and ours are both closed

  // A number under "socketFD" is not taken for a descriptor. The read succeeds and the connection
  // has no socket, whereas a bad "deviceID" below makes it fail.
  IpcValue notAnFd = IpcValue::makeDictionary({{"socketFD", IpcValue::int64(7)}});
  Ref<platform::Error> error;
  auto c = LXConnection::initWithIPCEventRepresentation(notAnFd, &error);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->socketFD(), -1);

  EXPECT_FALSE(LXConnection::initWithIPCEventRepresentation(
      IpcValue::makeDictionary({{"deviceID", IpcValue::string("not a uuid")}}), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), LXErrorDomain);
  EXPECT_EQ(error->code(), tolvane::kTolvaneParamErr);
  EXPECT_EQ(tolvane::errorMessage(error), "Bad peer ID: not a uuid");
  ::close(pair[0]);
  ::close(pair[1]);
}

// The result tells whether the stored list changed, not whether the input was well formed. The
// calls build on one another, so their order matters.
TEST(ConnectionForms, SubscriberInfoReplacesTheServiceListOnlyWhenItChanges) {
  auto c = LXConnection::init();
  auto info = [](std::vector<std::string> texts) {
    IpcValue array = IpcValue::makeArray();
    for (auto& t : texts) array.append(IpcValue::string(t));
    return IpcValue::makeDictionary({{"serviceUUIDs", array}});
  };
  EXPECT_FALSE(c->updateWithIPCSubscriberInfo(IpcValue::string("x")));
  EXPECT_FALSE(c->updateWithIPCSubscriberInfo(info({"garbage"})));  // nothing parsed: still absent
  // The text that does not parse is dropped and the other two are kept. The list without it,
  // passed next, therefore counts as no change and returns false.
  EXPECT_TRUE(c->updateWithIPCSubscriberInfo(info({"180D", "garbage", "180F"})));
  ASSERT_TRUE(c->serviceUUIDs());
  EXPECT_EQ(c->serviceUUIDs()->size(), 2u);
  EXPECT_FALSE(c->updateWithIPCSubscriberInfo(info({"180D", "180F"})));
  EXPECT_TRUE(c->updateWithIPCSubscriberInfo(info({"180F"})));
  // A dictionary without the key clears the list back to absent, which is a change. The
  // non-dictionary at the start changed nothing.
  EXPECT_TRUE(c->updateWithIPCSubscriberInfo(IpcValue::makeDictionary()));
  EXPECT_FALSE(c->serviceUUIDs());
}

TEST(ConnectionForms, DescriptionPrintsEachSetItemInOrderWithClientIdsMasked) {
  auto c = LXConnection::init();
  c->setDispatchQueue(platform::Queue::makeSerial("test.cnx.describe"));
  // With nothing set but the queue, the peer and the socket are still printed, as "(null)" and -1,
  // while PSM, flags, latency, time-out and use case are left out.
  EXPECT_EQ(c->description(), "LXConnection: Peer (null), Socket -1, DspQ test.cnx.describe");
  c->setPeerDevice(device(kPeer));
  c->setBlePSM(0x25);
  c->setConnectionFlags(LXConnectionFlagsForceBLE);
  c->setConnectionLatency(-5);
  c->setConnectTimeoutSeconds(1.5);
  c->setUseCase(LXUseCaseMicroLocation);
  c->setUseCaseClientIDs({"com.example.secret"});
  const std::string text = c->description();
  // Position 0 pins the start of the line, so the peer, the PSM in hex and the flags must come
  // first and in this order. The names of the flags are looked for separately.
  EXPECT_EQ(text.find(std::string("LXConnection: Peer ") + kPeer + ", PSM 0x25, CF "), 0u) << text;
  EXPECT_NE(text.find("ForceBLE"), std::string::npos) << text;
  EXPECT_NE(text.find(", CL Dwellnet, "), std::string::npos) << text;
  EXPECT_NE(text.find(", CnTO 1.500 secs, Socket -1, ucas "), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(", ucas ") + LXUseCaseToString(LXUseCaseMicroLocation)), std::string::npos);
  // The opening of the mask is checked here, and the next check makes sure the client id appears
  // nowhere else in the text either.
  EXPECT_NE(text.find(", ucid [<masked"), std::string::npos) << text;
  EXPECT_EQ(text.find("com.example.secret"), std::string::npos) << text;
}

// The values -13 and 3 lie one step outside the names tested at -12 and 2 and give "?". The value
// -99 lies far outside them and still has a name of its own.
TEST(ConnectionForms, LatencyNamesCoverTheTableAndItsEdges) {
  EXPECT_STREQ(LXCentralManagerConnectionLatencyToString(-99), "Invalid");
  EXPECT_STREQ(LXCentralManagerConnectionLatencyToString(-12), "MidiV2");
  EXPECT_STREQ(LXCentralManagerConnectionLatencyToString(-5), "Dwellnet");
  EXPECT_STREQ(LXCentralManagerConnectionLatencyToString(2), "High");
  EXPECT_STREQ(LXCentralManagerConnectionLatencyToString(3), "?");
  EXPECT_STREQ(LXCentralManagerConnectionLatencyToString(-13), "?");
}

}  // namespace
}  // namespace lxtest
