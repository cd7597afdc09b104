#pragma once
// Use cases: why a client scans, advertises or connects. A use case is (group << 16) | index;
// 0 is the unspecified use case. One table (LXUseCase.cpp) names 130 values and drives both
// lookups.
#include <cstdint>
#include <string_view>

#include <luxwire/Export.h>

using LXUseCase = uint32_t;

inline constexpr LXUseCase LXUseCaseUnspecified = 0;
// The discovery session's duplicate-filter request is honoured only for this use case.
inline constexpr LXUseCase LXUseCaseMicroLocation = 0x80002;
// Tested by the connection's connect options and passed with the L2CAP server's temporary key.
inline constexpr LXUseCase LXUseCaseControllerAuthorization = 0xB0001;

// The use case's name, "?" for a value without one. Never fails.
LX_EXPORT const char* LXUseCaseToString(LXUseCase useCase);
// The value whose name equals `name` ignoring ASCII case, 0 for no match. The names of 0,
// 0x10E and 0x70002 are not looked up; 0x102 answers to a second name as well.
LX_EXPORT LXUseCase LXUseCaseFromString(std::string_view name);

// Number of named values (130), for tests.
LX_EXPORT size_t LXUseCaseNamedCount();
