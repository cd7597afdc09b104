#pragma once
// The event table of a session class: one constexpr row per four-character message type,
// naming the member that handles it. Types are compared byte for byte; a table with a type
// that is not four characters, a duplicate type, or the common "PwrC" (the session base
// handles it) fails the build.
//
//   static constexpr LXSessionEvent<LXDiscovery> kRows[] = {{"DvFo", &LXDiscovery::_found}, ...};
//   static constexpr auto kEvents = makeLXSessionEventTable(kRows);
//   bool _dispatchSessionEvent(std::string_view type, const IpcValue& m) override {
//     return kEvents.dispatch(*this, type, m);
//   }
#include <cstddef>
#include <span>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/sessions/LXSessionProtocol.h>

template <class S>
struct LXSessionEvent {
  std::string_view type;
  void (S::*handler)(const platform::IpcValue& message);
};

template <class S>
class LXSessionEventTable {
 public:
  constexpr explicit LXSessionEventTable(std::span<const LXSessionEvent<S>> rows) : rows_(rows) {}
  // Runs the handler of `type` with the message; false when the table has no such type.
  bool dispatch(S& session, std::string_view type, const platform::IpcValue& message) const {
    for (const auto& row : rows_) {
      if (row.type == type) {
        (session.*row.handler)(message);
        return true;
      }
    }
    return false;
  }
  constexpr std::span<const LXSessionEvent<S>> rows() const { return rows_; }

 private:
  std::span<const LXSessionEvent<S>> rows_;
};

namespace lx_session_events_detail {
// Calling one of these while compiling fails the build with its name in the message.
LX_EXPORT void sessionEventTypeIsNotFourCharacters();
LX_EXPORT void sessionEventTypeIsDuplicate();
LX_EXPORT void sessionEventTableRedefinesPowerChanged();
LX_EXPORT void sessionEventHasNoHandler();
}  // namespace lx_session_events_detail

template <class S, size_t N>
consteval LXSessionEventTable<S> makeLXSessionEventTable(const LXSessionEvent<S> (&rows)[N]) {
  using namespace lx_session_events_detail;
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].type.size() != 4) sessionEventTypeIsNotFourCharacters();
    if (rows[i].type == kLXSessionMsgPowerChanged) sessionEventTableRedefinesPowerChanged();
    if (!rows[i].handler) sessionEventHasNoHandler();
    for (size_t j = i + 1; j < N; ++j)
      if (rows[i].type == rows[j].type) sessionEventTypeIsDuplicate();
  }
  return LXSessionEventTable<S>(std::span<const LXSessionEvent<S>>(rows, N));
}
