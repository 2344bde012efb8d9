/*
 * Answers a client's sync requests against a fake service from an in-memory model of one account.
 * The constructor groups the account's objects by root, serializes them into bulk payloads, then
 * renames some threads so that the model is ahead of that snapshot, and last installs the endpoint
 * handlers. A client downloads the snapshot, learns through the checksum endpoints which roots
 * differ, and fetches those whole; saves put new copies into the same roots and raise their
 * versions. Handlers hold the shared state weakly and lock its one mutex for the work, since
 * requests and a test's own calls may overlap.
 */
#include "tests/testing/account_server.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "api.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/type.h"
#include "tests/testing/fake_service.h"
#include "threads_common.pb.h"
#include "vantorelle.pb.h"

namespace syncer {
namespace testing {

namespace {

// FNV-1a, for receipt signatures and filter bases that depend only on
// their input.
uint64_t Hash(const std::string& text, uint64_t hash = 1469598103934665603ULL) {
  // Reading bytes as unsigned keeps UTF-8 text from being sign-extended, so the hash is the same
  // whether plain char is signed or not.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Returns null when the type has no field of that name. The setters below then do nothing, which
// lets one save path handle objects of different types.
const google::protobuf::FieldDescriptor* Field(const google::protobuf::Message& object,
                                               const char* name) {
  return object.GetDescriptor()->FindFieldByName(name);
}

// The named field must be a singular string: reflection aborts the process on a field of another
// type.
void SetString(google::protobuf::Message* object, const char* name, const std::string& value) {
  const google::protobuf::FieldDescriptor* field = Field(*object, name);
  if (field != nullptr) object->GetReflection()->SetString(object, field, value);
}

void SetPartChecksum(google::protobuf::Message* object, uint64_t part_checksum) {
  const google::protobuf::FieldDescriptor* field = Field(*object, "part_checksum");
  if (field != nullptr) object->GetReflection()->SetUInt64(object, field, part_checksum);
}

void SetSequence(google::protobuf::Message* object, int64_t sequence) {
  const google::protobuf::FieldDescriptor* field = Field(*object, "sequence");
  if (field != nullptr) object->GetReflection()->SetInt64(object, field, sequence);
}

// An object without a sequence counts as 0, which never wins the maximum taken in SavePayloads.
int64_t SequenceOf(const google::protobuf::Message& object) {
  const google::protobuf::FieldDescriptor* field = Field(object, "sequence");
  return field == nullptr ? 0 : object.GetReflection()->GetInt64(object, field);
}

// Works for a field of any type, so one helper can clear flags and enums as well as strings.
void ClearField(google::protobuf::Message* object, const char* name) {
  const google::protobuf::FieldDescriptor* field = Field(*object, name);
  if (field != nullptr) object->GetReflection()->ClearField(object, field);
}

// Replaces every top-level string field of `object` (its own ids aside)
// that holds a temporary id of `assigned` by the server id.
void RewriteReferences(const std::map<std::string, std::string>& assigned,
                       google::protobuf::Message* object) {
  // Matches whole strings and does not descend into nested messages. Bytes fields are left alone,
  // as their type is not TYPE_STRING.
  const google::protobuf::Descriptor* descriptor = object->GetDescriptor();
  const google::protobuf::Reflection* reflection = object->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* field = descriptor->field(i);
    if (field->type() != google::protobuf::FieldDescriptor::TYPE_STRING) continue;
    // SavePayloads has already put the temporary id into temp_id; without this skip it would be
    // replaced by the server id and the client could no longer match the answer to its object.
    if (field->name() == "id" || field->name() == "temp_id") continue;
    if (field->is_repeated()) {
      for (int j = 0; j < reflection->FieldSize(*object, field); ++j) {
        auto found = assigned.find(reflection->GetRepeatedString(*object, field, j));
        if (found != assigned.end()) {
          reflection->SetRepeatedString(object, field, j, found->second);
        }
      }
    } else if (reflection->HasField(*object, field)) {
      auto found = assigned.find(reflection->GetString(*object, field));
      if (found != assigned.end()) reflection->SetString(object, field, found->second);
    }
  }
}

// The characters of the server ids' run parts and counters.
constexpr char kIdAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

Reply Status(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

// An object that names no root is its own root, as a new thread is; the result is therefore empty
// only if the id is.
std::string RootOf(const std::string& id, const Type& type,
                   const google::protobuf::Message& object) {
  std::string root = type.root_id(object);
  return root.empty() ? id : root;
}

}  // namespace

// Methods that take a lock are the ones handlers call directly. The helpers (NextServerId,
// ReceiptOf, AddObject, AppendRoot, BulkUrl, AddResources) expect the caller to hold the mutex,
// which is not recursive, so locking inside them would deadlock.
struct AccountServer::State {
  // One root's objects, keyed by id so that a newer copy replaces an older
  // one, and its cells.
  struct Root {
    std::map<std::string, std::unique_ptr<google::protobuf::Message>> objects;
    std::vector<Payload::DocumentCellSections> cells;
    // Raised once per object saved into the root and once by a rename. Receipts are derived from
    // it, so a change that does not raise it stays invisible to the checksum endpoints.
    int64_t version = 1;
    int bulk = -1;  // the bulk payload of the snapshot; -1 for later roots
  };

