// The check of a whole script before its first command runs: every
// command name, every handler name and the text of every handler request
// whose text holds no `$` value.

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "desktop/host/host_handler_call.h"
#include "desktop/host/host_script.h"

namespace syncer {
namespace host {

namespace {

// One word of a line and where it starts (0-based).
struct Word {
  std::string text;
  size_t at = 0;
};

std::vector<Word> SplitWords(const std::string& line) {
  std::vector<Word> words;
  for (size_t at = line.find_first_not_of(" \t"); at != std::string::npos;) {
    const size_t end = line.find_first_of(" \t", at);
    words.push_back({line.substr(at, end == std::string::npos ? end : end - at), at});
    at = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
  }
  return words;
}

std::string Where(int number, size_t column) {
  return "line " + std::to_string(number) + ", column " + std::to_string(column) + ": ";
}

}  // namespace

bool HostScript::Check(const std::vector<std::string>& lines, std::string* error) {
  for (size_t index = 0; index < lines.size(); ++index) {
    const int number = static_cast<int>(index) + 1;
    const std::string& line = lines[index];
    const std::vector<Word> words = SplitWords(line);
    if (words.empty() || words[0].text.find('$') != std::string::npos) continue;
    if (commands_.count(words[0].text) == 0) {
      *error = Where(number, words[0].at + 1) + "unknown command: " + words[0].text;
      return false;
    }
    size_t name_index = 0;
    if (words[0].text == "handler" && words.size() >= 2) {
      name_index = 1;
    } else if (words[0].text == "cmd" && words.size() >= 4 && words[2].text == "handler") {
      name_index = 3;
    } else {
      continue;
    }
    const Word& name = words[name_index];
    if (name.text.find('$') != std::string::npos) continue;
    proto::handlers::Handler id;
    std::string messages;
    if (!HostHandlerCall::Find(name.text, &id, &messages)) {
      *error = Where(number, name.at + 1) + "no handler named " + name.text;
      return false;
    }
    // A text with a `$` is read once its values are known, as it runs.
    const size_t text_at = name.at + name.text.size();
    const std::string text = line.substr(text_at);
    if (text.find('$') != std::string::npos) continue;
    if (!LoadSchema(error)) return false;
    std::string bytes, why;
    if (schema_.TextToBinary("proto.handlers." + messages + ".Request", text, &bytes, &why)) {
      continue;
    }
    // The parser counts columns in the request's text; the line's count
    // from its start, as typed.
    static const std::regex kColumn("column ([0-9]+): ");
    std::smatch match;
    size_t column = line.size() + 1;
    if (std::regex_search(why, match, kColumn)) {
      column = text_at + std::strtoul(match[1].str().c_str(), nullptr, 10);
      why = match.prefix().str() + match.suffix().str();
    }
    *error = Where(number, column) + why;
    return false;
  }
  return true;
}

}  // namespace host
}  // namespace syncer
