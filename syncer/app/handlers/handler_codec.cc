/*
 * Renders raw request bytes as bounded, printable ASCII text for error logs.
 */
#include "syncer/app/handlers/handler_codec.h"

#include <algorithm>
#include <cstdio>

namespace syncer {

std::string LoggedRequestBytes(const std::string& bytes) {
  const size_t shown = std::min(bytes.size(), kLoggedRequestBytes);
  std::string text;
  // A starting size only: escapes make the text longer, so 256 zero bytes become 1024 characters.
  text.reserve(shown + 24);
  for (size_t i = 0; i < shown; ++i) {
    // Where char is signed, 0xe9 would otherwise turn negative and format as ffffffe9.
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      // Doubled so that a backslash in the request cannot be mistaken for an escape.
      case '\\':
        text += "\\\\";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          text += static_cast<char>(c);
        } else {
          char hex[5];
          std::snprintf(hex, sizeof(hex), "\\x%02x", c);
          text += hex;
        }
    }
  }
  if (shown < bytes.size()) text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

}  // namespace syncer
