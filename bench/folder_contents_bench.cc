// Folder contents on a generated account of 10,000 threads whose folders
// file about 60% of them, plus a folder under the desktop holding 2,000 of
// the others: MOVE_FOLDER_OBJECT of a filed thread into that folder, and
// FOLDER_CONTAINED_THREAD_COUNT of the desktop (about 6,400 entries over
// three folders), each through Handlers::Call beside the same reads and
// writes done directly. The ratio is the handlers' own cost: parsing, the
// kind checks, the store's lock, the destination's parent chain and the
// count's visited set.

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "access.pb.h"
#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/local_objects.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/order.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/quiet_log.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;
using syncer::testing::TempDir;

// Used twice: it adds to the generated thread count and caps how many unfiled threads the set-up
// puts in the destination.
constexpr int kDestinationEntries = 2000;
// Each move uses up one filed entry, so this is both the fixed iteration count of the move
// benchmarks and the least number of movable entries the set-up accepts.
constexpr int kMoves = 1000;

AccountSize FiledAccount() {
  AccountSize size;
  size.threads = 8000 + kDestinationEntries;
  size.chat_percent = 50;
  size.messages = 10000;
  size.min_members_per_thread = 1;
  size.max_members_per_thread = 3;
  size.users = 100;
  size.folders = 4;  // desktop, archive, trash and one under the desktop
  return size;
}

// The generated account, with a destination folder under the desktop
// holding 2,000 of the threads that no folder files, and the desktop
// showing its two sub-folders.
struct Account {
  // The payload is completed in memory first, with the extra folder and its entries, and then
  // stored through one response, so the benchmarks start from a store that already holds
  // everything.
  Account() {
    syncer::testing::KeepLogQuiet();
    AccountGenerator generator(43);
    syncer::Payload payload;
    generator.Fill(FiledAccount(), &payload);
    desktop = payload.folders(0).id();
    // This reference stays valid when a folder is added below, because a repeated message field
    // keeps its elements at fixed addresses as it grows.
    const std::string& sub_folder = payload.folders(3).id();
    std::set<std::string> filed;
    for (const syncer::FolderObject& entry : payload.folder_objects()) {
      filed.insert(entry.object_id());
      // Gathered before the destination gets its entries, so no benchmarked move starts from the
      // destination itself.
      if (entry.folder_id() != desktop) movable.push_back(entry.id());
    }
    syncer::Folder* folder = payload.add_folders();
    destination = generator.NewId(proto::id::FOLDER);
    folder->set_id(destination);
    folder->set_root_id(destination);
    folder->set_sequence(1);
    folder->set_part_checksum(1);
    folder->set_parent_id(desktop);
    folder->set_folder_type(proto::folders::FolderEnum::SHARED);
    std::vector<std::string> unfiled;
    for (const syncer::Thread& thread : payload.threads()) {
      if (filed.count(thread.id()) == 0) unfiled.push_back(thread.id());
    }
    auto add_entry = [&](const std::string& folder_id, const std::string& object_id,
                         const std::string& position) {
      syncer::FolderObject* entry = payload.add_folder_objects();
      entry->set_id(generator.NewId(proto::id::FOLDER_OBJECT));
      entry->set_root_id(folder_id);
      entry->set_sequence(1);
      // The entry has already been added, so the size includes it: with N entries before, the
      // first new one gets N + 1, and no two added here share a value.
      entry->set_part_checksum(payload.folder_objects_size());
      entry->set_folder_id(folder_id);
      entry->set_object_id(object_id);
      entry->set_object_type(syncer::ID::Type(object_id) == proto::id::FOLDER
                                 ? proto::folders::FolderObjectEnum::FOLDER
                                 : proto::folders::FolderObjectEnum::THREAD);
      entry->set_position(position);
    };
    // Each position is generated from the one before it, starting from the empty string. The loop
    // ends early if fewer threads are unfiled than the cap.
    std::string position;
    for (size_t i = 0; i < unfiled.size() && i < kDestinationEntries; ++i) {
      position = syncer::Order::Generate(position, "");
      add_entry(destination, unfiled[i], position);
    }
    // Both entries need a non-empty position, since the direct count passes over entries without
    // one.
    add_entry(desktop, destination, "zz1");
    add_entry(desktop, sub_folder, "zz2");
    ok = database.Open(generator.user_id(), dir.path(), "https://api.example.com/", false, true,
                       true, nullptr, nullptr);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    // Nothing is stored unless the open succeeded and there are enough entries to move. The move
    // loops index the list without a bounds check and rely on this.
    ok = ok && movable.size() >= kMoves &&
         database.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload), &changes,
                                      syncer::Source_Type_LISTEN);
  }

  // Declared before the database so that it is destroyed after it: members go in reverse order,
  // and the store's folder must outlast the open store.
  TempDir dir;
  syncer::Database database;
  std::string desktop;
  std::string destination;
  std::vector<std::string> movable;  // entries outside the desktop folder
  bool ok = false;
};

// Every call gets its own change set and a cleared response, so nothing builds up from one
// iteration to the next.
bool CallHandler(syncer::Handlers* handlers, proto::handlers::Handler id,
                 const std::string& request, std::string* response) {
  syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
  response->clear();
  return handlers->Call(id, request, response, &changes, false);
}

