// A model of the service's sync endpoints for one account, installed on the
// loopback fake service: what a fresh replica needs to reach the account's
// state the way the real service brings it there.
//
//   syncer::testing::FakeService service;
//   syncer::testing::AccountGenerator generator(7);
//   syncer::Payload account;
//   generator.Fill(syncer::testing::AccountSize::Medium(), &account);
//   syncer::testing::AccountServer server(&service, account);
//   ... sync a replica against service.api_base_url() ...
//   syncer::Payload expected = server.Current();
//
// The account is kept per root (a thread with its document, sections,
// cells, messages and members; a folder with its members and entries; a
// user; ...). The server answers:
//   - "zero-partial": a sync time, the account's manifest parcels, the
//     receipt of every root as of the bulk snapshot, and the addresses of
//     the bulk payloads (every root lies in one of them). Even-numbered bulk
//     payloads are addressed on the API's own host, odd-numbered ones on
//     "localhost" (another host name for the same port);
//   - "partial": the same sync time and the addresses of the bulk payloads
//     that were not yet downloaded;
//   - /bulk/<name>: a bulk payload, the objects of its roots as of the
//     snapshot;
//   - "checksum-filter": compares the sent receipts with its own and names
//     the roots to sync, with a filter base for the next cycle;
//   - "checksum": the named roots whole, with their current receipts;
//   - "get-parcels": a thumbnail for every document asked for, the
//     account's manifests, and a first version of any CRM record describe
//     (named after its key) or message data (without error) asked for;
//   - "save-payloads": stores the sent objects, gives objects under
//     temporary ids a server id (and rewrites references to it among the
//     sent objects) and answers the stored copies, each under a sequence
//     above every one the server gave and the one the object was sent
//     with, and with its part checksum. Server ids carry a random part of
//     this server's own, so that a replica resumed against a fresh server
//     of the same account never receives an id an earlier one gave;
//   - "create-vantorelle-record-subscription": a new CRM record
//     subscription ("sub-1", "sub-2", ...); "update-vantorelle-record-
//     subscription" and "save-vantorelle-report-subscription" succeed for
//     those (or for none named) and fail for other ids;
//   - "perform-zoom-action": succeeds for a thread the account holds, with a
//     new meeting ("meeting-1", ...) for START_MEETING;
//   - "submit-vantorelle-action": runs any action and names the record it
//     created ("record-1", ...);
//   - /cdn/<hash>: every resource the manifests name (FakeService::Seed).
// A few thread roots change after the snapshot (a new title and sequence),
// so their receipts in the zero-partial are out of date and a checksum pass
// fetches them.
//
// Tests can still script the service: a queued answer (QueueReply) comes
// before the model's, a handler set later replaces it, and a fixed answer
// (SetReply) does not override it. The model's state is shared with its handlers, so
// requests that arrive while or after the object goes are still answered.
// Thread-safe.

#ifndef TESTS_TESTING_ACCOUNT_SERVER_H_
#define TESTS_TESTING_ACCOUNT_SERVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "syncer.pb.h"

namespace syncer {
namespace testing {

class FakeService;

class AccountServer {
 public:
  struct Options {
    // How many bulk payloads the account is split into.
    int bulk_payloads = 4;
    // How many thread roots change after the bulk snapshot.
    int changed_roots = 3;
    // What the server asks of the checksum loop's cadence.
    int checksum_schedule_seconds = 600;
    // The sync time the inbox answers carry.
    int64_t min_updated_usec = 1700000000000000;
  };

  AccountServer(FakeService* service, const Payload& account);
  AccountServer(FakeService* service, const Payload& account, const Options& options);
  ~AccountServer();

  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  // The account as the server holds it now: every object of every root
  // (changed roots and saved objects at their latest copy), cells in
  // document_cell_sections, and the manifest parcels.
  Payload Current() const;

  // The name of bulk payload `index` (/bulk/<name>) and its address.
  static std::string BulkName(int index);
  std::string BulkUrl(int index) const;
  int bulk_payload_count() const;
  // The roots in bulk payload `index`.
  std::vector<std::string> BulkRoots(int index) const;

  // Every root id, in byte order.
  std::vector<std::string> RootIds() const;
  // The roots that changed after the snapshot.
  std::vector<std::string> ChangedRoots() const;
  // The server ids given to temporary ids by "save-payloads".
  std::map<std::string, std::string> AssignedIds() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_ACCOUNT_SERVER_H_
