#pragma once
// The offline-advertising hand-off. Offline advertising parameters are applied only inside the
// daemon process: there the server seam installs a handler that gives the dictionary,
// unchanged, to its stack controller. Everywhere else no handler is installed and the request
// is logged as unsupported. The controller's setOfflineAdvertisingParams and the peripheral
// manager's setOfflineAdvertisingParamsAndData both end here, so the rule lives once.
#include <functional>

#include "platform/object/Value.h"

using LXOfflineAdvertisingHandler = std::function<void(const platform::Value& params)>;

// Installs (or, with nullptr, removes) the in-daemon handler.
void LXSetOfflineAdvertisingHandler(LXOfflineAdvertisingHandler handler);
// Hands the parameters to the installed handler, or logs "### setOfflineAdvertisingParams
// unsupported" when none is installed.
void LXSetOfflineAdvertisingParams(const platform::Value& params);
