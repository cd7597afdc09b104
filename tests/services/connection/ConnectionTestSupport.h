#pragma once
// What the connection tests share: an error as "<code>[ status] <message>" ("0" for none),
// the status-code domain marked so a test sees which domain an error took.
#include <string>

#include <luxwire/platform/object/Error.h>
#include <luxwire/tolvane/TolvaneError.h>

namespace lxtest {

inline std::string codeText(const platform::Ref<platform::Error>& e) {
  if (!e) return "0";
  return std::to_string(e->code()) + (e->domain() == platform::kStatusCodeErrorDomain ? " status" : "") + " " +
         tolvane::errorMessage(e);
}

}  // namespace lxtest
