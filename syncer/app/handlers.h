// The native handlers of one account: the editor's calls into the core.
// So far the set owns the object loader and answers IsSafeToOpen; handler
// dispatch comes with the handlers themselves.
//
//   syncer::Handlers handlers(database, application);
//   proto::handlers::IsSafeToOpen_Request request;
//   request.set_object_id(thread_id);
//   proto::handlers::IsSafeToOpen_Response response;
//   handlers.IsSafeToOpen(request, &response, nullptr);
//
// The database and the application are not owned and must outlive the
// handlers. The handlers use the application's metrics buffer, or a buffer
// of their own when the application is null (an application-less set, as a
// web view's seed data uses). The handlers may be called from any thread.

#ifndef SYNCER_APP_HANDLERS_H_
#define SYNCER_APP_HANDLERS_H_

#include <memory>

#include "handlers.pb.h"

namespace syncer {

class Application;
class Changes;
class Database;
class Metrics;
class ObjectLoader;

class Handlers {
 public:
  Handlers(Database* database, Application* application);
  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;
  ~Handlers();

  // Whether the object can be opened from the local replica: always for a
  // temporary id; for a stored thread when it is a guest thread, or when its
  // root is marked safe to open and, for a document thread, the document's
  // sections are stored; otherwise when the object's root is marked safe.
  // Records "available_offline" or "not_available_offline". Always true;
  // `changes` is not used.
  bool IsSafeToOpen(const proto::handlers::IsSafeToOpen_Request& request,
                    proto::handlers::IsSafeToOpen_Response* response, Changes* changes);

  // Started and stopped by the application; null without an application.
  ObjectLoader* object_loader() { return object_loader_.get(); }
  Metrics* metrics() { return metrics_; }

 private:
  Database* const database_;
  Application* const application_;
  std::unique_ptr<Metrics> own_metrics_;  // only without an application
  Metrics* metrics_;
  std::unique_ptr<ObjectLoader> object_loader_;
};

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_H_
