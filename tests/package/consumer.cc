// Uses each installed layer once: a generated schema message, the store
// (opened in a fresh folder, one server answer applied and read back, then
// marked damaged and repaired at the next open by the installed repair
// helper, which the library finds from the install's layout: this program
// runs from the install's bin/ folder) and the platform binding of the
// server client. Exits 0 when all worked.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "api.pb.h"
#include "desktop/win/application/deviceversion.h"
#include "desktop/win/application/windowsapi.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/core/database/database.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"

namespace {

class QuietDelegate : public syncer::Delegate {
 public:
  void ApplyChanges(syncer::Changes*) override {}
  void ClientShouldSignOut(proto::api::SignOutReason_Code, const std::string&) override {}
};

int Fail(const char* what) {
  std::fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  char dir_template[] = "/tmp/syncer-consumer-XXXXXX";
  if (!mkdtemp(dir_template)) return Fail("no temporary folder");
  const std::string dir = dir_template;
  constexpr char kUser[] = "UsrAEAAbcde";
  constexpr char kThread[] = "aaaAAthr001";

  int result = 0;
  {
    syncer::Database database;
    if (!database.Open(kUser, dir, "https://api.example.com/", false, true, true, nullptr,
                       nullptr)) {
      result = Fail("the store does not open");
    } else {
      proto::api::SyncerResponse response;
      syncer::Thread* thread = response.mutable_payloads()->add_threads();
      thread->set_id(kThread);
      thread->set_sequence(3);
      syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
      syncer::Thread stored;
      if (!database.ApplySyncerResponse(response, &changes, syncer::Source_Type_PARTIAL)) {
        result = Fail("the answer is not applied");
      } else if (!database.storage()->Read(kThread, &stored, false) || stored.sequence() != 3) {
        result = Fail("the thread is not stored");
      }
    }
  }

  // The installed helper is found, and the next open repairs the store
  // with it.
  std::error_code error;
  const std::string found = syncer::db::FindRepairHelper(syncer::db::Options());
  if (found.empty() || !std::filesystem::equivalent(found, SYNCER_INSTALLED_HELPER, error)) {
    std::fprintf(stderr, "consumer: found '%s', installed '%s'\n", found.c_str(),
                 SYNCER_INSTALLED_HELPER);
    result = Fail("the installed repair helper is not found");
  }
  std::ofstream(dir + "/" + kUser + ".2.0/" + syncer::db::kDamageMarker) << "damaged";
  {
    syncer::Database database;
    leveldb::Status repair_status = leveldb::Status::Corruption("not repaired");
    syncer::Thread stored;
    if (!database.Open(kUser, dir, "https://api.example.com/", false, true, true, nullptr,
                       &repair_status) ||
        !repair_status.ok()) {
      result = Fail("the damaged store is not repaired");
    } else if (!database.storage()->Read(kThread, &stored, false) || stored.sequence() != 3) {
      result = Fail("the repair lost the thread");
    }
  }

  DeviceVersion::Init("1.0", 1, "consumer", "");
  QuietDelegate delegate;
  syncer::WindowsAPI api(&delegate, "https://api.example.com", "token", "https://cdn.example.com",
                         "consumer", kUser);
  if (!api.IsApiHost("https://api.example.com/2/partial")) result = Fail("the client is wrong");
  api.StopAcceptingRequests();

  std::filesystem::remove_all(dir);
  if (result == 0) std::printf("consumer: ok\n");
  return result;
}
