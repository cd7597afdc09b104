#pragma once
// The one exception class of the library: a name ("Invalid Object") and a reason.
#include <stdexcept>
#include <string>

#include <luxwire/Export.h>

namespace platform {

class LX_EXPORT Exception : public std::runtime_error {
 public:
  Exception(std::string name, std::string reason)
      : std::runtime_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)) {}
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string name_;
  std::string reason_;
};

}  // namespace platform
