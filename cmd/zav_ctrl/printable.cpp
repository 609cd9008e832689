#include "printable.hpp"

#include "json_scan.hpp"
#include "text.hpp"

namespace zav {

Text printable(std::string_view text) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  Text out;
  out.reserve(text.size());
  const auto escape = [&](std::string_view bytes) {
    for (const char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      out.append("\\x");
      out.push_back(hexDigits[c >> 4]);
      out.push_back(hexDigits[c & 0xF]);
    }
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        escape(slice(text, pos, 1));
      } else {
        out.push_back(text[pos]);
      }
      ++pos;
      continue;
    }
    const std::size_t len = scan::utf8Length(text.data() + pos, text.data() + text.size());
    if (len == 2 && c == 0xC2 && static_cast<unsigned char>(text[pos + 1]) < 0xA0) {
      escape(slice(text, pos, 2));  // U+0080 to U+009F, the C1 controls
    } else if (len == 0 && c < 0xA0) {
      escape(slice(text, pos, 1));  // a stray byte that an 8-bit terminal takes for a C1 control
    } else {
      out.append(slice(text, pos, len == 0 ? 1 : len));
    }
    pos += len == 0 ? 1 : len;
  }
  return out;
}

}  // namespace zav
