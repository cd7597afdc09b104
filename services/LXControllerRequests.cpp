// The controller's requests: one row per request (message type, whether the controller's
// session form leads the message, the reply field and the text of its absence), one builder,
// one send path (the session base's request rule) and typed reply readers.
#include <string>
#include <utility>

#include <luxwire/core/LXError.h>
#include "platform/assert/Assert.h"
#include <luxwire/platform/format/Format.h>
#include <luxwire/services/LXController.h>
#include "sessions/LXSessionOneShot.h"
#include <luxwire/sessions/LXSessionProtocol.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/IpcValueConversion.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcValue;
using platform::Ref;
using platform::Value;
using tolvane::DecodeStatus;

namespace {

using ErrorRef = Ref<platform::Error>;

// The fixed part of one request. replyKey and missingText work together: a row whose reply is read
// through readRecord needs both, since the text becomes the error for an absent field.
struct RequestRow {
  std::string_view type;
  bool session;                  // the controller's IPC form leads the message
  std::string_view replyKey;     // the reply's result field (empty: error only)
  const char* missingText;       // the -6762 text when that field is absent
};

// The numeric value is the index into kRequests, so the enumerators and the rows must stay in the
// same order. Count has to remain last, as it gives the table's size.
enum class Request : uint8_t {
  GetInfo,
  GetSettings,
  ModifySettings,
  GetDevices,
  PerformDeviceRequest,
  DeleteDevice,
  UpdateDevice,
  DiagnosticControl,
  DiagnosticLog,
  DiagnosticShow,
  GetPowerState,
  SetPowerState,
  LowPowerModeParams,
  LowPowerModeReason,
  SendRelayMessage,
  SendSmartRouting,
  SendConversationDetect,
  ResetExtensionID,
  UpdateIdentities,
  ReadPrefs,
  WritePrefs,
  Count,
};

// Indexed by Request.
constexpr RequestRow kRequests[] = {
    {kLXControllerMsgGetInfo, true, kLXControllerKeyInfo, "No controller info"},
    {kLXControllerMsgGetSettings, true, kLXControllerKeySettings, "No settings"},
    {kLXControllerMsgModifySettings, true, {}, nullptr},
    {kLXControllerMsgGetDevices, true, kLXSessionKeyDevices, "No device array"},
    {kLXControllerMsgPerformDeviceRequest, true, kLXControllerKeyDeviceResponse, "No device response"},
    {kLXControllerMsgDeleteDevice, true, {}, nullptr},
    {kLXControllerMsgUpdateDevice, true, {}, nullptr},
    {kLXControllerMsgDiagnosticControl, true, {}, nullptr},
    {kLXControllerMsgDiagnosticLog, true, {}, nullptr},
    {kLXControllerMsgDiagnosticShow, true, {}, nullptr},
    {kLXControllerMsgGetPowerState, true, kLXSessionKeyPowerState, nullptr},
    {kLXControllerMsgSetPowerState, true, {}, nullptr},
    {kLXControllerMsgLowPowerMode, true, {}, nullptr},
    {kLXControllerMsgLowPowerMode, false, {}, nullptr},
    {kLXControllerMsgSendRelayMessage, false, {}, nullptr},
    {kLXControllerMsgSendSmartRouting, false, {}, nullptr},
    {kLXControllerMsgSendConversationDetect, false, {}, nullptr},
    {kLXControllerMsgResetExtensionID, true, {}, nullptr},
    {kLXControllerMsgUpdateIdentities, false, {}, nullptr},
    {kLXControllerMsgReadPrefs, false, kLXControllerKeyPrefValues, "No IPC prefs"},
    {kLXControllerMsgWritePrefs, false, {}, nullptr},
};
// Catches a row that was forgotten or added twice, but not two rows that were swapped; the order
// has to be checked by eye.
static_assert(std::size(kRequests) == static_cast<size_t>(Request::Count));

// Count itself is not a valid argument, as it would index one past the last row.
constexpr const RequestRow& row(Request request) { return kRequests[static_cast<size_t>(request)]; }

// Call this only for rows with a text, because a null pointer must not reach "%s". The power state
// row has none, and its reader accepts an absent field instead.
ErrorRef missingField(const RequestRow& r) { return LXErrorF(tolvane::kTolvaneNoResponseErr, "%s", r.missingText); }

// The record under the row's reply key: the record, or none with the decoding error or -6762.
template <class R>
std::pair<Ref<R>, ErrorRef> readRecord(const IpcValue& reply, const RequestRow& r) {
  // Exactly one half of the returned pair is meant to be set: the record after Stored, the error
  // in the other cases.
  Ref<R> record;
  ErrorRef error;
  // Absent gets the row's own text, so the caller learns which record was missing; Failed passes
  // on the decoder's error.
  switch (tolvane::decodeObject<R>(reply, r.replyKey, record, &error)) {
    case DecodeStatus::Stored: return {std::move(record), nullptr};
    case DecodeStatus::Absent: return {nullptr, missingField(r)};
    case DecodeStatus::Failed: break;
  }
  return {nullptr, error};
}

// Absent data adds no key, while empty data adds a key with no bytes, so the receiver can tell the
// two apart.
void encodeBytes(IpcValue& dict, std::string_view key, const std::optional<platform::Data>& data) {
  if (data) dict.set(key, IpcValue::data(*data));  // an empty value goes as empty bytes
}

// Sets `*out` when the caller asked for errors.
void setError(ErrorRef* out, ErrorRef error) {
  if (out) *out = std::move(error);
}

}  // namespace

