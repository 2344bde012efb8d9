// Feeds handler calls from outside into Handlers::Call: the first byte is
// the handler number (0-255), the low bit of the second picks the pblite
// text form, the rest is the request. One application over one real store,
// seeded with a generated account, serves every input; its client refuses
// every call and its object loader is stopped, so no handler blocks.
// Checks that nothing crashes, that a failed call leaves the response
// empty, and that every successful answer parses as the id's response.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "api.pb.h"
#include "handlers.pb.h"
#include "syncer/app/handlers/handler_codec.h"
#include "syncer/app/handlers/handler_list.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/quiet_log.h"
#include "tests/testing/test_store.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// A server client that refuses every call at once.
class RefusingAPI : public syncer::API {
 public:
  RefusingAPI()
      : API(nullptr, "https://api.invalid/", "token", "https://cdn.invalid/", "UsrAEAAbcde") {}
  API* Copy() override { return new RefusingAPI(); }
  void StopAcceptingRequests() override {}
  void ResumeAcceptingRequests() override {}
  void FillDeviceVersion(proto::api::DeviceVersion*) override {}
  bool ApiCall(const std::string&, const std::string&, google::protobuf::Message*, bool,
               int*) override {
    return false;
  }
  bool DownloadBulkPayload(const std::string&, syncer::Payload*) override { return false; }
  bool CdnDownloadHashToPath(const std::string&, const std::string&) override { return false; }
};

class QuietDelegate : public syncer::Delegate {
 public:
  void ApplyChanges(syncer::Changes*) override {}
  void ClientShouldSignOut(proto::api::SignOutReason_Code, const std::string&) override {}
};

struct Account {
  Account() {
    // Most inputs fail with an ERROR line.
    syncer::testing::KeepLogQuiet();
    generator.Fill(syncer::testing::AccountSize::Small(), &payload);
    Check(database.Open(generator.user_id(), dir.path(), "https://api.invalid/", false, true, true,
                        nullptr, nullptr));
    app = std::make_unique<syncer::Application>(&api, &database, &delegate,
                                                dir.path() + "/elements", false);
    Check(app->UpdateFromNetwork(syncer::testing::AccountGenerator::MakeSyncerResponse(payload),
                                 syncer::Source_Type_LISTEN));
  }
  ~Account() { app.reset(); }

  syncer::testing::TempDir dir;
  syncer::testing::AccountGenerator generator{37};
  syncer::Payload payload;
  RefusingAPI api;
  QuietDelegate delegate;
  syncer::Database database;
  std::unique_ptr<syncer::Application> app;
};

// A function-local static, so that its store folder is removed when the
// process exits.
Account* GetAccount() {
  static Account account;
  return &account;
}

template <typename Response>
bool Parses(const std::string& bytes, bool pblite) {
  Response response;
  if constexpr (syncer::HasPbLiteForm<Response>::value) {
    if (pblite) return response.ParsePartialFromPbLiteString(bytes);
  }
  return response.ParsePartialFromString(bytes);
}

bool ParsesAsResponse(proto::handlers::Handler id, const std::string& bytes, bool pblite) {
  switch (id) {
#define SYNCER_PARSES(ID, NAME) \
  case proto::handlers::ID:     \
    return Parses<proto::handlers::NAME##_Response>(bytes, pblite);
    SYNCER_HANDLER_LIST(SYNCER_PARSES)
#undef SYNCER_PARSES
    default:
      return false;  // no handler answers for it
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Account* account = GetAccount();
  const auto id = static_cast<proto::handlers::Handler>(data[0]);
  const bool pblite = (data[1] & 1) != 0;
  const std::string request(reinterpret_cast<const char*>(data) + 2, size - 2);
  syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
  std::string response;
  const bool answered = account->app->handlers()->Call(id, request, &response, &changes, pblite);
  if (!answered) {
    Check(response.empty());
  } else {
    Check(ParsesAsResponse(id, response, pblite));
  }
  return 0;
}
