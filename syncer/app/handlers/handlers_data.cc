// The data loading handlers: the editor's data loads from the replica, an
// object load awaited from the object loader, and one object fetched from
// the server and handed back through the change set.

#include <memory>
#include <string>

#include "api.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/js_syncer_loader.h"
#include "syncer/app/runtime/object_loader.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {

namespace {

// How long LOAD_OBJECT waits for its stage.
constexpr double kLoadObjectTimeoutSeconds = 60.0;

// Adds the stored object `id`, read as a message of `kind` following
// temporary ids, to `changes`. Kinds without a message class (the server
// names the kind of its answer, the editor the kind of its id) and objects
// that are not stored add nothing.
void AddStoredObject(Database* database, proto::id::Type kind, const std::string& id,
                     Changes* changes) {
  std::unique_ptr<Type> type(Type::ForIdType(kind));
  std::unique_ptr<google::protobuf::Message> object(type->NewMessage());
  if (object == nullptr) return;
  if (!database->storage()->Read(id, object.get(), true)) return;
  changes->AddObject(*type, *object, true);
}

}  // namespace

bool Handlers::LoadData(const proto::handlers::LoadData_Request& request,
                        proto::handlers::LoadData_Response* response, Changes*) {
  // The loader runs the load steps in their order; this handler set answers
  // the THREAD loads' safe-to-open question so that its metric lands here.
  JsSyncerLoader loader(database_, metrics_, request.load_data_request(),
                        response->mutable_load_data_response(), this);
  loader.Load();
  return true;
}

bool Handlers::LoadObject(const proto::handlers::LoadObject_Request& request,
                          proto::handlers::LoadObject_Response* response, Changes* changes) {
  // An application-less handler set has no loader; a stopped one refuses
  // at once.
  if (object_loader_ == nullptr) return false;
  return object_loader_->Await(request.user_action_id(), request.id(), request.secret_path(),
                               request.stage(), response, changes, kLoadObjectTimeoutSeconds, 0);
}

bool Handlers::DownloadObject(const proto::handlers::DownloadObject_Request& request,
                              proto::handlers::DownloadObject_Response* response,
                              Changes* changes) {
  if (application_ == nullptr) return false;
  proto::api::ObjectRequest object_request;
  if (request.has_id()) object_request.set_id(request.id());
  object_request.set_user_initiated(request.user_initiated());
  if (request.has_secret_path()) object_request.set_secret_path(request.secret_path());
  if (request.has_user_action_id()) object_request.set_user_action_id(request.user_action_id());
  proto::api::ObjectResponse answer;
  if (!application_->api()->GetObject(object_request, &answer)) {
    return Refuse("the get-object call failed");
  }

  // The answer reaches the editor as a network update of its own; a failed
  // apply changes nothing for this call.
  Changes applied(Changes::SOURCE_NETWORK);
  applied.set_cache_policy(Changes::CACHE_ALL_BUT_SECTIONS);
  application_->UpdateFromNetwork(answer.syncer_response(), Source_Type_GET_OBJECT, answer.id(),
                                  &applied);

  if (answer.has_error()) {
    response->set_error_message(answer.error().message());
    return true;
  }
  if (answer.has_request_access()) {
    if (answer.has_id()) response->set_id(answer.id());
    response->set_request_access(answer.request_access());
    return true;
  }
  response->set_id(answer.id());
  // A kind this client does not know is parsed away, leaving none.
  if (answer.has_id_type()) AddStoredObject(database_, answer.id_type(), answer.id(), changes);
  if (answer.id() != request.id()) {
    AddStoredObject(database_, ID::Type(request.id()), request.id(), changes);
  }
  return true;
}

}  // namespace syncer
