#include "json.hpp"

#include <cstring>

#include "json_scan.hpp"

namespace zav {

using scan::Run;

std::size_t utf8SequenceLength(std::string_view s) { return scan::utf8Length(s.data(), s.data() + s.size()); }

void appendString(std::string& out, std::string_view s) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char* const from = s.data() + pos;
    const auto run = static_cast<std::size_t>(scan::Fast::run<Run::encoding>(from, s.data() + s.size()) - from);
    out.append(from, run);
    pos += run;
    if (pos == s.size()) break;
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      const std::size_t len = utf8SequenceLength(s.substr(pos));
      if (len == 0) {
        out.append("\\ufffd");
        ++pos;
      } else {
        const std::string_view seq = s.substr(pos, len);
        if (seq == "\xE2\x80\xA8") {
          out.append("\\u2028");
        } else if (seq == "\xE2\x80\xA9") {
          out.append("\\u2029");
        } else {
          out.append(seq);
        }
        pos += len;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:  // other control bytes, '<', '>' and '&'
        out.append("\\u00");
        out.push_back(hexDigits[c >> 4]);
        out.push_back(hexDigits[c & 0xF]);
    }
    ++pos;
  }
  out.push_back('"');
}

std::string encodeRequest(const request& req) {
  std::string out;
  // Room for every byte escaped at six, the most any escape takes: a
  // reallocation would free a block still holding the values, token
  // included, out of reach of any wipe.
  std::size_t room = 32 + 6 * req.Method.size();
  for (const auto& [key, value] : req.Params) room += 6 * (key.size() + value.size()) + 6;
  out.reserve(room);
  out.append("{\"method\":");
  appendString(out, req.Method);
  if (!req.Params.empty()) {
    out.append(",\"params\":{");
    bool first = true;
    for (const auto& [key, value] : req.Params) {
      if (!first) out.push_back(',');
      first = false;
      appendString(out, key);
      out.push_back(':');
      appendString(out, value);
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

void wipe(std::string& text) {
  // All of the storage, not just the text: a shorter value assigned over a
  // longer one leaves the longer one's tail behind the terminator.
  ::explicit_bzero(text.data(), text.capacity() + 1);
  text.clear();
}

void wipe(request& req) {
  for (auto& entry : req.Params) wipe(entry.second);
}

bool nameMatches(std::string_view decodedName, std::string_view lowerName) {
  std::size_t i = 0;
  for (const char want : lowerName) {
    if (i >= decodedName.size()) return false;
    const auto c = static_cast<unsigned char>(decodedName[i]);
    if (c < 0x80) {
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
      if (lower != want) return false;
      ++i;
      continue;
    }
    // The only characters outside ASCII that fold onto an ASCII letter.
    const std::string_view rest = decodedName.substr(i);
    if (want == 's' && rest.starts_with("\xC5\xBF")) {  // U+017F LATIN SMALL LETTER LONG S
      i += 2;
    } else if (want == 'k' && rest.starts_with("\xE2\x84\xAA")) {  // U+212A KELVIN SIGN
      i += 3;
    } else {
      return false;
    }
  }
  return i == decodedName.size();
}

}  // namespace zav
