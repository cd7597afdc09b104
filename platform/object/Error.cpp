/*
 * Builds errors from a domain, a code and a user info dictionary, and renders them as text,
 * preferring a message stored in the dictionary.
 */
#include <luxwire/platform/object/Error.h>

namespace platform {

namespace {
// Gives std::make_shared a public constructor to call; it only forwards to that of Error.
struct ErrorMaker : Error {
  ErrorMaker(std::string d, int64_t c, Value::Dictionary u) : Error(std::move(d), c, std::move(u)) {}
};
}  // namespace

Ref<Error> Error::make(std::string domain, int64_t code, Value::Dictionary userInfo) {
  return std::make_shared<ErrorMaker>(std::move(domain), code, std::move(userInfo));
}

std::string Error::localizedDescription() const {
  if (auto it = userInfo_.find(kErrorLocalizedDescriptionKey); it != userInfo_.end()) {
    // An entry that is not a string is passed over for the fallback text below.
    if (auto s = it->second.string()) return *s;
  }
  return domain_ + " error " + std::to_string(code_);
}

std::string Error::description() const {
  std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
                    localizedDescription() + "\"";
  if (!userInfo_.empty()) {
    out += " UserInfo={";
    bool first = true;
    for (const auto& [k, v] : userInfo_) {
      if (!first) out += ", ";
      first = false;
      out += k + "=" + v.description();
    }
    out += "}";
  }
  return out;
}

bool Error::isEqual(const Object& other) const {
  auto o = dynamic_cast<const Error*>(&other);
  return o && o->domain_ == domain_ && o->code_ == code_ && o->userInfo_ == userInfo_;
}

// User info is left out, so errors differing only there collide, while equal errors still hash
// alike.
size_t Error::hash() const { return std::hash<std::string>()(domain_) ^ std::hash<int64_t>()(code_); }

}  // namespace platform
