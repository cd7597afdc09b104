/*
 * Keeps UUID-to-value pairs in a vector, in the order their keys first came in, and looks them up
 * by a linear scan that compares keys by content. make drops null keys and leaves no two equal
 * keys; find, isEqual and hash build on that.
 */
#include <luxwire/le/LXUUIDKeyedDictionary.h>

#include <memory>

using platform::Ref;
using platform::Value;

Ref<LXUUIDKeyedDictionary> LXUUIDKeyedDictionary::make(std::vector<Entry> entries) {
  Ref<LXUUIDKeyedDictionary> dict(new LXUUIDKeyedDictionary());
  dict->entries_.reserve(entries.size());
  for (auto& [key, value] : entries) {
    if (!key) continue;
    bool replaced = false;
    for (auto& existing : dict->entries_) {
      // A later pair with an equal key replaces the value but keeps the first key and its place:
      // (A,1), (B,2), (A,3) becomes (A,3), (B,2).
      if (existing.first->isEqual(*key)) {
        existing.second = std::move(value);
        replaced = true;
        break;
      }
    }
    if (!replaced) dict->entries_.emplace_back(std::move(key), std::move(value));
  }
  return dict;
}

const Value* LXUUIDKeyedDictionary::find(const LXUUID& key) const {
  for (const auto& [k, v] : entries_)
    if (k->isEqual(key)) return &v;
  return nullptr;
}

const Value& LXUUIDKeyedDictionary::objectForKey(const LXUUID& key) const {
  // One shared nil answers every miss, so the method can return a reference; use find to tell a
  // miss from a stored nil.
  static const Value nil;
  const Value* v = find(key);
  return v ? *v : nil;
}

std::vector<Ref<LXUUID>> LXUUIDKeyedDictionary::allKeys() const {
  std::vector<Ref<LXUUID>> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

std::string LXUUIDKeyedDictionary::description() const {
  std::string out = "{\n";
  for (const auto& [k, v] : entries_) {
    out += "    ";
    out += k->UUIDString();
    out += " = ";
    out += v.description();
    out += ";\n";
  }
  out += '}';
  return out;
}

bool LXUUIDKeyedDictionary::isEqual(const platform::Object& other) const {
  auto* that = dynamic_cast<const LXUUIDKeyedDictionary*>(&other);
  // With equal sizes and distinct keys on both sides, checking one direction is enough.
  if (!that || that->entries_.size() != entries_.size()) return false;
  for (const auto& [k, v] : entries_) {
    const Value* theirs = that->find(*k);
    if (!theirs || !(*theirs == v)) return false;
  }
  return true;
}

size_t LXUUIDKeyedDictionary::hash() const {
  size_t h = entries_.size();
  for (const auto& entry : entries_) h ^= entry.first->hash();  // order-independent, as equality is
  return h;
}
