#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <luxwire/core/LXError.h>
#include <luxwire/platform/log/Log.h>

using platform::Error;
using platform::Ref;
using platform::Value;
using platform::log::CaptureSink;
using platform::log::Level;

namespace {

constexpr const char* kResultKey = "kLXMsgArgResult";

Value::Dictionary descriptionOnly(const char* description) {
  return {{platform::kErrorLocalizedDescriptionKey, Value(description)}};
}

}  // namespace

// Every known result, then every rule for the results without a row.
TEST(LXErrorResult, TranslatesEveryResult) {
  struct Case {
    int64_t result;
    const char* domain;
    int64_t code;
    const char* description;
  };
  const Case rows[] = {
    {3, LXErrorDomain, 1, "One or more parameters were invalid."},
    {4, LXErrorDomain, 4, "There is not enough space to complete the operation."},
    {6, LXErrorDomain, 5, "The operation was cancelled."},
    {7, LXErrorDomain, 2, "The specified handle was not valid."},
    {8, LXErrorDomain, 12, "Device is invalid."},
    {11, LXErrorDomain, 13, "Operation is not supported."},
    {12, LXInternalErrorDomain, 12, "Invalid state"},
    {17, LXInternalErrorDomain, 10, "Operation is not allowed"},
    {20, LXInternalErrorDomain, 35, "Client Initiated operation"},
    {21, LXInternalErrorDomain, 40, "Invalid IRK"},
    {116, LXInternalErrorDomain, 8, "Local address is being refreshed."},
    {117, LXInternalErrorDomain, 9, "Peer device LE GATT Disabled."},
    {122, LXErrorDomain, 9, "Advertising has already started."},
    {123, LXErrorDomain, 0, "Advertising is not started."},
    {156, LXInternalErrorDomain, 11, "Pairing failed as the Pincode was incorrect."},
    {158, LXInternalErrorDomain, 11, "Pairing failed as the Pincode or Link Key was incorrect."},
    {161, LXInternalErrorDomain, 17, "Pairing was cancelled."},
    {162, LXInternalErrorDomain, 10, "Operation is not allowed"},
    {166, LXInternalErrorDomain, 16, "Pairing Failed due to too many attempts"},
    {167, LXInternalErrorDomain, 0, "Pairing failed as the passcode was incorrect."},
    {168, LXInternalErrorDomain, 1, "Pairing failed as this device is already paired."},
    {170, LXInternalErrorDomain, 2, "Pairing failed as confirm value failed."},
    {171, LXInternalErrorDomain, 3, "Pairing failed as the security timeout elapsed"},
    {172, LXInternalErrorDomain, 4, "Pairing failed as there was no response from user to pairing request"},
    {173, LXInternalErrorDomain, 5, "Pairing failed as DHKEY Check failed"},
    {174, LXInternalErrorDomain, 6, "Pairing failed as numeric comparison failed failed"},
    {176, LXInternalErrorDomain, 7, "Pairing failed as numeric comparison failed failed"},
    {179, LXErrorDomain, 14, "Peer removed pairing information"},
    {180, LXErrorDomain, 16, "Too many LE devices are paired to this device"},
    {182, LXInternalErrorDomain, 31, "MIC failure"},
    {202, LXInternalErrorDomain, 32, "Local device is powered off."},
    {305, LXErrorDomain, 10, "The connection has failed unexpectedly."},
    {307, LXErrorDomain, 6, "The connection has timed out unexpectedly."},
    {309, LXErrorDomain, 11, "The system has reached the maximum number of connections"},
    {312, LXErrorDomain, 3, "The specified device is not connected."},
    {313, LXErrorDomain, 7, "The specified device has disconnected from us."},
    {315, LXErrorDomain, 15, "Failed to encrypt the connection, the connection has timed out unexpectedly."},
    {329, LXErrorDomain, 10, "Page timeout"},
    {336, LXInternalErrorDomain, 14, "The system has reached the maximum number of connections for this use case"},
    {341, LXInternalErrorDomain, 34, "Unknown or not an allowed internal client to use BLE"},
    {342, LXInternalErrorDomain, 36, "LE Scan timed out or total time achieved"},
    {343, LXInternalErrorDomain, 39, "LE Connection disallowed due to Deny or Allow List"},
    {344, LXInternalErrorDomain, 42, "LE Connection Scan timed out or total time achieved"},
    {345, LXInternalErrorDomain, 47, "The system has reached the maximum number of connections for this client"},
    {346, LXInternalErrorDomain, 43, "LE Connection Requested without Client BundleID when it is required"},
    {347, LXInternalErrorDomain, 44, "Reached maximum allowed for the number of both direct and indirect connections for a client bundleID"},
    {348, LXInternalErrorDomain, 50, "Use case is not provided when it is required"},
    {902, LXErrorDomain, 8, "The specified UUID is not allowed for this operation."},
    {905, LXErrorDomain, 8, "The specified UUID is not allowed for this operation."},
    {914, LXInternalErrorDomain, 45, "LE Connection update failed - same params"},
    {915, LXInternalErrorDomain, 46, "Combined connection latency for device not as requested"},
    {1001, LXATTErrorDomain, 1, "The handle is invalid."},
    {1002, LXATTErrorDomain, 2, "Reading is not permitted."},
    {1003, LXATTErrorDomain, 3, "Writing is not permitted."},
    {1004, LXATTErrorDomain, 4, "The command is invalid."},
    {1005, LXATTErrorDomain, 5, "Authentication is insufficient."},
    {1006, LXATTErrorDomain, 6, "The request is not supported."},
    {1007, LXATTErrorDomain, 7, "The offset is invalid."},
    {1008, LXATTErrorDomain, 8, "Authorization is insufficient."},
    {1009, LXATTErrorDomain, 9, "The prepare queue is full."},
    {1010, LXATTErrorDomain, 10, "The attribute could not be found."},
    {1011, LXATTErrorDomain, 11, "The attribute is not long."},
    {1012, LXATTErrorDomain, 12, "The encryption key size is insufficient."},
    {1013, LXATTErrorDomain, 13, "The value's length is invalid."},
    {1014, LXATTErrorDomain, 14, "Unlikely error."},
    {1015, LXATTErrorDomain, 15, "Encryption is insufficient."},
    {1016, LXATTErrorDomain, 16, "The group type is unsupported."},
    {1017, LXATTErrorDomain, 17, "Resources are insufficient."},
    {1019, LXInternalErrorDomain, 13, "Peer failed to respond to ATT value indication"},
    {1500, LXInternalErrorDomain, 18, "RSSI Detection already configured for this device"},
    {1501, LXInternalErrorDomain, 19, "Cannot remove RSSI detection configuration. Not configured for this device."},
    {1502, LXInternalErrorDomain, 20, "Current client did not configure RSSI detection for this device. Client cannot change existing configuration from a different client"},
    {1700, LXInternalErrorDomain, 33, "No remoteId/stableId"},
    {1701, LXInternalErrorDomain, 48, "WHB Device not found"},
    {1702, LXInternalErrorDomain, 49, "WHB Device is not enabled"},
    {1703, LXInternalErrorDomain, 51, "WHB Connection is interuppted"},
    {1800, LXInternalErrorDomain, 21, "Invalid PSM"},
    {1801, LXInternalErrorDomain, 22, "PSM already registered"},
    {1802, LXInternalErrorDomain, 23, "No resources available for L2CAP"},
    {1803, LXInternalErrorDomain, 24, "L2CAP PSM already connected"},
    {1804, LXInternalErrorDomain, 25, "No such L2CAP connection"},
    {1805, LXInternalErrorDomain, 26, "L2CAP - failed to register socket pipe"},
    {1807, LXInternalErrorDomain, 59, "L2CAP - Invalid packet size"},
    {1849, LXInternalErrorDomain, 60, "L2CAP - Error"},
    {1900, LXInternalErrorDomain, 27, "RFCOMM invalid channel ID"},
    {1901, LXInternalErrorDomain, 28, "No such RFCOMM connection"},
    {1902, LXInternalErrorDomain, 29, "RFCOMM channel already connected"},
    {1903, LXInternalErrorDomain, 30, "RFCOMM - failed to register socket pipe"},
    {2000, LXInternalErrorDomain, 15, "Peer LEA connection stalled"},
    {2200, LXInternalErrorDomain, 41, "Failed to resolve address with provided IRK"},
    {2500, LXInternalErrorDomain, 52, "Peer removed pairing information for the pipe"},
    {2501, LXInternalErrorDomain, 53, "The Pipe connection has timed out unexpectedly"},
    {2502, LXInternalErrorDomain, 54, "The specified device has disconnected the pipe"},
    {2503, LXInternalErrorDomain, 55, "Pipe MIC failure"},
    {2504, LXInternalErrorDomain, 56, "The Pipe connection has failed unexpectedly"},
    {2505, LXInternalErrorDomain, 57, "Peer removed service using the pipe"},
    {2506, LXInternalErrorDomain, 58, "Local device unregistered service using the pipe"},
  };
  static_assert(std::size(rows) == 97);
  const Case ranges[] = {
      {1, LXErrorDomain, 0, "Unknown error."},
      {1018, LXATTErrorDomain, 18, "Unknown ATT error."},
      {1020, LXATTErrorDomain, 20, "Unknown ATT error."},
      {1128, LXATTErrorDomain, 128, "Unknown ATT error."},
      {1255, LXATTErrorDomain, 255, "Unknown ATT error."},
      {2, LXErrorDomain, 0, "Unknown error."},
      {5, LXErrorDomain, 0, "Unknown error."},
      {999, LXErrorDomain, 0, "Unknown error."},
      {1000, LXErrorDomain, 0, "Unknown error."},
      {1256, LXErrorDomain, 0, "Unknown error."},
      {1806, LXErrorDomain, 0, "Unknown error."},
      {-1, LXErrorDomain, 0, "Unknown error."},
      {-6705, LXErrorDomain, 0, "Unknown error."},
      {std::numeric_limits<int64_t>::min(), LXErrorDomain, 0, "Unknown error."},
      {std::numeric_limits<int64_t>::max(), LXErrorDomain, 0, "Unknown error."},
  };
  // Translates one case and hands back the log records it made.
  auto check = [](const Case& c, std::vector<platform::log::Record>& records) {
    SCOPED_TRACE(c.result);
    CaptureSink capture;
    Ref<Error> error = LXError::errorWithInfo({{kResultKey, c.result}});
    records = capture.records();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), c.domain);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(error->userInfo(), descriptionOnly(c.description));
    EXPECT_EQ(error->localizedDescription(), c.description);
  };
  std::vector<platform::log::Record> records;
  for (const auto& c : rows) {
    check(c, records);
    EXPECT_TRUE(records.empty()) << c.result;
  }
  for (const auto& c : ranges) {
    check(c, records);
    const bool unknown = std::string_view(c.description) == "Unknown error.";
    if (c.result == 1) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, Level::Debug);
      EXPECT_EQ(records[0].message, "Received lame BT_ERROR");
    } else if (unknown) {
      ASSERT_EQ(records.size(), 1u) << c.result;
      EXPECT_EQ(records[0].level, Level::Error);
      EXPECT_EQ(records[0].message, "WARNING: Unknown error: " + std::to_string(c.result));
      EXPECT_EQ(records[0].subsystem, "com.vantor.bluetooth");
      EXPECT_EQ(records[0].category, "Luxwire");
    } else {
      EXPECT_TRUE(records.empty()) << c.result;
    }
  }
}

