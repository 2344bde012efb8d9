/*
 * Defines the shared lookup sets; they are filled at run time during static initialization, so
 * initializers in other source files must not read them.
 */
#include "syncer/core/store/static_tables.h"

namespace syncer {

const std::set<proto::id::Type> kSyncedObjectTypes = {
    proto::id::THREAD,         proto::id::DOCUMENT,       proto::id::USER,
    proto::id::CONTACT,        proto::id::FOLDER,         proto::id::FOLDER_MEMBER,
    proto::id::FOLDER_OBJECT,  proto::id::WORKGROUP,      proto::id::USER_REQUEST,
    proto::id::COMPANY,        proto::id::COMPANY_MEMBER, proto::id::SIGNAL,
    proto::id::ELEMENT_CONFIG,
};

const std::set<proto::id::Type> kSignalAndThreadTypes = {proto::id::THREAD, proto::id::SIGNAL};

const std::set<int> kStorageEnumSet = {1, 2, 20};

// Lookups match the whole name, case included.
const std::set<std::string> kThreadListIndexNames = {
    "Thread/all",
    "Workgroup/thread/all",
    "Company/thread/all",
    "VantorelleRecord/all",
};

}  // namespace syncer
