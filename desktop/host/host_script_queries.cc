// The script's questions to the application bridge about the account
// (`query NAME ...`, one line "query NAME: VALUE" each) and the diagnostic
// report (`report`).

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bridge.pb.h"
#include "desktop/host/host_decode.h"
#include "desktop/host/host_run.h"
#include "desktop/host/host_script.h"
#include "syncer.pb.h"
#include "tests/testing/bridge_front_end.h"

namespace syncer {
namespace host {

namespace {

// How many of the report's own lines `report` prints at most.
constexpr size_t kReportLines = 6;

std::string Flag(bool flag) { return flag ? "true" : "false"; }

// The linked-account push `text` as a view prints it, with what its one
// record says; the record's time is left out. "" when there is none.
std::string DescribeLinkedAccount(const std::string& text) {
  if (text.empty()) return Quoted(text);
  std::string line = DescribePush(text);
  proto::bridge::ToJs push;
  if (testing::DecodePush(text, &push)) {
    for (const LinkedAccountData& data :
         push.update_linked_account_data().changes().data().linked_account_data()) {
      line += "; user " + Quoted(data.user_id()) + ", unseen signals " +
              std::to_string(data.unseen_signals_count());
    }
  }
  return line;
}

// The element frame's parameters from KEY=VALUE words; false for a word
// without '='.
bool FrameParams(const std::vector<std::string>& words,
                 std::map<std::string, std::string>* params) {
  for (const std::string& word : words) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    (*params)[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return true;
}

// The report's lines up to the first copied file: its header and the
// first BEGIN line, never a log's content. `more` gets how many lines
// follow.
std::vector<std::string> ReportHead(const std::string& path, size_t* more) {
  std::ifstream in(path);
  std::vector<std::string> head;
  bool copying = false;
  *more = 0;
  for (std::string line; std::getline(in, line);) {
    if (copying || head.size() == kReportLines) {
      ++*more;
      continue;
    }
    if (line.empty()) continue;
    head.push_back(line);
    copying = line.rfind("====== BEGIN Dump ", 0) == 0;
  }
  return head;
}

// `call` made from a background thread, as the front end makes it.
std::string OffMain(const std::function<std::string()>& call) {
  std::string value;
  OnBackgroundThread([&] { value = call(); });
  return value;
}

// The id of `args`, or null when there is none.
ApplicationBridge::NullableText OptionalId(const std::vector<std::string>& args) {
  return args.empty() ? ApplicationBridge::NullableText() : args[0];
}

}  // namespace

void HostScript::AddQueryCommands() {
  // A question: how many words it takes after its name, and its answer as
  // printed, false for words it cannot take. `answer` runs on the script's
  // thread and makes its bridge call on the thread the call needs.
  struct Query {
    size_t least;
    size_t most;
    std::string usage;
    std::function<bool(const std::vector<std::string>& args, std::string* value)> answer;
  };
  constexpr size_t kAny = static_cast<size_t>(-1);
  using Args = std::vector<std::string>;
  auto queries = std::make_shared<std::map<std::string, Query>>();
  (*queries)["company-name"] = {0, 0, "", [this](const Args&, std::string* value) {
                                  *value = OffMain([&] { return Nullable(bridge_->GetCompanyName()); });
                                  return true;
                                }};
  (*queries)["company-id"] = {0, 0, "", [this](const Args&, std::string* value) {
                                *value = OffMain([&] { return Nullable(bridge_->GetCompanyId()); });
                                return true;
                              }};
  // The one question for the main thread, which the script's is.
  (*queries)["unseen-signals"] = {0, 0, "", [this](const Args&, std::string* value) {
                                    *value = Flag(bridge_->HasUnseenSignals());
                                    return true;
                                  }};
  (*queries)["mole"] = {1, 1, " ID", [this](const Args& args, std::string* value) {
                          *value = OffMain(
                              [&] { return Flag(bridge_->ShouldOpenObjectInMole(args[0])); });
                          return true;
                        }};
  (*queries)["import-restricted"] = {
      0, 1, " [ID]", [this](const Args& args, std::string* value) {
        *value = OffMain([&] { return Flag(bridge_->ImportIsRestricted(OptionalId(args))); });
        return true;
      }};
  (*queries)["export-restricted"] = {
      0, 1, " [ID]", [this](const Args& args, std::string* value) {
        *value = OffMain([&] { return Flag(bridge_->ExportIsRestricted(OptionalId(args))); });
        return true;
      }};
  (*queries)["host"] = {0, 0, "", [this](const Args&, std::string* value) {
                          *value = OffMain([&] {
                            std::string line;
                            for (const auto& [key, text] : bridge_->GetHostDictionary()) {
                              line += (line.empty() ? "" : ", ") + key + " " + Quoted(text);
                            }
                            return line;
                          });
                          return true;
                        }};
  (*queries)["resources-dir"] = {
      0, 0, "", [this](const Args&, std::string* value) {
        *value = OffMain([&] { return Quoted(bridge_->GetElementResourcesDirectory()); });
        return true;
      }};
  (*queries)["resource-path"] = {
      3, 3, " CONFIG VERSION PATH", [this](const Args& args, std::string* value) {
        *value = OffMain([&] {
          return Quoted(bridge_->GetElementResourceFilePath(args[0], args[1], args[2]));
        });
        return true;
      }};
  (*queries)["linked-account"] = {
      0, 1, " [clear]", [this](const Args& args, std::string* value) {
        if (!args.empty() && args[0] != "clear") return false;
        *value = OffMain([&] {
          return DescribeLinkedAccount(bridge_->GetLinkedAccountInitializationData(!args.empty()));
        });
        return true;
      }};
  (*queries)["element-frame"] = {
      0, kAny, " [KEY=VALUE ...]", [this](const Args& args, std::string* value) {
        std::map<std::string, std::string> params;
        if (!FrameParams(args, &params)) return false;
        *value = OffMain([&] {
          const std::optional<ApplicationBridge::ElementFrame> frame =
              bridge_->GetElementFrame(params);
          return frame ? "html of " + std::to_string(frame->first.size()) + " bytes, csp " +
                             Quoted(frame->second)
                       : std::string("null");
        });
        return true;
      }};

  Add("query", [this, queries](const std::vector<std::string>& words, const std::string&,
                               std::string* error) {
    const auto query = words.empty() ? queries->end() : queries->find(words[0]);
    if (query == queries->end()) {
      *error = "query needs one of";
      for (const auto& [name, unused] : *queries) *error += " " + name;
      return false;
    }
    const Args args(words.begin() + 1, words.end());
    const Query& each = query->second;
    std::string value;
    if (args.size() < each.least || args.size() > each.most || !each.answer(args, &value)) {
      *error = "usage: query " + words[0] + each.usage;
      return false;
    }
    printer_->Print("query " + words[0] + ": " + value);
    return true;
  });

  Add("report", [this](const std::vector<std::string>& words, const std::string&,
                       std::string* error) {
    if (!words.empty()) {
      *error = "unexpected word: " + words[0];
      return false;
    }
    std::string path;
    OnBackgroundThread([&] { path = ApplicationBridge::GenerateDiagnostic(); });
    if (path.empty()) {
      Outcome("report", false);
      return true;
    }
    printer_->Print("report: " + path);
    size_t more = 0;
    for (const std::string& line : ReportHead(path, &more)) printer_->Print("  " + line);
    printer_->Print("  (" + std::to_string(more) + " more lines)");
    return true;
  });
}

}  // namespace host
}  // namespace syncer
