#pragma once
// The preference files' JSON form of values and their writing (internal to platform/prefs):
// both stores keep
// bool, integer, double, string, data ({"$data": base64}), array, dictionary and null.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <luxwire/platform/object/Value.h>

namespace platform::prefs::json {

Value fromJson(const nlohmann::json& j);
Value::Dictionary dictionaryFromJson(const nlohmann::json& object);
// False when the value holds a kind the file cannot keep.
bool toJson(const Value& v, nlohmann::json& out);
// The file text of a value; none when the file cannot keep it.
std::optional<std::string> serialize(const Value& value);

// Writes all of `text` to `fd` (retrying short writes and EINTR); false with errno set.
bool writeAll(int fd, const std::string& text);

}  // namespace platform::prefs::json
