// Feeds a binary sync response from outside to the database on a real
// store in a temporary folder, and checks that nothing crashes, that the
// change set of the answer serialises, and that a second apply of the same
// answer (which the server may send again) also stores without a write
// error. The store is replaced every few hundred inputs to stay small.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "api.pb.h"
#include "google/protobuf/stubs/logging.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// Keeps the log's copies but writes nothing: a response makes many lines.
class QuietChannel : public syncer::Log::Channel {
 public:
  void AddMessage(const syncer::LogMessage&) override {}
};

constexpr char kUser[] = "UsrAEAAfuzz1";
constexpr char kApiUrl[] = "https://api.example.com/";
constexpr int kInputsPerStore = 256;

class Store {
 public:
  Store() {
    char dir[] = "/tmp/apply_syncer_response_fuzz.XXXXXX";
    Check(mkdtemp(dir) != nullptr);
    dir_ = dir;
    syncer::Log::instance()->AddChannel(std::make_shared<QuietChannel>());
    // Ids with invalid UTF-8 are fine here; protobuf's warnings are noise.
    google::protobuf::SetLogHandler(nullptr);
  }
  ~Store() {
    database_.reset();
    syncer::Database::WipeDatabase(kUser, dir_, kApiUrl);
    rmdir(dir_.c_str());
  }

  syncer::Database* Next() {
    if (database_ == nullptr || ++inputs_ == kInputsPerStore) {
      database_.reset();
      syncer::Database::WipeDatabase(kUser, dir_, kApiUrl);
      database_ = std::make_unique<syncer::Database>();
      Check(database_->Open(kUser, dir_, kApiUrl, false, true, true, nullptr, nullptr));
      inputs_ = 0;
    }
    return database_.get();
  }

 private:
  std::string dir_;
  std::unique_ptr<syncer::Database> database_;
  int inputs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  proto::api::SyncerResponse response;
  if (!response.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
  static Store store;
  syncer::Database* database = store.Next();

  for (syncer::Source_Type source :
       {syncer::Source_Type_ZERO_PARTIAL, syncer::Source_Type_CHECKSUM}) {
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    database->ApplySyncerResponse(response, &changes, source);
    Check(!changes.leveldb_write_error());
    syncer::ChangesData serialized;
    changes.Serialize(&serialized);
    changes.SerializeForJs(&serialized);
  }
  return 0;
}