  Options options;
  // Where the bulk payloads lie: on the API's host and on another name for
  // the same port.
  std::string api_host_bulk_base;
  std::string other_host_bulk_base;

  mutable std::mutex mutex;
  // Ordered by root id, which makes the dealing over bulk payloads and the choice of renamed
  // threads repeatable for one account.
  std::map<std::string, Root> roots;
  std::vector<Parcel> manifests;
  // The bulk payloads, built once from the snapshot.
  std::vector<std::string> bulk_bodies;
  // Parallel to bulk_bodies; set on the first download and never reset.
  std::vector<bool> bulk_served;
  std::vector<std::string> changed;
  // For each base handed out, the root signatures the client had listed at that point. Entries are
  // kept for the life of the server, so a client may go back to an older base.
  std::map<uint64_t, std::map<std::string, uint64_t>> filter_bases;
  // Temporary id to server id, kept across saves so that a repeated save of the same object gets
  // the same server id.
  std::map<std::string, std::string> assigned;
  // The CRM record subscriptions made so far.
  std::set<std::string> subscriptions;
  // The meetings and CRM records the actions made so far.
  int meetings = 0;
  int created_records = 0;
  // The last sequence given out. It is raised before use, so the first one is 1000000001.
  int64_t sequence = 1000000000;
  // Server ids are 11 bytes: a digit (no generated id begins with one), two
  // characters of this server's run, "A", the kind, three more of the run
  // and three of a counter. The run part is drawn at random when the server
  // is made and again when the counter runs out, so that a replica resumed
  // from an earlier server of the same account never receives an id it
  // already holds for another object.
  std::string run_part;
  int next_id = 0;

