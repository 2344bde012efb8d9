#include "syncer/core/autocomplete/normal_form.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "syncer/core/base/log.h"

namespace syncer {
namespace {

// Decodes one code point of strict UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF) at *p and moves *p past it; false on
// an invalid or truncated sequence.
bool DecodeOne(const unsigned char** p, const unsigned char* end, uint32_t* code_point) {
  uint32_t c = *(*p)++;
  if (c < 0x80) {
    *code_point = c;
    return true;
  }
  int more;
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
    return false;
  }
  if (end - *p < more) return false;
  for (int i = 0; i < more; ++i) {
    if (((*p)[i] & 0xC0) != 0x80) return false;
    c = (c << 6) | ((*p)[i] & 0x3F);
  }
  *p += more;
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  *code_point = c;
  return true;
}

// Appends `c` in UTF-8; false when it is no Unicode scalar value.
bool EncodeOne(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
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
  return true;
}

void AppendHex(uint32_t value, std::string* out) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "\\x%x", static_cast<unsigned>(value));
  out->append(buf);
}

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The per-code-point step: blanks for slash, hyphen and no-break space,
// then lower case, then the decomposition base. Neither table changes a
// code point below U+0080 but A-Z, nor any below U+00C0 in the second step.
uint32_t MapCodePoint(uint32_t c) {
  if (c < 0x80) {
    if (c == 0x2F || c == 0x2D) return 0x20;
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  }
  if (c == 0xA0) return 0x20;
  return DecompositionBase(ToLowerCodePoint(c));
}

// The UTF-8 path of AppendNormalized: decodes, maps and encodes one code
// point at a time; on any failure `out` is left as it was.
void AppendNormalizedUtf8(const std::string& text, std::string* out) {
  const size_t start = out->size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  bool encoded = true;
  while (p < end) {
    uint32_t c;
    if (!DecodeOne(&p, end, &c)) {
      out->resize(start);
      std::string dump;
      for (unsigned char b : text) AppendHex(b, &dump);
      LOG(ERROR) << "Error converting UTF-8 to UTF-32: " << dump;
      return;
    }
    encoded = EncodeOne(MapCodePoint(c), out) && encoded;
  }
  if (!encoded) {
    out->resize(start);
    std::string dump;
    p = reinterpret_cast<const unsigned char*>(text.data());
    uint32_t c;
    while (p < end && DecodeOne(&p, end, &c)) AppendHex(MapCodePoint(c), &dump);
    LOG(ERROR) << "Error converting UTF-32 to UTF-8: " << dump;
  }
}

}  // namespace

void AppendNormalized(const std::string& text, std::string* out) {
  if (!IsAscii(text)) {
    AppendNormalizedUtf8(text, out);
    return;
  }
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
