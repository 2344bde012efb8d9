// The version order of parcels, one object per parcel type.

#ifndef SYNCER_CORE_STORE_PARCEL_TYPE_H_
#define SYNCER_CORE_STORE_PARCEL_TYPE_H_

#include <cstdint>
#include <string>

#include "syncer.pb.h"

namespace syncer {

class ParcelType {
 public:
  ParcelType() = default;
  ParcelType(const ParcelType&) = delete;
  ParcelType& operator=(const ParcelType&) = delete;
  virtual ~ParcelType() = default;

  // True when version `a` is strictly older than version `b`.
  virtual bool IsOlderVersion(const std::string& a, const std::string& b) const = 0;

  // The order of a parcel type, owned by the caller; null for parcel types
  // without an order, which the store refuses.
  static ParcelType* ForType(Parcel_Type type);
};

// Mode 1 compares by length first, then byte by byte, so decimal numerals
// without leading zeros come out in numeric order.
class ParcelTypeImpl : public ParcelType {
 public:
  explicit ParcelTypeImpl(int32_t mode) : mode_(mode) {}
  bool IsOlderVersion(const std::string& a, const std::string& b) const override;

 private:
  int32_t mode_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_PARCEL_TYPE_H_
