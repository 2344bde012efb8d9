// Handlers' lookups of one user's membership in a thread, folder,
// workgroup or company, through the container's member index in the store.

#include <string>
#include <vector>

#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// The first member listed under `index` whose user is `user_id`, following
// temporary ids and skipping entries whose object is missing.
template <typename Member>
bool FindMember(Database* database, const std::string& index, const std::string& user_id,
                Member* member) {
  std::vector<std::string> ids;
  database->indexes()->ReadIds(index, &ids);
  for (const std::string& id : ids) {
    if (!database->storage()->Read(id, member, true)) continue;
    if (member->user_id() == user_id) return true;
  }
  member->Clear();
  return false;
}

}  // namespace

bool Handlers::FindThreadMember(const std::string& thread_id, const std::string& user_id,
                                ThreadMember* member) {
  return FindMember(database_, "ThreadMember/" + thread_id, user_id, member);
}

bool Handlers::FindFolderMember(const std::string& folder_id, const std::string& user_id,
                                FolderMember* member) {
  return FindMember(database_, "FolderMember/" + folder_id, user_id, member);
}

bool Handlers::FindWorkgroupMember(const std::string& workgroup_id, const std::string& user_id,
                                   WorkgroupMember* member) {
  return FindMember(database_, "WorkgroupMember/" + workgroup_id, user_id, member);
}

bool Handlers::FindCompanyMember(const std::string& company_id, const std::string& user_id,
                                 CompanyMember* member) {
  return FindMember(database_, "CompanyMember/" + company_id, user_id, member);
}

}  // namespace syncer
