/*
 * Reads an object's kind from the text of its id, splits compound ids into parts and makes new ids
 * in the temporary and server forms. Type tries the prefixed forms first and the bare eleven-byte
 * form last. For record views it parses the id and calls itself on the user and thread parts; at
 * eleven bytes these are too short to hold two more 15-byte parts, so the nesting ends. The
 * generators draw from one shared engine under one mutex, and RandomEngine locks that mutex again
 * while they hold it, so it must let its holder lock it twice.
 */
#include "syncer/core/base/id.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"

namespace syncer {
namespace {

constexpr char kTempPrefix[] = "temp:";
constexpr char kTempCellSectionPrefix[] = "temp:s:";
constexpr char kNewSectionPrefix[] = "temp:C:";
constexpr char kCellSectionPrefix[] = "s:";
constexpr char kNavigationPrefix[] = "navigation:";
constexpr char kRecordPrefix[] = "qz:";
constexpr char kRecordViewPrefix[] = "qz-v:";
constexpr char kDescribeViewPrefix[] = "qzd-v:";

constexpr size_t kServerIdLength = 11;

// `id` has at least `min_size` bytes and begins with `prefix`.
template <size_t N>
bool HasPrefix(const leveldb::Slice& id, const char (&prefix)[N], size_t min_size) {
  return id.size() >= min_size && id.starts_with(leveldb::Slice(prefix, N - 1));
}

// The minimum of 7 guarantees that id[5], the kind character read by Type and IsValidTempId,
// exists and has at least one byte after it.
bool HasTempPrefix(const leveldb::Slice& id) { return HasPrefix(id, kTempPrefix, 7); }

// The id mutex: serialises the engine's seeding and every draw from it.
Mutex* IdMutex() {
  // Created on first use and never deleted, so ids can still be drawn while static objects are
  // being destroyed at exit.
  static Mutex* const mutex = new Mutex();
  return mutex;
}

uint32_t Draw() {
  Lock lock(IdMutex());
  return static_cast<uint32_t>(ID::RandomEngine()());
}

char RandomLetter() {
  // 0-25 give lowercase and 26-51 uppercase letters: 30 becomes 'A' + 4, which is 'E'.
  const uint32_t v = Draw() % 52;
  return v < 26 ? static_cast<char>('a' + v) : static_cast<char>('A' + (v - 26));
}

// One "/"-separated part of a record-view id of 15 or 18 bytes at the
// front of `rest`; on success moves `rest` past its "/".
bool TakeRecordViewPart(std::string* rest, std::vector<std::string>* parts) {
  // Without a slash, find returns npos, which is neither 15 nor 18, so that case is refused here
  // too, with both arguments left unchanged.
  const size_t slash = rest->find('/');
  if (slash != 15 && slash != 18) return false;
  parts->push_back(rest->substr(0, slash));
  rest->erase(0, slash + 1);
  return true;
}

}  // namespace

proto::id::Type ID::Type(const leveldb::Slice& id) {
  // Has to precede the next two tests: a temporary cell section also passes IsTempId, which would
  // take its kind from the 's' at id[5], and a new one passes IsNewSectionId and would come out as
  // SECTION.
  if (IsCellSectionId(id)) return proto::id::CELL_SECTION;
  if (IsTempId(id)) return TypeFromChar(id[5]);
  if (IsNewSectionId(id)) return proto::id::SECTION;
  if (IsNavigationId(id)) return proto::id::NAVIGATION_OBJECT;
  if (IsVantorelleRecordSyncerId(id)) return proto::id::VANTORELLE_RECORD;
  if (IsVantorelleRecordViewSyncerId(id)) return proto::id::VANTORELLE_RECORD_VIEW;
  if (IsVRDVId(id)) return GetVRDVIdType(id);
  if (id.size() == kServerIdLength && (id[3] == 'A' || id[3] == '9')) {
    return TypeFromChar(id[4]);
  }
  return kNoIdType;
}

// A "temp:s:" cell section is temporary when its row or its column is a
// temporary id, and new otherwise. The column may itself be a "temp:s:" id,
// so the test walks the chain of columns in a loop instead of recursing.
// Without a ";" the column part is the id itself, which says nothing of its
// own: the row alone decides. Each byte is looked at a bounded number of
// times, so the cost stays linear in the id's length.
bool ID::IsTempId(const leveldb::Slice& id) {
  leveldb::Slice rest = id;
  bool separator_left = true;
  while (HasTempPrefix(rest)) {
    // "temp:C:" with fewer than two bytes after it is too short for a new section and so counts as
    // temporary.
    if (!HasTempCellSectionPrefix(rest)) return !HasPrefix(rest, kNewSectionPrefix, 9);
    rest.remove_prefix(sizeof(kTempCellSectionPrefix) - 1);
    if (!separator_left) continue;
    const char* separator =
        static_cast<const char*>(memchr(rest.data(), ';', rest.size()));
    if (separator == nullptr) {
      separator_left = false;  // only the row is left
      continue;
    }
    const size_t row_size = separator - rest.data();
    // The row holds no ";", so this call goes no deeper.
    if (IsTempId(leveldb::Slice(rest.data(), row_size))) return true;
    // The column is tested in the next round. For "temp:s:r;temp:A1" the row "r" is not temporary,
    // but the remaining "temp:A1" has the 7 bytes needed and is neither a cell section nor a new
    // section, so the result is true.
    rest.remove_prefix(row_size + 1);
  }
  return false;
}

bool ID::IsNewSectionId(const leveldb::Slice& id) {
  // Makes the two tests exact opposites for "temp:s:" ids. IsTempId does not call back here, so
  // there is no cycle.
  if (HasTempCellSectionPrefix(id)) return !IsTempId(id);
  return HasPrefix(id, kNewSectionPrefix, 9);
}

bool ID::HasTempCellSectionPrefix(const leveldb::Slice& id) {
  return HasPrefix(id, kTempCellSectionPrefix, 9);
}

bool ID::IsCellSectionId(const leveldb::Slice& id) {
  return HasPrefix(id, kCellSectionPrefix, 2) || HasTempCellSectionPrefix(id);
}

bool ID::IsNavigationId(const leveldb::Slice& id) {
  return HasPrefix(id, kNavigationPrefix, 12);
}

bool ID::IsVantorelleRecordSyncerId(const leveldb::Slice& id) {
  return HasPrefix(id, kRecordPrefix, 4);
}

bool ID::IsVantorelleRecordViewSyncerId(const leveldb::Slice& id) {
  // Saves parsing ids that cannot be record views.
  if (!HasPrefix(id, kRecordViewPrefix, 6)) return false;
  const std::vector<std::string> parts = parseVantorelleRecordViewSyncerId(id.ToString());
  return parts.size() == 3 || (parts.size() == 4 && Type(parts[3]) == proto::id::THREAD);
}

bool ID::IsVRDVId(const leveldb::Slice& id) {
  if (!HasPrefix(id, kDescribeViewPrefix, 7)) return false;
  const size_t parts = parseVRDVId(id.ToString()).size();
  return parts == 3 || parts == 5;
}

proto::id::Type ID::GetVRDVIdType(const leveldb::Slice& id) {
  return parseVRDVId(id.ToString()).size() == 3
             ? proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW
             : proto::id::VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW;
}

bool ID::IsMessageId(const leveldb::Slice& id) { return Type(id) == proto::id::MESSAGE; }

bool ID::IsValid(const leveldb::Slice& id) { return proto::id::Type_IsValid(Type(id)); }

bool ID::IsValidTempId(const leveldb::Slice& id) {
  return HasTempPrefix(id) && !IsNewSectionId(id) &&
         proto::id::Type_IsValid(TypeFromChar(id[5]));
}

std::string ID::GetRowId(const std::string& cell_section_id) {
  const size_t start = HasTempCellSectionPrefix(cell_section_id)
                           ? sizeof(kTempCellSectionPrefix) - 1
                           : sizeof(kCellSectionPrefix) - 1;
  // substr throws when its start lies past the end; this catches ids of fewer than two bytes. In
  // "s:r1;c1" the row starts at 2 and ends at 4, giving "r1".
  if (start > cell_section_id.size()) return std::string();
  const size_t end = cell_section_id.find(';', start);
  return cell_section_id.substr(start, end == std::string::npos ? end : end - start);
}

std::string ID::GetColId(const std::string& cell_section_id) {
  // Splitting at the first ";" keeps a nested column whole: "temp:s:r;temp:s:q;c" gives
  // "temp:s:q;c".
  const size_t separator = cell_section_id.find(';');
  if (separator == std::string::npos) return cell_section_id;
  return cell_section_id.substr(separator + 1);
}

std::vector<std::string> ID::parseVantorelleRecordViewSyncerId(const std::string& id) {
  std::vector<std::string> parts;
  if (!HasPrefix(id, kRecordViewPrefix, 6)) return parts;
  std::string rest = id.substr(sizeof(kRecordViewPrefix) - 1);
  if (!TakeRecordViewPart(&rest, &parts)) return parts;
  if (!TakeRecordViewPart(&rest, &parts)) return parts;
  // User, "/" and thread take 11 + 1 + 11 = 23 bytes. Only the user's kind is checked below;
  // whether the last part is a thread is left to IsVantorelleRecordViewSyncerId.
  const bool with_thread = rest.size() == 2 * kServerIdLength + 1 && rest[kServerIdLength] == '/';
  if (rest.size() != kServerIdLength && !with_thread) return parts;
  if (Type(leveldb::Slice(rest.data(), kServerIdLength)) != proto::id::USER) return parts;
  parts.push_back(rest);
  if (with_thread) parts.push_back(rest.substr(kServerIdLength + 1));
  return parts;
}

std::vector<std::string> ID::parseVRDVId(const std::string& id) {
  std::vector<std::string> parts;
  if (!HasPrefix(id, kDescribeViewPrefix, 7)) return parts;
  size_t start = sizeof(kDescribeViewPrefix) - 1;
  for (size_t slash = id.find('/', start); slash != std::string::npos;
       slash = id.find('/', start)) {
    parts.push_back(id.substr(start, slash - start));
    start = slash + 1;
  }
  // Skipped when the id ends in "/": "qzd-v:a//b/" yields "a", "" and "b", three parts, and the
  // final separator adds none.
  if (start < id.size()) parts.push_back(id.substr(start));
  return parts;
}

proto::id::Type ID::TypeFromChar(char c) {
  // The same number as kNoIdType, which callers compare against or pass to Type_IsValid; the two
  // must change together.
  int kind = 93;
  if (c >= 'A' && c <= 'Z') {
    kind = c - 'A';
  } else if (c >= 'a' && c <= 'z') {
    kind = c - 'a' + 26;
  } else if (c >= '0' && c <= '9') {
    kind = c - '0' + 52;
  }
  return static_cast<proto::id::Type>(kind);
}

char ID::CharFromType(proto::id::Type type) {
  // kNoIdType is 93, so passing on the kind of an unrecognised id to NewTempId or NewId ends the
  // process here.
  CHECK(type < 62);
  if (type < 26) return static_cast<char>('A' + type);
  if (type < 52) return static_cast<char>('a' + (type - 26));
  return static_cast<char>('0' + (type - 52));
}

std::string ID::NewRandomHexId() {
  uint32_t words[4];
  {
    Lock lock(IdMutex());
    for (uint32_t& word : words) word = static_cast<uint32_t>(RandomEngine()());
  }
  char text[33];
  // Zero padding gives each word exactly eight digits, however small it is, so the text fills 32
  // bytes and the terminator the 33rd.
  snprintf(text, sizeof(text), "%08x%08x%08x%08x", words[0], words[1], words[2], words[3]);
  return std::string(text, 32);
}

std::string ID::NewTempId(proto::id::Type type) {
  std::string id = kTempPrefix + NewRandomHexId();
  // Replaces the first hex digit, so the length stays 37. id[6] is still a hex digit, never ":",
  // so the result cannot be mistaken for a "temp:C:" or "temp:s:" id.
  id[5] = CharFromType(type);
  return id;
}

int ID::RandomTagNumber() {
  Lock lock(IdMutex());
  return std::uniform_int_distribution<int>(0, 32767)(RandomEngine());
}

std::string ID::EncodeTag(int number) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Five bits select each character, highest first, so only the first 32 letters of the alphabet
  // are used. 1000 splits into 0, 31 and 8 and gives "AfI".
  const unsigned bits = static_cast<unsigned>(number) & 0x7fff;
  return {kAlphabet[(bits >> 10) & 31], kAlphabet[(bits >> 5) & 31], kAlphabet[bits & 31]};
}

