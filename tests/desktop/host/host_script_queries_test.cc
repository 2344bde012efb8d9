// The script's questions about the account and its diagnostic report: each
// query's printed answer on the synced account, before and after a frame
// that gives the user a company, and the lines that stop the script.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "desktop/host/local_service.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "tests/desktop/host/host_script_fixture.h"
#include "tests/testing/account_generator.h"

namespace syncer {
namespace host {
namespace {

// The loopback service's address, from the host's first line.
std::string ServiceAddress(const std::string& out) {
  // Skips the six characters of " from " and returns the text up to the next space: "x from A y"
  // gives "A". The output must contain such a phrase.
  const size_t from = out.find(" from ") + 6;
  return out.substr(from, out.find(' ', from) - from);
}

// One table supplies both the script and the expected answers. The frame in its middle changes the
// account, so several queries appear on both sides of it with different answers.
TEST_F(HostScriptTest, QueriesPrintTheBridgesAnswers) {
  const Payload account = LocalService(kHostAccountSeed).account();
  const std::string me = account.users(0).id();
  std::string chat, document_thread;
  for (const Thread& thread : account.threads()) {
    // Each variable ends up with the last thread of its sort. Both are needed, as `query mole`
    // must answer true for the chat and false for the document's thread.
    if (thread.thread_class() == proto::threads::ThreadEnum::DOCUMENT) {
      document_thread = thread.id();
    } else {
      chat = thread.id();
    }
  }
  ASSERT_FALSE(chat.empty());
  ASSERT_FALSE(document_thread.empty());
  // A frame that gives the user a company which forbids imports, and an
  // unseen signal.
  testing::AccountGenerator generator(7);
  // The same id goes into the user's company data and the company object. The frame therefore
  // delivers the user and the company it refers to together.
  const std::string company = generator.NewId(proto::id::COMPANY);
  proto::api::SyncerResponse frame;
  User* user = frame.mutable_payloads()->add_users();
  *user = account.users(0);
  // One above the synced copy, so that the frame's user is the later version of the same object.
  user->set_sequence(user->sequence() + 1);
  user->mutable_company_data()->set_name("Acme Ltd");
  user->mutable_company_data()->set_id(company);
  Company* stored = frame.mutable_payloads()->add_companies();
  stored->set_id(company);
  stored->set_sequence(1);
  // Only imports are forbidden, so after the frame this company is import-restricted but not
  // export-restricted. Before the frame its id names nothing stored, and the export query answers
  // true.
  stored->set_allow_file_import(false);
  Signal* signal = frame.mutable_payloads()->add_signals();
  signal->set_id(generator.NewId(proto::id::SIGNAL));
  signal->set_sequence(1);
  // This signal turns `unseen-signals` to true and raises the linked account's count from 0 to 1.
  // `linked-account clear` takes the count back to 0, so that case has to come last.
  signal->set_unseen_usec(1700000000000000);
  std::string text;
  ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(frame, &text));
  Write("company.txt", text);

