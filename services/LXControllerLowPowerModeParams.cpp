/*
 * Defines how a set of low-power scan parameters travels over IPC and how it appears in a log. A
 * compile-time table ties each key to a member, and generic codec code can use it to read and
 * write the record without per-field code here. The description is written by hand beside the
 * table, so the two have to be kept in step when a member changes. They treat secrets differently:
 * the table carries the real bytes, the text only a masked form.
 */
#include <luxwire/services/LXControllerLowPowerModeParams.h>

#include <luxwire/platform/format/Format.h>
#include <luxwire/records/LXDeviceNameTables.h>
#include "tolvane/Printers.h"

namespace {

// Data as the description prints it: its bytes, or "(null)" when absent.
platform::Value dataArg(const std::optional<platform::Data>& data) { return data ? platform::Value(*data) : platform::Value(); }

}  // namespace

// Returns a reference to a static constant table, so callers may keep it for the life of the
// program and share it between threads without a lock.
const tolvane::IpcFieldTable<LXControllerLowPowerModeParams>& LXControllerLowPowerModeParams::ipcFields() {
  using namespace tolvane;
  using R = LXControllerLowPowerModeParams;
  // Each row takes its member as a template argument, so the value type follows from the member's
  // declaration. Changing a member's type therefore changes what its key encodes and accepts,
  // which matters to whoever reads the other end.
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::actionType_>(kLXLowPowerModeKeyActionType),
      ipcField<&R::dataBlob_>(kLXLowPowerModeKeyDataBlob),
      ipcField<&R::dataMask_>(kLXLowPowerModeKeyDataMask),
      ipcField<&R::configFlags_>(kLXLowPowerModeKeyConfigFlags),
      ipcField<&R::scanDelayStart_>(kLXLowPowerModeKeyScanDelayStart),
      ipcField<&R::scanWindow_>(kLXLowPowerModeKeyScanWindow),
      ipcField<&R::scanInterval_>(kLXLowPowerModeKeyScanInterval),
      ipcField<&R::scanDuration_>(kLXLowPowerModeKeyScanDuration),
      ipcField<&R::nextScanDelay_>(kLXLowPowerModeKeyNextScanDelay),
      ipcField<&R::numberOfDelayIterations_>(kLXLowPowerModeKeyNumberOfDelayIterations),
      ipcField<&R::packetLength_>(kLXLowPowerModeKeyPacketLength),
      ipcField<&R::rssiThresholdValue_>(kLXLowPowerModeKeyRSSIThreshold),
      ipcField<&R::deviceIDSalt_>(kLXLowPowerModeKeyDeviceIDSalt),
      ipcField<&R::deviceIDTimestampFrequency_>(kLXLowPowerModeKeyDeviceIDTimestampFrequency),
      ipcField<&R::deviceIDTimestampEffectiveBits_>(kLXLowPowerModeKeyDeviceIDTimestampEffectiveBits),
      ipcField<&R::deviceIDTimestampLsbsTruncated_>(kLXLowPowerModeKeyDeviceIDTimestampLsbsTruncated),
      ipcField<&R::maxClockDriftSeconds_>(kLXLowPowerModeKeyMaxClockDriftSeconds),
      ipcField<&R::deviceIDInputKeyMaterial_>(kLXLowPowerModeKeyDeviceIDInputKeyMaterial),
      ipcField<&R::deviceIDInfo_>(kLXLowPowerModeKeyDeviceIDInfo),
      ipcField<&R::deviceIDLength_>(kLXLowPowerModeKeyDeviceIDLength),
      ipcField<&R::deviceIDAdvScanCount_>(kLXLowPowerModeKeyDeviceIDAdvScanCount),
      ipcField<&R::gpioAssertionTime_>(kLXLowPowerModeKeyGPIOAssertionTime),
      ipcField<&R::diagnosticTxAdvInterval_>(kLXLowPowerModeKeyDiagnosticTxAdvInterval),
      ipcField<&R::diagnosticTxAdvDuration_>(kLXLowPowerModeKeyDiagnosticTxAdvDuration),
      ipcField<&R::diagnosticTxAdvBackoff_>(kLXLowPowerModeKeyDiagnosticTxAdvBackoff),
      ipcField<&R::deviceIDDiagInfo_>(kLXLowPowerModeKeyDeviceIDDiagInfo),
      ipcField<&R::deviceIDDiagLength_>(kLXLowPowerModeKeyDeviceIDDiagLength),
      ipcField<&R::macKeyDiagInfo_>(kLXLowPowerModeKeyMacKeyDiagInfo),
      ipcField<&R::macKeyDiagLength_>(kLXLowPowerModeKeyMacKeyDiagLength),
  };
  // Built at compile time from the rows above, so there is no start-up work and no initialization
  // order to respect.
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

// Arguments match the format by position, and that order differs from the table's: the clock drift
// follows the next scan delay, and the RSSI comes after it. Insert a new value at the same place
// in both lists. Window and interval print in hexadecimal, durations in decimal, so 48 reads
// "ScanW: 0x30" but "ScanD: 48". setLowPowerModeWithParams logs the parameters, so key material
// added here has to go through printMasked as well.
std::string LXControllerLowPowerModeParams::description() const {
  // The salt, the input key material and the MAC key's input print only masked.
  return platform::format(
      "ActionType: %s, Blob: %@, Mask: %@, Config: 0x%x, DelayStart: %d, ScanW: 0x%x, ScanI: 0x%x, ScanD: %d, "
      "NextScan: %d, ClockDrift: %u, RSSI: %d, GPIOAssertTime: %d, dIDSalt: %@, dIDTsFrq: %d, dIDEffectiveBits: %d, "
      "dIDTsLsbsTruncated: %d, dIDIKM: %@, dIDInfo: %@, dIDLen: %d, dIDAdvScanCnt: %d, diagTxAdvInt: %d, "
      "diagTxAdvDur: %d, diagTxAdvBackoff: %d, dIDDiagInfo: %@, dIDDiagLen: %d, macKeyDiagInfo: %@, macKeyDiagLen: %d",
      LXNameForValue(kLXLowPowerModeActionTypeNames, actionType_), dataArg(dataBlob_), dataArg(dataMask_),
      configFlags_, scanDelayStart_, scanWindow_, scanInterval_, scanDuration_, nextScanDelay_,
      maxClockDriftSeconds_, rssiThresholdValue_, gpioAssertionTime_, tolvane::printMasked(deviceIDSalt_),
      deviceIDTimestampFrequency_, deviceIDTimestampEffectiveBits_, deviceIDTimestampLsbsTruncated_,
      tolvane::printMasked(deviceIDInputKeyMaterial_), dataArg(deviceIDInfo_), deviceIDLength_, deviceIDAdvScanCount_,
      diagnosticTxAdvInterval_, diagnosticTxAdvDuration_, diagnosticTxAdvBackoff_, dataArg(deviceIDDiagInfo_),
      deviceIDDiagLength_, tolvane::printMasked(macKeyDiagInfo_), macKeyDiagLength_);
}
