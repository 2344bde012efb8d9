// Base64 encode and decode throughput beside memcpy of the same bytes and
// beside a naive codec (one table per direction, one byte per step), on
// the dispatching entry points and on each path the processor has.

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "syncer/core/base/modp_b64.h"

namespace {

// The generator's seed is fixed, so each call with the same size returns the same bytes and every
// codec is measured on identical input. Each character keeps the low eight bits of one generator
// output.
std::string RandomBytes(size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The baseline: the plainest correct codec.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes four characters per three input bytes, then a terminating NUL that the returned length
// leaves out, so dest needs (len + 2) / 3 * 4 + 1 bytes.
size_t NaiveEncode(char* dest, const char* src, size_t len) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
  char* out = dest;
  size_t i = 0;
  // Written as i + 2 < len because len - 2 would wrap round for an unsigned len below 2.
  for (; i + 2 < len; i += 3) {
    *out++ = kAlphabet[in[i] >> 2];
    *out++ = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    *out++ = kAlphabet[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
    *out++ = kAlphabet[in[i + 2] & 63];
  }
  // One or two bytes are left over, and their missing low bits are filled with zeros. The single
  // byte 'M' (77) gives indexes 19 and 16, hence "TQ==".
  if (i < len) {
    *out++ = kAlphabet[in[i] >> 2];
    if (i + 1 < len) {
      *out++ = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
      *out++ = kAlphabet[(in[i + 1] & 15) << 2];
    } else {
      *out++ = kAlphabet[(in[i] & 3) << 4];
      *out++ = '=';
    }
    *out++ = '=';
  }
  *out = '\0';
  return out - dest;
}

// Inverse of kAlphabet. Real values stop at 63, so 0xff can mark every byte outside the alphabet,
// '=' included.
struct NaiveTable {
  unsigned char value[256];
  NaiveTable() {
    memset(value, 0xff, sizeof(value));
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
};

// Answers the number of decoded bytes, 0 for empty input, or -1 when the length is not a multiple
// of four or a character is outside the alphabet. It writes no terminator.
int NaiveDecode(char* dest, const char* src, size_t len) {
  static const NaiveTable table;
  if (len == 0) return 0;
  if (len % 4 != 0) return -1;
  // At most two '=' are dropped; one found anywhere else is looked up as 0xff and rejected. The
  // length is at least 4 here, so both reads stay inside src.
  if (src[len - 1] == '=') --len;
  if (src[len - 1] == '=') --len;
  char* out = dest;
  unsigned bits = 0;
  int count = 0;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char v = table.value[static_cast<unsigned char>(src[i])];
    if (v == 0xff) return -1;
    bits = bits << 6 | v;
    if (++count == 4) {
      *out++ = static_cast<char>(bits >> 16);
      *out++ = static_cast<char>(bits >> 8);
      *out++ = static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // The leftover characters hold six bits each, and the shifts drop the padding bits. "TQ=="
  // leaves 19 and 16, so bits is 19 * 64 + 16 = 1232, and 1232 >> 4 gives back 77, 'M'.
  if (count == 3) {
    *out++ = static_cast<char>(bits >> 10);
    *out++ = static_cast<char>(bits >> 2);
  } else if (count == 2) {
    *out++ = static_cast<char>(bits >> 4);
  } else if (count == 1) {
    return -1;
  }
  return static_cast<int>(out - dest);
}

void BM_Memcpy(benchmark::State& state) {
  const std::string bytes = RandomBytes(state.range(0));
  std::vector<char> out(bytes.size());
  for (auto _ : state) {
    memcpy(out.data(), bytes.data(), bytes.size());
    // Together with the clobber below, this makes the compiler treat the copied bytes as read, so
    // the copy cannot be removed.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void RunEncode(benchmark::State& state, size_t (*encode)(char*, const char*, size_t),
               bool available) {
  // Returns before encode is ever called, since running instructions the processor lacks would
  // crash the whole benchmark run.
  if (!available) return state.SkipWithError("not on this processor");
  const std::string bytes = RandomBytes(state.range(0));
  std::vector<char> out((bytes.size() + 2) / 3 * 4 + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode(out.data(), bytes.data(), bytes.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_EncodeInPlace(benchmark::State& state) {
  const std::string bytes = RandomBytes(state.range(0));
  for (auto _ : state) {
    // Encoding replaces the string's contents, so each iteration needs a fresh copy; the measured
    // time includes that copy.
    std::string text = bytes;
    modp_b64_encode(text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Counts the decoded bytes, so the rate compares with the encoders'.
void RunDecode(benchmark::State& state, int (*decode)(char*, const char*, size_t), bool available) {
  if (!available) return state.SkipWithError("not on this processor");
  std::string text = RandomBytes(state.range(0));
  modp_b64_encode(text);
  std::vector<char> out(text.size() / 4 * 3);
  int decoded = 0;
  for (auto _ : state) {
    decoded = decode(out.data(), text.data(), text.size());
    benchmark::DoNotOptimize(decoded);
    benchmark::ClobberMemory();
  }
  // Checks the length from the last iteration only, not the decoded bytes; a decoder's -1 is
  // caught here too.
  if (decoded != state.range(0)) state.SkipWithError("decoding failed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Gives RunEncode a plain function of the pointer type it takes, as modp_b64_encode also accepts a
// string.
size_t DispatchingEncode(char* dest, const char* src, size_t len) {
  return modp_b64_encode(dest, src, len);
}

// One benchmark per codec and direction; the vector paths skip themselves
// on a processor without them.
void BM_EncodeNaive(benchmark::State& state) { RunEncode(state, NaiveEncode, true); }
void BM_EncodeOurs(benchmark::State& state) { RunEncode(state, DispatchingEncode, true); }
void BM_EncodeScalar(benchmark::State& state) {
  RunEncode(state, modp_b64_paths::EncodeScalar, true);
}
void BM_EncodeSsse3(benchmark::State& state) {
  RunEncode(state, modp_b64_paths::EncodeSsse3, modp_b64_paths::HasSsse3());
}
void BM_EncodeAvx2(benchmark::State& state) {
  RunEncode(state, modp_b64_paths::EncodeAvx2, modp_b64_paths::HasAvx2());
}
void BM_DecodeNaive(benchmark::State& state) { RunDecode(state, NaiveDecode, true); }
void BM_DecodeOurs(benchmark::State& state) { RunDecode(state, modp_b64_decode, true); }
void BM_DecodeScalar(benchmark::State& state) {
  RunDecode(state, modp_b64_paths::DecodeScalar, true);
}
void BM_DecodeSsse3(benchmark::State& state) {
  RunDecode(state, modp_b64_paths::DecodeSsse3, modp_b64_paths::HasSsse3());
}
void BM_DecodeAvx2(benchmark::State& state) {
  RunDecode(state, modp_b64_paths::DecodeAvx2, modp_b64_paths::HasAvx2());
}

// Sizes count raw bytes, for the decoders too. Each leaves a remainder of 1 when divided by 3, so
// every encoded text ends in "==".
#define SIZES Arg(64)->Arg(4 << 10)->Arg(1 << 20)
BENCHMARK(BM_Memcpy)->SIZES;
BENCHMARK(BM_EncodeNaive)->SIZES;
BENCHMARK(BM_EncodeOurs)->SIZES;
BENCHMARK(BM_EncodeScalar)->SIZES;
BENCHMARK(BM_EncodeSsse3)->SIZES;
BENCHMARK(BM_EncodeAvx2)->SIZES;
BENCHMARK(BM_EncodeInPlace)->SIZES;
BENCHMARK(BM_DecodeNaive)->SIZES;
BENCHMARK(BM_DecodeOurs)->SIZES;
BENCHMARK(BM_DecodeScalar)->SIZES;
BENCHMARK(BM_DecodeSsse3)->SIZES;
BENCHMARK(BM_DecodeAvx2)->SIZES;

}  // namespace
