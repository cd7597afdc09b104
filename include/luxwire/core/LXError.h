#pragma once
// Error objects of the library: the three error domains, their user-info keys, the
// translation of daemon result codes into errors (LXError::errorWithInfo) and the
// formatted-error maker LXErrorF of the session family.
//
// The errors are plain platform::Error objects; LXError only groups the operations. Their
// codes are the named status codes of tolvane/TolvaneError.h, and an LXErrorF error's
// message stands under its key tolvane::kErrorMessageKey ("tsErrorMsg").
#include <cstdint>
#include <string>
#include <utility>

#include <luxwire/Export.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/tolvane/TolvaneError.h>

// Error domains.
// Public codes of the manager family (0 to 16), "Unknown error." and every LXErrorF error.
inline constexpr const char* LXErrorDomain = "LXErrorDomain";
// ATT protocol errors: code = daemon result - 1000.
inline constexpr const char* LXATTErrorDomain = "LXATTErrorDomain";
// Internal codes 0 to 60: pairing, L2CAP, RFCOMM, pipe, relay, scan and connection limits.
inline constexpr const char* LXInternalErrorDomain = "LXInternalErrorDomain";

// User-info keys of translated errors.
// Result 168 (already paired): the device's original identifier, when the daemon sent one.
inline constexpr const char* LXOriginalPeerIdentifierErrorKey = "LXOriginalPeerIdentifierErrorKey";
// Result 336 (connection limit of a use case): the number of connected devices and the use case.
inline constexpr const char* LXNumberOfConnectionsForUseCase = "LXNumberOfConnectionsForUseCase";
inline constexpr const char* LXConnectionUseCase = "LXConnectionUseCase";

// Daemon results the library itself makes errors of (with LXError::errorWithResult), and
// that the stand-in daemon answers with. The result table in core/LXError.cpp holds them all.
inline constexpr int64_t kLXResultSuccess = 0;
inline constexpr int64_t kLXResultUnknown = 1;                // "Unknown error."
inline constexpr int64_t kLXResultInvalidParameters = 3;      // "One or more parameters were invalid."
inline constexpr int64_t kLXResultDeviceInvalid = 8;          // "Device is invalid."
inline constexpr int64_t kLXResultInvalidState = 12;          // "Invalid state"
inline constexpr int64_t kLXResultNotAllowed = 17;            // "Operation is not allowed"
inline constexpr int64_t kLXResultNotConnected = 312;         // "The specified device is not connected."
inline constexpr int64_t kLXResultL2CAPInvalidPSM = 1800;     // "Invalid PSM"
inline constexpr int64_t kLXResultL2CAPNoConnection = 1804;   // "No such L2CAP connection"
inline constexpr int64_t kLXResultL2CAPSocketFailed = 1805;   // "L2CAP - failed to register socket pipe"
inline constexpr int64_t kLXResultWhbNoRoute = 1700;  // "No remoteId/stableId"
inline constexpr int64_t kLXResultWhbDeviceNotFound = 1701;  // "WHB Device not found"
inline constexpr int64_t kLXResultWhbInterrupted = 1703;  // "WHB Connection is interuppted"

class LX_EXPORT LXError final {
 public:
  LXError() = delete;

  // errorWithInfo of {kLXMsgArgResult: result}.
  static platform::Ref<platform::Error> errorWithResult(int64_t result);

  // The error for the daemon result under "kLXMsgArgResult" in a message's argument
  // dictionary, or null when the result is 0 or absent. The description stands under
  // platform::kErrorLocalizedDescriptionKey; results 168 and 336 also copy the daemon's
  // extra values into the user info. Never fails: unknown results give "Unknown error.".
  static platform::Ref<platform::Error> errorWithInfo(const platform::Value::Dictionary& info);

  // The integer result code handlers of the classic role receive for a message: 0 only when
  // errorWithInfo gives no error; for an error whose code is 0 (results 1, 123, 167, any
  // result outside the table) the raw result, or 1 when the result is no integer; else the
  // error's code. A failure never reads as success.
  static int64_t resultCodeWithInfo(const platform::Value::Dictionary& info);

  // An LXErrorDomain error with `code` (sign-extended) and user info
  // {tolvane::kErrorMessageKey: message}.
  static platform::Ref<platform::Error> errorWithMessage(int32_t code, std::string message);
};

// An LXErrorDomain error whose code is `code` and whose "tsErrorMsg" is the printf-style
// text of `fmt` and its arguments ("%@" prints a description). The format is checked
// against the arguments while compiling, as platform::format checks it. Never fails.
template <class... Args>
platform::Ref<platform::Error> LXErrorF(int32_t code, platform::FormatString<Args...> fmt, Args&&... args) {
  return LXError::errorWithMessage(code, platform::format<Args...>(fmt, std::forward<Args>(args)...));
}
