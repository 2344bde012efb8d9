/*
 * Builds changed copies of header text and leaves the caller's string alone.
 */
#include "syncer/app/net/http_text.h"

#include <cctype>

namespace syncer {

std::string AsciiLower(std::string text) {
  // tolower is undefined for negative values other than EOF.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string TrimHeaderSpace(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  // Empty or all blank: substr would throw on npos.
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end + 1 - begin);
}

}  // namespace syncer
