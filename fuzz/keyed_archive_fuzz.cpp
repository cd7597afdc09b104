// Keyed-archive reading: the input is the bytes of an archive. Whatever reads under the device
// record's nine classes (the two record classes included) and dates is written again, and what was written
// must read back and write the same bytes once more. A device record read from "devi" is
// archived again and must read back to the same IPC form.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/platform/archive/KeyedArchiver.h>
#include <luxwire/platform/archive/KeyedUnarchiver.h>
#include <luxwire/records/LXAudioLinkQualityInfo.h>
#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/records/LXDevice.h>

using namespace platform;

namespace {

constexpr std::string_view kAllowed[] = {kArchiveClassNumber,
                                         kArchiveClassString,
                                         LXAudioLinkQualityInfo::kClassName,
                                         LXControllerInfo::kClassName,
                                         kArchiveClassArray,
                                         kArchiveClassDictionary,
                                         kArchiveClassData,
                                         kArchiveClassError,
                                         kArchiveClassUuid,
                                         kArchiveClassNull,
                                         kArchiveClassDate};

// Reads every key of the top container the way a record would, and the two records' own keys.
void readAll(std::span<const uint8_t> bytes) {
  KeyedUnarchiver u(bytes);
  (void)u.decode("devi", kAllowed);
  (void)LXAudioLinkQualityInfo::initWithCoder(u);
  (void)LXControllerInfo::initWithCoder(u);
}

// The archive of a record, read back; none when it does not fit the archive's limits.
Ref<LXDevice> archivedAndRead(const LXDevice& device) {
  KeyedArchiver archiver;
  device.encodeWithCoder(archiver);
  auto bytes = archiver.finish();
  if (!bytes) return nullptr;
  KeyedUnarchiver back(*bytes);
  Ref<LXDevice> copy = LXDevice::initWithCoder(back);
  if (!copy) abort();  // what was written must read back
  return copy;
}

// The archive keeps a NaN but not its sign or payload, so the first trip may change those
// bits; from then on a record's archive reads back to the same IPC form.
void readDevice(std::span<const uint8_t> bytes) {
  KeyedUnarchiver u(bytes);
  Ref<LXDevice> device = LXDevice::initWithCoder(u);
  if (!device) return;
  (void)device->descriptionWithLevel(kLXDeviceDescriptionKeyMaterial | 50);
  Ref<LXDevice> once = archivedAndRead(*device);
  if (!once) return;
  Ref<LXDevice> twice = archivedAndRead(*once);
  if (twice && !(lxfuzz::ipcFormOf(*twice) == lxfuzz::ipcFormOf(*once))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  readAll(input);
  readDevice(input);

  Ref<Error> error;
  Value root = KeyedUnarchiver::unarchive(input, kAllowed, &error);
  if (root.isNil()) return 0;
  // Nothing read is refused on the way back, except an object whose decoder gave none.
  auto first = KeyedArchiver::archive(root, &error);
  if (!first) abort();
  Value again = KeyedUnarchiver::unarchive(*first, kAllowed, &error);
  if (again.isNil() || error) abort();
  auto second = KeyedArchiver::archive(again, &error);
  if (!second || *second != *first) abort();
  return 0;
}
