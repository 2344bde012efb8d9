// Reads arbitrary text as a sync payload with the generated pblite methods
// and checks that
//  - whatever the reader accepted serialises in binary and parses back,
//  - whatever the writer produced reads back and writes the same text again
//    (when the first text holds no non-finite number, written as null).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "syncer.pb.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  syncer::Payload payload;
  if (!payload.ParsePartialFromPbLiteArray(reinterpret_cast<const char*>(data),
                                           static_cast<int>(size))) {
    return 0;
  }

  std::string binary;
  Check(payload.SerializePartialToString(&binary));
  syncer::Payload from_binary;
  Check(from_binary.ParsePartialFromString(binary));

  std::string text;
  if (!payload.SerializePartialToPbLiteString(&text)) return 0;  // e.g. invalid UTF-8 read
  syncer::Payload again;
  Check(again.ParsePartialFromPbLiteString(text));
  std::string text_again;
  Check(again.SerializePartialToPbLiteString(&text_again));
  if (text.find("null]") == std::string::npos) Check(text == text_again);
  return 0;
}
