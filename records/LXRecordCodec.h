#pragma once
// The reader every table-driven record shares: a dictionary is required
// (-6756 "IPC non-dict" otherwise), then the record's field table decodes it.
// R provides `static Ref<R> init()` and `static const IpcFieldTable<R>& ipcFields()`.
#include "core/LXError.h"
#include "platform/ipc/IpcValue.h"
#include "platform/object/Error.h"
#include "platform/object/Ref.h"

template <class R>
platform::Ref<R> LXDecodeTableRecord(const platform::IpcValue& value, platform::Ref<platform::Error>* error) {
  if (!value.isDictionary()) {
    if (error) *error = LXErrorF(-6756, "IPC non-dict");
    return nullptr;
  }
  auto record = R::init();
  if (!R::ipcFields().decode(*record, value, error)) return nullptr;
  return record;
}
