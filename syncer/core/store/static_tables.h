// Constant sets of object kinds, section field numbers and index names that
// the store and the database consult. Built when the library loads and
// read-only afterwards.

#ifndef SYNCER_CORE_STORE_STATIC_TABLES_H_
#define SYNCER_CORE_STORE_STATIC_TABLES_H_

#include <set>
#include <string>

#include "id.pb.h"

namespace syncer {

// The kinds loaded into memory at start-up, and copied into a change set's
// payload when they change.
extern const std::set<proto::id::Type> kSyncedObjectTypes;

// Threads and signals.
extern const std::set<proto::id::Type> kSignalAndThreadTypes;

// Field numbers of syncer::Section never recorded as dirty when an edited
// section is merged: id (1), sequence (2) and local_sequence (20).
extern const std::set<int> kStorageEnumSet;

// The thread-list indexes for which a read of fragment collections returns
// an empty collection when none is stored.
extern const std::set<std::string> kThreadListIndexNames;

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_STATIC_TABLES_H_
