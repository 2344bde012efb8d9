#include "syncer/core/base/log_text.h"

#include <cstdint>
#include <cstdio>

namespace syncer {

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string& text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  size_t length;
  uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past the last code point.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t'; }

// True for the characters other than newline that text viewers and line
// readers also take for the end of a line: next line (U+0085), line
// separator (U+2028) and paragraph separator (U+2029).
bool IsOtherLineBreak(const std::string& text, size_t i, size_t length) {
  if (length == 2) return text.compare(i, 2, "\xC2\x85") == 0;
  if (length == 3) {
    return text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0;
  }
  return false;
}

void AppendCut(size_t bytes, std::string* out) {
  *out += "...(+" + std::to_string(bytes) + " bytes)";
}

}  // namespace

std::string SafeLogText(const std::string& text) {
  std::string out;
  out.reserve(text.size() < kLogMessageBytes ? text.size() : kLogMessageBytes);
  size_t word = 0;     // bytes written of the current word
  size_t skipped = 0;  // bytes of the current word left out
  size_t i = 0;
  while (i < text.size()) {
    if (out.size() >= kLogMessageBytes) {
      if (skipped != 0) AppendCut(skipped, &out);
      AppendCut(text.size() - i, &out);
      return out;
    }
    const char c = text[i];
    if (IsSpace(c)) {
      if (skipped != 0) AppendCut(skipped, &out);
      word = 0;
      skipped = 0;
      out += c;
      ++i;
      continue;
    }
    size_t length = Utf8Length(text, i);
    const bool escaped = length == 0 ||
                         (length == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) ||
                         IsOtherLineBreak(text, i, length);
    if (length == 0) length = 1;
    const size_t width = escaped ? 4 * length : length;
    if (skipped != 0 || word + width > kLogWordBytes) {
      skipped += length;
    } else if (escaped) {
      for (size_t k = 0; k < length; ++k) {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "\\x%02X", static_cast<unsigned char>(text[i + k]));
        out += hex;
      }
      word += width;
    } else {
      out.append(text, i, length);
      word += width;
    }
    i += length;
  }
  if (skipped != 0) AppendCut(skipped, &out);
  return out;
}

std::string MarkContinuationLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.append(text, start, end + 1 - start);
    out += kLogContinuation;
  }
  out.append(text, start, std::string::npos);
  return out;
}

}  // namespace syncer
