/*
 * Flips a stopped flag under the mutex in Start and Stop, the destructor going through Stop as
 * well; Await ignores its arguments and returns false at once, so a caller is not held up here.
 */
#include "syncer/app/object_loader.h"

namespace syncer {

class ObjectLoaderRequest {};

ObjectLoader::ObjectLoader(Application* application, Metrics* metrics)
    : cond_(&mutex_), application_(application), metrics_(metrics) {}

ObjectLoader::~ObjectLoader() { Stop(); }

bool ObjectLoader::Await(const std::string&, const std::string&, const std::string&,
                         proto::handlers::LoadObject_Stage, proto::handlers::LoadObject_Response*,
                         Changes*, double, int) {
  return false;
}

void ObjectLoader::Start() {
  Lock lock(&mutex_);
  stopped_ = false;
}

void ObjectLoader::Stop() {
  Lock lock(&mutex_);
  stopped_ = true;
}

void ObjectLoader::EraseFinishedRequests() {}

}  // namespace syncer
