/*
 * Makes an LXCentral from an info dictionary, or null when it holds no identifier, and derives its
 * longest update from the MTU.
 */
#include <luxwire/le/LXCentral.h>

#include <algorithm>

#include <luxwire/platform/format/Format.h>

using platform::Ref;
using platform::Value;

Ref<LXCentral> LXCentral::initWithInfo(const Value::Dictionary& info, const Ref<LXManager>& manager) {
  auto identifier = identifierFromInfo(info);
  if (!identifier) return nullptr;
  return Ref<LXCentral>(new LXCentral(*identifier, info, manager));
}

uint64_t LXCentral::maximumUpdateValueLength() const {
  // MTU 185 gives 182; MTU 517 gives 514, which is cut to 512.
  return std::min<uint64_t>(mtuLength() - 3, 512);
}

std::string LXCentral::description() const {
  return platform::format("<%@: %p identifier = %@, MTU = %lu>", className(), this, identifier().string(),
                          static_cast<unsigned long>(maximumUpdateValueLength()));
}
