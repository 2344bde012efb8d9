// The number conversions behind the typed pblite readers, on the text of
// one number as PbLiteReadNumber gives it ("inf" for Infinity), for the
// stream readers and the in-memory reader alike.

#ifndef SYNCER_PROTO_PBLITE_PBLITE_VALUES_H_
#define SYNCER_PROTO_PBLITE_PBLITE_VALUES_H_

namespace syncer {

// The integer part of the text [begin, end) (everything before a "." or
// an exponent); fails outside Int's range, on a negative value of an
// unsigned type ("-0" aside) and on "inf". Defined for int32_t, uint32_t,
// int64_t and uint64_t.
template <typename Int>
bool PbLiteParseInteger(const char* begin, const char* end, Int* value);

// The text [begin, end) rounded to the nearest Float; magnitudes beyond
// the type's range give infinity, below it zero. Defined for double and
// float.
template <typename Float>
bool PbLiteParseFloating(const char* begin, const char* end, Float* value);

}  // namespace syncer

#endif  // SYNCER_PROTO_PBLITE_PBLITE_VALUES_H_
