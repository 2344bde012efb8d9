// Runs every base64 path the processor has on arbitrary input and checks
// that
//  - as a text, each path decodes it to the same bytes or refuses it, as a
//    plain one-character-at-a-time decoder does,
//  - as bytes, each path encodes it to the same text, which decodes back,
// with every buffer of exactly the allowed size, so that AddressSanitizer
// catches a read or write past it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "syncer/core/base/modp_b64.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

int Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The reference decoder: the decoded bytes, or "<refused>".
std::string Reference(const char* src, size_t len) {
  if (len == 0) return "";
  if (len % 4 != 0) return "<refused>";
  if (src[len - 1] == '=') --len;
  if (src[len - 1] == '=') --len;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < len; ++i) {
    const int v = Value(static_cast<unsigned char>(src[i]));
    if (v < 0) return "<refused>";
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  } else if (count == 2) {
    out += static_cast<char>(bits >> 4);
  }
  return out;
}

struct Path {
  bool available;
  size_t (*encode)(char*, const char*, size_t);
  int (*decode)(char*, const char*, size_t);
};

std::string Decoded(const Path& path, const char* src, size_t len) {
  const size_t size = len / 4 * 3;
  std::unique_ptr<char[]> out(new char[size]);
  const int n = path.decode(out.get(), src, len);
  if (n < 0) return "<refused>";
  Check(static_cast<size_t>(n) <= size);
  return std::string(out.get(), n);
}

std::string Encoded(const Path& path, const char* src, size_t len) {
  const size_t size = (len + 2) / 3 * 4 + 1;
  std::unique_ptr<char[]> out(new char[size]);
  const size_t n = path.encode(out.get(), src, len);
  Check(n + 1 == size && out[n] == '\0');
  return std::string(out.get(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Path paths[] = {
      {true, modp_b64_paths::EncodeScalar, modp_b64_paths::DecodeScalar},
      {modp_b64_paths::HasSsse3(), modp_b64_paths::EncodeSsse3, modp_b64_paths::DecodeSsse3},
      {modp_b64_paths::HasAvx2(), modp_b64_paths::EncodeAvx2, modp_b64_paths::DecodeAvx2},
  };
  // A copy of exactly |size| bytes on the heap, so reads past it are caught.
  std::unique_ptr<char[]> input(new char[size]);
  if (size > 0) memcpy(input.get(), data, size);
  const std::string expected = Reference(input.get(), size);
  const std::string text = Encoded(paths[0], input.get(), size);
  for (const Path& path : paths) {
    if (!path.available) continue;
    Check(Decoded(path, input.get(), size) == expected);
    Check(Encoded(path, input.get(), size) == text);
    Check(Decoded(path, text.data(), text.size()) == std::string(input.get(), size));
  }
  return 0;
}
