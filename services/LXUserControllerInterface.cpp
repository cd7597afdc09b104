#include <luxwire/services/LXUserControllerInterface.h>

#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/records/LXAudioLinkQualityInfo.h>

namespace {

using platform::objproxy::Kind;
using platform::objproxy::Operation;
namespace op = LXUserOp;

constexpr Operation kOperations[] = {
    {op::getDistributedLoggingStatus, {}, 0, true, {Kind::UInt32, Kind::Error}, 2},
    {op::setDistributedLoggingStatus, {Kind::UInt32}, 1, true, {Kind::Error}, 1},
    {op::limitedLogging, {}, 0, true, {Kind::Bool, Kind::Error}, 2},
    {op::setLimitedLogging, {Kind::Bool}, 1, true, {Kind::Error}, 1},
    {op::getCurrentUserGivenName, {}, 0, true, {Kind::String, Kind::Error}, 2},
    {op::deleteControllerInfo, {Kind::Object}, 1, true, {Kind::Error}, 1},
    {op::storeControllerInfo, {Kind::Object}, 1, true, {Kind::Error}, 1},
    {op::getCloudPairedDevices, {}, 0, true, {Kind::Array, Kind::Error}, 2},
    {op::getControllerInfo, {Kind::Object}, 1, true, {Kind::Object, Kind::Error}, 2},
    {op::diagnosticShow, {Kind::Dictionary}, 1, true, {Kind::Dictionary, Kind::Error}, 2},
    {op::recordDeviceEvent, {Kind::String, Kind::Bool, Kind::Bool, Kind::UInt32}, 4, false, {}, 0},
    {op::recordEvent, {Kind::Bool, Kind::UInt32}, 2, false, {}, 0},
    {op::readPrefKeys, {Kind::Array, Kind::UInt32}, 2, true, {Kind::Dictionary, Kind::Error}, 2},
    {op::writePrefKey, {Kind::String, Kind::Object, Kind::UInt32}, 3, true, {Kind::Error}, 1},
};
static_assert(std::size(kOperations) == 14);

// The twelve classes, in their order.
constexpr std::string_view kAllowedClasses[] = {
    LXAudioLinkQualityInfo::kClassName, LXControllerInfo::kClassName,      LXDevice::kClassName,
    platform::kArchiveClassArray,       platform::kArchiveClassDictionary, platform::kArchiveClassData,
    platform::kArchiveClassDate,        platform::kArchiveClassError,      platform::kArchiveClassNull,
    platform::kArchiveClassNumber,      platform::kArchiveClassString,     platform::kArchiveClassUuid,
};

}  // namespace

platform::Ref<platform::objproxy::Interface> LXUserControllerIPCInterface() {
  // Every reply and every argument takes the set: also the two replies the original
  // registration leaves out (delete, diagnostics), and the arguments.
  return platform::objproxy::Interface::make(kOperations,
                                             std::vector<std::string>(std::begin(kAllowedClasses), std::end(kAllowedClasses)));
}
