#include <luxwire/core/LXError.h>

#include <algorithm>
#include <iterator>

#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/platform/log/LogHandles.h>

namespace {

using platform::Value;

enum Domain : uint8_t { kPublic, kATT, kInternal };

constexpr const char* domainName(Domain d) {
  switch (d) {
    case kPublic: return LXErrorDomain;
    case kATT: return LXATTErrorDomain;
    case kInternal: return LXInternalErrorDomain;
  }
  return LXErrorDomain;
}

struct ResultRow {
  int32_t result;
  Domain domain;
  int32_t code;
  const char* description;
};

// Every daemon result with its own error, sorted by result. A code is never renumbered.
constexpr ResultRow kResultTable[] = {
    {3, kPublic, 1, "One or more parameters were invalid."},
    {4, kPublic, 4, "There is not enough space to complete the operation."},
    {6, kPublic, 5, "The operation was cancelled."},
    {7, kPublic, 2, "The specified handle was not valid."},
    {8, kPublic, 12, "Device is invalid."},
    {11, kPublic, 13, "Operation is not supported."},
    {12, kInternal, 12, "Invalid state"},
    {17, kInternal, 10, "Operation is not allowed"},
    {20, kInternal, 35, "Client Initiated operation"},
    {21, kInternal, 40, "Invalid IRK"},
    {116, kInternal, 8, "Local address is being refreshed."},
    {117, kInternal, 9, "Peer device LE GATT Disabled."},
    {122, kPublic, 9, "Advertising has already started."},
    {123, kPublic, 0, "Advertising is not started."},
    {156, kInternal, 11, "Pairing failed as the Pincode was incorrect."},
    {158, kInternal, 11, "Pairing failed as the Pincode or Link Key was incorrect."},
    {161, kInternal, 17, "Pairing was cancelled."},
    {162, kInternal, 10, "Operation is not allowed"},
    {166, kInternal, 16, "Pairing Failed due to too many attempts"},
    {167, kInternal, 0, "Pairing failed as the passcode was incorrect."},
    {168, kInternal, 1, "Pairing failed as this device is already paired."},
    {170, kInternal, 2, "Pairing failed as confirm value failed."},
    {171, kInternal, 3, "Pairing failed as the security timeout elapsed"},
    {172, kInternal, 4, "Pairing failed as there was no response from user to pairing request"},
    {173, kInternal, 5, "Pairing failed as DHKEY Check failed"},
    {174, kInternal, 6, "Pairing failed as numeric comparison failed failed"},
    {176, kInternal, 7, "Pairing failed as numeric comparison failed failed"},
    {179, kPublic, 14, "Peer removed pairing information"},
    {180, kPublic, 16, "Too many LE devices are paired to this device"},
    {182, kInternal, 31, "MIC failure"},
    {202, kInternal, 32, "Local device is powered off."},
    {305, kPublic, 10, "The connection has failed unexpectedly."},
    {307, kPublic, 6, "The connection has timed out unexpectedly."},
    {309, kPublic, 11, "The system has reached the maximum number of connections"},
    {312, kPublic, 3, "The specified device is not connected."},
    {313, kPublic, 7, "The specified device has disconnected from us."},
    {315, kPublic, 15, "Failed to encrypt the connection, the connection has timed out unexpectedly."},
    {329, kPublic, 10, "Page timeout"},
    {336, kInternal, 14, "The system has reached the maximum number of connections for this use case"},
    {341, kInternal, 34, "Unknown or not an allowed internal client to use BLE"},
    {342, kInternal, 36, "LE Scan timed out or total time achieved"},
    {343, kInternal, 39, "LE Connection disallowed due to Deny or Allow List"},
    {344, kInternal, 42, "LE Connection Scan timed out or total time achieved"},
    {345, kInternal, 47, "The system has reached the maximum number of connections for this client"},
    {346, kInternal, 43, "LE Connection Requested without Client BundleID when it is required"},
    {347, kInternal, 44, "Reached maximum allowed for the number of both direct and indirect connections for a client bundleID"},
    {348, kInternal, 50, "Use case is not provided when it is required"},
    {902, kPublic, 8, "The specified UUID is not allowed for this operation."},
    {905, kPublic, 8, "The specified UUID is not allowed for this operation."},
    {914, kInternal, 45, "LE Connection update failed - same params"},
    {915, kInternal, 46, "Combined connection latency for device not as requested"},
    {1001, kATT, 1, "The handle is invalid."},
    {1002, kATT, 2, "Reading is not permitted."},
    {1003, kATT, 3, "Writing is not permitted."},
    {1004, kATT, 4, "The command is invalid."},
    {1005, kATT, 5, "Authentication is insufficient."},
    {1006, kATT, 6, "The request is not supported."},
    {1007, kATT, 7, "The offset is invalid."},
    {1008, kATT, 8, "Authorization is insufficient."},
    {1009, kATT, 9, "The prepare queue is full."},
    {1010, kATT, 10, "The attribute could not be found."},
    {1011, kATT, 11, "The attribute is not long."},
    {1012, kATT, 12, "The encryption key size is insufficient."},
    {1013, kATT, 13, "The value's length is invalid."},
    {1014, kATT, 14, "Unlikely error."},
    {1015, kATT, 15, "Encryption is insufficient."},
    {1016, kATT, 16, "The group type is unsupported."},
    {1017, kATT, 17, "Resources are insufficient."},
    {1019, kInternal, 13, "Peer failed to respond to ATT value indication"},
    {1500, kInternal, 18, "RSSI Detection already configured for this device"},
    {1501, kInternal, 19, "Cannot remove RSSI detection configuration. Not configured for this device."},
    {1502, kInternal, 20, "Current client did not configure RSSI detection for this device. Client cannot change existing configuration from a different client"},
    {1700, kInternal, 33, "No remoteId/stableId"},
    {1701, kInternal, 48, "WHB Device not found"},
    {1702, kInternal, 49, "WHB Device is not enabled"},
    {1703, kInternal, 51, "WHB Connection is interuppted"},
    {1800, kInternal, 21, "Invalid PSM"},
    {1801, kInternal, 22, "PSM already registered"},
    {1802, kInternal, 23, "No resources available for L2CAP"},
    {1803, kInternal, 24, "L2CAP PSM already connected"},
    {1804, kInternal, 25, "No such L2CAP connection"},
    {1805, kInternal, 26, "L2CAP - failed to register socket pipe"},
    {1807, kInternal, 59, "L2CAP - Invalid packet size"},
    {1849, kInternal, 60, "L2CAP - Error"},
    {1900, kInternal, 27, "RFCOMM invalid channel ID"},
    {1901, kInternal, 28, "No such RFCOMM connection"},
    {1902, kInternal, 29, "RFCOMM channel already connected"},
    {1903, kInternal, 30, "RFCOMM - failed to register socket pipe"},
    {2000, kInternal, 15, "Peer LEA connection stalled"},
    {2200, kInternal, 41, "Failed to resolve address with provided IRK"},
    {2500, kInternal, 52, "Peer removed pairing information for the pipe"},
    {2501, kInternal, 53, "The Pipe connection has timed out unexpectedly"},
    {2502, kInternal, 54, "The specified device has disconnected the pipe"},
    {2503, kInternal, 55, "Pipe MIC failure"},
    {2504, kInternal, 56, "The Pipe connection has failed unexpectedly"},
    {2505, kInternal, 57, "Peer removed service using the pipe"},
    {2506, kInternal, 58, "Local device unregistered service using the pipe"},
};

constexpr bool sortedByResult() {
  for (size_t i = 1; i < std::size(kResultTable); ++i)
    if (kResultTable[i - 1].result >= kResultTable[i].result) return false;
  return true;
}
static_assert(std::size(kResultTable) == 97, "one row per known daemon result");
static_assert(sortedByResult(), "rows are looked up by binary search");

// Results without a row.
constexpr int64_t kResultLameError = 1;
constexpr int64_t kATTResultBase = 1000;
constexpr int64_t kATTResultFirstUnknown = 1018;
constexpr int64_t kATTResultLast = 1255;
constexpr const char* kUnknownError = "Unknown error.";
constexpr const char* kUnknownATTError = "Unknown ATT error.";

const ResultRow* findRow(int64_t result) {
  auto it = std::lower_bound(std::begin(kResultTable), std::end(kResultTable), result,
                             [](const ResultRow& row, int64_t r) { return row.result < r; });
  if (it == std::end(kResultTable) || it->result != result) return nullptr;
  return &*it;
}

void copyEntry(const Value::Dictionary& from, const char* fromKey, Value::Dictionary& to, const char* toKey) {
  if (auto it = from.find(fromKey); it != from.end() && !it->second.isNil()) to.emplace(toKey, it->second);
}

}  // namespace