const char* LXControllerPowerReasonToString(int32_t reason) {
  // The sign is tested before the cast, because -1 would turn into 18446744073709551615 and be
  // looked up as a huge reason.
  return reason < 0 ? "?" : LXNameForValue(kLXControllerPowerReasonNames, static_cast<uint64_t>(reason));
}

// The builder and the send path every request uses.
struct LXControllerRequests {
  using Keys = std::function<void(IpcValue& message)>;
  using Reply = LXSessionBase::ReplyHandler;

  // The order gives precedence: the session form goes in first, then the type, then the request's
  // own keys, so a later key would replace an earlier one of the same name. A null keys function
  // is allowed for requests without parameters.
  static IpcValue message(const LXController& controller, const RequestRow& r, const Keys& keys) {
    IpcValue message = IpcValue::makeDictionary();
    if (r.session) controller._encodeSession(message);
    message.set(kLXSessionKeyMessageType, IpcValue::string(std::string(r.type)));
    if (keys) keys(message);
    return message;
  }

  // Builds and sends on the calling thread; the reply comes on dispatchQueue.
  static void sendNow(LXController& controller, Request request, const Keys& keys, Reply reply) {
    // StillSent is passed for all instance requests that come through here, so the rule for an
    // invalidated controller is the same for each of them.
    controller._sendSessionRequest(message(controller, row(request), keys), LXAfterInvalidate::StillSent,
                                   std::move(reply));
  }

  // Builds and sends on dispatchQueue.
  static void send(LXController& controller, Request request, Keys keys, Reply reply) {
    // The keys function runs later, on the queue, so it must own what it uses. That is why the
    // callers below capture references and moved values and not pointers to their arguments.
    controller._submit([&controller, request, keys = std::move(keys), reply = std::move(reply)]() mutable {
      sendNow(controller, request, keys, std::move(reply));
    });
  }

  static void sendForError(LXController& controller, Request request, Keys keys,
                           LXController::ErrorCompletion completion) {
    // Tested before anything is queued: without a completion the request is not sent at all, even
    // if it would have changed something.
    if (!LX_PARAM_ASSERT(completion)) return;
    // The reply's content is dropped; only the error, null on success, reaches the caller.
    send(controller, request, std::move(keys),
         [completion](const IpcValue&, const ErrorRef& error) { completion(error); });
  }

