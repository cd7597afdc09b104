#pragma once
// What device matching reads of a discovery session. The session lives in sessions/, above
// the records: it implements this view, and LXDevice's matching takes the view.
#include <cstdint>

#include <luxwire/Export.h>
#include <luxwire/records/LXDiscoveryTypes.h>

class LX_EXPORT LXDiscoveryMatchView {
 public:
  virtual ~LXDiscoveryMatchView() = default;
  // LXDiscoveryFlags the session asks for.
  virtual uint64_t discoveryFlags() const = 0;
  // LXDeviceFlags of which a device must carry one (0: no requirement).
  virtual uint64_t authFlags() const = 0;
  // LXDeviceFlags of which a device must carry none.
  virtual uint64_t authFlagsExcluded() const = 0;
  // A copy of the session's discovery-type set (safe from any thread).
  virtual LXDiscoveryTypesInternal discoveryTypesForMatching() const = 0;
};