std::string ID::NewTempThreadId(const std::string& tag) {
  return "temp:A:" + tag + NewRandomHexId();
}

std::string ID::NewId(proto::id::Type type, const std::string& prefix) {
  // The fill supplies the "A" at index 5, and at index 3 when the prefix is shorter than four
  // bytes. Type recognises this form by index 3, so a longer prefix must have "A" or "9" there for
  // the kind to be read back.
  std::string id(kServerIdLength, 'A');
  // A prefix shorter than four bytes is used as far as it goes; the rest of
  // the first four bytes is filled as without a prefix.
  const size_t given = prefix.size() < 4 ? prefix.size() : 4;
  prefix.copy(&id[0], given);
  for (size_t i = given; i < 3; ++i) id[i] = RandomLetter();
  id[4] = CharFromType(type);
  for (size_t i = 6; i < kServerIdLength; ++i) id[i] = RandomLetter();
  return id;
}

std::string ID::RandomAlphanumeric(size_t n) {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string text(n, '0');
  // Held for the whole text, so other generators wait until all `n` characters are drawn.
  Lock lock(IdMutex());
  for (char& c : text) c = kAlphabet[RandomEngine()() % 62];
  return text;
}

std::set<proto::id::Type> ID::TypesInRoot(const std::string& root_id) {
  using namespace proto::id;
  switch (Type(root_id)) {
    case THREAD:
      return {THREAD, DOCUMENT, SECTION, MESSAGE, THREAD_MEMBER, INVITED_THREAD_MEMBER,
              VANTORELLE_RECORD_VIEW};
    case USER:
      return {USER, CONTACT, SERVICE_IMPORT, USER_REQUEST, SIGNAL, VANTORELLE_RECORD_VIEW};
    case FOLDER:
      return {FOLDER, FOLDER_MEMBER, FOLDER_OBJECT, INVITED_FOLDER_MEMBER, FOLDER_USER};
    case WORKGROUP:
      return {WORKGROUP, WORKGROUP_MEMBER};
    case COMPANY:
      return {COMPANY, COMPANY_MEMBER};
    // Also taken for a root id that matches no form, so an unreadable root yields an empty set,
    // not a failure.
    default:
      return {};
  }
}

std::mt19937& ID::RandomEngine() {
  // Covers the seeding only: it is released on return, so the generators take their own lock
  // before calling and keep it while they use the reference.
  Lock lock(IdMutex());
  static std::mt19937* const engine = [] {
    std::random_device device;
    std::seed_seq seed{static_cast<uint32_t>(device()),
                       static_cast<uint32_t>(std::time(nullptr))};
    return new std::mt19937(seed);
  }();
  return *engine;
}

}  // namespace syncer
