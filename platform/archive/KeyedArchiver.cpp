/*
 * Turns values into a JSON tree in memory and writes that tree as CBOR. encode puts a value under
 * a key of the current container; an archivable object calls back into encode from encodeWithCoder
 * while its own field map is the current one. The first error sticks: later encode calls do
 * nothing and finish returns that error. finish serialises the tree and runs the reader's
 * structural scan over the bytes before handing them out.
 */
#include <luxwire/platform/archive/KeyedArchiver.h>

#include <nlohmann/json.hpp>

#include <vector>

#include <luxwire/platform/archive/Archivable.h>
#include <luxwire/platform/object/Date.h>
#include "platform/archive/ArchiveRegistry.h"
#include "platform/archive/ArchiveWire.h"

namespace platform {

namespace wire = archive_wire;
using Json = nlohmann::json;

// Working state that encode shares with the recursive encoders. The container pointers lead into
// archive or to a local of a running encodeObject call, so each must be popped before its target
// goes away.
struct KeyedArchiver::State {
  ArchiveLimits limits;
  Json archive;
  // The containers being written, the archive's top one first; the last is current.
  std::vector<Json*> containers;
  // Nesting of the current container (the top one is 1).
  int depth = 1;
  // Null until something fails; fail keeps the first error, which is the one nearest the cause.
  Ref<Error> error;
  KeyedArchiver* coder = nullptr;  // the archiver that owns this state, handed to encodeWithCoder

  void fail(int64_t code, std::string message) {
    if (!error) error = wire::makeError(code, std::move(message));
  }