  static std::string NewRunPart() {
    // The clock is mixed in because std::random_device may be deterministic on some platforms, and
    // two servers would then share a run part.
    std::random_device device;
    std::mt19937_64 engine(
        (static_cast<uint64_t>(device()) << 32) ^ device() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string part(5, '0');
    for (char& c : part) c = kIdAlphabet[engine() % 62];
    return part;
  }

  // Writes the counter in base 62 into the last three characters. With run part "ab123", kind 'X'
  // and number 63, the last digit is 63 % 62 = 1 and the next 63 / 62 = 1, giving "0abAX123011".
  // After 238,328 ids the three digits are used up, so a new run part is drawn and the counter
  // restarts.
  std::string NextServerId(char kind) {
    constexpr int kCounterSpace = 62 * 62 * 62;
    if (run_part.empty() || next_id == kCounterSpace) {
      run_part = NewRunPart();
      next_id = 0;
    }
    int number = next_id++;
    std::string id = "0" + run_part.substr(0, 2) + "A" + kind + run_part.substr(2) + "000";
    // The decrement happens in the test, so the body sees indexes 10, 9 and 8, lowest digit first.
    for (size_t i = id.size(); i-- > 8;) {
      id[i] = kIdAlphabet[number % 62];
      number /= 62;
    }
    return id;
  }

  // The signature covers the root id and the version, not the content. It can thus be recomputed
  // for an older version without keeping that version's objects.
  Receipt ReceiptOf(const std::string& root_id, int64_t version) const {
    Receipt receipt;
    receipt.set_version(version);
    receipt.set_signature(Hash(root_id + "#" + std::to_string(version)));
    return receipt;
  }

  // Copies through New() so the stored object keeps its concrete type. A root is created on first
  // use, and its version is not raised here: that is the caller's part.
  void AddObject(const std::string& id, const std::string& root_id,
                 const google::protobuf::Message& object) {
    std::unique_ptr<google::protobuf::Message> copy(object.New());
    copy->CopyFrom(object);
    roots[root_id].objects[id] = std::move(copy);
  }

  void AppendRoot(const Root& root, Payload* payload) const {
    for (const auto& entry : root.objects) {
      // The id decides which list of the payload gets the object; one for which there is no list
      // is left out.
      google::protobuf::Message* added = types::AddPayloadObjectForId(payload, entry.first);
      if (added != nullptr) added->CopyFrom(*entry.second);
    }
    for (const auto& cells : root.cells) *payload->add_document_cell_sections() = cells;
  }

  std::string BulkUrl(int index) const {
    // Odd payloads lie on a host that is not the API's.
    return (index % 2 == 0 ? api_host_bulk_base : other_host_bulk_base) + BulkName(index);
  }

  // With outstanding_only set, payloads already downloaded are left out; ZeroPartial lists them
  // all again. The size is the body's length in bytes.
  void AddResources(bool outstanding_only, proto::api::SyncerResponse* response) const {
    for (size_t i = 0; i < bulk_bodies.size(); ++i) {
      if (outstanding_only && bulk_served[i]) continue;
      proto::api::SyncerResource* resource = response->add_resources();
      resource->set_type(proto::api::SyncerResource::PAYLOADS);
      resource->set_url(BulkUrl(static_cast<int>(i)));
      resource->set_size(static_cast<int64_t>(bulk_bodies[i].size()));
    }
  }

  // Starts a client off: manifests, a receipt per root and the addresses of all bulk payloads.
  // With no save yet, a renamed thread is at version 2 but its receipt is for version 1, matching
  // the old title in the bulk body. When the client sends that receipt to ChecksumFilter, the
  // signatures differ and the root is named for syncing.
  Reply ZeroPartial() {
    std::lock_guard<std::mutex> lock(mutex);
    proto::api::SyncerResponse response;
    Payload* payload = response.mutable_payloads();
    payload->set_min_updated_usec(options.min_updated_usec);
    for (const Parcel& parcel : manifests) *payload->add_parcels() = parcel;
    // Receipts as of the snapshot: a changed root's is one version behind.
    for (const auto& root : roots) {
      proto::api::RootData* data = response.add_group_marker_updates();
      data->set_root_id(root.first);
      const bool changed_root =
          std::find(changed.begin(), changed.end(), root.first) != changed.end();
      *data->mutable_receipt() =
          ReceiptOf(root.first, changed_root ? root.second.version - 1 : root.second.version);
    }
    AddResources(false, &response);
    return Reply::Message(response);
  }

  // For a client that resumes an interrupted download: once each payload has been fetched, the
  // answer lists no resources.
  Reply Partial() {
    std::lock_guard<std::mutex> lock(mutex);
    proto::api::SyncerResponse response;
    response.mutable_payloads()->set_min_updated_usec(options.min_updated_usec);
    AddResources(true, &response);
    return Reply::Message(response);
  }

  // The index needs no check because a handler exists just for the payloads that were built. The
  // body is the one made at construction, so later saves do not show in it.
  Reply Bulk(int index) {
    std::lock_guard<std::mutex> lock(mutex);
    bulk_served[index] = true;
    Reply reply;
    reply.body = bulk_bodies[index];
    return reply;
  }

  // Rebuilds the client's list of roots, names those whose signature is not the current one or
  // that it lacks, and stores the list under a new base. The client can then send differences
  // against that base instead of the full list.
  Reply ChecksumFilter(const RecordedRequest& request) {
    proto::api::ChecksumRequest checksum;
    if (!checksum.ParseFromString(request.body)) return Status(400);
    std::lock_guard<std::mutex> lock(mutex);
    proto::api::SyncerResponse response;
    // The client's full list: the base it names, less what it removed,
    // with what it sent over it.
    std::map<std::string, uint64_t> listed;
    if (checksum.has_filter_base_checksum()) {
      auto base = filter_bases.find(checksum.filter_base_checksum());
      // An unknown base cannot be built upon, so nothing is compared and the client is just told
      // that the base was not found.
      if (base == filter_bases.end()) {
        response.set_filter_base_checksum_found(false);
        return Reply::Message(response);
      }
      listed = base->second;
      for (const std::string& removed : checksum.remove_roots_from_filter_base()) {
        listed.erase(removed);
      }
    }
    response.set_filter_base_checksum_found(true);
    // Applied after the removals, so a root that is both removed and sent stays listed with the
    // sent signature.
    for (const proto::api::RootData& data : checksum.root_data()) {
      listed[data.root_id()] = data.receipt().signature();
    }
    // The map's order makes equal lists give equal fingerprints, whatever order the client sent
    // them in.
    std::string fingerprint;
    for (const auto& entry : listed) {
      fingerprint += entry.first + ":" + std::to_string(entry.second) + ";";
      auto root = roots.find(entry.first);
      // A root this server does not hold is not named for syncing, but it stays in the list and in
      // the fingerprint.
      if (root == roots.end()) continue;
      if (entry.second != ReceiptOf(entry.first, root->second.version).signature()) {
        response.add_root_ids_to_sync(entry.first);
      }
    }
    // Roots the client has not heard of at all.
    for (const auto& root : roots) {
      if (listed.count(root.first) == 0) response.add_root_ids_to_sync(root.first);
    }
    // Setting the lowest bit keeps the base from ever being 0.
    const uint64_t base = Hash(fingerprint) | 1;
    // Stores the client's own signatures, not the server's. A stale root is therefore named again
    // on the next request until the client sends a receipt for the current version.
    filter_bases[base] = listed;
    response.set_next_filter_base_checksum(base);
    response.set_checksum_loop_schedule_seconds(options.checksum_schedule_seconds);
    return Reply::Message(response);
  }

  // Sends the asked roots whole, with current receipts, without comparing the signatures the
  // client sent. Unknown roots get neither objects nor a receipt.
  Reply Checksum(const RecordedRequest& request) {
    proto::api::ChecksumRequest checksum;
    if (!checksum.ParseFromString(request.body)) return Status(400);
    std::lock_guard<std::mutex> lock(mutex);
    proto::api::SyncerResponse response;
    for (const proto::api::RootData& data : checksum.root_data()) {
      auto root = roots.find(data.root_id());
      if (root == roots.end()) continue;
      AppendRoot(root->second, response.mutable_payloads());
      proto::api::RootData* marker = response.add_group_marker_updates();
      marker->set_root_id(root->first);
      *marker->mutable_receipt() = ReceiptOf(root->first, root->second.version);
    }
    return Reply::Message(response);
  }

  // CRM record subscriptions: a creation is given a new id, and an update
  // or a save succeeds for a subscription the server made; others are
  // answered with an error.
  Reply CreateSubscription(const RecordedRequest& request) {
    proto::api::CreateVantorelleRecordSubscriptionRequest create;
    if (!create.ParseFromString(request.body)) return Status(400);
    std::lock_guard<std::mutex> lock(mutex);
    proto::api::CreateVantorelleRecordSubscriptionResponse response;
    // Subscriptions are never removed, so the set's size gives a fresh number each time: "sub-1",
    // then "sub-2".
    const std::string id = "sub-" + std::to_string(subscriptions.size() + 1);
    subscriptions.insert(id);
    response.set_success(true);
    response.set_subscription_id(id);
    return Reply::Message(response);
  }
  // A meeting action succeeds in a thread the account holds; starting a
  // meeting gives a new one.
  Reply PerformZoomAction(const RecordedRequest& request) {
    proto::api::PerformZoomActionRequest action;
    if (!action.ParseFromString(request.body)) return Status(400);
    std::lock_guard<std::mutex> lock(mutex);
    proto::api::PerformZoomActionResponse response;
    // Threads are looked up among the root ids, so the id has to be that of a root.
    response.set_success(roots.count(action.thread_id()) > 0);
    if (response.success() && action.action_type() == proto::teams::Zoom::START_MEETING) {
      response.mutable_start_meeting_response()->set_meeting_id("meeting-" +
                                                                std::to_string(++meetings));
    }
    return Reply::Message(response);
  }

  // Every CRM action runs and creates a record ("record-1", ...).
  Reply SubmitVantorelleAction(const RecordedRequest& request) {
    proto::api::SubmitVantorelleActionRequest action;
    if (!action.ParseFromString(request.body)) return Status(400);
    std::lock_guard<std::mutex> lock(mutex);
    proto::api::SubmitVantorelleActionResponse response;
    response.set_success(true);
    // The counter is shared by all actions, whatever their name, and goes up before use.
    response.set_created_record_id("record-" + std::to_string(++created_records));
    response.set_success_message(action.action_name() + " done");
    return Reply::Message(response);
  }

  // A template because the update and save messages are separate types with the same accessors. An
  // empty subscription id also succeeds; an unknown one shows in the success flag, not in the
  // reply's status.
  template <typename Request, typename Response>
  Reply ChangeSubscription(const RecordedRequest& request) {
    Request change;
    if (!change.ParseFromString(request.body)) return Status(400);
    std::lock_guard<std::mutex> lock(mutex);
    Response response;
    response.set_success(change.subscription_id().empty() ||
                         subscriptions.count(change.subscription_id()) > 0);
    return Reply::Message(response);
  }

  // Answers one parcel per parcel asked for, in the same order. Each starts as a copy of the
  // request, so a type not handled below, or a manifest key that is not held, comes back as it was
  // asked.
  Reply GetParcels(const RecordedRequest& request) {
    proto::api::GetParcelsRequest parcels;
    if (!parcels.ParseFromString(request.body)) return Status(400);
    std::lock_guard<std::mutex> lock(mutex);
    proto::api::SyncerResponse response;
    for (const Parcel& wanted : parcels.parcels()) {
      Parcel* parcel = response.mutable_payloads()->add_parcels();
      *parcel = wanted;
      if (wanted.type() == Parcel::THUMBNAIL) {
        parcel->set_data(ThumbnailData(wanted.key()));
        // Taken from the data just set, so the two must stay in this order.
        parcel->set_hash(Hash(parcel->data()));
      } else if (wanted.type() == Parcel::ELEMENT_RESOURCE_MANIFEST) {
        for (const Parcel& manifest : manifests) {
          // Replaces the whole parcel, not just its data; if two manifests share a key, the last
          // one is returned.
          if (manifest.key() == wanted.key()) *parcel = manifest;
        }
      } else if (wanted.type() == Parcel::VANTORELLE_MESSAGE_DATA) {
        // CRM content the account does not model: a first version that
        // names no error, or a describe of the asked record type.
        proto::threads::RedactedVantorelleMessageData data;
        data.set_error_state(proto::threads::RedactedVantorelleMessageData::NONE);
        parcel->set_version("1");
        parcel->set_data(data.SerializeAsString());
      } else if (wanted.type() == Parcel::VANTORELLE_RECORD_DESCRIBE) {
        proto::vantorelle::RecordDescribe describe;
        describe.set_name(wanted.key());
        parcel->set_version("1");
        parcel->set_data(describe.SerializeAsString());
      }
    }
    return Reply::Message(response);
  }

  // Works in two passes: the first gives server ids to new objects, the second stores and answers
  // them. In a single pass, a message visited before its new thread would keep the thread's
  // temporary id.
  Reply SavePayloads(const RecordedRequest& request) {
    proto::api::SavePayloadsRequest save;
    if (!save.ParseFromString(request.body)) return Status(400);
    std::lock_guard<std::mutex> lock(mutex);
    // Server ids first, so that references among the sent objects follow.
    std::map<std::string, std::string> ids;
    types::ForEachPayloadObject(
        save.payloads(), [&](const std::string& id, const Type&, const google::protobuf::Message&) {
          // An id assigned by an earlier save is kept, so sending an object again replaces the
          // stored copy instead of making a second one. The new id takes its kind from the
          // temporary one.
          if (ID::IsTempId(id) && assigned.count(id) == 0) {
            ids[id] = NextServerId(ID::CharFromType(ID::Type(id)));
          }
          return true;
        });
    assigned.insert(ids.begin(), ids.end());

    proto::api::SyncerResponse response;
    types::ForEachPayloadObject(save.payloads(), [&](const std::string& id, const Type& type,
                                                     const google::protobuf::Message& object) {
      std::unique_ptr<google::protobuf::Message> stored(object.New());
      stored->CopyFrom(object);
      // These fields describe the client's own copy, so neither the stored object nor the answer
      // carries them.
      ClearField(stored.get(), "dirty");
      ClearField(stored.get(), "pending");
      ClearField(stored.get(), "source");
      std::string server_id = id;
      auto found = assigned.find(id);
      if (found != assigned.end()) {
        server_id = found->second;
        SetString(stored.get(), "id", server_id);
        SetString(stored.get(), "temp_id", id);
      }
      // Has to come before RootOf below, which reads the root from the stored copy: with a
      // temporary id still there, the object would land under a root of that name.
      RewriteReferences(assigned, stored.get());
      // Sequences only grow, also past those a client brings from an
      // earlier server of the same account (a replica resumed against a
      // fresh model).
      sequence = std::max(sequence, SequenceOf(object));
      // If the last sequence is 1000000005 and the client brings 2000000000, the stored copy gets
      // 2000000001.
      SetSequence(stored.get(), ++sequence);
      // The service answers each stored copy with its part of the root's
      // checksum, which depends on the copy.
      SetPartChecksum(stored.get(), Hash(server_id + "#" + std::to_string(sequence)) | 1);
      const std::string root_id = RootOf(server_id, type, *stored);
      SetString(stored.get(), "root_id", root_id);
      // An id not seen before makes a new root here, with no bulk payload. Its version goes from 1
      // to 2 with its first object, and three objects saved into one root raise it by three.
      Root& root = roots[root_id];
      ++root.version;
      google::protobuf::Message* answered =
          types::AddPayloadObjectForId(response.mutable_payloads(), server_id);
      // The answer is copied while temp_id is still set, since that is how the client finds its
      // local object. The move further down leaves the local pointer null, so it must stay last.
      if (answered != nullptr) answered->CopyFrom(*stored);
      // The server's own copy names no temporary id.
      ClearField(stored.get(), "temp_id");
      root.objects[server_id] = std::move(stored);
      return true;
    });
    return Reply::Message(response);
  }

  // Depends on the key alone, so a thumbnail asked for twice has the same data and hash.
  static std::string ThumbnailData(const std::string& key) { return "thumbnail of " + key; }
};

AccountServer::AccountServer(FakeService* service, const Payload& account)
    : AccountServer(service, account, Options()) {}

// The order matters: the model is filled, the snapshot serialized, threads renamed and only then
// the handlers installed. No lock is taken, as no handler can reach the state before that.
AccountServer::AccountServer(FakeService* service, const Payload& account, const Options& options)
    : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.options = options;
  state.api_host_bulk_base = service->bulk_url("");
  state.other_host_bulk_base = service->bulk_url("", "localhost");
  // The content network serves every resource the manifests name.
  service->Seed(account);

