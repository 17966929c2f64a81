/*
 * Decides whether a path fits a pattern. Both texts go through the same steps: bytes become code
 * points, letters become lower case, and the result is split into a drive, a root flag and
 * components. path_matches then compares drive, root and component counts before it runs the
 * wildcard match on pairs of components, last pair first.
 */
#include "core/path_match.h"

#include <string>
#include <vector>

#include "platform/text_case.h"

namespace tessaweave {

namespace {

constexpr const char* kEmptyPattern = "empty pattern";

// Names need not be valid UTF-8: a byte that does not start a valid sequence becomes a
// code point of its own (U+DC80..U+DCFF, as Python's surrogateescape does), so such a
// name can still be matched and never equals a valid one.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    int len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. Overlong forms fall below it and are
    // refused: C0 AF would otherwise decode to '/' and add a separator.
    char32_t min = 0;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    // The length check comes first, so the loop never reads past the end of a cut-off sequence.
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      // Only this one byte is consumed, so the bytes after it are decoded afresh: E9 41 gives
      // U+DCE9 and then 'A'.
      out.push_back(0xDC00 + c);
      ++i;
    }
  }
  return out;
}

char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Code points that stand for invalid bytes stay as they are, so case folding cannot merge them.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  return platform::lower_case(c);
}

bool is_sep(char32_t c) { return c == U'/' || c == U'\\'; }

// "C:\In\a.PNG" becomes drive "c:", root true and parts "in", "a.png".
struct SplitPath {
  std::u32string drive;  // "c:" or "\\server\share", lower case
  bool root = false;
  std::vector<std::u32string> parts;
  bool anchored() const { return !drive.empty() || root; }
};

SplitPath split(std::string_view text) {
  std::u32string s = decode(text);
  for (auto& c : s) c = to_lower(c);
  SplitPath out;
  size_t i = 0;
  if (s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2])) {
    // UNC drive: \\server\share
    size_t server_end = 2;
    while (server_end < s.size() && !is_sep(s[server_end])) ++server_end;
    size_t share_end = server_end < s.size() ? server_end + 1 : server_end;
    while (share_end < s.size() && !is_sep(s[share_end])) ++share_end;
    // Rebuilt with backslashes, so "//srv/share" and "\\srv\share" give equal drives.
    out.drive = U"\\\\" + s.substr(2, server_end - 2);
    if (server_end < s.size()) out.drive += U"\\" + s.substr(server_end + 1, share_end - server_end - 1);
    i = share_end;
  } else if (s.size() >= 2 && s[1] == U':') {
    out.drive = s.substr(0, 2);
    i = 2;
  }
  // "c:a.txt" has a drive but no root; "c:\a.txt" has both.
  if (i < s.size() && is_sep(s[i])) out.root = true;
  std::u32string part;
  auto flush = [&] {
    // Doubled separators and "." vanish, while ".." stays an ordinary component: "a//./b" gives
    // "a", "b".
    if (!part.empty() && part != U".") out.parts.push_back(part);
    part.clear();
  };
  for (; i < s.size(); ++i) {
    if (is_sep(s[i]))
      flush();
    else
      part.push_back(s[i]);
  }
  flush();
  return out;
}

// One shell wildcard against one whole component.
bool wildcard(const std::u32string& p, const std::u32string& t) {
  // Only the latest '*' is remembered. On a mismatch it takes one more character and matching
  // resumes behind it: "*ab" against "aab" fails at the second 'a', restarts there and succeeds.
  size_t pi = 0, ti = 0;
  size_t star_p = std::u32string::npos, star_t = 0;
  while (ti < t.size()) {
    bool advanced = false;
    if (pi < p.size()) {
      const char32_t c = p[pi];
      if (c == U'*') {
        star_p = pi++;
        star_t = ti;
        continue;
      }
      if (c == U'?') {
        ++pi, ++ti;
        advanced = true;
      } else if (c == U'[') {
        size_t j = pi + 1;
        if (j < p.size() && p[j] == U'!') ++j;
        // A ']' directly after "[" or "[!" belongs to the set, so "[]]" matches "]".
        if (j < p.size() && p[j] == U']') ++j;
        while (j < p.size() && p[j] != U']') ++j;
        if (j >= p.size()) {  // no closing bracket: a plain '['
          if (t[ti] == U'[') ++pi, ++ti, advanced = true;
        } else {
          size_t k = pi + 1;
          const bool negate = p[k] == U'!';
          if (negate) ++k;
          bool hit = false;
          for (; k < j; ++k) {
            // A range needs an end before the closing bracket; in "[a-]" the '-' is an ordinary
            // character.
            if (k + 2 < j && p[k + 1] == U'-') {
              if (p[k] <= t[ti] && t[ti] <= p[k + 2]) hit = true;
              k += 2;
            } else if (p[k] == t[ti]) {
              hit = true;
            }
          }
          if (hit != negate) {
            pi = j + 1, ++ti;
            advanced = true;
          }
        }
      } else if (c == t[ti]) {
        ++pi, ++ti;
        advanced = true;
      }
    }
    if (advanced) continue;
    if (star_p == std::u32string::npos) return false;
    pi = star_p + 1;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  // The text is used up, so whatever remains of the pattern after trailing stars means a mismatch.
  return pi == p.size();
}

}  // namespace

bool path_matches(std::string_view path, std::string_view pattern) {
  const SplitPath pat = split(pattern);
  // "" and "." leave no components and throw; "/" has a root and is accepted.
  if (!pat.anchored() && pat.parts.empty()) throw InvalidPatternError(kEmptyPattern);
  const SplitPath target = split(path);
  if (pat.anchored()) {
    if (!pat.drive.empty() && pat.drive != target.drive) return false;
    if (pat.root && !target.root) return false;
    if (pat.parts.size() != target.parts.size()) return false;
  } else if (pat.parts.size() > target.parts.size()) {
    return false;
  }
  // The count checks above ensure that the path has a component for each one in the pattern, so t
  // cannot run past its end.
  auto p = pat.parts.rbegin();
  auto t = target.parts.rbegin();
  for (; p != pat.parts.rend(); ++p, ++t) {
    if (!wildcard(*p, *t)) return false;
  }
  return true;
}

}  // namespace tessaweave
