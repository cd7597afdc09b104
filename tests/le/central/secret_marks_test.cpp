// The key material of the central role's protocol is marked secret beside its constants.
#include <gtest/gtest.h>

#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentralManagerConstants.h>
#include <luxwire/le/LXPeripheral.h>
#include <luxwire/tolvane/SecretKeys.h>

namespace {

TEST(SecretMarks, KeyMaterialOfTheManagerProtocols) {
  for (const char* key : {kLXMsgArgPairingPasskey, kLXMsgArgPairingData, kLXGlobalTemporaryLTK,
                          LXConnectPeripheralOptionUseTempLTK, LXConnectPeripheralOptionTemporaryIRKValue,
                          kLXSetIRKForAddressIRK, kLXMsgArgIdentityIRK, LXPeripheralTrovaraPeripheralEncryptionKeys}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(tolvane::isSecretKey(key));
  }
  for (const char* key : {kLXMsgArgPairingType, kLXMsgArgDeviceUUID, LXPeripheralTrovaraPeripheralAddresses}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(tolvane::isSecretKey(key));
  }
}

}  // namespace
