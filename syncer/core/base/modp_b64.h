// Base64 in the standard alphabet of RFC 4648 ("A"-"Z", "a"-"z", "0"-"9",
// "+", "/") with "=" padding: how binary protobuf messages travel inside
// text.
//
// The codec picks, once per process, the fastest path the processor
// offers (AVX2, SSSE3 or portable scalar code); every path gives the same
// bytes and refuses the same texts, and none reads or writes a byte
// outside the bounds given below.

#ifndef SYNCER_CORE_BASE_MODP_B64_H_
#define SYNCER_CORE_BASE_MODP_B64_H_

#include <cstddef>
#include <string>

// Writes the base64 text of `len` bytes of `src` and a terminating NUL to
// `dest` and returns the text's length, 4 for every started group of 3
// bytes. `dest` must hold that length plus one.
size_t modp_b64_encode(char* dest, const char* src, size_t len);

// Replaces `s` by its base64 text.
void modp_b64_encode(std::string& s);

// Writes the bytes that the base64 text of `len` characters at `src` stands
// for to `dest` and returns their number. Returns -1 for a text whose length
// is not a multiple of 4, that holds a character outside the alphabet
// (padding before its end, the URL-safe "-" and "_" and white space
// included) or more than two "="; `dest` then holds bytes of no meaning. An
// empty text gives 0. `dest` must hold len / 4 * 3 bytes.
int modp_b64_decode(char* dest, const char* src, size_t len);

// The individual paths behind the two functions above, with the same
// contracts, so that tests and benchmarks can run each one. A vector path
// may only be called when its Has* function says the processor has it.
namespace modp_b64_paths {

bool HasSsse3();
bool HasAvx2();

size_t EncodeScalar(char* dest, const char* src, size_t len);
size_t EncodeSsse3(char* dest, const char* src, size_t len);
size_t EncodeAvx2(char* dest, const char* src, size_t len);

int DecodeScalar(char* dest, const char* src, size_t len);
int DecodeSsse3(char* dest, const char* src, size_t len);
int DecodeAvx2(char* dest, const char* src, size_t len);

}  // namespace modp_b64_paths

#endif  // SYNCER_CORE_BASE_MODP_B64_H_
