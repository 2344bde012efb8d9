/*
 * Exercises the store that resolves resources named in element manifests to files in a local
 * folder. The extraction tests call ExtractHashes on hand-built parcels and need no database. The
 * others save manifest parcels in the fixture's database and put files in the folder, then build a
 * store and call Initialize, which does the clean-up, so the order of those steps decides what is
 * removed. Hashes are expected under "sequence:name" and files under "key-hash".
 */
#include "syncer/app/runtime/element_resource_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "syncer/core/store/storage.h"
#include "tests/syncer/app/runtime/loop_fixture.h"

namespace syncer {
namespace testing {
namespace {

ElementResourceManifest Manifest(int64_t sequence) {
  ElementResourceManifest manifest;
  manifest.set_resources_sequence(sequence);
  return manifest;
}

void AddResource(google::protobuf::RepeatedPtrField<proto::elements::StaticResource>* list,
                 const std::string& name, const std::string& hash) {
  proto::elements::StaticResource* resource = list->Add();
  resource->set_name(name);
  resource->set_hash(hash);
}

Parcel ManifestParcel(const std::string& key, const std::string& version, const std::string& data) {
  Parcel parcel;
  parcel.set_type(Parcel::ELEMENT_RESOURCE_MANIFEST);
  parcel.set_key(key);
  parcel.set_version(version);
  parcel.set_data(data);
  return parcel;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The temporary stream closes at the end of the statement, so the file is on disk before the next
// step. The folder must already exist, as ofstream does not create it.
void WriteFile(const std::string& path) { std::ofstream(path) << "x"; }

TEST(ElementResourceStoreExtractTest, RecordsTheFirstUsableHashOfEachKey) {
  // A negative sequence keeps its sign in the key, as in "-3:app.js".
  ElementResourceManifest manifest = Manifest(-3);
  AddResource(manifest.mutable_js_files(), "app.js", "h1");
  AddResource(manifest.mutable_css_files(), "app.js", "h2");   // same key: js wins
  AddResource(manifest.mutable_css_files(), "style.css", "");  // no hash
  AddResource(manifest.mutable_other_resources(), "a", "x/y");
  AddResource(manifest.mutable_other_resources(), "b", "x\\y");
  // The explicit length is needed: built from the literal alone, the string would end at the NUL
  // and become the usable hash "x".
  AddResource(manifest.mutable_other_resources(), "c", std::string("x\0y", 3));
  AddResource(manifest.mutable_localized_js_files(), "l.js", "h3");
  *manifest.mutable_html() = manifest.js_files(0);  // not recorded
  ElementResourceStore::Hashes hashes;
  ASSERT_TRUE(ElementResourceStore::ExtractHashes(
      ManifestParcel("cfg", "1", manifest.SerializeAsString()), &hashes));
  // Seven resources were added and two survive: the second app.js loses to the first, and the
  // empty hash and the three with a slash, backslash or NUL are dropped.
  EXPECT_EQ(hashes, (ElementResourceStore::Hashes{{"-3:app.js", "h1"}, {"-3:l.js", "h3"}}));
}

TEST(ElementResourceStoreExtractTest, RefusesKeysThatCannotBeFileNamesAndBadData) {
  ElementResourceManifest manifest = Manifest(1);
  AddResource(manifest.mutable_js_files(), "a.js", "h1");
  const std::string data = manifest.SerializeAsString();
  for (const std::string& key : {std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)}) {
    ElementResourceStore::Hashes hashes;
    // The data is the same valid manifest each time, so only the key can cause the refusal.
    EXPECT_FALSE(ElementResourceStore::ExtractHashes(ManifestParcel(key, "1", data), &hashes));
    EXPECT_TRUE(hashes.empty());
  }
  ElementResourceStore::Hashes hashes;
  // Both bytes have the continuation bit set, so the first protobuf tag never ends and parsing
  // fails.
  EXPECT_FALSE(
      ElementResourceStore::ExtractHashes(ManifestParcel("cfg", "1", "\xff\xff"), &hashes));
  EXPECT_TRUE(hashes.empty());
}

class ElementResourceStoreTest : public LoopFixture {
 protected:
  // Only the name is set here. The folder does not exist until a test calls mkdir or Initialize
  // creates it.
  ElementResourceStoreTest() : resource_dir_(dir_.path() + "/res") {}

  // Stores `parcel` as a data record, the way the pending-parcels loop does.
  void StoreManifest(const Parcel& parcel) {
    proto::api::SyncerResponse response;
    *response.mutable_payloads()->add_parcels() = parcel;
    ApplyServer(response);
    Changes changes(Changes::SOURCE_NETWORK);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(database_.storage()->SaveParcel(parcel, &changes));
  }

