// Makes order keys between two arbitrary bounds and checks that
//  - Generate always returns, with a key strictly between the bounds or the
//    first key "aaa",
//  - between bounds made only of the scheme's digits ("B"-"Z", "a"-"z") in
//    the right order it always finds a key, which never ends with "A",
//  - Reverse turns the order of the bounds round.
// The first input byte is the length of the lower bound; the rest of the
// input after it is the upper bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "syncer/core/base/order.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

bool OnlyDigits(const std::string& key) {
  for (char c : key) {
    if (!((c >= 'B' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t rest = size - 1;
  const size_t split = data[0] < rest ? data[0] : rest;
  const std::string before(text, split);
  const std::string after(text + split, rest - split);

  const std::string key = syncer::Order::Generate(before, after);
  Check(key == "aaa" || syncer::Order::IsValid(before, key, after));

  const bool ordered = before.empty() || after.empty() || before < after;
  if (ordered && OnlyDigits(before) && OnlyDigits(after)) {
    Check(syncer::Order::IsValid(before, key, after));
    Check(key.back() != 'A');
  }

  if (OnlyDigits(before) && OnlyDigits(after) && before < after) {
    Check(syncer::Order::Reverse(after) < syncer::Order::Reverse(before));
  }
  return 0;
}
