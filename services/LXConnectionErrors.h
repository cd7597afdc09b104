#pragma once
// The connection's own failures: errors with a bare status code (the platform's status-code
// domain), shared by the connection's source files. Internal to services/.
#include <cstdint>
#include <utility>

#include <luxwire/platform/object/Error.h>
#include <luxwire/tolvane/TolvaneError.h>

namespace lxconnection_detail {

// Status codes of the manager state reported as failures.
inline constexpr int64_t kBluetoothResetErr = -71151;
inline constexpr int64_t kBluetoothPoweredOffErr = -71152;

template <class... Args>
platform::Ref<platform::Error> statusError(int64_t code, platform::FormatString<Args...> fmt, Args&&... args) {
  return tolvane::errorInDomainF(platform::kStatusCodeErrorDomain, code, fmt, std::forward<Args>(args)...);
}

}  // namespace lxconnection_detail
