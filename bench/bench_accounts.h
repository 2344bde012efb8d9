// The generated account shapes that several benchmarks load from: a busy
// document thread and a large inbox.

#ifndef BENCH_BENCH_ACCOUNTS_H_
#define BENCH_BENCH_ACCOUNTS_H_

#include <memory>
#include <string>

#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "tests/testing/account_generator.h"

namespace syncer {
namespace bench {

// One document thread with 2,000 sections, a 150 x 8 spreadsheet, 5,000
// messages and six members, with the people, folders and element
// configurations around it.
inline testing::AccountSize BusyThreadSize() {
  testing::AccountSize size;
  size.threads = 1;
  size.messages = 5000;
  size.sections = 2000;
  size.spreadsheets = 1;
  size.spreadsheet_rows = 150;
  size.spreadsheet_cols = 8;
  size.min_members_per_thread = 6;
  size.max_members_per_thread = 6;
  size.like_percent = 10;
  size.file_percent = 5;
  size.users = 40;
  size.contacts = 20;
  size.folders = 5;
  size.element_configs = 4;
  return size;
}

// 10,000 threads (30% chats) with 30,000 messages and 12,000 sections.
inline testing::AccountSize LargeInboxSize() {
  testing::AccountSize size;
  size.threads = 10000;
  size.chat_percent = 30;
  size.messages = 30000;
  size.sections = 12000;
  size.min_members_per_thread = 2;
  size.max_members_per_thread = 5;
  size.like_percent = 10;
  size.file_percent = 5;
  size.users = 300;
  size.contacts = 150;
  size.folders = 40;
  return size;
}

// The kinds a search box asks for: every kind but the emoji names, and
// none of the mask's filter options (which hide most threads).
constexpr uint32_t kSearchBoxMask =
    Autocomplete::USER | Autocomplete::FOLDER | Autocomplete::DOCUMENT |
    Autocomplete::COMPANY_MEMBER | Autocomplete::GROUP_CHAT | Autocomplete::ADDRESS_BOOK_CONTACT |
    Autocomplete::CHANNEL | Autocomplete::WORKGROUP | Autocomplete::FRAGMENT_THREAD |
    Autocomplete::ELEMENT_CONFIG | Autocomplete::TWO_PERSON_CHAT | Autocomplete::VANTORELLE_RECORD;

// Opens the database of the account `user_id` in `folder`; null when it
// could not be opened.
inline std::unique_ptr<Database> OpenAccountDatabase(const std::string& user_id,
                                                     const std::string& folder,
                                                     const std::string& api_url) {
  auto database = std::make_unique<Database>();
  if (!database->Open(user_id, folder, api_url, false, true, true, nullptr, nullptr)) {
    return nullptr;
  }
  return database;
}

// The start as the host makes it once the store is open: the objects
// loaded into `primed`, then the indexes built from them.
inline bool StartAccountDatabase(Database* database, Payload* primed) {
  if (!database->InitializeObjects(primed)) return false;
  Changes changes(Changes::SOURCE_NETWORK);
  changes.set_cache_policy(Changes::CACHE_EVERYTHING);
  database->InitializeIndexes(*primed, &changes);
  return true;
}

// Gives every inbox row of `payload` three pictured people.
inline void PictureThreeUsersPerThread(Payload* payload) {
  for (int i = 0; i < payload->threads_size(); ++i) {
    auto* pictured =
        payload->mutable_threads(i)->mutable_inbox_record()->mutable_snippet_picture_user_ids();
    for (int p = 0; p < 3; ++p) {
      *pictured->Add() = payload->users(1 + (i * 7 + p * 13) % (payload->users_size() - 1)).id();
    }
  }
}

// Stores `payload` as the synced account `user_id` in the store folder
// that the application bridge opens under `directory` (the production
// API address), with `safe_root` marked safe to open.
inline void StoreBridgeAccount(const Payload& payload, const std::string& user_id,
                               const std::string& directory, const std::string& safe_root,
                               const std::string& api_url) {
  Database database;
  database.Open(user_id, directory, api_url, false, true, true, nullptr, nullptr);
  Changes changes(Changes::SOURCE_NETWORK);
  database.ApplySyncerResponse(testing::AccountGenerator::MakeSyncerResponse(payload), &changes,
                               Source_Type_CHECKSUM);
  database.MarkRootIdSafeToOpen(safe_root);
}

}  // namespace bench
}  // namespace syncer

#endif  // BENCH_BENCH_ACCOUNTS_H_
