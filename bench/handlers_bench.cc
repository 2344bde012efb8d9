// The editor's heaviest handler calls on a real store filled with generated
// accounts, each beside its baseline in the same run:
//   - LOAD_DATA through Handlers::Call (request parse, load, response
//     serialization) of the thread screen and of the inbox, against the
//     editor data loader answering the same request directly;
//   - GET_EDITOR_DIAGNOSTIC_REPORT of one thread, against raw leveldb
//     scanning and parsing the same five kinds of objects: the busiest
//     thread of a realistic account, and a thread that holds most of its
//     account.

#include <map>
#include <memory>
#include <string>

#include "bench/bench_accounts.h"
#include "bench/bench_store.h"
#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "leveldb/db.h"
#include "leveldb/iterator.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/js_syncer_loader.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/quiet_log.h"
#include "tests/testing/test_store.h"

namespace {

using syncer::testing::AccountGenerator;
using syncer::testing::AccountSize;
using syncer::testing::TempDir;

constexpr char kApiUrl[] = "https://api.example.com/";

// One generated account in its store folder and the request to answer.
struct Account {
  TempDir dir;
  std::string user_id;
  std::string store_path;
  std::string thread_id;
  syncer::LoadData_Request request;
};

void Build(Account* account, const syncer::Payload& payload) {
  syncer::Database::StoreFolder(account->user_id, account->dir.path(), kApiUrl, "2.0",
                                &account->store_path);
  syncer::Database database;
  if (!database.Open(account->user_id, account->dir.path(), kApiUrl, false, true, true, nullptr,
                     nullptr)) {
    return;
  }
  syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
  database.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload), &changes,
                               syncer::Source_Type_CHECKSUM);
  database.MarkRootIdSafeToOpen(account->thread_id);
}

// A busy document thread: 2,000 sections, a spreadsheet, 5,000 messages,
// among a few more threads.
const Account& ThreadAccount() {
  static Account* account = [] {
    syncer::testing::KeepLogQuiet();
    auto* built = new Account;
    AccountGenerator generator(3801);
    syncer::Payload payload;
    generator.Fill(syncer::bench::BusyThreadSize(), &payload);
    generator.Fill(AccountSize::Medium(), &payload);
    built->user_id = generator.user_id();
    built->thread_id = payload.threads(0).id();
    auto* bulk = built->request.add_bulk_loads();
    bulk->set_type(syncer::LoadData_Request_BulkLoad_Type_THREAD);
    bulk->set_arg0(built->thread_id);
    Build(built, payload);
    return built;
  }();
  return *account;
}

// The inbox over 10,000 threads, each row picturing three people.
const Account& InboxAccount() {
  static Account* account = [] {
    syncer::testing::KeepLogQuiet();
    auto* built = new Account;
    AccountGenerator generator(3802);
    syncer::Payload payload;
    generator.Fill(syncer::bench::LargeInboxSize(), &payload);
    built->user_id = generator.user_id();
    built->thread_id = payload.threads(0).id();
    syncer::bench::PictureThreeUsersPerThread(&payload);
    built->request.add_bulk_loads()->set_type(syncer::LoadData_Request_BulkLoad_Type_INBOX);
    Build(built, payload);
    return built;
  }();
  return *account;
}

// A realistic account of about 30,000 objects; its report is of the thread
// with the most messages.
const Account& ReportAccount() {
  static Account* account = [] {
    syncer::testing::KeepLogQuiet();
    auto* built = new Account;
    AccountGenerator generator(3803);
    syncer::Payload payload;
    generator.Fill(AccountSize::ForObjectCount(30000), &payload);
    built->user_id = generator.user_id();
    std::map<std::string, int> messages;
    for (const syncer::Message& message : payload.messages()) ++messages[message.thread_id()];
    int most = -1;
    for (const auto& [thread_id, count] : messages) {
      if (count > most) {
        most = count;
        built->thread_id = thread_id;
      }
    }
    Build(built, payload);
    return built;
  }();
  return *account;
}

bool OpenDatabase(const Account& account, syncer::Database* database) {
  if (!database->Open(account.user_id, account.dir.path(), kApiUrl, false, false, true, nullptr,
                      nullptr)) {
    return false;
  }
  syncer::Payload primed;
  return database->InitializeObjects(&primed);
}

// Handler `id` on `request` the way the editor calls it, over the
// account's store.
void CallHandler(benchmark::State& state, const Account& account, proto::handlers::Handler id,
                 const google::protobuf::MessageLite& request) {
  syncer::testing::KeepLogQuiet();
  syncer::Database database;
  if (!OpenDatabase(account, &database)) {
    state.SkipWithError("open failed");
    return;
  }
  syncer::Handlers handlers(&database, nullptr);
  const std::string bytes = request.SerializeAsString();
  size_t answered = 0;
  for (auto _ : state) {
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    std::string response;
    handlers.Call(id, bytes, &response, &changes, false);
    answered = response.size();
    benchmark::DoNotOptimize(response.data());
  }
  state.counters["response_bytes"] = static_cast<double>(answered);
}

