// Order keys: strings that order the objects of a folder (a folder object's
// `position`) so that a new key can always be made between two others
// without renumbering.
//
// Keys compare bytewise. Their digits are "B"-"Z" then "a"-"z" ("Z" is
// followed by "a"). "A" sorts below every digit and serves as a marker: a
// made key may contain "A" but never ends with it, and no key equals its
// lower bound followed by "A". The first key is "aaa".
//
// Static operations without state.

#ifndef SYNCER_CORE_BASE_ORDER_H_
#define SYNCER_CORE_BASE_ORDER_H_

#include <string>

namespace syncer {

class Order {
 public:
  Order() = delete;

  // A key strictly after `before` and strictly before `after`; an empty
  // bound is open. "aaa" when both are open, when `before` is not below
  // `after`, and for bounds between which no key can be made (such as ""
  // and "A", or "a" and "aA", which this scheme never makes).
  static std::string Generate(const std::string& before, const std::string& after);

  // A key that sorts in the opposite order: every letter c becomes 187 - c
  // ("A" and "z" swap, "Z" and "a"), any other byte "a", and "~" is
  // appended, so Reverse(x) > Reverse(y) whenever x < y, also when x is a
  // prefix of y.
  static std::string Reverse(const std::string& key);

  // The helpers of Generate.
  // "a" after "Z", otherwise c + 1.
  static char NextChar(char c);
  // "Z" before "a", otherwise c - 1.
  static char PrevChar(char c);
  // Plus one in the last digit with carry ("z" becomes "B"); empty when
  // every byte is "z" or the key is empty.
  static std::string Increment(const std::string& key);
  // Minus one in the last digit with borrow ("A" and "B" become "z"); empty
  // when every byte is "A" or "B" or the key is empty.
  static std::string Decrement(const std::string& key);
  // Whether `candidate` may be returned: not empty, above a non-empty
  // `before` and not `before` + "A", below a non-empty `after`.
  static bool IsValid(const std::string& before, const std::string& candidate,
                      const std::string& after);
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_ORDER_H_
