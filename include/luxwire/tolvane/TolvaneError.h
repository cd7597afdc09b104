#pragma once
// The library's one status-code vocabulary and the utility library's errors.
//
// TolvaneStatus names every negative status code the library reports, whatever the domain:
// the utility library's own errors (TolvaneErrorDomain), the LXErrorF errors of the manager
// core, the LTV readers and the records (LXErrorDomain) all take their codes from it. Write
// the name, never the number; a code is never renumbered, and a new code is added here.
//
// Every error the utility library makes is a platform::Error in TolvaneErrorDomain whose message
// stands under the user-info key kErrorMessageKey ("tsErrorMsg"), the one key the session
// family's LXErrorF errors use too, so errorMessage() reads both alike.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <luxwire/Export.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>

namespace tolvane {

inline constexpr const char* kTolvaneErrorDomain = "TolvaneErrorDomain";
// User-info key of an error's formatted message.
inline constexpr const char* kErrorMessageKey = "tsErrorMsg";

enum TolvaneStatus : int32_t {
  kTolvaneNoErr = 0,
  kTolvaneUnknownErr = -6700,          // a failure with nothing more specific to say
  kTolvaneParamErr = -6705,            // a bad argument
  kTolvaneNoIdentifierErr = -6708,     // a record without the identifier it is kept by
  kTolvaneRangeErr = -6710,            // a number outside its allowed range
  kTolvaneAlreadyErr = -6721,          // an operation that may run once ran already
  kTolvaneConnectionInvalidErr = -6723,  // the IPC connection was cancelled or does not exist
  kTolvaneNotFoundErr = -6727,         // no item of the wanted kind
  kTolvaneNoMemoryErr = -6728,
  kTolvaneConversionErr = -6732,       // a value that did not convert between the IPC and object forms
  kTolvaneUnsupportedErr = -6735,      // a value kind that has no equivalent on the other side
  kTolvaneMalformedErr = -6742,        // input that does not follow its format
  kTolvaneSizeErr = -6743,             // data of a wrong length, or input past its size limit
  kTolvaneNotPreparedErr = -6745,      // an object used before it was set up (activated)
  kTolvaneUnderrunErr = -6750,         // input that ends before its value does
  kTolvaneConnectionInterruptedErr = -6753,  // the IPC peer went away
  kTolvaneTypeErr = -6756,             // a value of the wrong kind (a record that is no dictionary)
  kTolvaneLimitErr = -6764,            // nesting or element count past a limit
  kTolvaneEmptyErr = -6765,            // an empty input where an item was wanted
  kTolvaneInvalidatedErr = -71148,     // an object used after it was invalidated
};

// An error in TolvaneErrorDomain with `code` and the message under "tsErrorMsg".
LX_EXPORT platform::Ref<platform::Error> makeError(int64_t code, std::string message);
// The same in another domain.
LX_EXPORT platform::Ref<platform::Error> makeErrorInDomain(std::string domain, int64_t code, std::string message);

// Formatted builders; the format is checked against the arguments while compiling.
template <class... Args>
platform::Ref<platform::Error> errorF(int64_t code, platform::FormatString<Args...> fmt, Args&&... args) {
  return makeError(code, platform::format<Args...>(fmt, std::forward<Args>(args)...));
}
template <class... Args>
platform::Ref<platform::Error> errorInDomainF(std::string domain, int64_t code, platform::FormatString<Args...> fmt,
                                              Args&&... args) {
  return makeErrorInDomain(std::move(domain), code, platform::format<Args...>(fmt, std::forward<Args>(args)...));
}

// The message of an error: its "tsErrorMsg" text, else its localized-description entry,
// else empty. A null error gives empty.
LX_EXPORT std::string errorMessage(const platform::Ref<platform::Error>& error);
LX_EXPORT std::string errorMessage(const platform::Error& error);

// Stores `error` through an optional out-parameter; returns false so that readers can
// write `return fail(out, err)`.
inline bool storeError(platform::Ref<platform::Error>* out, platform::Ref<platform::Error> error) {
  if (out) *out = std::move(error);
  return false;
}

}  // namespace tolvane
