// The keys of fragment collections and their fragments, and the test that
// decides which collections of a payload have fragments to remove.
//
// The collection path is the collection's id, followed by "/" and its extra
// id when that is set:
//   "fragment_collection/" path            a proto::fragments::CollectionData
//   "fragment/" path ">/" fragment id      a proto::fragments::Fragment

#ifndef SYNCER_CORE_STORE_FRAGMENT_KEYS_H_
#define SYNCER_CORE_STORE_FRAGMENT_KEYS_H_

#include <string>

#include "fragments.pb.h"

namespace syncer {

// The collection's id, plus "/" and collection_extra_id when that is set.
std::string FragmentCollectionPath(const proto::fragments::FragmentCollection& collection);

// "fragment_collection/" + path.
std::string FragmentCollectionKey(const proto::fragments::FragmentCollection& collection);

// "fragment/" + path + ">/": the prefix of the collection's own fragments.
std::string FragmentPrefix(const proto::fragments::FragmentCollection& collection);

// "fragment/" + path + ">/" + fragment id.
std::string FragmentKey(const proto::fragments::FragmentCollection& collection,
                        const std::string& fragment_id);

// Whether the collection removes stored fragments: it is marked deleted, or
// it carries a tombstone time (a positive tombstone_usec, read as the full
// 64-bit microsecond value).
bool HasFragmentsToDelete(const proto::fragments::FragmentCollection& collection);

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_FRAGMENT_KEYS_H_