  template <class R, class Completion>
  static void sendForRecord(LXController& controller, Request request, Completion completion) {
    // As in sendForError, a missing completion means nothing is sent.
    if (!LX_PARAM_ASSERT(completion)) return;
    send(controller, request, nullptr, [completion, request](const IpcValue& reply, const ErrorRef& error) {
      // A transport or reply error is passed on before the record is looked for; otherwise it
      // would be hidden behind the row's "No ..." text.
      if (error) return completion(nullptr, error);
      auto [record, readError] = readRecord<R>(reply, row(request));
      completion(record, readError);
    });
  }

  // Shared by the three diagnostic requests. Parameters are converted on the queue, so a
  // conversion failure also reaches the completion there and not on the caller's thread.
  static void diagnostic(LXController& controller, Request request, Value params,
                         LXController::DiagnosticCompletion completion) {
    if (!LX_PARAM_ASSERT(completion)) return;
    controller._submit([&controller, request, params = std::move(params), completion]() {
      std::optional<IpcValue> converted;
      // Nil parameters are valid and send the message without a parameter key. Only a value that
      // is present and does not convert is an error.
      if (!params.isNil()) {
        ErrorRef error;
        converted = tolvane::valueToIpc(params, &error);
        // Both signs of failure are checked, a reported error and an empty result, so a None value
        // is not put into the message.
        if (error || converted->isNone()) {
          completion(Value(), LXErrorF(tolvane::kTolvaneUnknownErr, "Params conversion failed"));
          return;
        }
      }
      // Capturing the local by reference works because sendNow builds the message, and so calls
      // this, before it returns.
      auto keys = [&converted](IpcValue& m) {
        if (converted) m.set(kLXControllerKeyDiagnosticParams, *converted);
      };
      sendNow(controller, request, keys, [completion](const IpcValue& reply, const ErrorRef& error) {
        if (error) return completion(Value(), error);
        ErrorRef conversionError;
        // Converts the entire reply dictionary instead of one field, which is why the diagnostic
        // rows name no reply key.
        Value result = tolvane::ipcToValue(reply, &conversionError);
        // The caller gets this fixed text; the converter's own error is not passed on.
        if (conversionError) return completion(Value(), LXErrorF(tolvane::kTolvaneUnknownErr, "No error, no response"));
        completion(result, nullptr);
      });
    });
  }

  // A class request: its own private queue and connection, blocking; the reply, or the
  // error ("No reply" or the reply's own).
  static std::pair<IpcValue, ErrorRef> classRequest(Request request, const Keys& keys,
                                                    const Ref<platform::IpcEndpoint>& endpoint, const char* label) {
    // There is no controller here, so the message holds only the type and the request's keys, even
    // for rows whose session flag is true, such as GetInfo.
    IpcValue message = IpcValue::makeDictionary();
    message.set(kLXSessionKeyMessageType, IpcValue::string(std::string(row(request).type)));
    if (keys) keys(message);
    // Blocks the calling thread until the reply or a failure, so avoid calling the class forms
    // from a thread that must stay responsive.
    IpcValue reply = LXSessionOneShot::sendSync(message, endpoint, label);
    // The empty reply is ruled out first, so that the error decoder below works on a real message.
    // Callers may use the reply only when the returned error is null.
    if (reply.isNone()) return {IpcValue(), LXErrorF(tolvane::kTolvaneUnknownErr, "No reply")};
    if (ErrorRef error = tolvane::decodeReplyError(reply)) return {IpcValue(), error};
    return {std::move(reply), nullptr};
  }
};

// ---- Controller information and settings ----

void LXController::getControllerInfoWithCompletion(InfoCompletion completion) {
  // The record type chosen here has to fit the reply key in the GetInfo row, as the row knows the
  // field but not its type.
  LXControllerRequests::sendForRecord<LXControllerInfo>(*this, Request::GetInfo, std::move(completion));
}

void LXController::getControllerSettingsWithCompletionHandler(SettingsCompletion completion) {
  LXControllerRequests::sendForRecord<LXControllerSettings>(*this, Request::GetSettings, std::move(completion));
}

void LXController::modifyControllerSettings(Ref<LXControllerSettings> settings, ErrorCompletion completion) {
  // The closure keeps its own reference to the settings object, not a copy of it. Changes made
  // before the queue encodes it can still end up in the message.
  LXControllerRequests::sendForError(
      *this, Request::ModifySettings,
      [settings](IpcValue& m) { tolvane::encodeObject(m, kLXControllerKeySettings, settings); },
      std::move(completion));
}

// ---- Devices ----

void LXController::getDevicesWithFlags(uint32_t flags, DevicesCompletion completion) {
  if (!LX_PARAM_ASSERT(completion)) return;
  // Flags of 0 are left out of the message, so the receiver sees the same request as one without
  // any flag key.
  LXControllerRequests::send(
      *this, Request::GetDevices, [flags](IpcValue& m) { tolvane::encodeUIntNonZero(m, kLXControllerKeyDeviceFlags, flags); },
      [completion](const IpcValue& reply, const ErrorRef& error) {
        if (error) return completion(std::nullopt, error);
        std::vector<Ref<LXDevice>> devices;
        ErrorRef readError;
        // Reads the array itself because readRecord handles single objects only, but follows the
        // same three outcomes and takes the absent text from the same table row.
        switch (tolvane::decodeObjectArray<LXDevice>(reply, kLXSessionKeyDevices, devices, &readError)) {
          case DecodeStatus::Stored: return completion(std::move(devices), nullptr);
          case DecodeStatus::Absent: return completion(std::nullopt, missingField(row(Request::GetDevices)));
          case DecodeStatus::Failed: return completion(std::nullopt, readError);
        }
      });
}

void LXController::performDeviceRequest(Ref<LXDeviceRequest> request, Ref<LXDevice> device,
                                        DeviceResponseCompletion completion) {
  if (!LX_PARAM_ASSERT(completion)) return;
  // Goes through send directly because it adds keys as well as reading a record, which
  // sendForRecord, with its null keys, does not offer.
  LXControllerRequests::send(
      *this, Request::PerformDeviceRequest,
      [request, device](IpcValue& m) {
        tolvane::encodeObject(m, kLXControllerKeyDeviceRequest, request);
        tolvane::encodeObject(m, kLXControllerKeyDevice, device);
      },
      [completion](const IpcValue& reply, const ErrorRef& error) {
        if (error) return completion(nullptr, error);
        // A reply without a response is an error here, so the completion does not get a null
        // response with a null error for an absent field.
        auto [response, readError] = readRecord<LXDeviceResponse>(reply, row(Request::PerformDeviceRequest));
        completion(response, readError);
      });
}

void LXController::deleteDevice(Ref<LXDevice> device, ErrorCompletion completion) {
  LXControllerRequests::sendForError(
      *this, Request::DeleteDevice, [device](IpcValue& m) { tolvane::encodeObject(m, kLXControllerKeyDevice, device); },
      std::move(completion));
}

// The plain form of UpdateDevice: only the device is sent. The three kinds of change below use the
// same message type and differ in the keys they add beside the device.
void LXController::modifyDevice(Ref<LXDevice> device, ErrorCompletion completion) {
  LXControllerRequests::sendForError(
      *this, Request::UpdateDevice, [device](IpcValue& m) { tolvane::encodeObject(m, kLXControllerKeyDevice, device); },
      std::move(completion));
}

void LXController::modifyDeviceConnectionPriorityDevices(Ref<LXDevice> device, std::vector<std::string> identifiers,
                                                         double timeoutSeconds, ErrorCompletion completion) {
  // The identifiers are moved into the closure, so they live until the queue has encoded them. A
  // timeout of 0 is omitted and cannot be told from one that was not given.
  LXControllerRequests::sendForError(
      *this, Request::UpdateDevice,
      [device, identifiers = std::move(identifiers), timeoutSeconds](IpcValue& m) {
        tolvane::encodeObject(m, kLXControllerKeyDevice, device);
        tolvane::encodeStringArray(m, kLXControllerKeyPriorityDevices, identifiers);
        tolvane::encodeDoubleNonZero(m, kLXControllerKeyTimeout, timeoutSeconds);
      },
      std::move(completion));
}

