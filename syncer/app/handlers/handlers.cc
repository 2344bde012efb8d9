#include "syncer/app/handlers/handlers.h"

#include <array>
#include <string>
#include <type_traits>

#include "syncer/app/handlers/answer_arena.h"
#include "syncer/app/handlers/handler_codec.h"
#include "syncer/app/handlers/handler_list.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/object_loader.h"
#include "syncer/app/runtime/worker_thread.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"

namespace syncer {

namespace {

// One entry of the dispatch table: runs one handler method on a serialized
// request. Null for numbers that name no handler.
using Runner = bool (*)(Handlers* handlers, proto::handlers::Handler id, const std::string& request,
                        std::string* response, Changes* changes, bool pblite);

// Whether the answers of handler response class `Response` are made on an
// AnswerArena: those of the search box, which the user waits for at each
// keystroke and which hold many small messages.
template <typename Response>
constexpr bool kAnswerOnArena =
    std::is_same_v<Response, proto::handlers::SearchAutocomplete_Response>;

// Runs the handler method on `request` and serializes its `response`.
template <typename Request, typename Response,
          bool (Handlers::*Method)(const Request&, Response*, Changes*)>
bool Answer(Handlers* handlers, proto::handlers::Handler id, const Request& request,
            Response* response, std::string* serialized_response, Changes* changes,
            bool pblite) {
  TakeLookupFailure();  // none of an earlier call's
  if (!(handlers->*Method)(request, response, changes)) {
    // The refusal says why when the handler's reads know it.
    const std::string why = TakeLookupFailure();
    if (!why.empty()) LOG(INFO) << proto::handlers::Handler_Name(id) << " refused: " << why;
    return false;
  }
  if (!SerializeHandlerResponse(*response, pblite, serialized_response)) {
    serialized_response->clear();
    LOG(ERROR) << "Could not serialize " << proto::handlers::Handler_Name(id)
               << " handler response";
    return false;
  }
  return true;
}

template <typename Request, typename Response,
          bool (Handlers::*Method)(const Request&, Response*, Changes*)>
bool Run(Handlers* handlers, proto::handlers::Handler id, const std::string& serialized_request,
         std::string* serialized_response, Changes* changes, bool pblite) {
  Request request;
  if (!ParseHandlerRequest(serialized_request, pblite, &request)) {
    LOG(ERROR) << "Could not parse " << proto::handlers::Handler_Name(id)
               << " handler request: " << LoggedRequestBytes(serialized_request);
    return false;
  }
  // Every object the handler writes is copied whole into the change set.
  changes->set_cache_policy(Changes::CACHE_EVERYTHING);
  if constexpr (kAnswerOnArena<Response>) {
    AnswerArena arena;
    return Answer<Request, Response, Method>(handlers, id, request, arena.Create<Response>(),
                                             serialized_response, changes, pblite);
  } else {
    Response response;
    return Answer<Request, Response, Method>(handlers, id, request, &response,
                                             serialized_response, changes, pblite);
  }
}

bool NotImplemented(Handlers*, proto::handlers::Handler id, const std::string&, std::string*,
                    Changes*, bool) {
  LOG(ERROR) << "Handler not implemented: " << proto::handlers::Handler_Name(id);
  return false;
}

constexpr size_t kHandlerNumbers = 164;  // 0 to GET_REPORT_LOOKUP_COLUMNS_FOR_SUBSCRIPTION

using DispatchTable = std::array<Runner, kHandlerNumbers>;

DispatchTable MakeDispatchTable() {
  DispatchTable table{};
#define SYNCER_HANDLER(ID, NAME) \
  table[proto::handlers::ID] =   \
      &Run<proto::handlers::NAME##_Request, proto::handlers::NAME##_Response, &Handlers::NAME>;
  SYNCER_HANDLER_LIST(SYNCER_HANDLER)
#undef SYNCER_HANDLER
  table[proto::handlers::LOG_EXPERIMENT] = &NotImplemented;
  table[proto::handlers::GET_REPORT_LOOKUP_COLUMNS_FOR_SUBSCRIPTION] = &NotImplemented;
  return table;
}

const DispatchTable& Dispatch() {
  static const DispatchTable table = MakeDispatchTable();
  return table;
}

}  // namespace

Handlers::Handlers(Database* database, Application* application)
    : database_(database),
      application_(application),
      user_id_(database->user_id()),
      metrics_(nullptr),
      messaging_active_usec_(0) {
  if (application_ != nullptr) {
    metrics_ = application_->metrics();
  } else {
    owned_metrics_.reset(new Metrics());
    metrics_ = owned_metrics_.get();
  }
  // Object loads need the application's client and its apply road.
  if (application_ != nullptr) object_loader_.reset(new ObjectLoader(application_, metrics_));
}

Handlers::~Handlers() = default;

bool Handlers::Call(proto::handlers::Handler id, const std::string& serialized_request,
                    std::string* serialized_response, Changes* changes, bool pblite) {
  const int number = static_cast<int>(id);
  if (number < 0 || static_cast<size_t>(number) >= kHandlerNumbers) return false;
  const Runner run = Dispatch()[number];
  if (run == nullptr) return false;
  CHECK(serialized_response);
  CHECK(serialized_response->empty());
  // A handler that reaches StopUpdating must not wait for its own thread.
  ScopedWorkerThread mark;
  return run(this, id, serialized_request, serialized_response, changes, pblite);
}

}  // namespace syncer