  std::string Path(const std::string& name) { return resource_dir_ + "/" + name; }

  std::string resource_dir_;
};

TEST_F(ElementResourceStoreTest, StartRemovesUnnamedFilesAndAnswersLookups) {
  ElementResourceManifest manifest = Manifest(7);
  AddResource(manifest.mutable_js_files(), "main.js", "h1");
  AddResource(manifest.mutable_css_files(), "main.css", "h2");
  StoreManifest(ManifestParcel("cfgA", "7", manifest.SerializeAsString()));
  ASSERT_EQ(mkdir(resource_dir_.c_str(), 0700), 0);
  WriteFile(Path("cfgA-h1"));
  WriteFile(Path("cfgA-old"));  // an older version's file
  WriteFile(Path("stray"));

  ElementResourceStore store(&database_, resource_dir_);
  ASSERT_TRUE(store.Initialize());
  EXPECT_TRUE(Exists(Path("cfgA-h1")));
  EXPECT_FALSE(Exists(Path("cfgA-old")));
  EXPECT_FALSE(Exists(Path("stray")));

  std::string file;
  // The version "7" and the name meet the recorded key "7:main.js", whose hash h1 gives the file
  // cfgA-h1.
  ASSERT_TRUE(store.GetLocalResourcePath("cfgA", "7", "main.js", &file));
  EXPECT_EQ(file, Path("cfgA-h1"));
  // The hash is known but its file is missing; a version no manifest had.
  EXPECT_FALSE(store.GetLocalResourcePath("cfgA", "7", "main.css", &file));
  EXPECT_FALSE(store.GetLocalResourcePath("cfgA", "6", "main.js", &file));

  // Merging never replaces a known hash.
  store.MergeHashes({{"cfgA", {{"7:main.js", "other"}, {"8:main.js", "h8"}}}});
  ElementResourceStore::Hashes hashes;
  store.GetHashes("cfgA", &hashes);
  // main.js keeps h1 although "other" was offered, and main.css stays listed although its file is
  // missing.
  EXPECT_EQ(hashes, (ElementResourceStore::Hashes{
                        {"7:main.css", "h2"}, {"7:main.js", "h1"}, {"8:main.js", "h8"}}));
}

TEST_F(ElementResourceStoreTest, AnUnreadableManifestKeepsEveryFile) {
  ElementResourceManifest manifest = Manifest(1);
  AddResource(manifest.mutable_js_files(), "main.js", "h1");
  StoreManifest(ManifestParcel("cfgA", "1", manifest.SerializeAsString()));
  // This manifest cannot be parsed, so the hashes it names are unknown and cfgB-hb might be one of
  // them.
  StoreManifest(ManifestParcel("cfgB", "1", "\xff\xff\xff"));
  ASSERT_EQ(mkdir(resource_dir_.c_str(), 0700), 0);
  WriteFile(Path("cfgA-h1"));
  WriteFile(Path("cfgB-hb"));

  ElementResourceStore store(&database_, resource_dir_);
  ASSERT_TRUE(store.Initialize());
  EXPECT_TRUE(Exists(Path("cfgB-hb")));
  std::string file;
  EXPECT_TRUE(store.GetLocalResourcePath("cfgA", "1", "main.js", &file));
}

TEST_F(ElementResourceStoreTest, WithoutAFolderTheStoreNeverStarts) {
  ElementResourceStore store(&database_, "");
  EXPECT_FALSE(store.Initialize());
  // The second call checks that a failed start is not remembered as a finished one.
  EXPECT_FALSE(store.Initialize());
  std::string file;
  EXPECT_FALSE(store.GetLocalResourcePath("cfgA", "1", "main.js", &file));

  // A folder that cannot be created (its parent is a file) fails the same way.
  ElementResourceStore blocked(&database_, resource_dir_ + "/sub");
  // A plain file now takes the place of the parent folder, so "/sub" cannot be created below it.
  WriteFile(resource_dir_);
  EXPECT_FALSE(blocked.Initialize());
}

TEST_F(ElementResourceStoreTest, NoStoredManifestCreatesTheFolderAndRemovesNothing) {
  ElementResourceStore store(&database_, resource_dir_);
  ASSERT_TRUE(store.Initialize());
  // Written only now because the first Initialize had to create the folder. The second store then
  // starts with a file that no manifest names.
  WriteFile(Path("kept"));
  ElementResourceStore again(&database_, resource_dir_);
  ASSERT_TRUE(again.Initialize());
  EXPECT_TRUE(Exists(Path("kept")));
}

}  // namespace
}  // namespace testing
}  // namespace syncer
