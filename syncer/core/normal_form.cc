/*
 * Folds text to one spelling: slashes and hyphens become spaces, capitals become lower case and,
 * on the UTF-8 path, code points are reduced to their decomposition base. AppendNormalized chooses
 * the path: pure ASCII is edited in place in the output, while other text is decoded, mapped and
 * encoded again. Text that fails to convert is logged and adds nothing to the output.
 * NormalizeText and NormalizeString share that choice; NormalizeUtf8 sends ASCII through the
 * decoder too.
 */
#include "syncer/core/normal_form.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "syncer/core/log.h"

namespace syncer {
namespace {

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) into `out`; false on the first invalid or truncated sequence.
bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* out) {
  // Each code point takes at least one byte, so the byte count is a sufficient upper bound.
  out->reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    uint32_t c = *p++;
    if (c < 0x80) {
      out->push_back(c);
      continue;
    }
    int more;
    // Smallest value that needs this sequence length. The bytes C0 AF decode to 0x2F, below 0x80,
    // and are therefore refused as overlong.
    uint32_t min;
    if ((c & 0xE0) == 0xC0) {
      more = 1;
      min = 0x80;
      c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      min = 0x800;
      c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
      min = 0x10000;
      c &= 0x07;
    } else {
      // A continuation byte without a lead byte, or a byte from 0xF8 up, ends here.
      return false;
    }
    // Must come before the loop, which reads p[0] to p[more - 1] without a bounds check of its
    // own.
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 89 starts as 3 and becomes (3 << 6) | 9 = 0xC9.
      c = (c << 6) | (p[i] & 0x3F);
    }
    p += more;
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out->push_back(c);
  }
  return true;
}

// Encodes `code_points` as UTF-8 onto `out`; false when one of them is no
// Unicode scalar value.
bool EncodeUtf8(const std::vector<uint32_t>& code_points, std::string* out) {
  for (uint32_t c : code_points) {
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Surrogates would fit the three-byte form, so the range has to be excluded by hand. Code
      // points before the bad one are already in `out` by then.
      if (c >= 0xD800 && c <= 0xDFFF) return false;
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

void AppendHex(uint32_t value, std::string* out) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "\\x%x", static_cast<unsigned>(value));
  out->append(buf);
}

bool IsAscii(const std::string& text) {
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and pass
  // the test.
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The UTF-8 path of AppendNormalized.
void AppendNormalizedUtf8(const std::string& text, std::string* out) {
  std::vector<uint32_t> code_points;
  if (!DecodeUtf8(text, &code_points)) {
    std::string dump;
    for (unsigned char c : text) AppendHex(c, &dump);
    LOG(ERROR) << "Error converting UTF-8 to UTF-32: " << dump;
    return;
  }
  for (uint32_t& c : code_points) {
    // 0xA0, the no-break space, is replaced only on this path, since it cannot occur in ASCII
    // text.
    if (c == 0x2F || c == 0x2D || c == 0xA0) c = 0x20;
    c = DecompositionBase(ToLowerCodePoint(c));
  }
  // Encoding goes to a separate string so that a failure halfway leaves `out` untouched.
  std::string encoded;
  encoded.reserve(text.size());
  if (!EncodeUtf8(code_points, &encoded)) {
    std::string dump;
    for (uint32_t c : code_points) AppendHex(c, &dump);
    LOG(ERROR) << "Error converting UTF-32 to UTF-8: " << dump;
    return;
  }
  out->append(encoded);
}

}  // namespace

void AppendNormalized(const std::string& text, std::string* out) {
  if (!IsAscii(text)) {
    AppendNormalizedUtf8(text, out);
    return;
  }
  // Only the part appended here is folded; what the caller already had in `out` keeps its capitals
  // and hyphens.
  size_t start = out->size();
  out->append(text);
  for (size_t i = start; i < out->size(); ++i) {
    char& c = (*out)[i];
    if (c == '/' || c == '-') {
      c = ' ';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
}

void NormalizeText(const std::string& text, std::ostream* out) {
  std::string normalized;
  AppendNormalized(text, &normalized);
  out->write(normalized.data(), static_cast<std::streamsize>(normalized.size()));
}

std::string NormalizeString(const std::string& text) {
  std::string normalized;
  AppendNormalized(text, &normalized);
  return normalized;
}

void NormalizeUtf8(const std::string& text, std::ostream* out) {
  std::string normalized;
  AppendNormalizedUtf8(text, &normalized);
  out->write(normalized.data(), static_cast<std::streamsize>(normalized.size()));
}

}  // namespace syncer
