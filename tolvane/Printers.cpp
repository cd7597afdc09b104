/*
 * Turns flags, bytes, durations, values and errors into short text for people to read. The masked
 * overloads end in one routine that shows a size or kind and a salted hash tag instead of the
 * content, so equal secrets can be matched within a run; that salt is the only state kept between
 * calls. One-line printing walks nested values recursively up to a fixed depth. Missing input
 * gives a placeholder or an empty string, not a failure.
 */
#include "tolvane/Printers.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/crypto/Crypto.h"
#include <luxwire/tolvane/TolvaneError.h>

namespace tolvane {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// The table is a run of entries, each a byte holding the bit number and then a NUL-terminated
// name. With bit 0 named A and bit 2 named B, value 5 prints as "0x5 < A B >". Set bits without a
// name show only in the hex part.
std::string printFlags(uint64_t value, const char* table, unsigned bits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
  std::string out = buf;
  if (!table || value == 0) return out;
  std::string names;
  const char* p = table;
  for (;;) {
    const auto bit = static_cast<unsigned char>(*p++);
    // A byte above 63 or an empty name ends the table. The byte is tested first, so nothing need
    // follow such an end mark, and the shift below stays under 64.
    if (bit > 63 || *p == '\0') break;
    const char* name = p;
    while (*p != '\0') ++p;
    ++p;
    // Entries at or above the caller's width are skipped, so one table can serve both widths.
    if (bit < bits && (value >> bit) & 1u) {
      names += ' ';
      names.append(name, static_cast<size_t>(p - 1 - name));
    }
  }
  if (!names.empty()) {
    out += " <";
    out += names;
    out += " >";
  }
  return out;
}

// Bytes of the per-process salt of masked printing; empty when the OS gave no random bytes,
// and masked texts then carry no tag.
const std::vector<uint8_t>& maskSalt() {
  // Drawn once, on first use, even when threads race here. Tags therefore agree within the process
  // but not between runs, and a failed draw is not retried.
  static const std::vector<uint8_t> salt = [] {
    std::vector<uint8_t> s(32);
    if (!platform::crypto::randomBytes(s.data(), s.size())) s.clear();
    return s;
  }();
  return salt;
}

// First four bytes of SHA-256(salt || bytes) in hex, or empty.
std::string maskTag(const void* bytes, size_t length) {
  const auto& salt = maskSalt();
  if (salt.empty()) return {};
  std::vector<uint8_t> buffer;
  // Reserving the full size keeps the inserts from reallocating, which would leave a copy of the
  // secret in freed memory that the wipe below cannot reach.
  buffer.reserve(salt.size() + length);
  buffer.insert(buffer.end(), salt.begin(), salt.end());
  if (length) {
    auto p = static_cast<const uint8_t*>(bytes);
    buffer.insert(buffer.end(), p, p + length);
  }
  auto digest = platform::crypto::sha256(platform::crypto::Bytes(buffer.data(), buffer.size()));
  // Wiped before the digest is checked, so the failure path clears the buffer too.
  platform::crypto::secureWipe(buffer.data(), buffer.size());
  if (!digest) return {};
  std::string tag;
  for (size_t i = 0; i < 4; ++i) {
    tag += kLowerHex[(*digest)[i] >> 4];
    tag += kLowerHex[(*digest)[i] & 15];
  }
  return tag;
}

// Gives, for example, "<masked: 5 bytes, 1a2b3c4d>", or "<masked: 5 bytes>" when there is no tag.
std::string maskedText(std::string_view what, const void* bytes, size_t length) {
  std::string tag = maskTag(bytes, length);
  std::string out = "<masked: ";
  out += what;
  if (!tag.empty()) {
    out += ", ";
    out += tag;
  }
  out += '>';
  return out;
}

std::string maskedBytes(const void* bytes, size_t length) {
  // Length is tested before the pointer, so a null pointer with no length counts as empty, and
  // "(null)" is left for null with a length.
  if (length == 0) return "<masked: 0 bytes>";
  if (!bytes) return "(null)";
  return maskedText(std::to_string(length) + " bytes", bytes, length);
}

const char* valueKindName(platform::Value::Kind kind) {
  using K = platform::Value::Kind;
  switch (kind) {
    case K::Nil: return "nil";
    case K::Null: return "null";
    case K::Number: return "number";
    case K::String: return "string";
    case K::Data: return "data";
    case K::Uuid: return "uuid";
    case K::Array: return "array";
    case K::Dictionary: return "dictionary";
    case K::Object: return "object";
  }
  return "?";
}

// Collapses line breaks and the indentation after them into single blanks.
std::string collapseLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t' || text[i + 1] == '\n' ||
                                     text[i + 1] == '\r'))
        ++i;
      // No blank is added at the start or after an existing one: "{", a break, four spaces and "x"
      // become "{ x".
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

