// The device's address book replaced while lookups, autocomplete searches
// and network answers that write contacts run at once: the replacement and
// rebuild happen under the local indexes' lock, so every lookup sees one
// book whole, and the lock orders (store before local indexes, local
// indexes before autocomplete) admit no deadlock. Run under
// ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "autocomplete.pb.h"
#include "handlers.pb.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/store/local_indexes.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

constexpr int kBookA = 120;
constexpr int kBookB = 200;
constexpr int kRounds = 30;

class ContactsConcurrencyTest : public ChatHandlersFixture {
 protected:
  // A book of `size` people sharing the addresses "person<i>@example.org"
  // with the other book; name and phone say which book they come from.
  static proto::handlers::SaveDeviceContacts_Request Book(const std::string& tag, int size) {
    proto::handlers::SaveDeviceContacts_Request book;
    for (int i = 0; i < size; ++i) {
      auto* contact = book.add_contacts();
      contact->set_name("Person " + std::to_string(i) + " " + tag);
      contact->add_emails("person" + std::to_string(i) + "@example.org");
      contact->add_phone_numbers(tag + "-" + std::to_string(i));
    }
    return book;
  }

  bool Save(const proto::handlers::SaveDeviceContacts_Request& book) {
    Changes changes(Changes::SOURCE_LOCAL);
    std::string out;
    return app_->handlers()->Call(proto::handlers::SAVE_DEVICE_CONTACTS, book.SerializeAsString(),
                                  &out, &changes, false);
  }
};

TEST_F(ContactsConcurrencyTest, LookupsSeeOneBookWholeWhileItIsReplaced) {
  const auto book_a = Book("A", kBookA);
  const auto book_b = Book("B", kBookB);
  ASSERT_TRUE(Save(book_a));

  // Network answers writing contacts, prepared beforehand.
  std::vector<proto::api::SyncerResponse> answers;
  for (int i = 0; i < kRounds; ++i) {
    Payload payload;
    Contact* contact = AddServerCopy(payload.mutable_contacts(), NewId(proto::id::CONTACT), "");
    contact->set_root_id(contact->id());
    contact->set_affinity(i);
    answers.push_back(AccountGenerator::MakeSyncerResponse(payload));
  }

  std::atomic<bool> running{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!Save(i % 2 == 0 ? book_b : book_a)) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (const auto& answer : answers) app_->UpdateFromNetwork(answer, Source_Type_NOTIFY);
  });
  // Lookups through the handler: a person found is one book's, name and
  // phone alike; a person only the larger book has may be missing.
  threads.emplace_back([&] {
    while (running) {
      proto::handlers::AddressBookContactGet_Request get;
      get.add_ids("person7@example.org");
      get.add_ids("person150@example.org");
      std::string out;
      Changes changes(Changes::SOURCE_LOCAL);
      if (!app_->handlers()->Call(proto::handlers::ADDRESS_BOOK_CONTACT_GET,
                                  get.SerializeAsString(), &out, &changes, false)) {
        ++failures;
        continue;
      }
      proto::handlers::AddressBookContactGet_Response found;
      if (!found.ParseFromString(out) || found.contacts_size() < 1) {
        ++failures;
        continue;
      }
      for (const auto& contact : found.contacts()) {
        const std::string tag = contact.name().substr(contact.name().size() - 1);
        if (contact.emails_size() != 1 || contact.phone_numbers_size() != 1 ||
            contact.phone_numbers(0).substr(0, 2) != tag + "-") {
          ++failures;
        }
      }
    }
  });
  // The lists and the autocomplete: a list is one book's length.
  threads.emplace_back([&] {
    LocalIndexes* indexes = database_.local_indexes();
    while (running) {
      LocalIndexes::IdList ids;
      if (!indexes->GetIndex("AddressBookContact/affinity", &ids) ||
          (ids.size() != kBookA && ids.size() != kBookB)) {
        ++failures;
      }
      proto::autocomplete::Results results;
      indexes->autocomplete()->Search("person", &results, LocalIndexes::kAddressBookContactKind, 10,
                                      nullptr, nullptr);
    }
  });
  threads[0].join();
  threads[1].join();
  running = false;
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(failures, 0);

  // The last save (round kRounds - 1 is odd) left book A.
  proto::users::AddressBookContact contact;
  ASSERT_TRUE(database_.local_indexes()->GetAddressBookContact("person7@example.org", &contact));
  EXPECT_EQ(contact.phone_numbers(0), "A-7");
  EXPECT_FALSE(database_.local_indexes()->GetAddressBookContact("B-150", &contact));
}

}  // namespace
}  // namespace testing
}  // namespace syncer
