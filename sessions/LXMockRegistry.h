#pragma once
// The mock registry: advertisers and discoveries that carry the same mock identifier meet
// here, inside one process, without the daemon. An advertiser's mock device is reported to
// every discovery of its identifier as found while both are registered and as lost when the
// advertiser leaves.
//
// Sets hold their members weakly and compare them by identity; each entry also keeps the
// member's address, so a session removing itself from its destructor (when no strong
// reference to it can be made any more) is still found. One plain lock (gLXMockLock) is held
// for the whole of each operation; the reports only queue work on the discovery's queue.
// Lock order: the registry, then a session's own lock; no session calls the registry while
// holding its lock.
//
// Callable from any thread.
#include <cstddef>
#include <string>

class LXAdvertiser;
class LXDiscovery;

// Adds the advertiser (again: no change) and reports its mock device, when it has one, as
// found to every discovery under `mockID`.
void LXMockAddOrUpdateAdvertiser(const std::string& mockID, LXAdvertiser* advertiser);
// Removes the advertiser when it is there and reports its mock device lost to every
// discovery under `mockID`. Safe from the advertiser's destructor.
void LXMockRemoveAdvertiser(const std::string& mockID, LXAdvertiser* advertiser);
// Adds the discovery and reports to it the mock device of every advertiser under `mockID`.
void LXMockAddOrUpdateDiscovery(const std::string& mockID, LXDiscovery* discovery);
// Removes the discovery; nothing is reported. Safe from the discovery's destructor.
void LXMockRemoveDiscovery(const std::string& mockID, LXDiscovery* discovery);

// Members registered under `mockID` (tests).
size_t LXMockAdvertiserCount(const std::string& mockID);
size_t LXMockDiscoveryCount(const std::string& mockID);
