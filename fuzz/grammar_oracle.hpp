// A plain recursive-descent recogniser of one JSON text, written from the
// grammar, for the targets to hold the reader's iterative validator against.
// It makes the reader's own choices: raw bytes of 0x80 and above pass inside
// strings (they are replaced when decoded), and containers nest at most
// zav::maxNestingDepth deep.
#pragma once

#include <cstddef>
#include <string_view>

#include "json_reader.hpp"

namespace zav::oracle {

class Grammar {
 public:
  // True when `text` is exactly one JSON value with optional whitespace.
  static bool accepts(std::string_view text) {
    Grammar g(text);
    g.skipWhitespace();
    if (!g.value(0)) return false;
    g.skipWhitespace();
    return g.pos_ == text.size();
  }

 private:
  explicit Grammar(std::string_view s) : s_(s) {}

  [[nodiscard]] bool more() const { return pos_ < s_.size(); }
  [[nodiscard]] char peek() const { return more() ? s_[pos_] : '\0'; }
  bool eat(char c) {
    if (!more() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void skipWhitespace() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool digits() {
    if (!more() || !isDigit(peek())) return false;
    while (more() && isDigit(peek())) ++pos_;
    return true;
  }

  bool number() {
    eat('-');
    // Digits after a leading zero are left over, and so refused by the caller.
    if (!eat('0') && !digits()) return false;
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool string() {
    if (!eat('"')) return false;
    while (more()) {
      const auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (!more()) return false;
      const char e = s_[pos_++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (!more() || !isHex(s_[pos_++])) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  bool value(std::size_t depth) {
    switch (peek()) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return (peek() == '-' || isDigit(peek())) && number();
    }
  }

  bool array(std::size_t depth) {
    if (depth > maxNestingDepth) return false;
    eat('[');
    skipWhitespace();
    if (eat(']')) return true;
    while (true) {
      if (!value(depth)) return false;
      skipWhitespace();
      if (eat(']')) return true;
      if (!eat(',')) return false;
      skipWhitespace();
    }
  }

  bool object(std::size_t depth) {
    if (depth > maxNestingDepth) return false;
    eat('{');
    skipWhitespace();
    if (eat('}')) return true;
    while (true) {
      if (!string()) return false;
      skipWhitespace();
      if (!eat(':')) return false;
      skipWhitespace();
      if (!value(depth)) return false;
      skipWhitespace();
      if (eat('}')) return true;
      if (!eat(',')) return false;
      skipWhitespace();
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace zav::oracle
