#include "syncer/core/base/order.h"

namespace syncer {
namespace {

constexpr char kFirstKey[] = "aaa";

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

char Order::NextChar(char c) { return c == 'Z' ? 'a' : static_cast<char>(c + 1); }

char Order::PrevChar(char c) { return c == 'a' ? 'Z' : static_cast<char>(c - 1); }

std::string Order::Increment(const std::string& key) {
  std::string result = key;
  for (size_t i = result.size(); i-- > 0;) {
    if (result[i] == 'z') {
      result[i] = 'B';
      continue;
    }
    result[i] = NextChar(result[i]);
    return result;
  }
  return std::string();
}

std::string Order::Decrement(const std::string& key) {
  std::string result = key;
  for (size_t i = result.size(); i-- > 0;) {
    if (result[i] == 'A' || result[i] == 'B') {
      result[i] = 'z';
      continue;
    }
    result[i] = PrevChar(result[i]);
    return result;
  }
  return std::string();
}

bool Order::IsValid(const std::string& before, const std::string& candidate,
                    const std::string& after) {
  if (candidate.empty()) return false;
  if (!before.empty() && (!(before < candidate) || candidate == before + "A")) return false;
  if (!after.empty() && !(candidate < after)) return false;
  return true;
}

std::string Order::Generate(const std::string& before, const std::string& after) {
  if (before.empty() && after.empty()) return kFirstKey;
  if (!before.empty() && !after.empty() && !(before < after)) return kFirstKey;

  if (!before.empty()) {
    std::string candidate = Increment(before);
    if (IsValid(before, candidate, after)) return candidate;
  }
  if (!after.empty()) {
    std::string candidate = Decrement(after);
    if (IsValid(before, candidate, after)) return candidate;
  }
  if (!before.empty()) {
    std::string candidate = before + "aaaa";
    if (IsValid(before, candidate, after)) return candidate;
  }

  // Here `after` is not empty, starts with `before` (a key at most
  // before + "aaaa" above `before` has to) and everything it adds to
  // `before` is at most "aaaa".
  if (after.back() == 'B') {
    // An "A" where `after` has its last "B" sorts just below it and, being
    // longer than `before` + "A", above `before`.
    return after.substr(0, after.size() - 1) + "Aaaaaaa";
  }
  if (after.back() == 'A') {
    // No made key ends with "A", but the server may send one. Everything
    // below the bound without its trailing "A"s is below the bound too; when
    // nothing of it is left above `before`, no key fits in between.
    std::string shorter = after.substr(0, after.find_last_not_of('A') + 1);
    if (!shorter.empty() && before < shorter) return Generate(before, shorter);
  }
  // Bytes that are no digits of the scheme, or bounds with nothing between
  // them: the first key, as for bounds in the wrong order.
  return kFirstKey;
}

std::string Order::Reverse(const std::string& key) {
  std::string result;
  result.reserve(key.size() + 1);
  for (unsigned char c : key) {
    result.push_back(IsLetter(c) ? static_cast<char>(187 - c) : 'a');
  }
  result.push_back('~');
  return result;
}

}  // namespace syncer
