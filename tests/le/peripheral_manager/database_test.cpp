// The local attribute database: the checks of the mutable attribute classes, publishing
// (flattened form, ID order, included services, the cached-value rule), refusals by the gate
// and by the daemon, removal.
#include <future>

#include "daemon/StandInDaemon.h"
#include "tests/support/PeripheralFixture.h"

namespace lxtest {
namespace {

// Runs `action` with assertions thrown; the assertion message, or "" when none failed.
std::string assertionOf(const std::function<void()>& action) {
  platform::ScopedAssertionMode mode(platform::AssertionMode::Throw);
  try {
    action();
  } catch (const platform::AssertionFailure& failure) {
    return failure.reason();
  }
  return "";
}

const char* const k128 = "3E7A0001-5C2B-4F6A-9D10-428E115A0C01";

TEST(MutableAttributes, ServiceUUIDsMustBe16Or128Bits) {
  struct Case {
    const char* uuid;
    bool passes;
  };
  for (const Case& c : {Case{"180F", true}, Case{"0001180F", false}, Case{k128, true}}) {
    Ref<LXMutableService> made;
    const std::string failure = assertionOf([&] { made = LXMutableService::initWithType(uuid(c.uuid), true); });
    EXPECT_EQ(failure.empty(), c.passes) << c.uuid;
    if (!c.passes) {
      EXPECT_EQ(failure, "Invalid parameter not satisfying: UUID.data.length == 2 || UUID.data.length == 16");
    }
  }
  // In the default mode a failed check is logged and nothing is made.
  platform::log::CaptureSink logs;
  EXPECT_EQ(LXMutableService::initWithType(uuid("0001180F"), true), nullptr);
  EXPECT_TRUE(logs.contains("Invalid parameter not satisfying: UUID.data.length == 2 || UUID.data.length == 16"));
}

TEST(MutableAttributes, DescriptorValuesFollowTheirType) {
  struct Case {
    const char* uuid;
    Value value;
    const char* failure;  // "" when it passes
  };
  const Case cases[] = {
      {"2901", Value("Level"), ""},
      {"2901", Value(Data{'L'}), "Expecting ObString value type for User Description descriptor"},
      {"2904", Value(Data{0x04, 0x00, 0xAD, 0x27, 0x01, 0x00, 0x00}), ""},
      {"2904", Value("format"), "Expecting ObData value type for Format descriptor"},
      {"2906", Value(Data{0x00, 0x00, 0x64, 0x00}), ""},
      {"2906", Value(Data{0x00, 0x00, 0x64}), "Valid range must be an even number of bytes"},
      {"2906", Value("0-100"), "Valid range must be an even number of bytes"},
      {k128, Value(Data{1}), ""},
      {k128, Value("text"), "Expecting ObData value type for 128-bit descriptor"},
      {"2902", Value(), ""},
      {"0001ABCD", Value("anything"), ""},
  };
  for (const Case& c : cases) {
    Ref<LXMutableDescriptor> made;
    EXPECT_EQ(assertionOf([&] { made = LXMutableDescriptor::initWithType(uuid(c.uuid), c.value); }), c.failure)
        << c.uuid << " " << c.value.description();
    if (!*c.failure) {
      ASSERT_TRUE(made);
      EXPECT_EQ(made->value(), c.value);
      EXPECT_FALSE(made->ID());
    }
  }
}

TEST(MutableAttributes, LaterPropertyChangesAreCheckedThroughAnyReference) {
  // Creation is not checked.
  auto characteristic = LXMutableCharacteristic::initWithType(uuid("2A19"), 0x81, Value(), 0x01);
  ASSERT_TRUE(characteristic);
  EXPECT_EQ(characteristic->properties(), 0x81u);
  Ref<LXCharacteristic> base = characteristic;
  struct Case {
    uint64_t properties;
    const char* failure;
  };
  for (const Case& c : {Case{0x12, ""}, Case{0x81, "LXCharacteristicPropertyBroadcast is not allowed"},
                        Case{0x01, "LXCharacteristicPropertyBroadcast is not allowed"},
                        Case{0x82, "LXCharacteristicPropertyExtendedProperties is not allowed"}, Case{0x3E, ""}}) {
    EXPECT_EQ(assertionOf([&] { base->setProperties(c.properties); }), c.failure) << std::hex << c.properties;
  }
}

TEST(MutableAttributes, DescriptorListsHoldOneUserDescriptionAndOneFormatAndLinkTheirCharacteristic) {
  auto characteristic = LXMutableCharacteristic::initWithType(uuid("2A19"), 0x12, Value(), 0x01);
  Ref<LXCharacteristic> base = characteristic;
  auto description = [] { return LXMutableDescriptor::initWithType(uuid("2901"), Value("Level")); };
  auto format = [] { return LXMutableDescriptor::initWithType(uuid("2904"), Value(Data{4, 0, 0xAD, 0x27, 1, 0, 0})); };
  auto other = [] { return LXMutableDescriptor::initWithType(uuid("2906"), Value(Data{0, 100})); };
  struct Case {
    std::vector<Ref<LXDescriptor>> list;
    const char* failure;
  };
  const Case cases[] = {
      {{description(), format(), other()}, ""},
      {{description(), other(), description()}, "Cannot have more than one User Description descriptor per characteristic"},
      {{format(), description(), format()}, "Cannot have more than one Format descriptor per characteristic"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(assertionOf([&] { base->setDescriptors(c.list); }), c.failure);
    if (!*c.failure) {
      for (const auto& d : c.list) EXPECT_EQ(d->characteristic(), characteristic);
    } else {
      EXPECT_EQ(c.list.back()->characteristic(), nullptr) << "the walk stops at the failure";
    }
  }
}

TEST(MutableAttributes, AServiceLinksTheCharacteristicsItIsGiven) {
  auto service = LXMutableService::initWithType(uuid("180F"), true);
  auto a = LXMutableCharacteristic::initWithType(uuid("2A19"), 0x12, Value(), 0x01);
  auto b = LXMutableCharacteristic::initWithType(uuid("2A1A"), 0x02, Value(Data{1}), 0x01);
  Ref<LXService> base = service;
  base->setCharacteristics(std::vector<Ref<LXCharacteristic>>{a, b});
  EXPECT_EQ(a->service(), service);
  EXPECT_EQ(b->service(), service);
  EXPECT_EQ(service->peripheral(), nullptr);
  EXPECT_EQ(a->peripheral(), nullptr);
  EXPECT_EQ(b->value(), Value(Data{1}));
  const std::string text = service->description();
  EXPECT_NE(text.find("Primary = YES, UUID = "), std::string::npos) << text;
  EXPECT_NE(a->description().find("Properties = 0x12, Permissions = 0x1, Descriptors = "), std::string::npos)
      << a->description();
}

// A realistic database: an included service published first, then a service with a cached
// read-only characteristic, a notifying one with descriptors, and a writable one.
TEST_F(PeripheralManagerTest, PublishingFlattensTheServiceAndNumbersServiceFirstThenCharacteristics) {
  auto manager = start();
  auto info = LXMutableService::initWithType(uuid("180A"), false);
  auto model = LXMutableCharacteristic::initWithType(uuid("2A24"), 0x02, Value(Data{'L', 'X', '1'}),
                                                     LXAttributePermissionsReadable |
                                                         LXAttributePermissionsReadEncryptionRequired);
  info->setCharacteristics(std::vector<Ref<LXCharacteristic>>{model});
  manager->addService(info);
  ASSERT_TRUE(recorder->added.waitForCount(1, "the first service"));
  EXPECT_EQ(info->ID(), 1u);
  EXPECT_EQ(model->ID(), 2u);

  auto service = LXMutableService::initWithType(uuid(k128), true);
  auto level = LXMutableCharacteristic::initWithType(uuid("2A19"), 0x12, Value(), LXAttributePermissionsReadable);
  level->setDescriptors(std::vector<Ref<LXDescriptor>>{
      LXMutableDescriptor::initWithType(uuid("2901"), Value("Battery Level")),
      LXMutableDescriptor::initWithType(uuid("2904"), Value(Data{0x04, 0x00, 0xAD, 0x27, 0x01, 0x00, 0x00})),
      LXMutableDescriptor::initWithType(uuid("2902"), Value())});
  auto control = LXMutableCharacteristic::initWithType(uuid("2A1A"), 0x0C, Value(), LXAttributePermissionsWriteable);
  auto serial = LXMutableCharacteristic::initWithType(uuid("2A25"), 0x02, Value(Data{'7'}), LXAttributePermissionsReadable);
  service->setIncludedServices(std::vector<Ref<LXService>>{info});
  service->setCharacteristics(std::vector<Ref<LXCharacteristic>>{level, control, serial});
  manager->addService(service);
  ASSERT_TRUE(recorder->added.waitForCount(2, "the second service"));
  EXPECT_EQ(recorder->added.values()[1].service, service);
  EXPECT_FALSE(recorder->added.values()[1].error);
  EXPECT_EQ(service->ID(), 3u);
  EXPECT_EQ(level->ID(), 4u);
  EXPECT_EQ(control->ID(), 5u);
  EXPECT_EQ(serial->ID(), 6u);
  EXPECT_EQ(manager->attributeIDGenerator(), 7u);
  EXPECT_EQ(manager->services(), (std::vector<Ref<LXMutableService>>{info, service}));
  EXPECT_EQ(manager->characteristicIDs().size(), 4u);
  EXPECT_EQ(manager->characteristicIDs().at(4), level);

  // The form as the daemon received it, in IPC kinds.
  const auto forms = world->receivedServiceForms();
  ASSERT_EQ(forms.size(), 2u);
  const IpcValue expectedLevel = IpcValue::makeDictionary({
      {kLXMsgArgAttributeID, IpcValue::int64(4)},
      {kLXMsgArgUUID, IpcValue::data(Data{0x2A, 0x19})},
      {kLXMsgArgCharacteristicProperties, IpcValue::int64(0x12)},
      {kLXMsgArgAttributePermissions, IpcValue::int64(0x01)},
      {kLXMsgArgData, IpcValue::null()},
      {kLXMsgArgDescriptors,
       IpcValue::makeArray({IpcValue::makeDictionary({{kLXMsgArgUUID, IpcValue::data(Data{0x29, 0x01})},
                                                      {kLXMsgArgData, IpcValue::string("Battery Level")}}),
                            IpcValue::makeDictionary({{kLXMsgArgUUID, IpcValue::data(Data{0x29, 0x04})},
                                                      {kLXMsgArgData, IpcValue::data(Data{4, 0, 0xAD, 0x27, 1, 0, 0})}}),
                            IpcValue::makeDictionary({{kLXMsgArgUUID, IpcValue::data(Data{0x29, 0x02})}})})},
  });
  EXPECT_TRUE(ipcEqual(expectedLevel, forms[1][kLXMsgArgCharacteristics].at(0)));
  EXPECT_TRUE(ipcEqual(IpcValue::int64(3), forms[1][kLXMsgArgAttributeID]));
  EXPECT_TRUE(ipcEqual(IpcValue::int64(1), forms[1][kLXMsgArgType]));
  EXPECT_TRUE(ipcEqual(IpcValue::makeArray({IpcValue::int64(1)}), forms[1][kLXMsgArgAttributeIDs]));
  EXPECT_TRUE(ipcEqual(IpcValue::makeArray(), forms[0][kLXMsgArgAttributeIDs]));

  // The world accepted both (it checks IDs, UUID widths and value kinds).
  const auto database = world->database(client);
  ASSERT_EQ(database.size(), 2u);
  EXPECT_EQ(database[1].includedServices, std::vector<uint64_t>{1});
  ASSERT_EQ(database[1].characteristics.size(), 3u);
  EXPECT_FALSE(database[1].characteristics[0].value);
  EXPECT_EQ(database[1].characteristics[2].value, Data{'7'});
  EXPECT_EQ(database[0].characteristics[0].permissions, 0x05u);

  // A second object with the same UUID is another service with new IDs.
  auto twin = LXMutableService::initWithType(uuid(k128), true);
  manager->addService(twin);
  ASSERT_TRUE(recorder->added.waitForCount(3, "the twin"));
  EXPECT_EQ(twin->ID(), 7u);
}

TEST_F(PeripheralManagerTest, PublishingChecksFailWithTheirMessageAndSendNothing) {
  auto manager = start();
  auto published = publishSimpleService(manager);  // IDs 1 to 3
  const size_t formsBefore = world->receivedServiceForms().size();

  auto service = [](std::vector<Ref<LXCharacteristic>> list) {
    auto s = LXMutableService::initWithType(uuid("1810"), true);
    s->setCharacteristics(std::move(list));
    return s;
  };
  auto cached = [](uint64_t properties, uint64_t permissions) {
    return LXMutableCharacteristic::initWithType(uuid("2A35"), properties, Value(Data{1}), permissions);
  };
  auto twice = LXMutableCharacteristic::initWithType(uuid("2A36"), 0x10, Value(), 0x01);
  auto includesUnpublished = service({});
  includesUnpublished->setIncludedServices(std::vector<Ref<LXService>>{LXMutableService::initWithType(uuid("1811"), true)});
  struct Case {
    const char* name;
    Ref<LXMutableService> service;
    const char* failure;
    uint64_t idsConsumed;  // by the failed attempt
  };
  const Case cases[] = {
      {"published again", published, "Services cannot be added more than once", 0},
      {"included service unpublished", includesUnpublished,
       "Included services must be published before the service(s) that reference them (<LXMutableService: ", 1},
      {"cached value with notify", service({cached(0x12, 0x01)}), "Characteristics with cached values must be read-only", 1},
      {"cached value writeable", service({cached(0x02, 0x02)}), "Characteristics with cached values must be read-only", 1},
      {"cached value encrypted write", service({cached(0x02, 0x09)}), "Characteristics with cached values must be read-only",
       1},
      {"characteristic of a published service", service({level}), "Characteristics cannot be added more than once", 1},
      {"one characteristic listed twice", service({twice, twice}), "Characteristics cannot be added more than once", 2},
  };
  for (const Case& c : cases) {
    const uint64_t before = manager->attributeIDGenerator();
    const std::string failure = assertionOf([&] { manager->addService(c.service); });
    EXPECT_EQ(failure.substr(0, std::string(c.failure).size()), c.failure) << c.name << ": " << failure;
    EXPECT_EQ(manager->attributeIDGenerator() - before, c.idsConsumed) << c.name;
  }
  EXPECT_EQ(twice->ID(), manager->attributeIDGenerator() - 1) << "the mended case: one ID, not two";
  EXPECT_EQ(assertionOf([&] { manager->addService(nullptr); }), "Invalid parameter not satisfying: service != nil");
  ASSERT_TRUE(barrier());
  EXPECT_EQ(world->receivedServiceForms().size(), formsBefore);
  EXPECT_EQ(manager->services().size(), 1u);
  EXPECT_EQ(manager->characteristicIDs().size(), 2u);

  // The cached-value rule lets a read-only characteristic pass (its value travels).
  auto readOnly = service({cached(0x02, LXAttributePermissionsReadable | LXAttributePermissionsReadEncryptionRequired)});
  manager->addService(readOnly);
  ASSERT_TRUE(recorder->added.waitForCount(2, "the read-only service"));
  EXPECT_EQ(world->database(client).back().characteristics.at(0).value, Data{1});
}

TEST_F(PeripheralManagerTest, ARefusedSendKeepsTheIDsConsumedAndPublishesNothing) {
  auto manager = start();
  ASSERT_TRUE(setPower(LXManagerStateUnauthorized));
  auto service = LXMutableService::initWithType(uuid("180F"), true);
  auto c = LXMutableCharacteristic::initWithType(uuid("2A19"), 0x12, Value(), 0x01);
  service->setCharacteristics(std::vector<Ref<LXCharacteristic>>{c});
  platform::log::CaptureSink logs;
  manager->addService(service);
  EXPECT_TRUE(logs.contains("can only accept this command while in the powered on state"));
  EXPECT_EQ(service->ID(), 1u);
  EXPECT_EQ(c->ID(), 2u);
  EXPECT_EQ(manager->attributeIDGenerator(), 3u);
  EXPECT_TRUE(manager->services().empty());

  // State 4 lets the database messages pass; the service gets new IDs.
  ASSERT_TRUE(setPower(LXManagerStatePoweredOff));
  manager->addService(service);
  ASSERT_TRUE(recorder->added.waitForCount(1, "the service added while off"));
  EXPECT_EQ(service->ID(), 3u);
  EXPECT_EQ(manager->services().size(), 1u);
}

TEST_F(PeripheralManagerTest, ADescriptorValueThatCannotTravelThrowsAndLeavesTheLockFree) {
  auto manager = start();
  auto service = LXMutableService::initWithType(uuid("180F"), true);
  auto c = LXMutableCharacteristic::initWithType(uuid("2A19"), 0x12, Value(), 0x01);
  // An object of no IPC kind: the conversion of the send throws "Invalid Object".
  c->setDescriptors(std::vector<Ref<LXDescriptor>>{
      LXMutableDescriptor::initWithType(uuid("2902"), Value(LXError::errorWithMessage(1, "not a value")))});
  service->setCharacteristics(std::vector<Ref<LXCharacteristic>>{c});
  try {
    manager->addService(service);
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "Invalid Object");
  }
  EXPECT_EQ(c->ID(), 2u);
  EXPECT_EQ(manager->attributeIDGenerator(), 3u);
  EXPECT_TRUE(manager->services().empty());
  EXPECT_TRUE(manager->characteristicIDs().empty());
  // Another thread can take the database lock.
  auto other = std::async(std::launch::async, [&] { publishSimpleService(manager); });
  ASSERT_TRUE(waitForFuture(other, "a publication from another thread"));
  EXPECT_EQ(manager->services().size(), 1u);
}

TEST_F(PeripheralManagerTest, TheDaemonsRefusalUnpublishesBeforeTheDelegateHearsOfIt) {
  auto manager = start();
  world->setAddServiceResult(3);
  auto service = publishSimpleService(manager);
  const auto added = recorder->added.values().back();
  EXPECT_EQ(added.service, service);
  ASSERT_TRUE(added.error);
  EXPECT_EQ(added.error->code(), 1);
  EXPECT_TRUE(manager->services().empty());
  EXPECT_TRUE(manager->characteristicIDs().empty());

  // 57 for an ID nobody published reaches no delegate; 57 with result 0 keeps the service.
  world->setAddServiceResult(0);
  auto kept = publishSimpleService(manager);
  push(kLXMsgIdServiceAdded, {{kLXMsgArgAttributeID, Value(99)}, {kLXMsgArgResult, Value(3)}});
  push(kLXMsgIdServiceAdded, {{kLXMsgArgAttributeID, Value(*kept->ID())}, {kLXMsgArgResult, Value(0)}});
  ASSERT_TRUE(recorder->added.waitForCount(3, "the repeated confirmation"));
  ASSERT_TRUE(barrier());
  EXPECT_EQ(recorder->added.count(), 3u);
  EXPECT_FALSE(recorder->added.values().back().error);
  EXPECT_EQ(manager->services().size(), 1u);
}

TEST_F(PeripheralManagerTest, RemovingMatchesByIDAndRefusesServicesStillIncluded) {
  auto manager = start();
  auto base = publishSimpleService(manager);  // 1: level 2, control 3
  auto includer = LXMutableService::initWithType(uuid("1812"), true);
  includer->setIncludedServices(std::vector<Ref<LXService>>{base});
  manager->addService(includer);
  ASSERT_TRUE(recorder->added.waitForCount(2, "the including service"));

  auto unknown = LXMutableService::initWithType(uuid("180F"), true);
  manager->removeService(unknown);  // no ID: nothing
  unknown->setID(42);
  manager->removeService(unknown);  // no such ID: nothing
  EXPECT_EQ(assertionOf([&] { manager->removeService(base); }),
            "Cannot remove a service that is still included by one or more published services");
  EXPECT_EQ(assertionOf([&] { manager->removeService(nullptr); }), "Invalid parameter not satisfying: service != nil");
  EXPECT_EQ(manager->services().size(), 2u);

  // A second object carrying the published ID removes the published service.
  auto stand = LXMutableService::initWithType(uuid("1812"), true);
  stand->setID(includer->ID());
  manager->removeService(stand);
  EXPECT_EQ(manager->services(), std::vector<Ref<LXMutableService>>{base});
  manager->removeService(base);
  EXPECT_TRUE(manager->services().empty());
  EXPECT_TRUE(manager->characteristicIDs().empty());
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdRemoveService, 2, kDeadline));
  EXPECT_TRUE(world->database(client).empty());

  publishSimpleService(manager);
  publishSimpleService(manager);
  ASSERT_TRUE(setPower(LXManagerStateUnauthorized));
  manager->removeAllServices();  // refused: nothing changes
  EXPECT_EQ(manager->services().size(), 2u);
  ASSERT_TRUE(setPower(LXManagerStatePoweredOff));
  manager->removeAllServices();
  EXPECT_TRUE(manager->services().empty());
  EXPECT_TRUE(manager->characteristicIDs().empty());
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdRemoveAllServices, 1, kDeadline));
  EXPECT_TRUE(world->database(client).empty());
}

}  // namespace
}  // namespace lxtest
