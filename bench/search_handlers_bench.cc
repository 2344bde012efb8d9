// The editor's searches through Handlers::Call beside the same work done
// directly, over the autocomplete index of a generated account of 10,000
// threads, 2,000 people and 2,000 folders built as at start-up:
// - SEARCH_AUTOCOMPLETE over a mix of typed queries (name prefixes, whole
//   names, title words), beside Autocomplete::Search with the same mask and
//   limit;
// - GET_MOVE_TARGET_FOLDERS for a thread, beside the empty-query folder
//   search and the loop that loads, scores and sorts the folders.
// The ratio of each pair is the handler's own cost: parsing, the known-id
// bookkeeping and serialising the answer.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "autocomplete.pb.h"
#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::Autocomplete;
using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;

constexpr uint32_t kMask = Autocomplete::USER | Autocomplete::FOLDER | Autocomplete::DOCUMENT |
                           Autocomplete::GROUP_CHAT | Autocomplete::WORKGROUP;
constexpr int32_t kLimit = 10;

AccountSize SearchAccountSize() {
  AccountSize size;
  size.threads = 10000;
  size.chat_percent = 30;
  size.messages = 10000;
  size.sections = 8000;
  size.min_members_per_thread = 2;
  size.max_members_per_thread = 4;
  size.users = 2000;
  size.contacts = 1200;
  size.folders = 2000;
  return size;
}

struct Account {
  Account() {
    syncer::Payload payload;
    AccountGenerator generator(47);
    generator.Fill(SearchAccountSize(), &payload);
    database.Open(generator.user_id(), dir.path(), "https://api.example.com/", false, true, true,
                  nullptr, nullptr);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    database.storage()->ApplyPayload(payload, &changes, syncer::Source_Type_PARTIAL);
    database.Initialize();
    // What a user types: first-name prefixes of one to three letters, whole
    // names and title words, over a spread of the account's people.
    for (int i = 1; i < payload.users_size(); i += 97) {
      const std::string& name = payload.users(i).name();
      queries.push_back(name.substr(0, 1 + i % 3));
      queries.push_back(name);
    }
    for (int i = 0; i < payload.threads_size(); i += 1013) {
      const std::string& title = payload.threads(i).title();
      queries.push_back(title.substr(0, title.find(' ')));
    }
    thread_id = payload.threads(0).id();
    // Without an application: no server call is made.
    handlers = std::make_unique<syncer::Handlers>(&database, nullptr);
  }

  syncer::testing::TempDir dir;
  syncer::Database database;
  std::vector<std::string> queries;
  std::string thread_id;
  std::unique_ptr<syncer::Handlers> handlers;
};

Account* GetAccount() {
  static Account account;
  return &account;
}

void BM_CallSearchAutocomplete(benchmark::State& state) {
  Account* account = GetAccount();
  std::vector<std::string> requests;
  for (const std::string& query : account->queries) {
    proto::handlers::SearchAutocomplete_Request request;
    request.set_query(query);
    request.set_types(kMask);
    request.set_num_results(kLimit);
    requests.push_back(request.SerializeAsString());
  }
  syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
  size_t next = 0;
  for (auto _ : state) {
    std::string response;
    if (!account->handlers->Call(proto::handlers::SEARCH_AUTOCOMPLETE, requests[next], &response,
                                 &changes, false)) {
      state.SkipWithError("call failed");
      break;
    }
    benchmark::DoNotOptimize(response);
    next = (next + 1) % requests.size();
  }
}
BENCHMARK(BM_CallSearchAutocomplete);

// Baseline: the index's search with the same queries, mask and limit.
void BM_Search(benchmark::State& state) {
  Account* account = GetAccount();
  Autocomplete* autocomplete = account->database.local_indexes()->autocomplete();
  const proto::threads::ThreadQuery thread_query;
  const std::vector<int32_t> match_types;
  size_t next = 0;
  for (auto _ : state) {
    proto::autocomplete::Results results;
    autocomplete->Search(account->queries[next], &results, kMask, kLimit, &thread_query,
                         &match_types);
    benchmark::DoNotOptimize(results);
    next = (next + 1) % account->queries.size();
  }
}
BENCHMARK(BM_Search);

void BM_CallGetMoveTargetFolders(benchmark::State& state) {
  Account* account = GetAccount();
  proto::handlers::GetMoveTargetFolders_Request request;
  request.set_object_id(account->thread_id);
  const std::string serialized = request.SerializeAsString();
  syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
  size_t listed = 0;
  for (auto _ : state) {
    std::string response;
    if (!account->handlers->Call(proto::handlers::GET_MOVE_TARGET_FOLDERS, serialized, &response,
                                 &changes, false)) {
      state.SkipWithError("call failed");
      break;
    }
    listed = response.size();
    benchmark::DoNotOptimize(response);
  }
  state.counters["answer_bytes"] = static_cast<double>(listed);
}
BENCHMARK(BM_CallGetMoveTargetFolders)->Unit(benchmark::kMillisecond);

// Baseline: the same folder search, loads, scores and sort done directly.
void BM_MoveTargetsDirect(benchmark::State& state) {
  Account* account = GetAccount();
  Autocomplete* autocomplete = account->database.local_indexes()->autocomplete();
  size_t listed = 0;
  for (auto _ : state) {
    proto::autocomplete::Results results;
    autocomplete->Search("", &results, Autocomplete::FOLDER, -1, nullptr, nullptr);
    std::vector<std::pair<double, std::string>> candidates;
    syncer::Folder folder;
    for (const auto& entry : results.results(0).entries()) {
      if (!account->database.LoadObject(entry.id(), &folder, true) || folder.inaccessible()) {
        continue;
      }
      double score = static_cast<double>(folder.updated_usec()) / 1e16 + folder.affinity();
      if (folder.folder_class() == proto::folders::FolderEnum::PERSONAL ||
          folder.folder_class() == proto::folders::FolderEnum::TRASH) {
        score += 100000.0;
      } else if (folder.folder_class() != proto::folders::FolderEnum::STANDARD) {
        continue;
      }
      if (score > 0) candidates.emplace_back(score, folder.id());
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const std::pair<double, std::string>& a, const std::pair<double, std::string>& b) {
                return a.first != b.first ? a.first > b.first : a.second > b.second;
              });
    listed = candidates.size();
    benchmark::DoNotOptimize(candidates);
  }
  state.counters["folders"] = static_cast<double>(listed);
}
BENCHMARK(BM_MoveTargetsDirect)->Unit(benchmark::kMillisecond);

}  // namespace
