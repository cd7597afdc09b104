#pragma once
// One entry of the spatial-interaction session's peer map: the peer identifier, the peer's
// token (a copy; key material, never printed), the caller's user info (a copy) and the UWB
// token flags. In-process only: no IPC form, no description.
#include <cstdint>
#include <optional>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>

class LX_EXPORT LXSpatialInteractionPeerInfoClient : public platform::Object {
 public:
  static platform::Ref<LXSpatialInteractionPeerInfoClient> init();
  std::string className() const override { return "LXSpatialInteractionPeerInfoClient"; }

  uint32_t peerID() const { return peerID_; }
  void setPeerID(uint32_t id) { peerID_ = id; }
  uint32_t uwbTokenFlags() const { return uwbTokenFlags_; }
  void setUwbTokenFlags(uint32_t flags) { uwbTokenFlags_ = flags; }
  const std::optional<platform::Data>& tokenData() const { return tokenData_; }
  void setTokenData(std::optional<platform::Data> data) { tokenData_ = std::move(data); }
  const std::optional<platform::Value::Dictionary>& userInfo() const { return userInfo_; }
  void setUserInfo(std::optional<platform::Value::Dictionary> info) { userInfo_ = std::move(info); }

 protected:
  LXSpatialInteractionPeerInfoClient() = default;

 private:
  uint32_t peerID_ = 0;
  uint32_t uwbTokenFlags_ = 0;
  std::optional<platform::Data> tokenData_;
  std::optional<platform::Value::Dictionary> userInfo_;
};