  // If an id occurs twice in the account, the later object replaces the earlier.
  types::ForEachPayloadObject(account, [&state](const std::string& id, const Type& type,
                                                const google::protobuf::Message& object) {
    state.AddObject(id, RootOf(id, type, object), object);
    return true;
  });
  for (const Payload::DocumentCellSections& cells : account.document_cell_sections()) {
    // Cells follow their thread's root. A thread id with no object in the account makes a root
    // that has cells but no objects.
    state.roots[cells.thread_id()].cells.push_back(cells);
  }
  for (const Parcel& parcel : account.parcels()) {
    // Parcels of other types are not kept in the model, so Current does not return them.
    if (parcel.type() == Parcel::ELEMENT_RESOURCE_MANIFEST) state.manifests.push_back(parcel);
  }

  // The snapshot: roots dealt out over the bulk payloads in turn.
  const int count = std::max(1, options.bulk_payloads);
  // There is at least one payload, even when the options ask for none. Five roots over two
  // payloads put the first, third and fifth in payload 0 and the others in payload 1.
  std::vector<Payload> bulk(count);
  int next = 0;
  for (auto& root : state.roots) {
    root.second.bulk = next;
    state.AppendRoot(root.second, &bulk[next]);
    next = (next + 1) % count;
  }
  for (const Payload& payload : bulk) {
    // The partial form does not insist on required fields being set. Serializing here, before the
    // renames, is what keeps the old titles in the snapshot.
    state.bulk_bodies.push_back(payload.SerializePartialAsString());
  }
  state.bulk_served.assign(count, false);

