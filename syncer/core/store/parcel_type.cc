/*
 * Orders parcel versions for the four types ForType lists and returns null for the rest.
 */
#include "syncer/core/store/parcel_type.h"

namespace syncer {

bool ParcelTypeImpl::IsOlderVersion(const std::string& a, const std::string& b) const {
  // "9" is older than "10" by length alone; equal lengths go to the byte compare.
  if (mode_ == 1 && a.size() != b.size()) return a.size() < b.size();
  // std::string compares as unsigned characters.
  return a.compare(b) < 0;
}

ParcelType* ParcelType::ForType(Parcel_Type type) {
  switch (type) {
    case Parcel_Type_THUMBNAIL:
    case Parcel_Type_ELEMENT_RESOURCE_MANIFEST:
    case Parcel_Type_VANTORELLE_RECORD_DESCRIBE:
    case Parcel_Type_VANTORELLE_MESSAGE_DATA:
      return new ParcelTypeImpl(1);
    default:
      return nullptr;
  }
}

}  // namespace syncer