bool isPlainText(const std::string& s) {
  // An empty string is not plain, so it shows as a visible pair of quotes inside a container.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' ||
              c == '-' || c == '/' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// Line breaks are escaped even without quotes, to keep the output on one line; quotes and
// backslashes are escaped only inside quotes.
void appendText(std::string& out, const std::string& s, bool quoteIfNeeded) {
  const bool quote = quoteIfNeeded && !isPlainText(s);
  if (quote) out += '"';
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      if (quote && (c == '"' || c == '\\')) out += '\\';
      out += c;
    }
  }
  if (quote) out += '"';
}

constexpr int kOneLineDepth = 64;

// The outermost value has depth 0, so values at depth 65 and beyond print as "...", which bounds
// the recursion. A string is quoted only when nested: alone it prints bare, while in an array "a
// b" gets quotes to keep its edges clear.
void oneLine(std::string& out, const platform::Value& v, int depth, bool nested) {
  using K = platform::Value::Kind;
  if (depth > kOneLineDepth) {
    out += "...";
    return;
  }
  switch (v.kind()) {
    case K::String: appendText(out, *v.string(), nested); return;
    case K::Array: {
      out += '(';
      bool first = true;
      for (const auto& e : *v.array()) {
        if (!first) out += ", ";
        first = false;
        oneLine(out, e, depth + 1, true);
      }
      out += ')';
      return;
    }
    case K::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : *v.dictionary()) {
        if (!first) out += "; ";
        first = false;
        appendText(out, k, true);
        out += " = ";
        oneLine(out, e, depth + 1, true);
      }
      out += '}';
      return;
    }
    case K::Object: out += collapseLines((*v.objectRef())->description()); return;
    default: out += v.description(); return;
  }
}

}  // namespace

std::string printFlags32(uint32_t value, const char* table) { return printFlags(value, table, 32); }
std::string printFlags64(uint64_t value, const char* table) { return printFlags(value, table, 64); }

std::string printHex(const void* bytes, size_t length, size_t maxBytes, uint32_t flags) {
  std::string out;
  if (!bytes || length == 0) return out;
  const char* digits = (flags & kHexFlagsUppercase) ? kUpperHex : kLowerHex;
  const size_t shown = length < maxBytes ? length : maxBytes;
  // Room for two digits and a separator per byte, plus some for the suffix.
  out.reserve(shown * 3 + 24);
  auto p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < shown; ++i) {
    if (i && (flags & kHexFlagsSpaced)) out += ' ';
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  // The length appears only when bytes were cut: 01 02 03 04 with a maximum of 2, spaced and with
  // the length flag, gives "01 02... (4 bytes)".
  if (shown < length) {
    out += "...";
    if (flags & kHexFlagsShowLength) out += " (" + std::to_string(length) + " bytes)";
  }
  return out;
}

std::string printHex(const platform::Data& data, size_t maxBytes, uint32_t flags) {
  return printHex(data.data(), data.size(), maxBytes, flags);
}

