// The relay connection the manager family gets in a program that links the connection: an
// LXConnection with device records for the relay's identifiers.
#include <gtest/gtest.h>

#include <luxwire/core/LXRelayConnection.h>
#include <luxwire/platform/queue/Semaphore.h>
#include "services/LXConnectionRelay.h"
#include "tests/support/Wait.h"

namespace {

// Gets a relay connection from the installed factory, casts it to the adapter to reach the
// LXConnection inside, and checks that values set on the relay show up there. Invalidation comes
// last because it ends the connection.
TEST(ConnectionRelay, TheInstalledFactoryMakesAConnectionWithDeviceRecordsForTheIdentifiers) {
  platform::Ref<LXRelayConnection> relay = LXMakeRelayConnection();
  auto adapter = std::dynamic_pointer_cast<LXConnectionRelay>(relay);
  ASSERT_TRUE(adapter) << "no factory, or not the connection's";
  const platform::Ref<LXConnection>& cnx = adapter->connection();

  relay->setPeerDeviceIdentifier("5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E01");
  relay->setRemoteDeviceIdentifier("host-2");
  // Asserted because the next lines dereference both devices. The test sets no device itself, only
  // identifiers.
  ASSERT_TRUE(cnx->peerDevice() && cnx->remoteDevice());
  EXPECT_EQ(cnx->peerDevice()->identifier(), "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E01");
  EXPECT_EQ(cnx->remoteDevice()->identifier(), "host-2");
  EXPECT_EQ(relay->peerDeviceIdentifier(), "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E01");
  EXPECT_EQ(relay->remoteDeviceIdentifier(), "host-2");

  auto queue = platform::Queue::makeSerial("relay.test");
  relay->setDispatchQueue(queue);
  EXPECT_EQ(cnx->dispatchQueue(), queue);
  relay->setInterruptionHandler([] {});
  EXPECT_TRUE(relay->interruptionHandler());

  // The handler shares ownership of the semaphore, so a signal that comes after a failed wait
  // still has a live object to act on.
  auto invalidated = std::make_shared<platform::Semaphore>();
  relay->setInvalidationHandler([invalidated] { invalidated->signal(); });
  relay->invalidate();
  EXPECT_TRUE(lxtest::waitForSignal(*invalidated, "the invalidation handler"));
}

}  // namespace
