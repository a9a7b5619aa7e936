#include "output/json_results.h"

#include <sys/utsname.h>

#include <cstring>
#include <vector>

#include "output/result_lines.h"
#include "output/text_format.h"

namespace {

// Length of the well-formed UTF-8 sequence at s (at most n bytes), 0 when
// the bytes there are no such sequence.
size_t json_utf8_length(const unsigned char *s, size_t n)
{
  // Reads s[0] unconditionally, so n must be at least 1.
  unsigned char c = s[0];
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0; // overlong
    if (c == 0xED) hi = 0x9F; // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90; // overlong
    if (c == 0xF4) hi = 0x8F; // above U+10FFFF
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off by the end of the text is rejected before
  // its missing bytes are read. The surrogate ED A0 80 fails because A0 is above the 9F allowed
  // after ED.
  if (len > n || s[1] < lo || s[1] > hi) return 0;
  for (size_t i = 2; i < len; i++)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return len;
}

// A key/value pair with its leading comma (none before the first key).
void json_member(std::string *out, const char *key, const std::string &value)
{
  // A size of 1 means that out holds just its opening brace, so the caller must start the string
  // with "{".
  if (out->size() > 1) *out += ',';
  *out += '"';
  *out += key;
  *out += "\":";
  *out += value;
}

// Assignment identifiers that stand for none.
bool json_aid_is_set(const std::string &aid) { return !aid.empty() && aid != "N/A" && aid != "0"; }

} // namespace

std::string json_quote(const char *s, size_t max_chars)
{
  std::string out = "\"";
  size_t n = s ? strnlen(s, max_chars) : 0;
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n; i++) {
    unsigned char c = u[i];
    switch (c) {
    case '"':
      out += "\\\"";
      continue;
    case '\\':
      out += "\\\\";
      continue;
    case '\b':
      out += "\\b";
      continue;
    case '\f':
      out += "\\f";
      continue;
    case '\n':
      out += "\\n";
      continue;
    case '\r':
      out += "\\r";
      continue;
    case '\t':
      out += "\\t";
      continue;
    default:
      break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += output_format("\\u%04x", c);
    } else if (c < 0x80) {
      out += (char)c;
    } else if (size_t len = json_utf8_length(u + i, n - i)) {
      out.append(s + i, len);
      // The loop's own i++ accounts for the last byte of the sequence.
      i += len - 1;
    } else {
      // A byte that is no UTF-8: taken as Latin-1, so the line stays valid.
      out += output_format("\\u%04x", c);
    }
  }
  out += '"';
  return out;
}

namespace {

// The "os" object: the operating system and the machine as uname names
// them ("Linux", "x86_64"), "unknown" where uname fails.
std::string json_os_object(void)
{
  struct utsname u;
  const bool known = uname(&u) == 0;
  std::string os = "{";
  json_member(&os, "os", known ? json_quote(u.sysname, sizeof u.sysname) : "\"unknown\"");
  json_member(&os, "architecture", known ? json_quote(u.machine, sizeof u.machine) : "\"unknown\"");
  return os + "}";
}

} // namespace

std::string json_result_text(const mystuff_t *ms, const std::vector<std::string> &factors, int factors_found,
                             int range_complete, const struct tm *utc)
{
  const bool found = factors_found > 0;
  std::string o = "{";
  json_member(&o, "exponent", output_format("%u", ms->exponent));
  json_member(&o, "worktype", "\"TF\"");
  json_member(&o, "status", found ? "\"F\"" : "\"NF\"");
  json_member(&o, "bitlo", output_format("%d", ms->bit_min));
  json_member(&o, "bithi", output_format("%d", ms->stage_bit_max));
  json_member(&o, "rangecomplete", range_complete ? "true" : "false");
  if (found) {
    std::string list = "[";
    for (const std::string &f : factors) {
      if (list.size() > 1) list += ',';
      list += json_quote(f.c_str(), f.size());
    }
    json_member(&o, "factors", list + "]");
  }
  json_member(&o, "os", json_os_object());
  std::string tag = result_kernel_tag(ms);
  std::string program = "{";
  json_member(&program, "name", "\"korvex\"");
  json_member(&program, "version", json_quote(KORVEX_VERSION_SHORT, sizeof KORVEX_VERSION_SHORT));
  json_member(&program, "kernel", json_quote(tag.c_str(), tag.size()));
  json_member(&o, "program", program + "}");
  json_member(&o, "timestamp",
              output_format("\"%04d-%02d-%02d %02d:%02d:%02d\"", utc->tm_year + 1900, utc->tm_mon + 1,
                            utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec));
  std::string aid = output_field(ms->assignment_id);
  if (json_aid_is_set(aid)) json_member(&o, "aid", json_quote(aid.c_str(), aid.size()));
  std::string user = output_field(ms->v5_user_id);
  if (!user.empty()) json_member(&o, "user", json_quote(user.c_str(), user.size()));
  std::string computer = output_field(ms->computer_id);
  if (!computer.empty()) json_member(&o, "computer", json_quote(computer.c_str(), computer.size()));
  return o + "}";
}

std::string json_results_file_name(const mystuff_t *ms)
{
  std::string name = output_field(ms->json_results_file);
  return name.empty() ? JSON_RESULTS_DEFAULT_FILE : name;
}

bool json_result_wanted(const mystuff_t *ms) { return ms->run_mode == RUN_NORMAL && ms->json_results == 1; }

std::string json_result_line(const mystuff_t *ms, const std::vector<std::string> &factors, int factors_found,
                             int range_complete)
{
  time_t now = time(nullptr);
  struct tm utc;
  if (!gmtime_r(&now, &utc)) std::memset(&utc, 0, sizeof utc);
  return json_result_text(ms, factors, factors_found, range_complete, &utc) + "\n";
}