void LXController::modifyDevicePeerSourceDevice(Ref<LXDevice> device, Ref<LXDevice> peerSourceDevice,
                                                int8_t peerSourceState, uint32_t requestFlags,
                                                ErrorCompletion completion) {
  // State and flags are written only when nonzero. With state 1 and flags 0 the message has the
  // two devices and the state key, but no request flags key.
  LXControllerRequests::sendForError(
      *this, Request::UpdateDevice,
      [device, peerSourceDevice, peerSourceState, requestFlags](IpcValue& m) {
        tolvane::encodeObject(m, kLXControllerKeyDevice, device);
        tolvane::encodeObject(m, kLXControllerKeyPeerSourceDevice, peerSourceDevice);
        tolvane::encodeSIntNonZero(m, kLXControllerKeyPeerSourceState, peerSourceState);
        tolvane::encodeUIntNonZero(m, kLXControllerKeyRequestFlags, requestFlags);
      },
      std::move(completion));
}

void LXController::modifyDevicePeerSourceDevice(Ref<LXDevice> device, Ref<LXDevice> peerSourceDevice,
                                                int8_t peerSourceState, ErrorCompletion completion) {
  // The flags of 0 mean that this overload adds no request flags key to the message.
  modifyDevicePeerSourceDevice(std::move(device), std::move(peerSourceDevice), peerSourceState, 0,
                               std::move(completion));
}

void LXController::modifyDeviceSettings(Ref<LXDevice> device, Ref<LXDeviceSettings> settings,
                                        ErrorCompletion completion) {
  // The settings travel under their own key, separate from the device, so the receiver gets both
  // objects and can apply the settings on their own.
  LXControllerRequests::sendForError(
      *this, Request::UpdateDevice,
      [device, settings](IpcValue& m) {
        tolvane::encodeObject(m, kLXControllerKeyDevice, device);
        tolvane::encodeObject(m, kLXControllerKeyDeviceSettings, settings);
      },
      std::move(completion));
}

// ---- Diagnostics ----

void LXController::diagnosticControl(Value params, DiagnosticCompletion completion) {
  // The three diagnostic methods differ only in the message type; conversion, error texts and
  // threading come from the shared helper.
  LXControllerRequests::diagnostic(*this, Request::DiagnosticControl, std::move(params), std::move(completion));
}
void LXController::diagnosticLog(Value params, DiagnosticCompletion completion) {
  LXControllerRequests::diagnostic(*this, Request::DiagnosticLog, std::move(params), std::move(completion));
}
void LXController::diagnosticShow(Value params, DiagnosticCompletion completion) {
  LXControllerRequests::diagnostic(*this, Request::DiagnosticShow, std::move(params), std::move(completion));
}

// ---- Power and low-power mode ----

void LXController::getPowerStateWithCompletion(PowerStateCompletion completion) {
  if (!LX_PARAM_ASSERT(completion)) return;
  LXControllerRequests::send(*this, Request::GetPowerState, nullptr,
                             [completion](const IpcValue& reply, const ErrorRef& error) {
                               if (error) return completion(0, error);
                               int64_t state = 0;
                               ErrorRef readError;
                               // Only a malformed value is an error. A reply without the field
                               // completes with state 0 and no error, so a caller cannot tell that
                               // from a reported 0.
                               if (tolvane::decodeSInt(reply, kLXSessionKeyPowerState, state, &readError) ==
                                   DecodeStatus::Failed)
                                 return completion(0, readError);
                               completion(state, nullptr);
                             });
}

void LXController::setPowerState(int64_t state, ErrorCompletion completion) {
  // Uses the encoder that keeps zero, so state 0 is sent as a value; the NonZero form would turn
  // it into a message without a state.
  LXControllerRequests::sendForError(
      *this, Request::SetPowerState, [state](IpcValue& m) { tolvane::encodeSInt(m, kLXSessionKeyPowerState, state); },
      std::move(completion));
}

