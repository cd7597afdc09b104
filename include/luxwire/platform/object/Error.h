#pragma once
// Error objects: a domain, an integer code and a user-info dictionary.
// A null Ref<Error> means "no error".
#include <cstdint>
#include <string>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>

namespace platform {

// User-info key of the human-readable description of an error.
inline constexpr const char* kErrorLocalizedDescriptionKey = "NSLocalizedDescription";

// Domain of errors that carry a bare platform status code (negative codes of the status set).
inline constexpr const char* kStatusCodeErrorDomain = "StatusCodeErrorDomain";

class LX_EXPORT Error : public Object {
 public:
  static Ref<Error> make(std::string domain, int64_t code, Value::Dictionary userInfo = {});

  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const Value::Dictionary& userInfo() const { return userInfo_; }
  // The user-info description when there is one, else "<domain> error <code>".
  std::string localizedDescription() const;

  std::string className() const override { return "Error"; }
  // "Error Domain=<domain> Code=<code> \"<description>\" UserInfo={...}"
  std::string description() const override;
  bool isEqual(const Object& other) const override;
  size_t hash() const override;

 protected:
  Error(std::string domain, int64_t code, Value::Dictionary userInfo)
      : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

 private:
  std::string domain_;
  int64_t code_;
  Value::Dictionary userInfo_;
};

}  // namespace platform
