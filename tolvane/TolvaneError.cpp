#include <luxwire/tolvane/TolvaneError.h>

namespace tolvane {

platform::Ref<platform::Error> makeError(int64_t code, std::string message) {
  return makeErrorInDomain(kTolvaneErrorDomain, code, std::move(message));
}

platform::Ref<platform::Error> makeErrorInDomain(std::string domain, int64_t code, std::string message) {
  platform::Value::Dictionary info;
  info.emplace(kErrorMessageKey, platform::Value(std::move(message)));
  return platform::Error::make(std::move(domain), code, std::move(info));
}

std::string errorMessage(const platform::Error& error) {
  const auto& info = error.userInfo();
  if (auto it = info.find(kErrorMessageKey); it != info.end()) {
    if (auto s = it->second.string()) return *s;
  }
  if (auto it = info.find(platform::kErrorLocalizedDescriptionKey); it != info.end()) {
    if (auto s = it->second.string()) return *s;
  }
  return {};
}

std::string errorMessage(const platform::Ref<platform::Error>& error) {
  return error ? errorMessage(*error) : std::string();
}

}  // namespace tolvane