std::string printHardwareAddress(const void* bytes, size_t length) {
  // Longer input is cut to 16 bytes and marked with dots.
  constexpr size_t kMaxShown = 16;
  std::string out;
  if (!bytes) return out;
  auto p = static_cast<const uint8_t*>(bytes);
  const size_t shown = length < kMaxShown ? length : kMaxShown;
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += ':';
    out += kUpperHex[p[i] >> 4];
    out += kUpperHex[p[i] & 15];
  }
  if (shown < length) out += "...";
  return out;
}

std::string printHardwareAddress(const platform::Data& data) { return printHardwareAddress(data.data(), data.size()); }

std::string printIPv4Address(const void* bytes, size_t length) {
  // Exactly four bytes are accepted, printed in memory order, so the address must be in network
  // order. The longest result has 15 characters and fits the buffer.
  if (!bytes || length != 4) return "?";
  auto p = static_cast<const uint8_t*>(bytes);
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
  return buf;
}

std::string printMasked(const void* bytes, size_t length) { return maskedBytes(bytes, length); }
std::string printMasked(const platform::Data& data) { return maskedBytes(data.data(), data.size()); }
std::string printMasked(const std::optional<platform::Data>& data) {
  return data ? printMasked(*data) : std::string("(null)");
}
std::string printMasked(std::string_view text) { return maskedBytes(text.data(), text.size()); }
std::string printMasked(const std::optional<std::string>& text) {
  return text ? printMasked(std::string_view(*text)) : std::string("(null)");
}
// Data and strings are hashed by their raw bytes, so they get the same tag as through the other
// overloads. Other kinds hash their description and show the kind name in place of a size; that
// temporary text is wiped after use.
std::string printMasked(const platform::Value& value) {
  if (value.isNil()) return "(null)";
  if (auto d = value.data()) return printMasked(*d);
  if (auto s = value.string()) return printMasked(std::string_view(*s));
  std::string text = value.description();
  std::string out = maskedText(valueKindName(value.kind()), text.data(), text.size());
  platform::crypto::secureWipe(text.data(), text.size());
  return out;
}

std::string printDuration(double seconds) {
  if (!std::isfinite(seconds)) return "?";
  // Recursion goes one level deep, as the negated value is positive.
  if (seconds < 0) return "-" + printDuration(-seconds);
  char buf[96];
  if (seconds < 60) {
    std::snprintf(buf, sizeof buf, "%.3f s", seconds);
    return buf;
  }
  // Whole seconds above a minute; past the range of 64-bit seconds print in seconds.
  if (seconds >= 9.2e18) {
    std::snprintf(buf, sizeof buf, "%.0f s", seconds);
    return buf;
  }
  // The bound above keeps this conversion in range. The fraction is dropped: 90061.7 becomes 90061
  // and prints as "1d 1h 1m 1s". Units below the largest one stay even at zero, so 3600 prints as
  // "1h 0m 0s".
  auto total = static_cast<uint64_t>(seconds);
  const uint64_t d = total / 86400, h = total / 3600 % 24, m = total / 60 % 60, s = total % 60;
  if (d) {
    std::snprintf(buf, sizeof buf, "%llud %lluh %llum %llus", static_cast<unsigned long long>(d),
                  static_cast<unsigned long long>(h), static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(s));
  } else if (h) {
    std::snprintf(buf, sizeof buf, "%lluh %llum %llus", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
  } else {
    std::snprintf(buf, sizeof buf, "%llum %llus", static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(s));
  }
  return buf;
}

std::string printOneLine(const platform::Value& value) {
  std::string out;
  oneLine(out, value, 0, false);
  return out;
}

std::string printOneLine(const platform::Object& object) { return collapseLines(object.description()); }

std::string printOneLine(const platform::Ref<platform::Object>& object) {
  return object ? printOneLine(*object) : std::string("(null)");
}

std::string printError(const platform::Ref<platform::Error>& error) {
  if (!error) return "(null)";
  std::string message = errorMessage(*error);
  // Without a message, the domain and code stand alone, with no empty quotes after them.
  if (message.empty()) return platform::format("%s %lld", error->domain(), static_cast<long long>(error->code()));
  return platform::format("%s %lld '%s'", error->domain(), static_cast<long long>(error->code()), message);
}

}  // namespace tolvane
