// Reads arbitrary bytes as an element resource manifest parcel the way the
// pending-parcels loop does: the binary form first, else the pblite form,
// rewritten in binary and read again. Checks that every recorded hash is
// non-empty and could be part of a file name, that every resource key
// starts with the manifest's sequence, and that a pblite manifest that
// parses reads back from its binary rewrite.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "syncer.pb.h"
#include "syncer/app/runtime/element_resource_store.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

void CheckHashes(const syncer::ElementResourceStore::Hashes& hashes, const std::string& data) {
  syncer::ElementResourceManifest manifest;
  Check(manifest.ParseFromString(data));
  const std::string prefix = std::to_string(manifest.resources_sequence()) + ":";
  for (const auto& entry : hashes) {
    Check(entry.first.compare(0, prefix.size(), prefix) == 0);
    Check(!entry.second.empty());
    Check(syncer::ElementResourceStore::IsSafeNamePart(entry.second));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  syncer::Parcel parcel;
  parcel.set_type(syncer::Parcel::ELEMENT_RESOURCE_MANIFEST);
  parcel.set_key("cfg");
  parcel.set_data(std::string(reinterpret_cast<const char*>(data), size));

  syncer::ElementResourceStore::Hashes hashes;
  if (syncer::ElementResourceStore::ExtractHashes(parcel, &hashes)) {
    CheckHashes(hashes, parcel.data());
    return 0;
  }
  Check(hashes.empty());
  syncer::ElementResourceManifest manifest;
  if (!manifest.ParsePartialFromPbLiteString(parcel.data())) return 0;
  parcel.clear_data();
  manifest.SerializePartialToString(parcel.mutable_data());
  Check(syncer::ElementResourceStore::ExtractHashes(parcel, &hashes));
  CheckHashes(hashes, parcel.data());
  return 0;
}
