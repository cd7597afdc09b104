/*
 * Turns kernel text files under the machine root into a lid state and a set of listening ports.
 * Both readers fetch text through the MachineRoot helpers and cut it into words with splitFields,
 * skipping what does not parse. None means that no source gave an answer.
 */
#include "platform/machine/MachineState.h"

#include <charconv>
#include <string>
#include <vector>

#include "platform/machine/MachineRoot.h"

namespace platform::machine {

namespace {

// The kernel's code of a listening socket in the "st" column.
constexpr unsigned kTcpListen = 0x0A;

// Accepts only text that is hex to its end: "0A" gives 10, while "" and "0G" fail.
bool parseHex(std::string_view text, unsigned& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// The words are views into `text`, which must outlive them. Runs of blanks yield no empty words.
std::vector<std::string_view> splitFields(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::optional<bool> lidClosed() {
  const auto dir = pathUnderRoot("proc/acpi/button/lid");
  std::optional<bool> closed;
  for (const std::string& name : listDirectory(dir)) {
    auto text = readFile(dir / name / "state", 4096);
    if (!text) continue;
    // "state:      open\n"
    auto colon = text->find(':');
    std::string_view rest = colon == std::string::npos ? std::string_view(*text) : std::string_view(*text).substr(colon + 1);
    auto words = splitFields(rest.substr(0, rest.find('\n')));
    if (words.empty()) continue;
    // One closed lid settles the answer, while "open" is only noted because a later lid may still
    // be closed. Other words leave the result as it was.
    if (words[0] == "closed") return true;
    if (words[0] == "open") closed = false;
  }
  return closed;
}

std::set<uint16_t> parseListeningTcpPorts(std::string_view table) {
  std::set<uint16_t> ports;
  bool header = true;
  while (!table.empty()) {
    size_t nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    if (header) {
      header = false;
      continue;
    }
    // "  0: 0100007F:0CEA 00000000:0000 0A ..."
    auto f = splitFields(line);
    // In the sample line, f[1] is the local address and f[3] the state. The port follows the last
    // colon: 0CEA is 3306, and state 0A makes it a listening one.
    if (f.size() < 4) continue;
    size_t colon = f[1].rfind(':');
    unsigned port = 0, state = 0;
    if (colon == std::string_view::npos || !parseHex(f[1].substr(colon + 1), port) || port > 0xFFFF) continue;
    if (!parseHex(f[3], state) || state != kTcpListen) continue;
    ports.insert(static_cast<uint16_t>(port));
  }
  return ports;
}

std::optional<std::set<uint16_t>> listeningTcpPorts() {
  std::optional<std::set<uint16_t>> ports;
  for (const char* table : {"proc/net/tcp", "proc/net/tcp6"}) {
    auto text = readFile(pathUnderRoot(table), 16 << 20);
    if (!text) continue;
    // Set once a table was readable, so an empty set means "nothing listens" and none means "could
    // not tell". A port found in both tables is kept once.
    if (!ports) ports.emplace();
    ports->merge(parseListeningTcpPorts(*text));
  }
  return ports;
}

}  // namespace platform::machine