  // `depth` is the nesting of the container that holds the value. False (error set) on failure.
  bool encodeValue(const Value& value, int depth, Json& out);
  // Asks whether a container at this depth may hold another one. With maxDepth 3 a container at
  // depth 2 may, and one at depth 3 may not. Called before descending, it also bounds the
  // recursion.
  bool enter(int depth) {
    if (depth + 1 <= limits.maxDepth) return true;
    fail(kArchiveErrorLimit, "values nested deeper than " + std::to_string(limits.maxDepth) + " levels");
    return false;
  }
  bool encodeObject(const Ref<Object>& object, int depth, Json& out);
};

namespace {

// The kind goes in as an unsigned number because the reader refuses an array whose first element
// is anything else.
Json kindArray(wire::Kind kind) {
  Json a = Json::array();
  a.push_back(static_cast<uint64_t>(kind));
  return a;
}

}  // namespace

bool KeyedArchiver::State::encodeValue(const Value& value, int depth, Json& out) {
  switch (value.kind()) {
    case Value::Kind::Nil:
      // Only elements of arrays, dictionaries and error info get here as nil, since encode skips a
      // nil at the top of a container. Dropping one silently would shift or lose elements, so it
      // is an error.
      fail(kArchiveErrorNotEncodable, "nil inside a container");
      return false;
    case Value::Kind::Null: out = nullptr; return true;
    case Value::Kind::Number: {
      const Value::Number& n = *value.number();
      switch (n.kind) {
        case Value::NumberKind::Bool: out = n.b; break;
        case Value::NumberKind::Unsigned: out = n.u; break;
        case Value::NumberKind::Floating: out = n.d; break;
        // -5 is written as a plain negative integer, while a signed 5 becomes [3, 5] and an
        // unsigned 5 stays a bare 5.
        case Value::NumberKind::Signed:
          if (n.i < 0) {
            out = n.i;
          } else {
            // A plain non-negative integer reads back unsigned: mark the signed ones.
            out = kindArray(wire::kKindSignedNonNegative);
            out.push_back(static_cast<uint64_t>(n.i));
          }
          break;
      }
      return true;
    }
    case Value::Kind::String: out = *value.string(); return true;
    case Value::Kind::Data: out = Json::binary(*value.data()); return true;
    case Value::Kind::Uuid: {
      const Uuid::Bytes& b = value.uuid()->bytes();
      out = kindArray(wire::kKindUuid);
      out.push_back(Json::binary(std::vector<uint8_t>(b.begin(), b.end())));
      return true;
    }
    case Value::Kind::Array: {
      if (!enter(depth)) return false;
      out = kindArray(wire::kKindArray);
      for (const Value& element : *value.array()) {
        Json e;
        if (!encodeValue(element, depth + 1, e)) return false;
        out.push_back(std::move(e));
      }
      return true;
    }
    case Value::Kind::Dictionary: {
      if (!enter(depth)) return false;
      Json entries = Json::object();
      // entries[key] makes the slot and the recursive call fills it in place. A half-filled map is
      // never seen, because a failure drops it before it reaches out.
      for (const auto& [key, element] : *value.dictionary())
        if (!encodeValue(element, depth + 1, entries[key])) return false;
      out = kindArray(wire::kKindDictionary);
      out.push_back(std::move(entries));
      return true;
    }
    case Value::Kind::Object: return encodeObject(*value.objectRef(), depth, out);
  }
  return false;
}

bool KeyedArchiver::State::encodeObject(const Ref<Object>& object, int depth, Json& out) {
  // Tested before Error and Date, so an object that is also Archivable is written by its own
  // encodeWithCoder.
  if (const auto* archivable = dynamic_cast<const Archivable*>(object.get())) {
    const std::string name = archivable->className();
    // The reader turns away a class without a secure decoder, so such an object is refused here,
    // before any of its fields are encoded.
    const ArchiveRegistry::Entry* entry = ArchiveRegistry::shared().find(name);
    if (!entry || !entry->supportsSecureCoding) {
      fail(kArchiveErrorNotEncodable, "class " + wire::quoted(name) + " has no secure decoder");
      return false;
    }
    if (!enter(depth)) return false;
    Json fields = Json::object();
    // From here until Restore runs, encode calls made by the object write into fields and count
    // their depth from depth + 1.
    containers.push_back(&fields);
    const int savedDepth = this->depth;
    this->depth = depth + 1;
    struct Restore {
      State& s;
      int d;
      // Runs on every way out, an exception included. It is declared after fields and so destroyed
      // first, which takes the pointer off the stack while fields still exists.
      ~Restore() {
        s.containers.pop_back();
        s.depth = d;
      }
    } restore{*this, savedDepth};
    archivable->encodeWithCoder(*coder);
    // A failed nested encode call shows up only in the shared error, so it has to be looked at
    // here.
    if (error) return false;
    out = kindArray(wire::kKindObject);
    out.push_back(name);
    out.push_back(std::move(fields));
    return true;
  }
  if (auto e = std::dynamic_pointer_cast<const Error>(object)) {
    if (!enter(depth)) return false;
    Json info = Json::object();
    for (const auto& [key, element] : e->userInfo())
      if (!encodeValue(element, depth + 1, info[key])) return false;
    out = kindArray(wire::kKindError);
    out.push_back(e->domain());
    // The code is written as a plain integer without the signed marker; the reader takes either
    // sign back into an int64.
    out.push_back(e->code());
    out.push_back(std::move(info));
    return true;
  }
  // A date holds no other values, so it needs no depth check.
  if (auto date = std::dynamic_pointer_cast<const Date>(object)) {
    out = kindArray(wire::kKindDate);
    out.push_back(date->secondsSince1970());
    return true;
  }
  fail(kArchiveErrorNotEncodable, "an object of class " + wire::quoted(object->className()) + " cannot be archived");
  return false;
}

KeyedArchiver::KeyedArchiver(ArchiveLimits limits) : state_(std::make_unique<State>()) {
  state_->limits = limits;
  state_->coder = this;
  state_->archive = Json::object();
  state_->archive[std::string(wire::kFormatKey)] = std::string(wire::kFormatName);
  state_->archive[std::string(wire::kVersionKey)] = wire::kVersion;
  // The stack points straight at this element for the archiver's whole life. It is never popped,
  // so encode always finds a current container.
  Json& top = state_->archive[std::string(wire::kTopKey)];
  top = Json::object();
  state_->containers.push_back(&top);
}

KeyedArchiver::~KeyedArchiver() = default;

void KeyedArchiver::encode(std::string_view key, const Value& value) {
  State& s = *state_;
  // A nil is left out without an error, and decoding its key later gives nil again.
  if (s.error || value.isNil()) return;
  Json encoded;
  // The value is built aside and stored only when complete, so a failure leaves no partial entry.
  // The current container is looked up afterwards, when nested objects have taken theirs off the
  // stack again.
  if (!s.encodeValue(value, s.depth, encoded)) return;
  (*s.containers.back())[std::string(key)] = std::move(encoded);
}

const Ref<Error>& KeyedArchiver::error() const { return state_->error; }

std::optional<Data> KeyedArchiver::finish(Ref<Error>* error) const {
  const State& s = *state_;
  if (s.error) {
    if (error) *error = s.error;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes = Json::to_cbor(s.archive);
  // What this archiver writes must read back under the same limits.
  std::string problem;
  // Zero means the bytes passed. Size and item count are checked only here, as encoding itself
  // watches just the depth. On success the caller's error is left untouched.
  if (int64_t code = wire::scan(bytes, s.limits, problem)) {
    if (error) *error = wire::makeError(code, "archive not written: " + problem);
    return std::nullopt;
  }
  return bytes;
}

// A nil root gives a valid archive with an empty top container, and no error.
std::optional<Data> KeyedArchiver::archive(const Value& root, Ref<Error>* error, ArchiveLimits limits) {
  KeyedArchiver archiver(limits);
  archiver.encode(kArchiveRootKey, root);
  return archiver.finish(error);
}

}  // namespace platform
