#pragma once
// LXCNIdentity: what the daemon knows of a peer through the device-link framework (inside the
// daemon only): its account and contact, the relationship type, its identity-service device
// id, model and name, and its identity resolving key. The device record reads it in its
// identity update and in the decryption of nearby-info secrets; the framework itself is not
// part of this library, so the daemon (or a test) supplies an implementation.
#include <cstdint>
#include <optional>
#include <string>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Value.h>

class LX_EXPORT LXCNIdentity {
 public:
  // Relationship types of the framework.
  static constexpr int32_t kTypeSameAccount = 2;
  static constexpr int32_t kTypeFamily = 4;
  static constexpr int32_t kTypeFriend = 6;
  static constexpr int32_t kTypeSystemPaired = 8;
  static constexpr int32_t kTypeSharedHome = 9;

  virtual ~LXCNIdentity() = default;
  virtual std::optional<std::string> accountID() const = 0;
  virtual std::optional<std::string> contactID() const = 0;
  virtual int32_t type() const = 0;
  virtual std::optional<std::string> identityServiceDeviceID() const = 0;
  virtual std::optional<std::string> model() const = 0;
  virtual std::optional<std::string> name() const = 0;
  // The peer's 16-byte identity resolving key; any other length counts as none.
  virtual std::optional<platform::Data> deviceIRKData() const = 0;
};
