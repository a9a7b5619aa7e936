/*
 * Parses a JSON text strictly into a json_value tree and looks up object members by key.
 * json_parse runs a recursive-descent parser whose routines share one cursor: value() picks a
 * routine by the next character and calls itself for nested values. A routine that fails records a
 * message and returns false, and its callers pass that straight up. Numbers are kept as their
 * source text, so long digit strings compare exactly without rounding.
 */
#include "strict_json.h"

#include <cstdint>

namespace {

// Holds a reference to the text, which must outlive the parser. After a success the cursor stands
// just past what was read; after a failure it can be in the middle of a token.
struct parser {
  const std::string &s;
  size_t at = 0;
  std::string error;

  explicit parser(const std::string &text) : s(text) {}

  // Returns false in every case, so callers can write "return fail(...)". The first message wins.
  // The offset is the cursor's place at that moment, which for a bad hex digit is one past the
  // digit.
  bool fail(const std::string &why)
  {
    if (error.empty()) error = why + " at offset " + std::to_string(at);
    return false;
  }
  void blanks()
  {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) at++;
  }
  bool literal(const char *word)
  {
    size_t n = std::char_traits<char>::length(word);
    // compare() clips at the end of the text, so a cut-off word such as "tru" is a mismatch and
    // not a read past the end. What follows the word is left to the caller.
    if (s.compare(at, n, word) != 0) return fail(std::string("expected ") + word);
    at += n;
    return true;
  }
  static void put_utf8(std::string *out, uint32_t cp)
  {
    if (cp < 0x80) {
      *out += (char)cp;
    } else if (cp < 0x800) {
      *out += (char)(0xC0 | (cp >> 6));
      *out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += (char)(0xE0 | (cp >> 12));
      *out += (char)(0x80 | ((cp >> 6) & 0x3F));
      *out += (char)(0x80 | (cp & 0x3F));
    } else {
      *out += (char)(0xF0 | (cp >> 18));
      *out += (char)(0x80 | ((cp >> 12) & 0x3F));
      *out += (char)(0x80 | ((cp >> 6) & 0x3F));
      *out += (char)(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(uint32_t *v)
  {
    // Checked up front so that the loop can index without a test of its own.
    if (at + 4 > s.size()) return fail("short \\u escape");
    *v = 0;
    for (int i = 0; i < 4; i++) {
      char c = s[at++];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return fail("bad hex digit");
      *v = *v * 16 + (uint32_t)d;
    }
    return true;
  }
  // Length of a well-formed UTF-8 sequence at at, 0 when there is none.
  size_t utf8_length()
  {
    unsigned char c = (unsigned char)s[at];
    size_t len;
    // Bounds for the second byte only; later bytes may use the full range 80 to BF. The lead bytes
    // C0 and C1 are refused because they could only start overlong forms.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // A smaller second byte would encode a value below 0x800, which fits in two bytes.
      if (c == 0xE0) lo = 0xA0;
      // A larger second byte would encode a surrogate, D800 to DFFF.
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // Below 90 the value would fit in three bytes.
      if (c == 0xF0) lo = 0x90;
      // Above 8F the value would pass 10FFFF.
      if (c == 0xF4) hi = 0x8F;
    } else
      return 0;
    if (at + len > s.size()) return 0;
    unsigned char c1 = (unsigned char)s[at + 1];
    if (c1 < lo || c1 > hi) return 0;
    for (size_t i = 2; i < len; i++) {
      unsigned char ci = (unsigned char)s[at + i];
      if (ci < 0x80 || ci > 0xBF) return 0;
    }
    return len;
  }
  // Appends the decoded text to *out without clearing it first.
  bool string(std::string *out)
  {
    if (at >= s.size() || s[at] != '"') return fail("expected string");
    at++;
    for (;;) {
      if (at >= s.size()) return fail("unterminated string");
      unsigned char c = (unsigned char)s[at];
      if (c == '"') {
        at++;
        return true;
      }
      if (c < 0x20) return fail("raw control character in string");
      if (c == '\\') {
        if (++at >= s.size()) return fail("unterminated escape");
        char e = s[at++];
        switch (e) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (s.compare(at, 2, "\\u") != 0) return fail("lone high surrogate");
            at += 2;
            if (!hex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("bad low surrogate");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone low surrogate");
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return fail("unknown escape");
        }
        continue;
      }
      if (c < 0x80) {
        *out += (char)c;
        at++;
        continue;
      }
      size_t len = utf8_length();
      if (len == 0) return fail("malformed UTF-8");
      out->append(s, at, len);
      at += len;
    }
  }
  bool digits()
  {
    size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') at++;
    return at > start || fail("expected digit");
  }
  bool number(std::string *out)
  {
    size_t start = at;
    if (at < s.size() && s[at] == '-') at++;
    // A leading zero ends the integer part, so "012" stops after the 0 and the caller trips over
    // the 1.
    if (at < s.size() && s[at] == '0') {
      at++;
    } else if (!digits()) {
      return false;
    }
    if (at < s.size() && s[at] == '.') {
      at++;
      if (!digits()) return false;
    }
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
      at++;
      if (at < s.size() && (s[at] == '+' || s[at] == '-')) at++;
      if (!digits()) return false;
    }
    *out = s.substr(start, at - start);
    return true;
  }
  bool value(json_value *v, int depth)
  {
    // Limits the recursion, and with it the stack. The outermost value has depth 0, so 64 arrays
    // around a number still parse.
    if (depth > 64) return fail("nested too deeply");
    blanks();
    if (at >= s.size()) return fail("expected value");
    char c = s[at];
    if (c == '{') {
      v->kind = json_value::OBJECT;
      at++;
      blanks();
      // The empty object is settled before the loop. Inside it a key must follow each comma, which
      // is how a trailing comma gets refused.
      if (at < s.size() && s[at] == '}') {
        at++;
        return true;
      }
      for (;;) {
        blanks();
        std::string key;
        if (!string(&key)) return false;
        if (v->get(key)) return fail("repeated key " + key);
        blanks();
        if (at >= s.size() || s[at] != ':') return fail("expected ':'");
        at++;
        json_value member;
        if (!value(&member, depth + 1)) return false;
        v->members.emplace_back(key, member);
        blanks();
        if (at < s.size() && s[at] == ',') {
          at++;
          continue;
        }
        if (at < s.size() && s[at] == '}') {
          at++;
          return true;
        }
        return fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      v->kind = json_value::ARRAY;
      at++;
      blanks();
      if (at < s.size() && s[at] == ']') {
        at++;
        return true;
      }
      for (;;) {
        json_value item;
        if (!value(&item, depth + 1)) return false;
        v->items.push_back(item);
        blanks();
        if (at < s.size() && s[at] == ',') {
          at++;
          continue;
        }
        if (at < s.size() && s[at] == ']') {
          at++;
          return true;
        }
        return fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v->kind = json_value::STRING;
      return string(&v->text);
    }
    if (c == 't' || c == 'f') {
      v->kind = json_value::BOOLEAN;
      v->boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      v->kind = json_value::NUL;
      return literal("null");
    }
    // Any other character ends up here, so a stray one is reported as "expected digit".
    v->kind = json_value::NUMBER;
    return number(&v->text);
  }
};

} // namespace

// Gives nullptr when the key is absent. The pointer refers into members and is good only while
// this value exists and its members are unchanged.
const json_value *json_value::get(const std::string &key) const
{
  for (const auto &m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

// Clears *out first; after a failure it may hold a partly built value. error may be null and is
// written only on failure.
bool json_parse(const std::string &text, json_value *out, std::string *error)
{
  parser p(text);
  *out = json_value();
  bool ok = p.value(out, 0);
  if (ok) {
    p.blanks();
    if (p.at != text.size()) ok = p.fail("text after the value");
  }
  if (!ok && error) *error = p.error;
  return ok;
}