  // Changes after the snapshot: a few threads get a new title.
  for (auto& root : state.roots) {
    // Zero or a negative number renames nothing; with fewer threads than asked for, all of them
    // are renamed.
    if (static_cast<int>(state.changed.size()) >= options.changed_roots) break;
    auto thread = root.second.objects.find(root.first);
    // A root made by cells alone has no thread object to rename.
    if (ID::Type(root.first) != proto::id::THREAD || thread == root.second.objects.end()) continue;
    Thread* copy = dynamic_cast<Thread*>(thread->second.get());
    if (copy == nullptr) continue;
    copy->set_title(copy->title() + " (renamed)");
    copy->set_sequence(++state.sequence);
    // Makes the current signature differ from the snapshot's receipt, so the rename is found by
    // ChecksumFilter.
    ++root.second.version;
    state.changed.push_back(root.first);
  }

  // The handlers stay with the service and may be called after this server is gone; holding the
  // state weakly, they answer 503 then. During a request the locked pointer keeps the state alive,
  // even if the server is destroyed meanwhile.
  std::weak_ptr<State> weak = state_;
  auto install = [service, weak](const std::string& path,
                                 std::function<Reply(State*, const RecordedRequest&)> answer) {
    service->SetHandler(path, [weak, answer](const RecordedRequest& request) {
      std::shared_ptr<State> held = weak.lock();
      if (!held) return Status(503);
      return answer(held.get(), request);
    });
  };
  install(FakeService::EndpointPath("zero-partial"),
          [](State* s, const RecordedRequest&) { return s->ZeroPartial(); });
  install(FakeService::EndpointPath("partial"),
          [](State* s, const RecordedRequest&) { return s->Partial(); });
  install(FakeService::EndpointPath("checksum-filter"),
          [](State* s, const RecordedRequest& r) { return s->ChecksumFilter(r); });
  install(FakeService::EndpointPath("checksum"),
          [](State* s, const RecordedRequest& r) { return s->Checksum(r); });
  install(FakeService::EndpointPath("get-parcels"),
          [](State* s, const RecordedRequest& r) { return s->GetParcels(r); });
  install(FakeService::EndpointPath("save-payloads"),
          [](State* s, const RecordedRequest& r) { return s->SavePayloads(r); });
  install(FakeService::EndpointPath("create-vantorelle-record-subscription"),
          [](State* s, const RecordedRequest& r) { return s->CreateSubscription(r); });
  install(FakeService::EndpointPath("update-vantorelle-record-subscription"),
          [](State* s, const RecordedRequest& r) {
            return s->ChangeSubscription<proto::api::UpdateVantorelleRecordSubscriptionRequest,
                                         proto::api::UpdateVantorelleRecordSubscriptionResponse>(r);
          });
  install(FakeService::EndpointPath("save-vantorelle-report-subscription"),
          [](State* s, const RecordedRequest& r) {
            return s->ChangeSubscription<proto::api::SaveVantorelleReportSubscriptionRequest,
                                         proto::api::SaveVantorelleReportSubscriptionResponse>(r);
          });
  install(FakeService::EndpointPath("perform-zoom-action"),
          [](State* s, const RecordedRequest& r) { return s->PerformZoomAction(r); });
  install(FakeService::EndpointPath("submit-vantorelle-action"),
          [](State* s, const RecordedRequest& r) { return s->SubmitVantorelleAction(r); });
  // The path ends in the same BulkName that BulkUrl uses, so the addresses given to clients and
  // the handlers agree.
  for (int i = 0; i < count; ++i) {
    install("/bulk/" + BulkName(i), [i](State* s, const RecordedRequest&) { return s->Bulk(i); });
  }
}

AccountServer::~AccountServer() = default;

// The live model, with renames and saves applied, unlike the bulk bodies. Objects come grouped by
// root in root id order, not in the order of the original account.
Payload AccountServer::Current() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  Payload payload;
  for (const auto& root : state_->roots) state_->AppendRoot(root.second, &payload);
  for (const Parcel& parcel : state_->manifests) *payload.add_parcels() = parcel;
  return payload;
}

// static
std::string AccountServer::BulkName(int index) { return "account-" + std::to_string(index); }

std::string AccountServer::BulkUrl(int index) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->BulkUrl(index);
}

int AccountServer::bulk_payload_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<int>(state_->bulk_bodies.size());
}

// Gives the roots dealt into that payload, in id order. An index past the last payload gives an
// empty list, and -1 gives the roots that saves created later.
std::vector<std::string> AccountServer::BulkRoots(int index) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> ids;
  for (const auto& root : state_->roots) {
    if (root.second.bulk == index) ids.push_back(root.first);
  }
  return ids;
}

// Includes roots that came with saves, so the list may grow between calls.
std::vector<std::string> AccountServer::RootIds() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> ids;
  for (const auto& root : state_->roots) ids.push_back(root.first);
  return ids;
}

// The threads renamed at construction, in id order; saves do not add to it.
std::vector<std::string> AccountServer::ChangedRoots() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->changed;
}

std::map<std::string, std::string> AccountServer::AssignedIds() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->assigned;
}

}  // namespace testing
}  // namespace syncer