// The account is built anew for each run, outside the timed loop, because the moves alter the
// store and use up its entries.
void BM_MoveFolderObjectThroughCall(benchmark::State& state) {
  Account account;
  if (!account.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  syncer::Handlers handlers(&account.database, nullptr);
  size_t next = 0;
  std::string response;
  for (auto _ : state) {
    proto::handlers::MoveFolderObject_Request request;
    request.set_folder_object_id(account.movable[next++]);
    request.set_folder_id(account.destination);
    if (!CallHandler(&handlers, proto::handlers::MOVE_FOLDER_OBJECT, request.SerializeAsString(),
                     &response)) {
      // Reporting the error does not leave the loop by itself, so the break is needed.
      state.SkipWithError("move failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Does a move with plain storage and index calls: read the records, mark the old entry deleted,
// look for the object in the destination, and save the old entry together with a new one.
void BM_MoveFolderObjectDirect(benchmark::State& state) {
  Account account;
  if (!account.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  syncer::Storage* storage = account.database.storage();
  size_t next = 0;
  for (auto _ : state) {
    syncer::FolderObject entry;
    syncer::Folder destination;
    syncer::User user;
    if (!storage->Read(account.movable[next++], &entry, true) ||
        !storage->Read(account.destination, &destination, true) ||
        !storage->Read(account.database.user_id(), &user, false)) {
      state.SkipWithError("read failed");
      break;
    }
    entry.set_deleted(true);
    entry.add_dirty(3);
    std::vector<std::string> ids;
    // The index gives only ids, so each entry has to be read to compare its object. An object that
    // is not there costs a read of the whole list, about 2,000 entries at the first move.
    account.database.indexes()->ReadIds("FolderObject/folder/" + destination.id(), &ids);
    bool there = false;
    for (const std::string& id : ids) {
      syncer::FolderObject held;
      if (storage->Read(id, &held, false) && held.object_id() == entry.object_id()) {
        there = true;
        break;
      }
    }
    std::shared_ptr<syncer::FolderObject> moved = syncer::CreateFolderObject(
        destination.id(), entry.object_id(), proto::access::ThreadAccess::OWN);
    syncer::FolderObject highest;
    // Taking the front needs a non-empty list, which the set-up provides by filling the
    // destination.
    storage->Read(ids.front(), &highest, true);
    moved->set_position(syncer::Order::Generate(highest.position(), ""));
    // The list holds bare pointers, so both entries must live until the save returns. If the
    // destination already has the object, only the deleted entry is saved, which avoids a second
    // entry for it; otherwise two objects go into the same save.
    std::vector<const google::protobuf::Message*> objects{&entry};
    if (!there) objects.push_back(moved.get());
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    if (!storage->SaveObjects(objects, &changes)) {
      state.SkipWithError("save failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Counting is a repeatable query, so one serialised request serves all iterations. Only the last
// response is parsed, after the loop, which keeps that parse out of the timing.
void BM_FolderContainedThreadCountThroughCall(benchmark::State& state) {
  Account account;
  if (!account.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  syncer::Handlers handlers(&account.database, nullptr);
  proto::handlers::FolderContainedThreadCount_Request request;
  request.set_folder_id(account.desktop);
  const std::string bytes = request.SerializeAsString();
  std::string response;
  for (auto _ : state) {
    if (!CallHandler(&handlers, proto::handlers::FOLDER_CONTAINED_THREAD_COUNT, bytes, &response)) {
      state.SkipWithError("count failed");
      break;
    }
  }
  proto::handlers::FolderContainedThreadCount_Response counted;
  counted.ParseFromString(response);
  state.counters["threads"] = counted.thread_count();
}

// Walks the folders breadth first from the desktop with a queue. It keeps no visited set, so it
// relies on folders that form no cycle, and a thread filed in two of the walked folders counts
// twice.
void BM_FolderContainedThreadCountDirect(benchmark::State& state) {
  Account account;
  if (!account.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  syncer::Storage* storage = account.database.storage();
  int count = 0;
  for (auto _ : state) {
    // Reset for each pass, so the reported counter is the result of one walk and not the sum of
    // 50.
    count = 0;
    std::deque<std::string> queue{account.desktop};
    while (!queue.empty()) {
      // Copied, not referenced, because the pop destroys the queue's own string while the id is
      // still needed below.
      const std::string folder_id = queue.front();
      queue.pop_front();
      std::vector<std::string> ids;
      account.database.indexes()->ReadIds("FolderObject/folder/" + folder_id, &ids);
      for (const std::string& id : ids) {
        syncer::FolderObject entry;
        if (!storage->Read(id, &entry, false) || entry.deleted() || entry.position().empty()) {
          continue;
        }
        if (entry.object_type() == proto::folders::FolderObjectEnum::THREAD) {
          ++count;
        } else if (entry.object_type() == proto::folders::FolderObjectEnum::FOLDER) {
          syncer::Folder child;
          // A sub-folder is followed only if it names this folder as its parent. The destination
          // passes: its entry is in the desktop and its parent was set to the desktop.
          if (storage->Read(entry.object_id(), &child, false) && child.parent_id() == folder_id) {
            queue.push_back(child.id());
          }
        }
      }
    }
    benchmark::DoNotOptimize(count);
  }
  state.counters["threads"] = count;
}

// The iteration count is fixed because the library would otherwise choose its own and could run
// past the end of the movable entries.
BENCHMARK(BM_MoveFolderObjectDirect)->Unit(benchmark::kMicrosecond)->Iterations(kMoves);
BENCHMARK(BM_MoveFolderObjectThroughCall)->Unit(benchmark::kMicrosecond)->Iterations(kMoves);
BENCHMARK(BM_FolderContainedThreadCountDirect)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_FolderContainedThreadCountThroughCall)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
