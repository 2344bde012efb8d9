// The script's questions to the application bridge about the account
// (`query NAME ...`, one line "query NAME: VALUE" each) and the diagnostic
// report (`report`).

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

// The id of `args`, or null when there is none.
ApplicationBridge::NullableText OptionalId(const std::vector<std::string>& args) {
  return args.empty() ? ApplicationBridge::NullableText() : args[0];
}

}  // namespace

void HostScript::AddQueryCommands() {
  using Args = std::vector<std::string>;
  // A question: how many words it takes after its name, which it accepts
  // (any, when unset), and its printed answer, asked from a background
  // thread as the front end asks, or from the script's own, the main one.
  struct Query {
    size_t least;
    size_t most;
    std::string usage;
    std::function<std::string(const Args& args)> answer;
    bool on_main_thread = false;
    std::function<bool(const Args& args)> accepts = nullptr;
  };
  constexpr size_t kAny = static_cast<size_t>(-1);
  std::map<std::string, Query> queries;
  queries["company-name"] = {0, 0, "",
                             [this](const Args&) { return Nullable(bridge_->GetCompanyName()); }};
  queries["company-id"] = {0, 0, "",
                           [this](const Args&) { return Nullable(bridge_->GetCompanyId()); }};
  queries["unseen-signals"] = {
      0, 0, "", [this](const Args&) { return Flag(bridge_->HasUnseenSignals()); }, true};
  queries["mole"] = {1, 1, " ID", [this](const Args& args) {
                       return Flag(bridge_->ShouldOpenObjectInMole(args[0]));
                     }};
  queries["import-restricted"] = {0, 1, " [ID]", [this](const Args& args) {
                                    return Flag(bridge_->ImportIsRestricted(OptionalId(args)));
                                  }};
  queries["export-restricted"] = {0, 1, " [ID]", [this](const Args& args) {
                                    return Flag(bridge_->ExportIsRestricted(OptionalId(args)));
                                  }};
  queries["host"] = {0, 0, "", [this](const Args&) {
                       std::string line;
                       for (const auto& [key, text] : bridge_->GetHostDictionary()) {
                         line += (line.empty() ? "" : ", ") + key + " " + Quoted(text);
                       }
                       return line;
                     }};
  queries["resources-dir"] = {
      0, 0, "", [this](const Args&) { return Quoted(bridge_->GetElementResourcesDirectory()); }};
  queries["resource-path"] = {
      3, 3, " CONFIG VERSION PATH", [this](const Args& args) {
        return Quoted(bridge_->GetElementResourceFilePath(args[0], args[1], args[2]));
      }};
  queries["linked-account"] = {
      0,
      1,
      " [clear]",
      [this](const Args& args) {
        return DescribeLinkedAccount(bridge_->GetLinkedAccountInitializationData(!args.empty()));
      },
      false,
      [](const Args& args) { return args.empty() || args[0] == "clear"; }};
  queries["element-frame"] = {0,
                              kAny,
                              " [KEY=VALUE ...]",
                              [this](const Args& args) {
                                std::map<std::string, std::string> params;
                                FrameParams(args, &params);
                                const std::optional<ApplicationBridge::ElementFrame> frame =
                                    bridge_->GetElementFrame(params);
                                return frame ? "html of " + std::to_string(frame->first.size()) +
                                                   " bytes, csp " + Quoted(frame->second)
                                             : std::string("null");
                              },
                              false,
                              [](const Args& args) {
                                std::map<std::string, std::string> params;
                                return FrameParams(args, &params);
                              }};

  const auto table = std::make_shared<const std::map<std::string, Query>>(std::move(queries));
  Add(
      "query",
      [this, table](const std::vector<std::string>& words, const std::string&, std::string*) {
        const Args args(words.begin() + 1, words.end());
        const Query& each = table->at(words[0]);
        std::string value;
        if (each.on_main_thread) {
          value = each.answer(args);
        } else if (!OnBackgroundThread([&] { value = each.answer(args); })) {
          // What a call cut short answered is no answer.
          Outcome("query " + words[0], false, CutShort("the call", 0));
          return true;
        }
        printer_->Print("query " + words[0] + ": " + value);
        return true;
      },
      [table](const std::vector<std::string>& words, const std::string&, std::string* error) {
        const auto query = words.empty() ? table->end() : table->find(words[0]);
        if (query == table->end()) {
          *error = "query needs one of";
          for (const auto& [name, unused] : *table) *error += " " + name;
          return false;
        }
        const Args args(words.begin() + 1, words.end());
        const Query& each = query->second;
        if (args.size() < each.least || args.size() > each.most ||
            (each.accepts && !each.accepts(args))) {
          *error = "usage: query " + words[0] + each.usage;
          return false;
        }
        return true;
      });

  Add("report",
      [this](const std::vector<std::string>& words, const std::string&, std::string* error) {
        if (!words.empty()) {
          *error = "unexpected word: " + words[0];
          return false;
        }
        std::string path;
        const bool in_time =
            OnBackgroundThread([&] { path = ApplicationBridge::GenerateDiagnostic(); });
        if (!in_time || path.empty()) {
          Outcome("report", false, in_time ? std::string() : CutShort("the call", 0));
          return true;
        }
        printer_->Print("report: " + path);
        size_t more = 0;
        for (const std::string& line : ReportHead(path, &more)) printer_->Print("  " + line);
        // The report is the run's to show, not to leave behind.
        std::error_code removed;
        if (!keep_report_) std::filesystem::remove(path, removed);
        printer_->Print("  (" + std::to_string(more) + " more lines; " +
                        (keep_report_ ? "kept" : "removed, --keep keeps it") + ")");
        return true;
      });
}

}  // namespace host
}  // namespace syncer