TEST(LXErrorResult, SuccessGivesNoError) {
  CaptureSink capture;
  EXPECT_FALSE(LXError::errorWithInfo({}));
  EXPECT_FALSE(LXError::errorWithInfo({{kResultKey, 0}}));
  EXPECT_FALSE(LXError::errorWithInfo({{kResultKey, 0u}}));
  EXPECT_FALSE(LXError::errorWithInfo({{"kLXMsgArgDeviceOriginalUUID", "x"}, {kResultKey, 0}}));
  EXPECT_TRUE(capture.records().empty());
}

TEST(LXErrorResult, ReadsTheResultAsASignedInteger) {
  // Unsigned and floating numbers carry the same result; unsigned bits above the signed
  // range read as negative.
  for (const Value& v : {Value(3u), Value(3.0)}) {
    auto error = LXError::errorWithInfo({{kResultKey, v}});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
  }
  CaptureSink capture;
  auto error = LXError::errorWithInfo({{kResultKey, std::numeric_limits<uint64_t>::max()}});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), LXErrorDomain);
  EXPECT_EQ(error->code(), 0);
  EXPECT_TRUE(capture.contains("WARNING: Unknown error: -1"));
}

TEST(LXErrorResult, AResultThatIsNoIntegerIsAFailure) {
  for (const Value& v : {Value("3"), Value(platform::Data{3}), Value(2.5), Value::null()}) {
    SCOPED_TRACE(v.description());
    CaptureSink capture;
    auto error = LXError::errorWithInfo({{kResultKey, v}});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), LXErrorDomain);
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(error->localizedDescription(), "Unknown error.");
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "WARNING: Unknown error: " + v.description());
  }
}

