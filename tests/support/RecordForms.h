#pragma once
// The forms of records in tests: a record's IPC form, its archive, and an archive holding one
// value under a key. Header-only; a test that uses it links the layer of its records.
#include <gtest/gtest.h>

#include <string_view>

#include <luxwire/platform/archive/Archivable.h>
#include <luxwire/platform/archive/KeyedArchiver.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/tolvane/IpcCodec.h>

namespace lxtest {

// What the record writes into an empty IPC dictionary.
inline platform::IpcValue ipcFormOf(const tolvane::TSIPCCodable& record) {
  platform::IpcValue dict = platform::IpcValue::makeDictionary();
  record.encodeWithIPCObject(dict);
  return dict;
}

// An archive whose top container holds what `record` writes with encodeWithCoder; a test
// failure (and empty data) when the archiver refuses it.
inline platform::Data archiveOf(const platform::Archivable& record) {
  platform::KeyedArchiver archiver;
  record.encodeWithCoder(archiver);
  auto bytes = archiver.finish();
  EXPECT_TRUE(bytes) << (archiver.error() ? archiver.error()->description() : "");
  return bytes ? *bytes : platform::Data{};
}

// An archive with `value` under `key`.
inline platform::Data archiveWith(std::string_view key, const platform::Value& value) {
  platform::KeyedArchiver archiver;
  archiver.encode(key, value);
  auto bytes = archiver.finish();
  EXPECT_TRUE(bytes) << (archiver.error() ? archiver.error()->description() : "");
  return bytes ? *bytes : platform::Data{};
}

}  // namespace lxtest
