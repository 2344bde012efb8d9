// The read-state handlers through Handlers::Call beside the same store work
// done directly, in one run over one store holding a generated account:
//
// - THREAD_MARK_AS_READ on a thread of 40 messages with a reply chain (30
//   newest read, those above the marker stamped, the thread's marker
//   moved), against reading the same objects and saving them in one write;
// - MARK_ALL_THREADS_READ over 10,000 threads of which half are unread,
//   against the raw read-modify-write: ReadType, copy, one SaveObjects.
//
// Each iteration first puts the threads back as they were (untimed).

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_accounts.h"
#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/quiet_log.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::testing::AccountGenerator;

// More than the 30 messages the baseline below takes from the end of the thread's list, so its
// cut-off takes effect.
constexpr int kMessages = 40;
// One fixed time serves inbox positions, creation times and the baseline's read stamp, so no clock
// reading enters the data.
constexpr int64_t kStartUsec = 1780000000000000;

// Holds the store that the four benchmarks share, together with copies of the threads as they
// stood before any call. A benchmark changes the stored threads, so each iteration starts from
// these copies through Restore.
struct Account {
  Account() {
    syncer::testing::KeepLogQuiet();
    AccountGenerator generator(43);
    syncer::Payload payload;
    generator.Fill(syncer::bench::LargeInboxSize(), &payload);
    // Half of the threads unread beyond a snippet, the others read.
    for (int i = 0; i < payload.threads_size(); ++i) {
      syncer::Thread* thread = payload.mutable_threads(i);
      thread->set_inbox_position(kStartUsec - i);
      thread->set_seen_message_sequence(4);
      // The newest message, 9, lies above the seen marker, 4. Both this gap and a positive unread
      // count are needed for the baseline's filter to pick a thread, so odd threads, with a count
      // of 0, are left out.
      thread->mutable_inbox_record()->mutable_snippet_message()->set_sequence(9);
      thread->set_unread_count(i % 2 == 0 ? 2 : 0);
      // The copy is taken once all the fields above are set; copied earlier, Restore would write
      // back a thread that no longer counts as unread.
      if (i % 2 == 0) unread.push_back(*thread);
    }
    // The read thread: 40 messages and a reply to the fifth.
    syncer::Thread* thread = payload.mutable_threads(1);
    read_thread_id = thread->id();
    // The marker splits the messages added below: 1 to 20 count as seen, 21 to 41 are still to be
    // stamped.
    thread->set_seen_message_sequence(20);
    std::string fifth;
    // The loop runs one past kMessages. Round 41 adds the reply, and the id it points to was kept
    // in round 5.
    for (int i = 1; i <= kMessages + 1; ++i) {
      syncer::Message* message = payload.add_messages();
      message->set_id(generator.NewId(proto::id::MESSAGE));
      message->set_sequence(i);
      message->set_thread_id(read_thread_id);
      message->set_root_id(read_thread_id);
      message->set_created_usec(kStartUsec + i);
      message->set_text("message " + std::to_string(i));
      if (i == 5) fifth = message->id();
      if (i > kMessages) {
        message->set_sent_sequence(i);
        message->mutable_annotation()->set_id(fifth);
        message->mutable_annotation()->set_is_last_for_annotation(true);
      }
    }
    // Copied after the marker is set to 20 and before anything is stored, so each restore brings
    // the marker back to 20.
    read_thread = *thread;
    database.Open(generator.user_id(), dir.path(), "https://api.example.com/", false, true, true,
                  nullptr, nullptr);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    database.storage()->ApplyPayload(payload, &changes, syncer::Source_Type_PARTIAL);
    handlers = std::make_unique<syncer::Handlers>(&database, nullptr);
  }

  // Writes `threads` back as clean copies.
  void Restore(const std::vector<syncer::Thread>& threads) {
    // The pointers refer into `threads`, which stays unchanged until the save returns. Only
    // threads are written back; messages keep the read stamps of earlier iterations.
    std::vector<const google::protobuf::Message*> objects;
    for (const syncer::Thread& thread : threads) objects.push_back(&thread);
    database.storage()->SaveObjects(objects, nullptr);
  }

  syncer::testing::TempDir dir;
  syncer::Database database;
  std::vector<syncer::Thread> unread;
  syncer::Thread read_thread;
  std::string read_thread_id;
  // Declared last and so destroyed first, because it is built on a pointer to `database`. The
  // database in turn is destroyed before `dir`, where its files live.
  std::unique_ptr<syncer::Handlers> handlers;
};

Account* GetAccount() {
  // Built on the first call and then shared, so generating and storing the account happens once,
  // outside the timed loops.
  static Account account;
  return &account;
}

std::vector<std::string> ReadIds(syncer::Database* database, const std::string& index) {
  std::vector<std::string> ids;
  database->indexes()->ReadIds(index, &ids);
  return ids;
}

void BM_CallThreadMarkAsRead(benchmark::State& state) {
  Account* account = GetAccount();
  proto::handlers::ThreadMarkAsRead_Request request;
  request.set_thread_id(account->read_thread_id);
  // Serialised once before the loop, so the timing covers the call and not the building of its
  // request.
  const std::string serialized = request.SerializeAsString();
  for (auto _ : state) {
    state.PauseTiming();
    account->Restore({account->read_thread});
    state.ResumeTiming();
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    std::string response;
    if (!account->handlers->Call(proto::handlers::THREAD_MARK_AS_READ, serialized, &response,
                                 &changes, false)) {
      // SkipWithError does not leave a range-based loop by itself, hence the break.
      state.SkipWithError("call failed");
      break;
    }
  }
}
BENCHMARK(BM_CallThreadMarkAsRead);