void CallLoadData(benchmark::State& state, const Account& account) {
  proto::handlers::LoadData_Request request;
  *request.mutable_load_data_request() = account.request;
  CallHandler(state, account, proto::handlers::LOAD_DATA, request);
}

// The baseline: the loader alone on the same request.
void LoaderLoad(benchmark::State& state, const Account& account) {
  syncer::testing::KeepLogQuiet();
  syncer::Database database;
  if (!OpenDatabase(account, &database)) {
    state.SkipWithError("open failed");
    return;
  }
  syncer::Handlers handlers(&database, nullptr);
  for (auto _ : state) {
    syncer::LoadData_Response response;
    syncer::JsSyncerLoader loader(&database, handlers.metrics(), account.request, &response,
                                  &handlers);
    loader.Load();
    benchmark::DoNotOptimize(response.objects().threads_size());
  }
}

void BM_CallLoadDataThread(benchmark::State& state) { CallLoadData(state, ThreadAccount()); }
void BM_CallLoadDataThread_LoaderLoad(benchmark::State& state) {
  LoaderLoad(state, ThreadAccount());
}
void BM_CallLoadDataInbox(benchmark::State& state) { CallLoadData(state, InboxAccount()); }
void BM_CallLoadDataInbox_LoaderLoad(benchmark::State& state) {
  LoaderLoad(state, InboxAccount());
}

void DiagnosticReport(benchmark::State& state, const Account& account) {
  proto::handlers::GetEditorDiagnosticReport_Request request;
  request.set_thread_id(account.thread_id);
  CallHandler(state, account, proto::handlers::GET_EDITOR_DIAGNOSTIC_REPORT, request);
}

// Raw leveldb on the same store: every stored object of the five kinds
// read and parsed into its message, walked as the store walks a kind (in a
// snapshot, without filling the block cache).
template <typename T>
size_t ScanKind(leveldb::DB* db, int kind, T* message) {
  const std::string prefix = syncer::ObjectKey(kind, std::string());
  size_t count = 0;
  const leveldb::Snapshot* snapshot = db->GetSnapshot();
  leveldb::ReadOptions options;
  options.fill_cache = false;
  options.snapshot = snapshot;
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(options));
  for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
    message->ParsePartialFromArray(it->value().data(), static_cast<int>(it->value().size()));
    ++count;
  }
  it.reset();
  db->ReleaseSnapshot(snapshot);
  return count;
}

void LeveldbScanAndParse(benchmark::State& state, const Account& account) {
  syncer::db::Options options;
  syncer::bench::SetStoreOptions(&options);
  leveldb::DB* opened = nullptr;
  leveldb::DB::Open(options.engine(), account.store_path, &opened);
  std::unique_ptr<leveldb::DB> db(opened);
  if (!db) {
    state.SkipWithError("open failed");
    return;
  }
  size_t objects = 0;
  for (auto _ : state) {
    syncer::ThreadMember member;
    syncer::InvitedThreadMember invited;
    syncer::Document document;
    syncer::Message message;
    syncer::Section section;
    objects = ScanKind(db.get(), proto::id::THREAD_MEMBER, &member) +
              ScanKind(db.get(), proto::id::INVITED_THREAD_MEMBER, &invited) +
              ScanKind(db.get(), proto::id::DOCUMENT, &document) +
              ScanKind(db.get(), proto::id::MESSAGE, &message) +
              ScanKind(db.get(), proto::id::SECTION, &section);
    benchmark::DoNotOptimize(objects);
  }
  state.counters["objects"] = static_cast<double>(objects);
}

void BM_DiagnosticReport(benchmark::State& state) { DiagnosticReport(state, ReportAccount()); }
void BM_DiagnosticReport_LeveldbScanAndParse(benchmark::State& state) {
  LeveldbScanAndParse(state, ReportAccount());
}
// The busy thread holds most of its account's objects: the report's copy,
// serialization and base64 text dominate.
void BM_DiagnosticReportOfABusyThread(benchmark::State& state) {
  DiagnosticReport(state, ThreadAccount());
}
void BM_DiagnosticReportOfABusyThread_LeveldbScanAndParse(benchmark::State& state) {
  LeveldbScanAndParse(state, ThreadAccount());
}

BENCHMARK(BM_CallLoadDataThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallLoadDataThread_LoaderLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallLoadDataInbox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallLoadDataInbox_LoaderLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiagnosticReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiagnosticReport_LeveldbScanAndParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiagnosticReportOfABusyThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiagnosticReportOfABusyThread_LeveldbScanAndParse)->Unit(benchmark::kMillisecond);

}  // namespace
