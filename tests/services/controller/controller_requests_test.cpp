// The controller's requests over the transport: the frame of every request, its replies,
// the completion (once, on the right queue), what sends nothing, requests after invalidate,
// the class forms, and the simulated controller of the session world end to end.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/StandInDaemon.h"
#include "daemon/world/SessionWorld.h"
#include "platform/assert/Assert.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/services/LXController.h>
#include "services/LXControllerServer.h"
#include <luxwire/sessions/LXSessionProtocol.h>
#include "tests/services/controller/FakeControllerServer.h"
#include "tests/support/Assertions.h"
#include "tests/support/DaemonFixture.h"
#include "tests/support/Wait.h"
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::Data;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

namespace lxtest {
namespace {

using Events = EventRecorder<std::string>;
using ErrorRef = Ref<platform::Error>;

constexpr std::string_view kSessionKeys[] = {"asrF", "cid", "intF", "rmtD"};

std::string typeOf(const IpcValue& message) {
  const std::string* type = message[kLXSessionKeyMessageType].asString();
  return type ? *type : std::string();
}

// The message without "mTyp" and the session form.
IpcValue requestKeys(const IpcValue& message) {
  IpcValue keys = IpcValue::makeDictionary();
  for (const auto& [key, value] : *message.asDictionary()) {
    if (key == kLXSessionKeyMessageType) continue;
    if (std::find(std::begin(kSessionKeys), std::end(kSessionKeys), key) != std::end(kSessionKeys)) continue;
    keys.set(key, value);
  }
  return keys;
}

template <class R>
IpcValue formOf(const Ref<R>& record) {
  IpcValue dict = IpcValue::makeDictionary();
  record->encodeWithIPCObject(dict);
  return dict;
}

Ref<LXDevice> device(const std::string& identifier) {
  auto d = LXDevice::init();
  d->setIdentifier(identifier);
  return d;
}

std::string errorText(const ErrorRef& e) {
  return e ? std::to_string(e->code()) + " " + tolvane::errorMessage(e) : std::string("ok");
}

Ref<LXControllerLowPowerModeParams> wakeParams() {
  auto p = LXControllerLowPowerModeParams::init();
  p->setActionType(1);
  p->setRssiThresholdValue(-60);
  p->setScanWindow(0x30);
  p->setScanInterval(0x60);
  return p;
}

// Each completion records one line: "<what> <error text>", and whether it ran on the queue.
struct Outcomes {
  explicit Outcomes(Ref<platform::Queue> q) : queue(std::move(q)) {}
  Ref<platform::Queue> queue;
  Events lines;
  std::atomic<int> offQueue{0};
  void add(const std::string& what, const ErrorRef& error) {
    if (!queue->isCurrent()) ++offQueue;
    lines.add(what + (what.empty() ? "" : " ") + errorText(error));
  }
  LXController::ErrorCompletion error() {
    return [this](const ErrorRef& e) { add("", e); };
  }
};

class ControllerRequests : public DaemonFixture {
 protected:
  ControllerRequests() : DaemonFixture({lxdaemon::kSessionService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    queue_ = platform::Queue::makeSerial("test.controller.requests");
    outcomes_ = std::make_unique<Outcomes>(queue_);
    controller_ = LXController::init();
    controller_->setDispatchQueue(queue_);
  }
  void TearDown() override {
    controller_->invalidate();
    EXPECT_TRUE(drainQueue(queue_));
    DaemonFixture::TearDown();
  }

  std::shared_ptr<lxdaemon::SessionWorld> installWorld() {
    lxdaemon::SessionWorld::Options options;
    options.churnInterval = std::chrono::milliseconds(0);
    auto world = lxdaemon::SessionWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options);
    daemon().setWorld(lxdaemon::kSessionService, world);
    return world;
  }

  // Waits for the next outcome line.
  std::string nextOutcome() {
    const size_t count = ++seen_;
    if (!outcomes_->lines.waitForCount(count, "the completion")) return "(none)";
    return outcomes_->lines.values()[count - 1];
  }

  Ref<platform::Queue> queue_;
  std::unique_ptr<Outcomes> outcomes_;
  Ref<LXController> controller_;
  size_t seen_ = 0;
};

// ---- The frame of every request, and a daemon error reaching its completion ----

struct FrameCase {
  const char* name;
  std::function<void(LXController&, Outcomes&)> call;
  const char* type;
  bool session;
  IpcValue keys;
};

std::vector<FrameCase> frameCases() {
  auto settings = LXControllerSettings::init();
  settings->setWelcomistIfNoKeyboard(2);
  auto request = LXDeviceRequest::init();
  request->setRequestFlags(1);
  auto deviceSettings = LXDeviceSettings::init();
  deviceSettings->setListeningMode(2);
  auto identity = LXDeviceIdentity::init();
  identity->setName("phone");
  const IpcValue a = formOf(device("A")), b = formOf(device("B"));
  auto info = [](Outcomes& o) { return [&o](const Ref<LXControllerInfo>&, const ErrorRef& e) { o.add("info", e); }; };
  auto diag = [](Outcomes& o) { return [&o](const Value&, const ErrorRef& e) { o.add("diag", e); }; };
  using K = IpcValue;
  return {
      {"info", [=](LXController& c, Outcomes& o) { c.getControllerInfoWithCompletion(info(o)); }, "GCtI", true,
       K::makeDictionary()},
      {"settings",
       [](LXController& c, Outcomes& o) {
         c.getControllerSettingsWithCompletionHandler(
             [&o](const Ref<LXControllerSettings>&, const ErrorRef& e) { o.add("settings", e); });
       },
       "GCtS", true, K::makeDictionary()},
      {"modify settings", [=](LXController& c, Outcomes& o) { c.modifyControllerSettings(settings, o.error()); },
       "MCtS", true, K::makeDictionary({{"ctrS", formOf(settings)}})},
      {"devices with flags",
       [](LXController& c, Outcomes& o) {
         c.getDevicesWithFlags(5, [&o](const auto&, const ErrorRef& e) { o.add("devices", e); });
       },
       "GtDv", true, K::makeDictionary({{"gDvF", K::uint64(5)}})},
      {"devices, flags 0",
       [](LXController& c, Outcomes& o) {
         c.getDevicesWithFlags(0, [&o](const auto&, const ErrorRef& e) { o.add("devices", e); });
       },
       "GtDv", true, K::makeDictionary()},
      {"device request",
       [=](LXController& c, Outcomes& o) {
         c.performDeviceRequest(request, device("A"),
                                [&o](const Ref<LXDeviceResponse>&, const ErrorRef& e) { o.add("response", e); });
       },
       "PfDR", true, K::makeDictionary({{"dvRq", formOf(request)}, {"devi", a}})},
      {"delete", [](LXController& c, Outcomes& o) { c.deleteDevice(device("A"), o.error()); }, "DltD", true,
       K::makeDictionary({{"devi", a}})},
      {"modify", [](LXController& c, Outcomes& o) { c.modifyDevice(device("A"), o.error()); }, "UpDv", true,
       K::makeDictionary({{"devi", a}})},
      {"priority devices",
       [](LXController& c, Outcomes& o) {
         c.modifyDeviceConnectionPriorityDevices(device("A"), {"x", "y"}, 2.5, o.error());
       },
       "UpDv", true,
       K::makeDictionary({{"devi", a},
                          {"dvIA", K::makeArray({K::string("x"), K::string("y")})},
                          {"timO", K::float64(2.5)}})},
      {"priority devices, no time-out",
       [](LXController& c, Outcomes& o) { c.modifyDeviceConnectionPriorityDevices(device("A"), {}, 0, o.error()); },
       "UpDv", true, K::makeDictionary({{"devi", a}, {"dvIA", K::makeArray()}})},
      {"peer source with flags",
       [](LXController& c, Outcomes& o) { c.modifyDevicePeerSourceDevice(device("A"), device("B"), -3, 7, o.error()); },
       "UpDv", true,
       K::makeDictionary({{"devi", a}, {"prSD", b}, {"prSS", K::int64(-3)}, {"dvRF", K::uint64(7)}})},
      {"peer source, none",
       [](LXController& c, Outcomes& o) { c.modifyDevicePeerSourceDevice(device("A"), nullptr, 0, o.error()); },
       "UpDv", true, K::makeDictionary({{"devi", a}})},
      {"device settings",
       [=](LXController& c, Outcomes& o) { c.modifyDeviceSettings(device("A"), deviceSettings, o.error()); },
       "UpDv", true, K::makeDictionary({{"devi", a}, {"dvSt", formOf(deviceSettings)}})},
      {"diagnostic control",
       [=](LXController& c, Outcomes& o) { c.diagnosticControl(Value(Value::Dictionary{{"a", Value(int64_t{1})}}), diag(o)); },
       "DiCt", true, K::makeDictionary({{"parm", K::makeDictionary({{"a", K::int64(1)}})}})},
      {"diagnostic log", [=](LXController& c, Outcomes& o) { c.diagnosticLog(Value("x"), diag(o)); }, "DiLg", true,
       K::makeDictionary({{"parm", K::string("x")}})},
      {"diagnostic show, no parameters", [=](LXController& c, Outcomes& o) { c.diagnosticShow(Value(), diag(o)); },
       "DiSh", true, K::makeDictionary()},
      {"power state",
       [](LXController& c, Outcomes& o) {
         c.getPowerStateWithCompletion([&o](int64_t, const ErrorRef& e) { o.add("power", e); });
       },
       "PwrG", true, K::makeDictionary()},
      {"set power 0", [](LXController& c, Outcomes& o) { c.setPowerState(0, o.error()); }, "PwrS", true,
       K::makeDictionary({{"pwrS", K::int64(0)}})},
      {"low power with parameters",
       [](LXController& c, Outcomes& o) { c.setLowPowerModeWithParams(3, wakeParams(), o.error()); }, "LpmS", true,
       K::makeDictionary({{"ctrP", K::int64(3)}, {"ctrS", formOf(wakeParams())}})},
      {"low power with reason 1, unchecked",
       [](LXController& c, Outcomes& o) { c.setLowPowerModeWithReason(1, o.error()); }, "LpmS", false,
       K::makeDictionary({{"ctrP", K::int64(1)}})},
      {"relay",
       [](LXController& c, Outcomes& o) { c.sendRelayMessageType(1, Data{1, 2}, device("A"), device("B"), o.error()); },
       "SnRM", false,
       K::makeDictionary({{"rlMD", K::data(Data{1, 2})}, {"rlMT", K::uint64(1)}, {"cduD", a}, {"dstD", b}})},
      {"relay, empty",
       [](LXController& c, Outcomes& o) { c.sendRelayMessageType(0, Data{}, nullptr, nullptr, o.error()); }, "SnRM",
       false, K::makeDictionary({{"rlMD", K::data(Data{})}})},
      {"smart routing",
       [](LXController& c, Outcomes& o) { c.sendSmartRoutingInformation(Data{9}, device("B"), o.error()); }, "SnSR",
       false, K::makeDictionary({{"rlMD", K::data(Data{9})}, {"dstD", b}})},
      {"conversation detect",
       [](LXController& c, Outcomes& o) { c.sendConversationDetectMessage(Data{8}, device("B"), o.error()); },
       "SnCD", false, K::makeDictionary({{"cdMd", K::data(Data{8})}, {"dstD", b}})},
      {"reset extension", [](LXController& c, Outcomes& o) { c.resetLXExtensionID("ext.1", o.error()); }, "RstE",
       true, K::makeDictionary({{"id", K::string("ext.1")}})},
      {"reset extension, none", [](LXController& c, Outcomes& o) { c.resetLXExtensionID(std::nullopt, o.error()); },
       "RstE", true, K::makeDictionary()},
      {"identities", [=](LXController& c, Outcomes& o) { c.updateIdentities({identity}, o.error()); }, "UpId", false,
       K::makeDictionary({{"idtA", K::makeArray({formOf(identity)})}})},
      {"identities, empty", [](LXController& c, Outcomes& o) { c.updateIdentities({}, o.error()); }, "UpId", false,
       K::makeDictionary({{"idtA", K::makeArray()}})},
  };
}

TEST_F(ControllerRequests, EveryRequestsFrameAndTheDaemonsError) {
  // Requests never wait for activation: this controller is not activated.
  const ErrorRef refusal = LXErrorF(-6773, "Not permitted");
  for (const FrameCase& c : frameCases()) {
    SCOPED_TRACE(c.name);
    c.call(*controller_, *outcomes_);
    auto frame = nextFrame(lxdaemon::kSessionService);
    ASSERT_TRUE(frame);
    EXPECT_EQ(typeOf(frame.message), c.type);
    EXPECT_TRUE(frame.wantsReply);
    EXPECT_EQ(frame.message.contains("cid"), c.session);
    if (c.session) {
      EXPECT_EQ(frame.message["cid"].integerAsUInt64().value_or(0), controller_->clientID());
    }
    EXPECT_TRUE(ipcEqual(c.keys, requestKeys(frame.message)));
    IpcValue reply = IpcValue::makeDictionary();
    tolvane::encodeError(reply, refusal);
    daemon().reply(frame, reply);
    const std::string line = nextOutcome();
    EXPECT_NE(line.find("-6773 Not permitted"), std::string::npos) << line;
  }
  EXPECT_TRUE(settle(queue_, std::chrono::milliseconds(50)));
  EXPECT_EQ(outcomes_->lines.count(), frameCases().size());  // each completion exactly once
  EXPECT_EQ(outcomes_->offQueue.load(), 0);
}

// ---- Replies of the requests that read a result ----

TEST_F(ControllerRequests, ReplyReaders) {
  auto info = LXControllerInfo::init();
  info->setFirmwareVersion("9.1");
  auto settings = LXControllerSettings::init();
  settings->setBleAdvRSSI(-20);
  auto response = LXDeviceResponse::init();
  response->setRssi(-40);
  using K = IpcValue;
  struct Case {
    const char* name;
    std::function<void(LXController&, Outcomes&)> call;
    IpcValue reply;
    const char* outcome;
  };
  auto getInfo = [](LXController& c, Outcomes& o) {
    c.getControllerInfoWithCompletion([&o](const Ref<LXControllerInfo>& i, const ErrorRef& e) {
      o.add(i ? "info " + i->firmwareVersion().value_or("?") : "no info", e);
    });
  };
  auto getSettings = [](LXController& c, Outcomes& o) {
    c.getControllerSettingsWithCompletionHandler([&o](const Ref<LXControllerSettings>& s, const ErrorRef& e) {
      o.add(s ? "rssi " + std::to_string(s->bleAdvRSSI()) : "no settings", e);
    });
  };
  auto getDevices = [](LXController& c, Outcomes& o) {
    c.getDevicesWithFlags(0, [&o](const std::optional<std::vector<Ref<LXDevice>>>& d, const ErrorRef& e) {
      o.add(d ? "devices " + std::to_string(d->size()) : "no devices", e);
    });
  };
  auto perform = [](LXController& c, Outcomes& o) {
    c.performDeviceRequest(LXDeviceRequest::init(), device("A"), [&o](const Ref<LXDeviceResponse>& r, const ErrorRef& e) {
      o.add(r ? "rssi " + std::to_string(r->rssi()) : "no response", e);
    });
  };
  auto power = [](LXController& c, Outcomes& o) {
    c.getPowerStateWithCompletion([&o](int64_t s, const ErrorRef& e) { o.add("power " + std::to_string(s), e); });
  };
  auto diagnostic = [](LXController& c, Outcomes& o) {
    c.diagnosticShow(Value(), [&o](const Value& v, const ErrorRef& e) { o.add("result " + v.description(), e); });
  };
  const Case cases[] = {
      {"info", getInfo, K::makeDictionary({{"ctrI", formOf(info)}}), "info 9.1 ok"},
      {"info absent", getInfo, K::makeDictionary(), "no info -6762 No controller info"},
      {"info of another kind", getInfo, K::makeDictionary({{"ctrI", K::string("x")}}), "no info -6756"},
      {"settings", getSettings, K::makeDictionary({{"ctrS", formOf(settings)}}), "rssi -20 ok"},
      {"settings absent", getSettings, K::makeDictionary(), "no settings -6762 No settings"},
      {"settings undecodable", getSettings, K::makeDictionary({{"ctrS", K::makeDictionary({{"saKB", K::int64(200)}})}}),
       "no settings -67"},
      {"devices", getDevices, K::makeDictionary({{"devA", K::makeArray({formOf(device("A")), formOf(device("B"))})}}),
       "devices 2 ok"},
      {"devices empty", getDevices, K::makeDictionary({{"devA", K::makeArray()}}), "devices 0 ok"},
      {"devices absent", getDevices, K::makeDictionary(), "no devices -6762 No device array"},
      {"devices, an undecodable element", getDevices,
       K::makeDictionary({{"devA", K::makeArray({formOf(device("A")), K::string("x")})}}), "no devices -6756"},
      {"response", perform, K::makeDictionary({{"dvRs", formOf(response)}}), "rssi -40 ok"},
      {"response absent", perform, K::makeDictionary(), "no response -6762 No device response"},
      {"power", power, K::makeDictionary({{"pwrS", K::int64(5)}}), "power 5 ok"},
      {"power absent", power, K::makeDictionary(), "power 0 ok"},
      {"power of another kind", power, K::makeDictionary({{"pwrS", K::string("on")}}), "power 0 -6756"},
      {"diagnostic result", diagnostic, K::makeDictionary({{"n", K::int64(3)}}), "result {\n    n = 3;\n} ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*controller_, *outcomes_);
    auto frame = nextFrame(lxdaemon::kSessionService);
    ASSERT_TRUE(frame);
    daemon().reply(frame, c.reply);
    const std::string line = nextOutcome();
    EXPECT_EQ(line.rfind(c.outcome, 0), 0u) << line;
  }
  EXPECT_EQ(outcomes_->offQueue.load(), 0);
}

TEST_F(ControllerRequests, InterruptionMidRequestCompletesWithIt) {
  controller_->getPowerStateWithCompletion([this](int64_t, const ErrorRef& e) { outcomes_->add("power", e); });
  ASSERT_TRUE(nextFrame(lxdaemon::kSessionService));
  daemon().restart();
  EXPECT_EQ(nextOutcome(), "power -6753 IPC connection interrupted");
}

// ---- What sends nothing ----

TEST_F(ControllerRequests, FailedChecksSendNothing) {
  auto noRSSI = wakeParams(), noWindow = wakeParams(), noInterval = wakeParams(), other = wakeParams();
  noRSSI->setRssiThresholdValue(0);
  noRSSI->setScanWindow(0);  // the RSSI is checked first
  noWindow->setScanWindow(0);
  noInterval->setScanInterval(0);
  other->setActionType(2);  // the checks apply to every action
  other->setScanInterval(0);
  struct Case {
    const char* name;
    int32_t reason;
    Ref<LXControllerLowPowerModeParams> params;
    const char* outcome;
  };
  const Case cases[] = {
      {"no parameters", 3, nullptr, "-6705 No Params"},
      {"reason 1", 1, wakeParams(), "-6735 Power reason CriticalBattery is not supported"},
      {"reason 7", 7, wakeParams(), "-6735 Power reason ? is not supported"},
      {"RSSI 0", 3, noRSSI, "-6705 BTWake: Invalid RSSI 0"},
      {"scan window 0", 3, noWindow, "-6705 BTWake: Invalid scan Window 0"},
      {"scan interval 0", 3, noInterval, "-6705 BTWake: Invalid scan Interval 0"},
      {"another action", 3, other, "-6705 BTWake: Invalid scan Interval 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed check completes on the calling thread, before the call returns.
    std::string outcome;
    std::thread::id ran;
    controller_->setLowPowerModeWithParams(c.reason, c.params, [&](const ErrorRef& e) {
      outcome = errorText(e);
      ran = std::this_thread::get_id();
    });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(ran, std::this_thread::get_id());
  }

  // Diagnostic parameters without an IPC form (a reference object) complete on the queue.
  controller_->diagnosticControl(Value(Value::Dictionary{{"device", Value(device("A"))}}),
                                 [this](const Value& v, const ErrorRef& e) { outcomes_->add(v.isNil() ? "diag" : "?", e); });
  EXPECT_EQ(nextOutcome(), "diag -6700 Params conversion failed");

  // A missing completion is an assertion failure and sends nothing either.
  controller_->getPowerStateWithCompletion(nullptr);
  controller_->deleteDevice(device("A"), nullptr);
  controller_->setLowPowerModeWithReason(1, nullptr);
  // The next frame is the first request that was sent.
  controller_->setPowerState(5, outcomes_->error());
  auto frame = nextFrame(lxdaemon::kSessionService);
  ASSERT_TRUE(frame);
  EXPECT_EQ(typeOf(frame.message), "PwrS");
  daemon().reply(frame, IpcValue::makeDictionary());
  EXPECT_EQ(nextOutcome(), "ok");
  EXPECT_EQ(outcomes_->offQueue.load(), 0);
}

TEST_F(ControllerRequests, LowPowerModeLogsMaskTheKeyMaterial) {
  platform::log::CaptureSink capture;
  auto params = wakeParams();
  params->setDeviceIDSalt(Data(8, 0x5A));
  params->setMacKeyDiagInfo(Data(4, 0x7C));
  controller_->setLowPowerModeWithParams(3, params, outcomes_->error());
  auto frame = nextFrame(lxdaemon::kSessionService);
  ASSERT_TRUE(frame);
  daemon().reply(frame, IpcValue::makeDictionary());
  EXPECT_EQ(nextOutcome(), "ok");
  ASSERT_TRUE(waitForLog(capture, "BTWake: Bluetooth LPM Result :(null)"));
  bool found = false;
  for (const std::string& line : capture.messages()) {
    if (line.rfind("inParams ", 0) != 0) continue;
    found = true;
    EXPECT_NE(line.find("dIDSalt: <masked: 8 bytes"), std::string::npos) << line;
    EXPECT_EQ(line.find("5a5a"), std::string::npos) << line;
    EXPECT_EQ(line.find("7c7c"), std::string::npos) << line;
  }
  EXPECT_TRUE(found);
}

// ---- After invalidate ----

TEST_F(ControllerRequests, AfterInvalidateARequestGoesOnItsOwnConnection) {
  auto world = installWorld();
  auto events = std::make_shared<Events>();
  auto c = LXController::init();
  c->setDispatchQueue(queue_);
  c->setInvalidationHandler([events] { events->add("invalidated"); });
  c->activateWithCompletion([events](const ErrorRef& e) { events->add("activated " + errorText(e)); });
  ASSERT_TRUE(events->waitForCount(1, "the activation"));
  c->invalidate();
  ASSERT_TRUE(events->waitForCount(2, "the invalidation"));
  ASSERT_TRUE(waitForConnections(0, lxdaemon::kSessionService));

  std::weak_ptr<LXController> weak = c;
  c->getPowerStateWithCompletion([this](int64_t state, const ErrorRef& e) {
    outcomes_->add("power " + std::to_string(state), e);
  });
  c.reset();
  EXPECT_EQ(nextOutcome(), "power 5 ok");
  EXPECT_TRUE(weak.expired());  // nothing of the request kept the controller
  EXPECT_TRUE(waitForConnections(0, lxdaemon::kSessionService));  // and its connection is gone
  ASSERT_FALSE(world->controllerRequests().empty());
  EXPECT_EQ(world->controllerRequests().back().type, "PwrG");

  // The blocking form is still sent too.
  auto d = LXController::init();
  d->setDispatchQueue(queue_);
  d->invalidate();
  EXPECT_TRUE(drainQueue(queue_));
  ErrorRef error;
  EXPECT_TRUE(d->setLowPowerModeWithReasonError(2, &error)) << errorText(error);
  EXPECT_EQ(world->controllerRequests().back().type, "LpmS");
}

// ---- The blocking low-power-mode form ----

TEST_F(ControllerRequests, BlockingLowPowerModeFromAnyThreadAndFromTheQueue) {
  auto world = installWorld();
  ErrorRef error;
  controller_->setLowPowerModeWithReason(1, outcomes_->error());
  EXPECT_EQ(nextOutcome(), "ok");
  EXPECT_TRUE(controller_->setLowPowerModeWithReasonError(1, &error)) << errorText(error);
  // From the dispatch queue, which also delivers the session connection's messages.
  std::promise<bool> fromQueue;
  queue_->async([&] { fromQueue.set_value(controller_->setLowPowerModeWithReasonError(2, nullptr)); });
  auto future = fromQueue.get_future();
  ASSERT_TRUE(waitForFuture(future, "the blocking send from the queue"));
  EXPECT_TRUE(future.get());
  const auto requests = world->controllerRequests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_FALSE(r.message.contains("cid"));
  EXPECT_EQ(requests[2].message["ctrP"].asInt64().value_or(0), 2);

  world->setPrivilegedUids({});
  EXPECT_FALSE(controller_->setLowPowerModeWithReasonError(2, &error));
  EXPECT_EQ(errorText(error), "-6773 Not permitted: LpmS needs privileges");
}

// ---- The simulated controller end to end ----

TEST_F(ControllerRequests, SimulatedControllerEndToEnd) {
  auto world = installWorld();
  controller_->getControllerInfoWithCompletion([this](const Ref<LXControllerInfo>& info, const ErrorRef& e) {
    outcomes_->add(info ? "info " + info->firmwareVersion().value_or("") : "no info", e);
  });
  EXPECT_EQ(nextOutcome(), "info 1.0 ok");

  auto settings = LXControllerSettings::init();
  settings->setHid3ppLELegacyMode(LXControllerTriStateNo);
  controller_->modifyControllerSettings(settings, outcomes_->error());
  EXPECT_EQ(nextOutcome(), "ok");
  controller_->getControllerSettingsWithCompletionHandler(
      [this](const Ref<LXControllerSettings>& s, const ErrorRef& e) { outcomes_->add(s ? s->description() : "", e); });
  EXPECT_EQ(nextOutcome(),
            "LXControllerSettings, dsSt Off, hwAE No, rssi 0, saKB Unknown, saPD Unknown, spSP Unknown ok");

  std::vector<Ref<LXDevice>> devices;
  controller_->getDevicesWithFlags(0, [&, this](const auto& d, const ErrorRef& e) {
    if (d) devices = *d;
    outcomes_->add("devices", e);
  });
  EXPECT_EQ(nextOutcome(), "devices ok");
  ASSERT_EQ(devices.size(), world->controllerDevices().size());
  ASSERT_GE(devices.size(), 2u);
  const Ref<LXDevice> first = devices.front();
  controller_->performDeviceRequest(LXDeviceRequest::init(), first,
                                    [this](const Ref<LXDeviceResponse>& r, const ErrorRef& e) {
                                      outcomes_->add(r ? "rssi " + std::to_string(r->rssi()) : "none", e);
                                    });
  EXPECT_EQ(nextOutcome(), "rssi " + std::to_string(first->bleRSSI()) + " ok");
  controller_->deleteDevice(first, outcomes_->error());
  EXPECT_EQ(nextOutcome(), "ok");
  EXPECT_EQ(world->controllerDevices().size(), devices.size() - 1);
  controller_->deleteDevice(first, outcomes_->error());
  EXPECT_EQ(nextOutcome().rfind("-6727 Device not found", 0), 0u);

  // A refusal of a privileged request reaches the completion unchanged.
  world->setPrivilegedUids({});
  controller_->setPowerState(4, outcomes_->error());
  EXPECT_EQ(nextOutcome(), "-6773 Not permitted: PwrS needs privileges");
  controller_->getPowerStateWithCompletion(
      [this](int64_t s, const ErrorRef& e) { outcomes_->add("power " + std::to_string(s), e); });
  EXPECT_EQ(nextOutcome(), "power 5 ok");  // unprivileged reads still answer
}

TEST_F(ControllerRequests, PowerChangeThroughTheWorldReachesTheStateHandler) {
  installWorld();
  auto events = std::make_shared<Events>();
  controller_->setBluetoothStateChangedHandler([this, events] { events->add(std::to_string(controller_->bluetoothState())); });
  controller_->activateWithCompletion([events](const ErrorRef& e) { events->add("activated " + errorText(e)); });
  ASSERT_TRUE(events->waitForCount(1, "the activation"));
  controller_->setPowerState(4, outcomes_->error());
  EXPECT_EQ(nextOutcome(), "ok");
  EXPECT_TRUE(events->waitForMatch([](const std::string& v) { return v == "4"; }, "PwrC 4"));
}

// ---- Class forms ----

TEST_F(ControllerRequests, ClassFormsUseAConnectionEachFromAnyThread) {
  auto world = installWorld();
  ErrorRef error;
  Ref<LXControllerInfo> info = LXController::controllerInfoAndReturnError(&error);
  ASSERT_TRUE(info) << errorText(error);
  EXPECT_EQ(info->firmwareVersion(), "1.0");
  EXPECT_TRUE(waitForConnections(0, lxdaemon::kSessionService));  // cancelled once the reply is in

  info = LXController::controllerInfoWithEndpoint(daemon().listenerEndpoint(lxdaemon::kSessionService), &error);
  EXPECT_TRUE(info) << errorText(error);

  const Ref<LXDevice> first = world->controllerDevices().front();
  Ref<LXDeviceResponse> response = LXController::performDeviceRequestError(LXDeviceRequest::init(), first, &error);
  ASSERT_TRUE(response) << errorText(error);
  EXPECT_EQ(response->identifier(), first->identifier());
  EXPECT_FALSE(LXController::performDeviceRequestError(LXDeviceRequest::init(), device("nobody"), &error));
  EXPECT_EQ(errorText(error), "-6727 Device not found: nobody");

  EXPECT_TRUE(LXController::writePrefKey(std::string("k"), Value(int64_t{7}), &error)) << errorText(error);
  EXPECT_TRUE(ipcEqual(IpcValue::int64(7), world->preference("k")));
  Value values = LXController::readPrefKeys({"k", "missing"}, &error);
  EXPECT_EQ(values.description(), Value(Value::Dictionary{{"k", Value(int64_t{7})}}).description());

  // Several threads at once, each with a connection of its own.
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [] { return LXController::controllerInfoAndReturnError() != nullptr; }));
  for (auto& call : calls) {
    ASSERT_TRUE(waitForFuture(call, "a class request"));
    EXPECT_TRUE(call.get());
  }
  for (const auto& r : world->controllerRequests()) EXPECT_FALSE(r.message.contains("cid")) << r.type;
  EXPECT_TRUE(waitForConnections(0, lxdaemon::kSessionService));
}

TEST_F(ControllerRequests, ClassFormsRepliesAndRefusals) {
  // A value without an IPC form fails before anything is sent (no connection is made).
  ErrorRef error;
  EXPECT_FALSE(LXController::writePrefKey(std::string("k"), Value(), &error));
  EXPECT_EQ(errorText(error), "-6756 Bad value type");
  EXPECT_FALSE(LXController::writePrefKey(std::string("k"), Value(device("A"))));

  struct Case {
    const char* name;
    std::function<std::string()> call;
    IpcValue reply;
    const char* outcome;
  };
  auto perform = [] {
    ErrorRef e;
    auto r = LXController::performDeviceRequestError(LXDeviceRequest::init(), device("A"), &e);
    return std::string(r ? "response " : "none ") + errorText(e);
  };
  auto read = [] {
    ErrorRef e;
    Value v = LXController::readPrefKeys({"k"}, &e);
    return (v.isNil() ? std::string("none ") : v.description() + " ") + errorText(e);
  };
  auto infoCall = [] {
    ErrorRef e;
    auto i = LXController::controllerInfoAndReturnError(&e);
    return std::string(i ? "info " : "none ") + errorText(e);
  };
  auto write = [] {
    ErrorRef e;
    const bool written = LXController::writePrefKey(std::nullopt, Value(true), &e);
    return std::string(written ? "yes " : "no ") + errorText(e);
  };
  IpcValue refused = IpcValue::makeDictionary();
  tolvane::encodeError(refused, LXErrorF(-6773, "Not permitted"));
  const Case cases[] = {
      // Mended: a missing response is an error, as in the instance form.
      {"device response absent", perform, IpcValue::makeDictionary(), "none -6762 No device response"},
      {"device response undecodable", perform, IpcValue::makeDictionary({{"dvRs", IpcValue::string("x")}}),
       "none -6756"},
      {"info absent", infoCall, IpcValue::makeDictionary(), "none -6762 No controller info"},
      {"prefs absent", read, IpcValue::makeDictionary(), "none -6762 No IPC prefs"},
      {"prefs unconvertible", read, IpcValue::makeDictionary({{"pfVs", IpcValue::copyFd(2)}}), "none -6700 Bad IPC prefs"},
      {"prefs refused", read, refused, "none -6773 Not permitted"},
      {"write without a key", write, IpcValue::makeDictionary(), "yes ok"},
      {"write refused", write, refused, "no -6773 Not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = std::async(std::launch::async, c.call);
    auto frame = nextFrame(lxdaemon::kSessionService);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame.message.contains("cid"));
    if (std::string(c.name) == "write without a key") {
      EXPECT_FALSE(frame.message.contains("pfKy"));
      EXPECT_TRUE(ipcEqual(IpcValue::boolean(true), frame.message["pfVl"]));
    }
    daemon().reply(frame, c.reply);
    ASSERT_TRUE(waitForFuture(result, "the class request"));
    const std::string outcome = result.get();
    EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;
  }
}

// ---- Threads ----

TEST_F(ControllerRequests, AssertionsFromOtherThreadsWhileRequestsGo) {
  auto world = installWorld();
  constexpr int kRequests = 40;
  Events asserted;
  std::thread requester([&] {
    for (int i = 0; i < kRequests; ++i) controller_->getPowerStateWithCompletion([this](int64_t, const ErrorRef& e) {
      outcomes_->add("power", e);
    });
  });
  std::thread asserter([&] {
    controller_->activateAssertionWithFlags(LXControllerAssertionFlagSuppressBLEScans,
                                            [&asserted](const ErrorRef& e) { asserted.add(errorText(e)); });
  });
  requester.join();
  asserter.join();
  ASSERT_TRUE(outcomes_->lines.waitForCount(kRequests, "every request"));
  ASSERT_TRUE(asserted.waitForCount(1, "the assertion"));
  EXPECT_EQ(asserted.values().front(), "ok");
  // A request made after the assertion carries the new flags.
  controller_->getPowerStateWithCompletion([this](int64_t, const ErrorRef& e) { outcomes_->add("power", e); });
  ASSERT_TRUE(outcomes_->lines.waitForCount(kRequests + 1, "the last request"));
  const auto requests = world->controllerRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().message["asrF"].integerAsUInt64().value_or(0), 1u);
}

// ---- Direct mode ----

TEST_F(ControllerRequests, DirectControllerSendsRequestsOverIPC) {
  auto world = installWorld();
  auto events = std::make_shared<Events>();
  FakeControllerServer server(events);
  LXDaemonServerScope scope(&server);
  auto c = LXController::init();
  c->setDispatchQueue(queue_);
  c->setInvalidationHandler([events] { events->add("invalidated"); });
  c->activateWithCompletion([events](const ErrorRef& e) { events->add("activated " + errorText(e)); });
  ASSERT_TRUE(events->waitForCount(2, "the activation"));
  c->getPowerStateWithCompletion([this](int64_t s, const ErrorRef& e) { outcomes_->add("power " + std::to_string(s), e); });
  EXPECT_EQ(nextOutcome(), "power 5 ok");
  EXPECT_EQ(world->controllerCount(), 0u);  // no "CtrA" went over IPC
  EXPECT_EQ(world->controllerRequests().size(), 1u);
  c->invalidate();
  ASSERT_TRUE(events->waitForCount(4, "the invalidation"));
  EXPECT_EQ(events->values(),
            (std::vector<std::string>{"server activate 0", "activated ok", "server invalidate", "invalidated"}));
  EXPECT_TRUE(waitForConnections(0, lxdaemon::kSessionService));
}

}  // namespace
}  // namespace lxtest
