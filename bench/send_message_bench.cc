// Sending a chat message: SEND_MESSAGE through Handlers::Call on an account
// of 10,000 chat threads, beside the same store work done directly (read
// the thread following its temporary id, read the timeline's newest
// confirmed message, build the message and the thread's edits, save both
// with Storage::SaveObjects). The ratio is the handler's own cost: parsing
// the request, the kind check, the store's lock held for the whole edit,
// the metric and the response.

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;
using syncer::testing::TempDir;

constexpr int kThreads = 10000;

AccountSize ChatAccount() {
  AccountSize size;
  size.threads = kThreads;
  size.chat_percent = 100;
  size.messages = 30000;
  size.min_members_per_thread = 2;
  size.max_members_per_thread = 4;
  size.like_percent = 10;
  size.file_percent = 5;
  size.users = 200;
  size.contacts = 100;
  return size;
}

// A database in a folder of its own holding the generated account; the
// same account for every benchmark.
struct Account {
  Account() {
    AccountGenerator generator(41);
    syncer::Payload payload;
    generator.Fill(ChatAccount(), &payload);
    ok = database.Open(generator.user_id(), dir.path(), "https://api.example.com/", false, true,
                       true, nullptr, nullptr);
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    ok = ok && database.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload), &changes,
                                            syncer::Source_Type_LISTEN);
    for (const syncer::Thread& thread : payload.threads()) thread_ids.push_back(thread.id());
  }

  TempDir dir;
  syncer::Database database;
  std::vector<std::string> thread_ids;
  bool ok = false;
};

// A message as the editor composes it.
syncer::Message Composed(const std::string& thread_id) {
  syncer::Message message;
  message.set_thread_id(thread_id);
  message.set_text("Shall we move the review to Thursday afternoon? The draft is nearly done.");
  message.set_locally_created_usec(syncer::timestamp());
  return message;
}

void BM_SendMessageThroughCall(benchmark::State& state) {
  Account account;
  if (!account.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  syncer::Handlers handlers(&account.database, nullptr);
  std::vector<std::string> requests;
  for (const std::string& thread_id : account.thread_ids) {
    proto::handlers::SendMessage_Request request;
    *request.mutable_message() = Composed(thread_id);
    requests.push_back(request.SerializeAsString());
  }
  size_t next = 0;
  for (auto _ : state) {
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    std::string response;
    if (!handlers.Call(proto::handlers::SEND_MESSAGE, requests[next], &response, &changes, false)) {
      state.SkipWithError("send failed");
      break;
    }
    next = (next + 1) % requests.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SendMessageDirect(benchmark::State& state) {
  Account account;
  if (!account.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  syncer::Storage* storage = account.database.storage();
  const std::string user_id = account.database.user_id();
  size_t next = 0;
  for (auto _ : state) {
    const std::string& thread_id = account.thread_ids[next];
    next = (next + 1) % account.thread_ids.size();
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    syncer::Thread thread;
    const bool found = storage->Read(thread_id, &thread, true);
    std::vector<std::string> ids;
    account.database.indexes()->ReadIds("Message/" + thread_id, &ids);
    int64_t latest = 0;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      if (syncer::ID::IsTempId(*it)) continue;
      syncer::Message newest;
      if (storage->Read(*it, &newest, false)) latest = newest.created_usec();
      break;
    }
    benchmark::DoNotOptimize(latest);
    syncer::Message message = Composed(thread_id);
    message.set_id(syncer::ID::NewTempId(proto::id::MESSAGE));
    message.add_dirty(1);
    message.set_root_id(thread_id);
    message.set_created_usec(syncer::timestamp() + 2592000000000);
    message.set_author_id(user_id);
    std::vector<const google::protobuf::Message*> objects{&message};
    if (found) {
      thread.set_sending_messages(true);
      thread.add_dirty(201);
      *thread.mutable_inbox_record()->mutable_snippet_message() = message;
      thread.clear_unread_count();
      objects.push_back(&thread);
    }
    if (!storage->SaveObjects(objects, &changes)) {
      state.SkipWithError("save failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SendMessageDirect)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_SendMessageThroughCall)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace
