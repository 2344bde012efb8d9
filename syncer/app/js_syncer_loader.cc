#include "syncer/app/js_syncer_loader.h"

#include "syncer/core/database.h"

namespace syncer {

JsSyncerLoader::JsSyncerLoader(Database* database, Metrics* metrics,
                               const LoadData_Request& request, LoadData_Response* response)
    : database_(database), metrics_(metrics), request_(&request), response_(response) {}

void JsSyncerLoader::Load() {}

google::protobuf::Message* JsSyncerLoader::LoadObject(const std::string& id, bool counted) {
  return nullptr;
}

LoadData_Response_Index* JsSyncerLoader::LoadIndex(const std::string& name, bool full) {
  return nullptr;
}

void JsSyncerLoader::LoadParcel(const Parcel& requested, MissingParcels* missing) {}

void JsSyncerLoader::AddMissingParcels(MissingParcels* missing) {}

void JsSyncerLoader::LoadFragmentCollection(const std::string& id) {}

void JsSyncerLoader::StampSafeToOpen(const std::string& thread_id) {}

void JsSyncerLoader::LoadIndexFollowups(const std::string& name,
                                        const LoadData_Response_Index& index, bool full) {}

bool JsSyncerLoader::SectionIndexAllowed(const std::string& document_id) { return false; }

Payload* JsSyncerLoader::payload() { return response_->mutable_objects(); }

}  // namespace syncer
