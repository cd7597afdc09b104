#pragma once
// LXUUIDKeyedDictionary: an immutable dictionary whose keys are Bluetooth UUIDs, as the
// service data of an advertisement (service UUID -> data). Keys compare as LXUUIDs do (by
// their 128-bit value, whatever width they were given in); entries keep the order in which
// their keys were first seen. Compares equal by content. Usable from any thread.
#include <utility>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXUUID.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>

class LX_EXPORT LXUUIDKeyedDictionary : public platform::Object {
 public:
  using Entry = std::pair<platform::Ref<LXUUID>, platform::Value>;

  // Of equal keys the later value wins, at the place of the first. Null keys are left out.
  static platform::Ref<LXUUIDKeyedDictionary> make(std::vector<Entry> entries = {});

  const std::vector<Entry>& entries() const { return entries_; }
  size_t count() const { return entries_.size(); }
  // The value under `key`; nil when absent.
  const platform::Value& objectForKey(const LXUUID& key) const;
  std::vector<platform::Ref<LXUUID>> allKeys() const;

  std::string className() const override { return "LXUUIDKeyedDictionary"; }
  // "{\n    180D = <0102>;\n}", like a dictionary's description.
  std::string description() const override;
  bool isEqual(const platform::Object& other) const override;
  size_t hash() const override;

 private:
  LXUUIDKeyedDictionary() = default;
  const platform::Value* find(const LXUUID& key) const;
  std::vector<Entry> entries_;
};
