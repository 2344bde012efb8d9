// What tests compare of two stores that should be equal: every record of a
// closed store, read straight from the engine, and a report of where two
// such listings differ.
//
//   ExpectSameRecords(StoreRecords(plain_path), StoreRecords(new_path),
//                     "the plain form", "the new form");
//
// A preference holds the random client id or the time it was written, so
// only its name is compared. For test programs only (it reports through
// GoogleTest).

#ifndef TESTS_TESTING_STORE_RECORDS_H_
#define TESTS_TESTING_STORE_RECORDS_H_

#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "leveldb/db.h"
#include "leveldb/iterator.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/keys.h"

namespace syncer {
namespace testing {

// Key to value of every record of the closed store at `path`; the values
// of preferences are left empty.
inline std::map<std::string, std::string> StoreRecords(const std::string& path) {
  std::map<std::string, std::string> records;
  db::Options options;
  leveldb::DB* opened = nullptr;
  EXPECT_TRUE(leveldb::DB::Open(options.engine(), path, &opened).ok()) << path;
  std::unique_ptr<leveldb::DB> db(opened);
  if (!db) return records;
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const std::string key = it->key().ToString();
    records[key] = key.rfind(kPreferencePrefix, 0) == 0 ? "" : it->value().ToString();
  }
  return records;
}

// Fails for every key only one listing holds and every key whose values
// differ, naming the listings by `expected_name` and `actual_name`; stops
// reporting after ten.
inline void ExpectSameRecords(const std::map<std::string, std::string>& expected,
                              const std::map<std::string, std::string>& actual,
                              const std::string& expected_name, const std::string& actual_name) {
  auto e = expected.begin();
  auto a = actual.begin();
  int differences = 0;
  while ((e != expected.end() || a != actual.end()) && differences < 10) {
    if (a == actual.end() || (e != expected.end() && e->first < a->first)) {
      ADD_FAILURE() << "only in " << expected_name << ": " << e->first;
      ++e;
    } else if (e == expected.end() || a->first < e->first) {
      ADD_FAILURE() << "only in " << actual_name << ": " << a->first;
      ++a;
    } else {
      if (e->second != a->second) ADD_FAILURE() << "other value: " << e->first;
      differences += e->second != a->second;
      ++e;
      ++a;
      continue;
    }
    ++differences;
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_STORE_RECORDS_H_
