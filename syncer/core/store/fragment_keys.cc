/*
 * Builds the store keys of fragment collections and of their fragments from one shared path, so
 * that both families name a collection alike.
 */
#include "syncer/core/store/fragment_keys.h"

#include "syncer/core/store/keys.h"

namespace syncer {

std::string FragmentCollectionPath(const proto::fragments::FragmentCollection& collection) {
  std::string path = collection.id();
  // Presence counts, not content: an extra id set to the empty string still adds the slash, and
  // "a/" and "a" are different paths.
  if (collection.has_collection_extra_id()) {
    path += '/';
    path += collection.collection_extra_id();
  }
  return path;
}

std::string FragmentCollectionKey(const proto::fragments::FragmentCollection& collection) {
  return kFragmentCollectionPrefix + FragmentCollectionPath(collection);
}

// The closing ">/" keeps a scan for collection "a" out of "fragment/a/b>/" and "fragment/ab>/".
std::string FragmentPrefix(const proto::fragments::FragmentCollection& collection) {
  return kFragmentPrefix + FragmentCollectionPath(collection) + ">/";
}

std::string FragmentKey(const proto::fragments::FragmentCollection& collection,
                        const std::string& fragment_id) {
  return FragmentPrefix(collection) + fragment_id;
}

bool HasFragmentsToDelete(const proto::fragments::FragmentCollection& collection) {
  return collection.deleted() || collection.tombstone_usec() > 0;
}

}  // namespace syncer
