// Keyed-archive reading: the input is the bytes of an archive. Whatever reads under the device
// record's nine classes (the two record classes included) is written again, and what was written
// must read back and write the same bytes once more.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/archive/ArchiveConstants.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "records/LXAudioLinkQualityInfo.h"
#include "records/LXControllerInfo.h"

using namespace platform;

namespace {

constexpr std::string_view kAllowed[] = {
    kArchiveClassNumber, kArchiveClassString, LXAudioLinkQualityInfo::kClassName,
    LXControllerInfo::kClassName, kArchiveClassArray, kArchiveClassDictionary,
    kArchiveClassData, kArchiveClassError, kArchiveClassUuid, kArchiveClassNull};

// Reads every key of the top container the way a record would, and the two records' own keys.
void readAll(std::span<const uint8_t> bytes) {
  KeyedUnarchiver u(bytes);
  (void)u.decode("devi", kAllowed);
  (void)LXAudioLinkQualityInfo::initWithCoder(u);
  (void)LXControllerInfo::initWithCoder(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  readAll(input);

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