int64_t LXError::resultCodeWithInfo(const Value::Dictionary& info) {
  platform::Ref<platform::Error> error = errorWithInfo(info);
  if (!error) return 0;
  if (error->code() != 0) return error->code();
  auto it = info.find(kLXMsgArgResult);
  if (it == info.end()) return 1;
  if (auto i = it->second.asInt64()) return *i;
  if (auto u = it->second.asUInt64()) return static_cast<int64_t>(*u);
  return 1;
}

platform::Ref<platform::Error> LXError::errorWithInfo(const Value::Dictionary& info) {
  // The result as a signed integer; absent reads as 0 (success).
  int64_t result = 0;
  if (auto it = info.find(kLXMsgArgResult); it != info.end() && !it->second.isNil()) {
    const Value& v = it->second;
    if (auto i = v.asInt64()) {
      result = *i;
    } else if (auto u = v.asUInt64()) {
      result = static_cast<int64_t>(*u);  // the daemon's integers are signed: keep the bits
    } else {
      // A result that is no integer is not a success: report it as unknown.
      LXLogComponent().error("WARNING: Unknown error: %@", v);
      return platform::Error::make(LXErrorDomain, 0, {{platform::kErrorLocalizedDescriptionKey, kUnknownError}});
    }
  }
  if (result == 0) return nullptr;

  Value::Dictionary userInfo;
  const char* domain = LXErrorDomain;
  int64_t code = 0;
  const char* description = kUnknownError;
  if (const ResultRow* row = findRow(result)) {
    if (row->result == 168) {
      copyEntry(info, kLXMsgArgDeviceOriginalUUID, userInfo, LXOriginalPeerIdentifierErrorKey);
    } else if (row->result == 336) {
      copyEntry(info, kLXMsgArgNumberOfConnectedDevicesForUseCase, userInfo, LXNumberOfConnectionsForUseCase);
      copyEntry(info, kLXMsgArgUseCase, userInfo, LXConnectionUseCase);
    }
    domain = domainName(row->domain);
    code = row->code;
    description = row->description;
  } else if (result == kResultLameError) {
    LXLogComponent().debug("Received lame BT_ERROR");
  } else if (result >= kATTResultFirstUnknown && result <= kATTResultLast) {
    domain = LXATTErrorDomain;
    code = result - kATTResultBase;
    description = kUnknownATTError;
  } else {
    LXLogComponent().error("WARNING: Unknown error: %ld", static_cast<long>(result));
  }
  userInfo.insert_or_assign(platform::kErrorLocalizedDescriptionKey, Value(description));
  return platform::Error::make(domain, code, std::move(userInfo));
}

platform::Ref<platform::Error> LXError::errorWithResult(int64_t result) {
  return errorWithInfo(Value::Dictionary{{kLXMsgArgResult, Value(result)}});
}

platform::Ref<platform::Error> LXError::errorWithMessage(int32_t code, std::string message) {
  return tolvane::makeErrorInDomain(LXErrorDomain, static_cast<int64_t>(code), std::move(message));
}
