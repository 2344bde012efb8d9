// A websocket frame through the application bridge (parse, apply through
// the application, the change set's push text and the presence push, each
// base64-encoded for the front end) beside Database::ApplySyncerResponse of
// the same frame already parsed, on the same store: the ratio of the two is
// what the bridge and the application add to the database's own work.
//
// The frame is what a busy thread brings over the websocket: the thread,
// its newest messages and its members, each at a new sequence with a
// changed text, and the sessions of two people looking at it. The store
// holds a generated account of a few thousand objects. Argument: the number
// of messages in the frame.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "benchmark/benchmark.h"
#include "desktop/win/application/applicationbridge.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/quiet_log.h"
#include "tests/testing/test_device_version.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;

// One bridge over a synced account, shared by both benchmarks so that they
// run on the same store.
class Account {
 public:
  static Account* Get() {
    static Account* account = new Account;
    return account;
  }

  ApplicationBridge* bridge() { return &bridge_; }
  size_t pushed_bytes() const { return pushed_bytes_; }

  // The next frame with `messages` messages: every object one sequence
  // newer than in any frame before.
  proto::api::SyncerResponse NextFrame(size_t messages) {
    ++round_;
    proto::api::SyncerResponse response;
    syncer::Payload* payload = response.mutable_payloads();
    syncer::Thread* thread = payload->add_threads();
    *thread = thread_;
    thread->set_sequence(thread_.sequence() + round_);
    thread->set_title(thread_.title() + " #" + std::to_string(round_));
    for (size_t i = 0; i < std::min(messages, messages_.size()); ++i) {
      syncer::Message* message = payload->add_messages();
      *message = messages_[i];
      message->set_sequence(messages_[i].sequence() + round_);
    }
    for (const syncer::ThreadMember& member : members_) {
      syncer::ThreadMember* copy = payload->add_thread_members();
      *copy = member;
      copy->set_sequence(member.sequence() + round_);
    }
    for (int s = 0; s < 2; ++s) {
      syncer::Session* session = payload->add_sessions();
      session->set_user_id(other_users_[s]);
      session->set_session_id("window-" + std::to_string(s));
      session->set_thread_id(thread_.id());
      session->set_active(true);
      session->set_now(syncer::timestamp() / 1000);
    }
    return response;
  }

 private:
  Account() {
    syncer::testing::KeepLogQuiet();
    syncer::testing::InitTestDeviceVersion();
    AccountGenerator generator(42);
    syncer::Payload payload;
    generator.Fill(AccountSize::Medium(), &payload);
    // The thread with the most messages.
    std::map<std::string, int> counts;
    for (const syncer::Message& message : payload.messages()) ++counts[message.thread_id()];
    std::string busiest;
    for (const auto& [id, count] : counts) {
      if (busiest.empty() || count > counts[busiest]) busiest = id;
    }
    for (const syncer::Thread& thread : payload.threads()) {
      if (thread.id() == busiest) thread_ = thread;
    }
    for (const syncer::Message& message : payload.messages()) {
      if (message.thread_id() == busiest) messages_.push_back(message);
    }
    for (const syncer::ThreadMember& member : payload.thread_members()) {
      if (member.thread_id() == busiest) members_.push_back(member);
    }
    for (const syncer::User& user : payload.users()) {
      if (user.id() != generator.user_id() && other_users_.size() < 2) {
        other_users_.push_back(user.id());
      }
    }
    while (other_users_.size() < 2) other_users_.push_back("UsrAEAAother");

    bridge_.ToJsMessageDelegate = [this](const std::string& text, const std::string&) {
      pushed_bytes_ += text.size();
    };
    std::thread([&] {
      ApplicationBridge::SetMainThread();
      // No server is reached: updating never starts.
      bridge_.Initialize(dir_.path(), generator.user_id(), "bench-token", "bench", "bench", 1,
                         std::nullopt, "https://127.0.0.1:9", "", "https://127.0.0.1:9", "");
    }).join();
    bridge_.InitializeIndexes();
    bridge_.UpdateFromWebsocket(AccountGenerator::MakeSyncerResponse(payload).SerializeAsString(),
                                false);
  }

  syncer::testing::TempDir dir_;
  ApplicationBridge bridge_;
  syncer::Thread thread_;
  std::vector<syncer::Message> messages_;
  std::vector<syncer::ThreadMember> members_;
  std::vector<std::string> other_users_;
  int64_t round_ = 0;
  size_t pushed_bytes_ = 0;
};

void BM_UpdateFromWebsocket(benchmark::State& state) {
  Account* account = Account::Get();
  if (account->bridge()->database() == nullptr) {
    state.SkipWithError("the account did not start");
    return;
  }
  size_t frame_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string frame = account->NextFrame(state.range(0)).SerializeAsString();
    frame_bytes += frame.size();
    state.ResumeTiming();
    if (!account->bridge()->UpdateFromWebsocket(frame, false)) {
      state.SkipWithError("the frame was not applied");
    }
  }
  state.SetBytesProcessed(frame_bytes);
}

void BM_ApplySyncerResponse(benchmark::State& state) {
  Account* account = Account::Get();
  syncer::Database* database = account->bridge()->database();
  if (database == nullptr) {
    state.SkipWithError("the account did not start");
    return;
  }
  size_t frame_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const proto::api::SyncerResponse response = account->NextFrame(state.range(0));
    frame_bytes += response.ByteSizeLong();
    state.ResumeTiming();
    // The change set as the application makes it for a server answer, with
    // the copies of the changed objects it hands the editor.
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    changes.set_cache_policy(syncer::Changes::CACHE_ALL_BUT_SECTIONS);
    if (!database->ApplySyncerResponse(response, &changes, syncer::Source_Type_LISTEN)) {
      state.SkipWithError("the frame was not applied");
    }
  }
  state.SetBytesProcessed(frame_bytes);
}

BENCHMARK(BM_ApplySyncerResponse)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateFromWebsocket)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