// Unlike most requests this one works on the calling thread: a rejected argument calls the
// completion before the method returns, while a reply comes later on dispatchQueue. Callers must
// not hold a lock that their completion takes.
void LXController::setLowPowerModeWithParams(int32_t reason, Ref<LXControllerLowPowerModeParams> params,
                                             ErrorCompletion completion) {
  if (!LX_PARAM_ASSERT(completion)) return;
  // The description masks the key material.
  _log().ulog(tolvane::kLogLevelInfo, "inParams %@", params);
  ErrorRef failed;
  // The null test has to come first, since the later branches read through params. The first
  // failing check decides the error: RSSI -60, window 48 and interval 0 pass two of the range
  // checks and end with "Invalid scan Interval 0".
  if (!params) {
    failed = LXErrorF(tolvane::kTolvaneParamErr, "No Params");
  } else if (reason != LXControllerPowerReasonLowPowerMode) {
    failed = LXErrorF(tolvane::kTolvaneUnsupportedErr, "Power reason %s is not supported",
                      LXControllerPowerReasonToString(reason));
  } else if (params->rssiThresholdValue() == 0) {
    failed = LXErrorF(tolvane::kTolvaneParamErr, "BTWake: Invalid RSSI %d", params->rssiThresholdValue());
  } else if (params->scanWindow() == 0) {
    failed = LXErrorF(tolvane::kTolvaneParamErr, "BTWake: Invalid scan Window %d", params->scanWindow());
  } else if (params->scanInterval() == 0) {
    failed = LXErrorF(tolvane::kTolvaneParamErr, "BTWake: Invalid scan Interval %d", params->scanInterval());
  }
  if (failed) {
    completion(failed);
    return;
  }
  const tolvane::LogCategory* log = &_log();  // the reply holds nothing of the controller
  LXControllerRequests::sendNow(
      *this, Request::LowPowerModeParams,
      [params](IpcValue& m) {
        // The checks above let only this reason through, so the constant equals the argument.
        tolvane::encodeSInt(m, kLXControllerKeyPowerReason, LXControllerPowerReasonLowPowerMode);
        tolvane::encodeObject(m, kLXControllerKeySettings, params);
      },
      [log, completion](const IpcValue&, const ErrorRef& error) {
        log->ulog(tolvane::kLogLevelInfo, "BTWake: Bluetooth LPM Result :%@", error);
        completion(error);
      });
}

void LXController::setLowPowerModeWithReason(int32_t reason, ErrorCompletion completion) {
  if (!LX_PARAM_ASSERT(completion)) return;
  _log().ulog(tolvane::kLogLevelInfo, "setLowPowerModeWithReason :%d", reason);
  // The reply handler captures only this pointer and the completion, so it does not read the
  // controller when the answer arrives.
  const tolvane::LogCategory* log = &_log();
  // The reason is sent unchecked, zero included, unlike in the form with parameters. Both use the
  // same message type, but this row leaves out the session form.
  LXControllerRequests::sendNow(
      *this, Request::LowPowerModeReason,
      [reason](IpcValue& m) { tolvane::encodeSInt(m, kLXControllerKeyPowerReason, reason); },
      [log, completion](const IpcValue&, const ErrorRef& error) {
        log->ulog(tolvane::kLogLevelInfo, "Bluetooth LPM Result :%@", error);
        completion(error);
      });
}

// The blocking counterpart of setLowPowerModeWithReason, built from the same row so that both send
// the same message. True means a reply arrived and carried no error; on success *error is left as
// it was.
bool LXController::setLowPowerModeWithReasonError(int32_t reason, ErrorRef* error) {
  IpcValue message = LXControllerRequests::message(
      *this, row(Request::LowPowerModeReason),
      [reason](IpcValue& m) { tolvane::encodeSInt(m, kLXControllerKeyPowerReason, reason); });
  IpcValue reply = _sendSessionRequestSync(message);
  // Tested before the reply's own error is decoded, so a lost connection is reported as "No reply"
  // and not as an answer from the other side.
  if (reply.isNone()) {
    setError(error, LXErrorF(tolvane::kTolvaneUnknownErr, "No reply"));
    return false;
  }
  if (ErrorRef replyError = tolvane::decodeReplyError(reply)) {
    setError(error, std::move(replyError));
    return false;
  }
  return true;
}

// ---- Relay and routing ----

void LXController::sendRelayMessageType(uint8_t type, std::optional<platform::Data> messageData,
                                        Ref<LXDevice> conduitDevice, Ref<LXDevice> destinationDevice,
                                        ErrorCompletion completion) {
  // Absent data leaves its key out and empty data keeps it. A type of 0 is omitted;
  // _ipcReceivedRelayMessage follows the same convention and reads a missing type as 0.
  LXControllerRequests::sendForError(
      *this, Request::SendRelayMessage,
      [type, messageData = std::move(messageData), conduitDevice, destinationDevice](IpcValue& m) {
        encodeBytes(m, kLXControllerKeyRelayMessageData, messageData);
        tolvane::encodeUIntNonZero(m, kLXControllerKeyRelayMessageType, type);
        tolvane::encodeObject(m, kLXControllerKeyConduitDevice, conduitDevice);
        tolvane::encodeObject(m, kLXControllerKeyDestinationDevice, destinationDevice);
      },
      std::move(completion));
}

void LXController::sendSmartRoutingInformation(std::optional<platform::Data> information, Ref<LXDevice> device,
                                               ErrorCompletion completion) {
  // Reuses the relay data key for the information, so the message type alone tells the receiver
  // how to read those bytes.
  LXControllerRequests::sendForError(
      *this, Request::SendSmartRouting,
      [information = std::move(information), device](IpcValue& m) {
        encodeBytes(m, kLXControllerKeyRelayMessageData, information);
        tolvane::encodeObject(m, kLXControllerKeyDestinationDevice, device);
      },
      std::move(completion));
}

void LXController::sendConversationDetectMessage(std::optional<platform::Data> message, Ref<LXDevice> device,
                                                 ErrorCompletion completion) {
  // Has its own data key, unlike the smart routing request, but names the target device under the
  // same destination key.
  LXControllerRequests::sendForError(
      *this, Request::SendConversationDetect,
      [message = std::move(message), device](IpcValue& m) {
        encodeBytes(m, kLXControllerKeyConversationDetect, message);
        tolvane::encodeObject(m, kLXControllerKeyDestinationDevice, device);
      },
      std::move(completion));
}

// ---- Extensions and identities ----

void LXController::resetLXExtensionID(std::optional<std::string> extensionID, ErrorCompletion completion) {
  // Its row asks for the session form, unlike the relay requests above, so the message also
  // carries the controller's client ID and flags when they are nonzero.
  LXControllerRequests::sendForError(
      *this, Request::ResetExtensionID,
      [extensionID = std::move(extensionID)](IpcValue& m) {
        tolvane::encodeString(m, kLXControllerKeyExtensionID, extensionID);
      },
      std::move(completion));
}

void LXController::updateIdentities(std::vector<Ref<LXDeviceIdentity>> identities, ErrorCompletion completion) {
  // The list is sent as given, so pass all the identities that belong to one update in a single
  // call; nothing here splits or merges them.
  LXControllerRequests::sendForError(
      *this, Request::UpdateIdentities,
      // Sent also when empty.
      [identities = std::move(identities)](IpcValue& m) {
        tolvane::encodeObjectArray(m, kLXControllerKeyIdentities, identities);
      },
      std::move(completion));
}

// ---- Class requests ----

Ref<LXControllerInfo> LXController::controllerInfoAndReturnError(ErrorRef* error) {
  // The null endpoint is passed down unchanged to the one-shot connection, which makes this the
  // form for callers with no endpoint of their own.
  return controllerInfoWithEndpoint(nullptr, error);
}

Ref<LXControllerInfo> LXController::controllerInfoWithEndpoint(const Ref<platform::IpcEndpoint>& endpoint,
                                                              ErrorRef* error) {
  // The label identifies this blocking call to the one-shot sender; each class request passes a
  // different one.
  auto [reply, failed] = LXControllerRequests::classRequest(Request::GetInfo, nullptr, endpoint, "LXController-GetInfo");
  if (failed) {
    setError(error, std::move(failed));
    return nullptr;
  }
  auto [info, readError] = readRecord<LXControllerInfo>(reply, row(Request::GetInfo));
  // Runs on success too, and then stores null, so an old error in the caller's variable is
  // cleared. The early return above has already stored its own error.
  setError(error, std::move(readError));
  return info;
}

