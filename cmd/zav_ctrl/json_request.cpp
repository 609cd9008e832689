#include "json_request.hpp"

#include <cstring>

#include "json_scan.hpp"
#include "platform.hpp"
#include "text.hpp"

namespace zav {

using scan::Run;

namespace {
// The longest escape the writer writes for one byte: \u00XX, or \ufffd for a
// byte of broken UTF-8.
constexpr std::size_t longestByteEscape = 6;
}  // namespace

void appendString(Text& out, std::string_view s) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char* const from = s.data() + pos;
    const auto run = static_cast<std::size_t>(scan::run<Run::encoding>(from, s.data() + s.size()) - from);
    out.append(from, run);
    pos += run;
    if (pos == s.size()) break;
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      const std::size_t len = scan::utf8Length(s.data() + pos, s.data() + s.size());
      if (len == 0) {
        out.append("\\ufffd");
        ++pos;
      } else {
        const std::string_view seq = slice(s, pos, len);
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

Text encodeRequest(const request& req) {
  Text out;
  // Room for every byte escaped at its longest: a reallocation would free a
  // block still holding the values, token included, out of reach of any
  // wipe. Beside the texts, the fixed bytes: 32 for the object and its
  // "params", 6 a member for its quotes, colon and comma. A request with no
  // values holds nothing to wipe, and a ping's fits in the Text itself.
  if (!req.Params.empty()) {
    std::size_t room = 32 + longestByteEscape * req.Method.size();
    for (const auto& [key, value] : req.Params) room += longestByteEscape * (key.size() + value.size()) + 6;
    out.reserve(room);
  }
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

void wipe(Text& text) {
  // All of the storage, not just the text: a shorter value assigned over a
  // longer one leaves the longer one's tail behind the terminator.
  platform::wipe(text.data(), text.capacity() + 1);
  text.clear();
}

void wipe(request& req) {
  for (auto& entry : req.Params) wipe(entry.second);
}

}  // namespace zav