// Baseline: the same reads, stamps and one write, done directly.
void BM_ThreadMarkAsReadDirect(benchmark::State& state) {
  Account* account = GetAccount();
  syncer::Storage* storage = account->database.storage();
  const std::string& thread_id = account->read_thread_id;
  for (auto _ : state) {
    state.PauseTiming();
    account->Restore({account->read_thread});
    state.ResumeTiming();
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    changes.set_cache_policy(syncer::Changes::CACHE_EVERYTHING);
    syncer::Thread thread;
    storage->Read(thread_id, &thread, true);
    std::vector<std::unique_ptr<syncer::Message>> messages;
    const std::vector<std::string> ids = ReadIds(&account->database, "Message/" + thread_id);
    // Walks the ids from the end of the list and stops at 30, or sooner if the list is shorter.
    for (auto it = ids.rbegin(); it != ids.rend() && messages.size() < 30; ++it) {
      messages.push_back(std::make_unique<syncer::Message>());
      storage->Read(*it, messages.back().get(), true);
    }
    const std::vector<std::string> chains =
        ReadIds(&account->database, "Message/reply-chain/" + thread_id);
    if (!chains.empty()) {
      const std::vector<std::string> replies =
          ReadIds(&account->database, "Message/annotation/" + chains[0]);
      // The reply comes on top of the 30, so up to 31 messages are held.
      messages.push_back(std::make_unique<syncer::Message>());
      storage->Read(replies.back(), messages.back().get(), true);
    }
    std::vector<const google::protobuf::Message*> objects;
    int64_t target = 0;
    for (const auto& message : messages) {
      // Taken before the skip below, so messages already seen count towards the marker too. A
      // reply with both sequences at 41 moves it from 20 to 41.
      target = std::max(target, std::max(message->sequence(), message->sent_sequence()));
      // The choice rests on the marker and not on an existing read stamp, so restoring the thread
      // alone makes the next iteration stamp the same messages: 20 is skipped, 21 is stamped.
      if (message->sequence() <= thread.seen_message_sequence()) continue;
      message->set_read_usec(kStartUsec);
      objects.push_back(message.get());
    }
    thread.set_seen_message_sequence(target);
    thread.clear_unread_count();
    thread.add_dirty(16);
    thread.add_dirty(13);
    thread.add_dirty(17);
    // The thread joins its messages in one list, so a single SaveObjects call covers them all.
    objects.push_back(&thread);
    if (!storage->SaveObjects(objects, &changes)) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_ThreadMarkAsReadDirect);

void BM_CallMarkAllThreadsRead(benchmark::State& state) {
  Account* account = GetAccount();
  const std::string serialized = proto::handlers::MarkAllThreadsRead_Request().SerializeAsString();
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, the second iteration would find nothing to do, as the first has already marked
    // these threads read.
    account->Restore(account->unread);
    state.ResumeTiming();
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    std::string response;
    if (!account->handlers->Call(proto::handlers::MARK_ALL_THREADS_READ, serialized, &response,
                                 &changes, false)) {
      state.SkipWithError("call failed");
      break;
    }
  }
  // Counts the threads restored before each call, not a figure reported by the handler.
  state.counters["threads"] = static_cast<double>(account->unread.size());
}
BENCHMARK(BM_CallMarkAllThreadsRead)->Unit(benchmark::kMillisecond);

// Baseline: ReadType, a copy of each unread thread, one SaveObjects.
void BM_MarkAllThreadsReadDirect(benchmark::State& state) {
  Account* account = GetAccount();
  syncer::Storage* storage = account->database.storage();
  for (auto _ : state) {
    state.PauseTiming();
    account->Restore(account->unread);
    state.ResumeTiming();
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    changes.set_cache_policy(syncer::Changes::CACHE_EVERYTHING);
    std::vector<syncer::Thread> threads;
    storage->ReadType(proto::id::THREAD,
                      [&threads](const leveldb::Slice&, const google::protobuf::Message& object) {
                        // The cast relies on the scan being limited to THREAD objects.
                        const auto& thread = static_cast<const syncer::Thread&>(object);
                        if (thread.unread_count() < 1 ||
                            thread.inbox_record().snippet_message().sequence() <=
                                thread.seen_message_sequence()) {
                          return;
                        }
                        threads.push_back(thread);
                        // This reference holds only until the next push_back, which may move the
                        // vector's elements, so the copy is edited at once.
                        syncer::Thread& copy = threads.back();
                        copy.clear_unread_count();
                        // Moves the marker to the snippet's sequence, here from 4 to 9. A second
                        // scan would then skip the thread, since 9 is not above 9.
                        copy.set_seen_message_sequence(
                            copy.inbox_record().snippet_message().sequence());
                        copy.set_from_mark_all_as_read(true);
                        copy.add_dirty(16);
                        copy.add_dirty(13);
                        copy.add_dirty(29);
                      });
    std::vector<const google::protobuf::Message*> objects;
    // Pointers are gathered only after the scan, when `threads` has stopped growing; taken
    // earlier, they could be left dangling.
    for (const syncer::Thread& thread : threads) objects.push_back(&thread);
    if (!storage->SaveObjects(objects, &changes)) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_MarkAllThreadsReadDirect)->Unit(benchmark::kMillisecond);

}  // namespace