  // Each line with its answer; the frame comes between them.
  const std::string linked = "UPDATE_LINKED_ACCOUNT_DATA: data.linked_account_data 1; user \"" +
                             me + "\", unseen signals ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"query company-name", "null"},
      {"query company-id", "null"},
      {"query unseen-signals", "false"},
      {"query mole " + chat, "true"},
      {"query mole " + document_thread, "false"},
      {"query mole $document.1", "false"},
      {"query import-restricted", "false"},
      {"query import-restricted $thread.1", "true"},
      {"query export-restricted", "false"},
      {"query export-restricted " + company, "true"},
      {"query resources-dir", "\"" + dir_.path() + "/data/" + me + ".staticResources\""},
      {"query resource-path " + account.element_configs(0).id() + " 1 none.js", "\"\""},
      {"query linked-account", linked + "0"},
      {"query element-frame frame_type=bogus", "null"},
      {"frame company.txt", ""},
      {"query company-name", "\"Acme Ltd\""},
      {"query company-id", "\"" + company + "\""},
      {"query unseen-signals", "true"},
      {"query import-restricted " + company, "true"},
      {"query export-restricted " + company, "false"},
      {"query linked-account", linked + "1"},
      {"query linked-account clear", linked + "0"},
  };
  std::string script = "start\nwait-sync\n";
  for (const auto& [line, answer] : cases) script += line + "\n";
  // A stored element configuration's frame.
  script += "query element-frame element_config_id=" + account.element_configs(0).id() +
            " elements_js_url=https://e/e.js elements_ancillary_js_url=https://e/a.js "
            "elements_css_url=https://e/e.css cdn_base_url=https://e base_href=https://b "
            "img_src=a,,b frame_type=view-frame\n";
  std::string out;
  // `query host` and the element frame stay out of the table because their answers are not fully
  // known beforehand: the service's address is read from this run's own output, and for the frame
  // only the start of the answer is checked.
  ASSERT_EQ(Run(script + "query host\nstop\n", &out), 0) << out;
  EXPECT_NE(out.find("\nquery element-frame: html of "), std::string::npos) << out;
  const std::string address = ServiceAddress(out);
  const std::string host = "query host: api_base_url \"" + address +
                           "\", web_base_url \"\", cdn_base_url \"" + address +
                           "/cdn\", elements_base_host \"\"";
  std::vector<std::string> expected;
  for (const auto& [line, answer] : cases) {
    // "query " has six characters, so the search from there finds the space after the query's
    // name: "query mole ID" gives "query mole". Without arguments find returns npos and substr
    // keeps the whole line. The frame line has an empty answer and does not use this name.
    const std::string name = line.substr(0, line.find(' ', 6));
    expected.push_back(answer.empty() ? "frame: ok" : name + ": " + answer);
  }
  expected.push_back(host);
  // The order is essential: the same query is expected twice with different answers, and a plain
  // search could match the wrong one.
  EXPECT_TRUE(InOrder(out, expected));
}

// None of these scripts has a `start`, so each line is refused without a synced account, even the
// one naming a user that does not exist. Both too few and too many words must lead to the usage
// text.
TEST_F(HostScriptTest, QueryAndReportLinesThatCannotRun) {
  ExpectScriptsFail({
      {"query\n", "the script stopped at line 1: query needs one of company-id company-name "},
      {"query company\n", "at line 1: query needs one of company-id"},
      {"query company-name now\n", "at line 1: usage: query company-name"},
      {"query mole\n", "at line 1: usage: query mole ID"},
      {"query mole a b\n", "at line 1: usage: query mole ID"},
      {"query import-restricted a b\n", "at line 1: usage: query import-restricted [ID]"},
      {"query resource-path a b\n", "at line 1: usage: query resource-path CONFIG VERSION PATH"},
      {"query resource-path a b c d\n", "usage: query resource-path CONFIG VERSION PATH"},
      {"query linked-account now\n", "at line 1: usage: query linked-account [clear]"},
      {"query linked-account clear clear\n", "usage: query linked-account [clear]"},
      {"query element-frame frame_type\n", "at line 1: usage: query element-frame [KEY=VALUE"},
      {"query element-frame =x\n", "usage: query element-frame [KEY=VALUE"},
      {"query mole $user.99999\n", "at line 1: no value for $user.99999"},
      {"report now\n", "the script stopped at line 1: unexpected word: now"},
  });
}

// Sets the environment variables of `values` for its lifetime, and puts
// back what they were.
class ScopedEnvironment {
 public:
  // Names must be distinct: for a name given twice, the second entry would save the first one's
  // value and be restored last.
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name.c_str());
      // The old value is copied before setenv runs, because the pointer from getenv may not stay
      // valid after the variable changes.
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& saved : saved_) {
      if (saved.was_set) {
        setenv(saved.name.c_str(), saved.value.c_str(), 1);
      } else {
        unsetenv(saved.name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    // Tells a variable that was unset from one set to an empty string; both are saved with an
    // empty `value`, but the first must be removed again.
    bool was_set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST_F(HostScriptTest, ReportPrintsItsPathAndHeadButNoLogContent) {
  // The installer's log, with a line that must not reach the output.
  const std::string data = dir_.path() + "/xdg-data";
  // Both folders must exist before the run: the log is written into the first, and a report
  // without its temporary folder fails, as the end of this test shows.
  std::filesystem::create_directories(data + "/SquirrelTemp");
  std::filesystem::create_directories(dir_.path() + "/tmp");
  Write("xdg-data/SquirrelTemp/SquirrelSetup.log", "setup line one\nsecret-of-the-setup\n");
  std::string out;
  {
    // The environment belongs to the whole process, so the block limits the change to this one
    // run.
    ScopedEnvironment environment({{"TMPDIR", dir_.path() + "/tmp"},
                                   {"XDG_DATA_HOME", data},
                                   {"XDG_CONFIG_HOME", dir_.path() + "/xdg-config"}});
    ASSERT_EQ(Run("report\n", &out), 0) << out;
  }
  const size_t at = out.find("report: " + dir_.path() + "/tmp/");
  ASSERT_NE(at, std::string::npos) << out;
  // "report: " has eight characters, so the path starts at `at` + 8 and ends at the line break.
  // With `at` 100 and the break at 150 it is 42 characters long.
  const std::string path = out.substr(at + 8, out.find('\n', at) - at - 8);
  // Made in the temporary folder, shown, then gone; --keep keeps it.
  EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/tmp")) {
    // rfind with position 0 can match only at the start of the name, so a result of 0 means the
    // prefix is there. The scan also catches report files other than the one whose path was
    // printed.
    EXPECT_NE(entry.path().filename().string().rfind("diagnostic-", 0), 0u) << entry.path();
  }
  EXPECT_NE(out.find(" more lines; removed, --keep keeps it)\n"), std::string::npos) << out;
  std::string kept;
  {
    ScopedEnvironment environment({{"TMPDIR", dir_.path() + "/tmp"},
                                   {"XDG_DATA_HOME", data},
                                   {"XDG_CONFIG_HOME", dir_.path() + "/xdg-config"}});
    ASSERT_EQ(Run("report\n", &kept, {"--keep"}), 0) << kept;
  }
  const size_t kept_at = kept.find("report: " + dir_.path() + "/tmp/");
  ASSERT_NE(kept_at, std::string::npos) << kept;
  // The path is cut from the second run's output, since the first run's report is already gone.
  EXPECT_TRUE(std::filesystem::is_regular_file(
      kept.substr(kept_at + 8, kept.find('\n', kept_at) - kept_at - 8)));
  EXPECT_NE(kept.find(" more lines; kept)\n"), std::string::npos) << kept;
  const std::string dump = data + "/SquirrelTemp/SquirrelSetup.log";
  EXPECT_TRUE(
      InOrder(out, {"report: " + path, "  ========================================================",
                    "  ====== BEGIN Dump " + dump + " BEGIN ======"}))
      << out;
  EXPECT_NE(out.find("\n  Beginning diagnostics at "), std::string::npos) << out;
  // The heading that names the log file is printed, but its lines are not; the output only says
  // how many more lines the report has.
  EXPECT_EQ(out.find("secret-of-the-setup"), std::string::npos) << out;

  // No temporary folder: no report, a failed call.
  ScopedEnvironment environment({{"TMPDIR", dir_.path() + "/missing"}});
  EXPECT_EQ(Run("report\n", &out), 1);
  EXPECT_TRUE(
      InOrder(out, {"> report", "report: FAILED", "script FAILED: 1 call refused or failed, the first at line 1"}))
      << out;
}

}  // namespace
}  // namespace host
}  // namespace syncer