TEST(LXErrorResult, CopiesTheDaemonsExtraValues) {
  const auto peer = *platform::Uuid::parse("6B1F0C3A-1D2E-4F50-8A9B-0C1D2E3F4A5B");
  struct Case {
    const char* name;
    Value::Dictionary info;
    Value::Dictionary extra;  // expected beside the description
  };
  const Case cases[] = {
      {"168 with original id",
       {{kResultKey, 168}, {"kLXMsgArgDeviceOriginalUUID", peer}, {"kLXMsgArgUseCase", 7}},
       {{LXOriginalPeerIdentifierErrorKey, peer}}},
      {"168 without", {{kResultKey, 168}}, {}},
      {"336 with both",
       {{kResultKey, 336}, {"kLXMsgArgNumberOfConnectedDevicesForUseCase", 4}, {"kLXMsgArgUseCase", 0x10003}},
       {{LXNumberOfConnectionsForUseCase, 4}, {LXConnectionUseCase, 0x10003}}},
      {"336 with count only",
       {{kResultKey, 336}, {"kLXMsgArgNumberOfConnectedDevicesForUseCase", 2}},
       {{LXNumberOfConnectionsForUseCase, 2}}},
      {"336 without", {{kResultKey, 336}, {"kLXMsgArgDeviceOriginalUUID", peer}}, {}},
      // Other results read nothing but the result.
      {"167 ignores extras",
       {{kResultKey, 167}, {"kLXMsgArgDeviceOriginalUUID", peer},
        {"kLXMsgArgNumberOfConnectedDevicesForUseCase", 4}, {"kLXMsgArgUseCase", 1}},
       {}},
      {"345 ignores extras", {{kResultKey, 345}, {"kLXMsgArgUseCase", 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = LXError::errorWithInfo(c.info);
    ASSERT_TRUE(error);
    Value::Dictionary expected = c.extra;
    expected.emplace(platform::kErrorLocalizedDescriptionKey, Value(error->localizedDescription()));
    EXPECT_EQ(error->userInfo(), expected);
    EXPECT_EQ(error->domain(), LXInternalErrorDomain);
  }
}

TEST(LXErrorF, MakesFormattedErrorsInTheErrorDomain) {
  struct Case {
    Ref<Error> error;
    int64_t code;
    const char* message;
  };
  const Value peer("not-a-uuid");
  const Case cases[] = {
      {LXErrorF(-6705, "Bad peer ID: %@", peer), -6705, "Bad peer ID: not-a-uuid"},
      {LXErrorF(-71148, "Activate after invalidate"), -71148, "Activate after invalidate"},
      {LXErrorF(-6743, "Safety Alerts Alert Data exceeds max length of %d bytes", 28), -6743,
       "Safety Alerts Alert Data exceeds max length of 28 bytes"},
      {LXErrorF(std::numeric_limits<int32_t>::min(), "%s-%u", "min", 7u), std::numeric_limits<int32_t>::min(),
       "min-7"},
      {LXErrorF(std::numeric_limits<int32_t>::max(), "%%"), std::numeric_limits<int32_t>::max(), "%"},
      {LXErrorF(0, ""), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->domain(), "LXErrorDomain");
    EXPECT_EQ(c.error->code(), c.code);
    EXPECT_EQ(c.error->userInfo(), (Value::Dictionary{{"tsErrorMsg", Value(c.message)}}));
  }
  // Every call makes a new error.
  EXPECT_NE(LXErrorF(1, "x").get(), LXErrorF(1, "x").get());
}