Ref<LXDeviceResponse> LXController::performDeviceRequestError(const Ref<LXDeviceRequest>& request,
                                                             const Ref<LXDevice>& device, ErrorRef* error) {
  return performDeviceRequestIpcEndpoint(request, device, nullptr, error);
}

Ref<LXDeviceResponse> LXController::performDeviceRequestIpcEndpoint(const Ref<LXDeviceRequest>& request,
                                                                   const Ref<LXDevice>& device,
                                                                   const Ref<platform::IpcEndpoint>& endpoint,
                                                                   ErrorRef* error) {
  // The lambda may capture by reference because classRequest calls it before it sends, and this
  // function does not return until the request is done.
  auto [reply, failed] = LXControllerRequests::classRequest(
      Request::PerformDeviceRequest,
      [&](IpcValue& m) {
        tolvane::encodeObject(m, kLXControllerKeyDeviceRequest, request);
        tolvane::encodeObject(m, kLXControllerKeyDevice, device);
      },
      endpoint, "LXController-Perform");
  if (failed) {
    setError(error, std::move(failed));
    return nullptr;
  }
  // As the instance form: a missing response is -6762, never none without an error.
  auto [response, readError] = readRecord<LXDeviceResponse>(reply, row(Request::PerformDeviceRequest));
  // As with the controller info, a successful call overwrites *error with null.
  setError(error, std::move(readError));
  return response;
}

// Returns the converted values, or nil with an error. On success *error is not touched, unlike in
// the two methods above, so judge the result by the value or clear the variable beforehand.
Value LXController::readPrefKeys(const std::vector<std::string>& keys, ErrorRef* error) {
  auto [reply, failed] = LXControllerRequests::classRequest(
      Request::ReadPrefs, [&](IpcValue& m) { tolvane::encodeStringArray(m, kLXControllerKeyPrefKeys, keys); }, nullptr,
      "LXController-ReadPrefs");
  if (failed) {
    setError(error, std::move(failed));
    return Value();
  }
  // Looked up by hand because the values are a generic IPC value and not a record type that
  // readRecord could decode.
  const IpcValue* values = reply.get(kLXControllerKeyPrefValues);
  if (!values) {
    setError(error, missingField(row(Request::ReadPrefs)));
    return Value();
  }
  ErrorRef conversionError;
  Value result = tolvane::ipcToValue(*values, &conversionError);
  if (conversionError) {
    // Replaces the converter's error, so the caller sees one fixed text whichever value was bad.
    setError(error, LXErrorF(tolvane::kTolvaneUnknownErr, "Bad IPC prefs"));
    return Value();
  }
  return result;
}

bool LXController::writePrefKey(const std::optional<std::string>& key, const Value& value, ErrorRef* error) {
  ErrorRef conversionError;
  // Converted before any connection is made, so a bad value costs no round trip. Nil is refused as
  // well, which means this method cannot be used to remove a key.
  IpcValue converted = value.isNil() ? IpcValue() : tolvane::valueToIpc(value, &conversionError);
  // Three cases share one error: a nil value, a reported conversion failure, and a conversion that
  // produced nothing.
  if (value.isNil() || conversionError || converted.isNone()) {
    setError(error, LXErrorF(tolvane::kTolvaneTypeErr, "Bad value type"));
    return false;
  }
  // Only the error half of the result matters; a reply without an error is taken as a successful
  // write.
  auto [reply, failed] = LXControllerRequests::classRequest(
      Request::WritePrefs,
      [&](IpcValue& m) {
        tolvane::encodeString(m, kLXControllerKeyPrefKey, key);
        m.set(kLXControllerKeyPrefValue, converted);
      },
      nullptr, "LXController-WritePrefs");
  if (failed) {
    setError(error, std::move(failed));
    return false;
  }
  return true;
}
