// Build-time generator of the two per-code-point tables of the normal form
// (normal_form.h): the simple lower-case mapping of upper-case letters and
// the first code point of each canonical decomposition, both restricted to
// the code points assigned by Unicode 8.0.
//
//   unicode_tables_gen UnicodeData.txt DerivedAge.txt out.cc
//
// Reads the character database files of the system's unicode-data package
// and writes a C++ source that defines syncer::ToLowerCodePoint and
// syncer::DecompositionBase over sorted tables. Exits non-zero on any error.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The last version whose assignments the tables follow, as major * 100 + minor.
constexpr int kMaxVersion = 8 * 100 + 0;

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!line.empty() && line.back() == separator) parts.push_back("");
  return parts;
}

std::string Trim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

bool ParseHex(const std::string& s, uint32_t* value) {
  std::string t = Trim(s);
  if (t.empty() || t.size() > 6) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(t.c_str(), &end, 16);
  if (*end != '\0' || v > 0x10FFFF) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Code point ranges with the version (major * 100 + minor) that assigned them.
bool ReadAges(const char* path, std::vector<std::pair<std::pair<uint32_t, uint32_t>, int>>* ages) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    std::vector<std::string> fields = Split(line, ';');
    if (fields.size() != 2) return false;
    std::string range = Trim(fields[0]);
    uint32_t first, last;
    size_t dots = range.find("..");
    if (dots == std::string::npos) {
      if (!ParseHex(range, &first)) return false;
      last = first;
    } else if (!ParseHex(range.substr(0, dots), &first) ||
               !ParseHex(range.substr(dots + 2), &last)) {
      return false;
    }
    std::string version = Trim(fields[1]);
    int major = 0, minor = 0;
    if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) != 2) return false;
    ages->push_back({{first, last}, major * 100 + minor});
  }
  return !ages->empty();
}

void WriteTable(std::ostream& out, const char* name,
                const std::vector<std::pair<uint32_t, uint32_t>>& table) {
  out << "// " << table.size() << " entries.\n";
  out << "constexpr CodePointMapping " << name << "[] = {\n";
  for (const auto& entry : table) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "    {0x%04X, 0x%04X},\n", static_cast<unsigned>(entry.first),
                  static_cast<unsigned>(entry.second));
    out << buf;
  }
  out << "};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " UnicodeData.txt DerivedAge.txt out.cc\n";
    return 2;
  }
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, int>> ages;
  if (!ReadAges(argv[2], &ages)) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 1;
  }
  auto assigned_by_max_version = [&ages](uint32_t cp) {
    for (const auto& age : ages) {
      if (cp >= age.first.first && cp <= age.first.second) return age.second <= kMaxVersion;
    }
    return false;
  };

  std::ifstream data(argv[1]);
  if (!data) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::map<uint32_t, uint32_t> lower;
  std::map<uint32_t, std::vector<uint32_t>> canonical;
  std::string line;
  size_t lines = 0;
  while (std::getline(data, line)) {
    if (Trim(line).empty()) continue;
    std::vector<std::string> fields = Split(line, ';');
    uint32_t cp;
    if (fields.size() < 15 || !ParseHex(fields[0], &cp)) {
      std::cerr << "bad line in " << argv[1] << ": " << line << "\n";
      return 1;
    }
    ++lines;
    if (!assigned_by_max_version(cp)) continue;
    if (fields[2] == "Lu" && !Trim(fields[13]).empty()) {
      uint32_t to;
      if (!ParseHex(fields[13], &to)) return 1;
      lower[cp] = to;
    }
    std::string decomposition = Trim(fields[5]);
    if (!decomposition.empty() && decomposition[0] != '<') {
      std::vector<uint32_t> parts;
      for (const std::string& part : Split(decomposition, ' ')) {
        if (Trim(part).empty()) continue;
        uint32_t p;
        if (!ParseHex(part, &p)) return 1;
        parts.push_back(p);
      }
      if (parts.empty()) return 1;
      canonical[cp] = parts;
    }
  }
  if (lines == 0) return 1;

  std::vector<std::pair<uint32_t, uint32_t>> lower_table(lower.begin(), lower.end());
  std::vector<std::pair<uint32_t, uint32_t>> base_table;
  for (const auto& entry : canonical) {
    // Full decomposition: decompose the first code point again until it has
    // no canonical decomposition of its own.
    uint32_t base = entry.second.front();
    for (int depth = 0; depth < 32; ++depth) {
      auto next = canonical.find(base);
      if (next == canonical.end()) break;
      base = next->second.front();
    }
    base_table.push_back({entry.first, base});
  }

  std::ofstream out(argv[3]);
  out << "// Generated by unicode_tables_gen from the Unicode character database,\n"
         "// restricted to the code points assigned by version 8.0. Do not edit.\n\n"
         "#include <algorithm>\n#include <cstdint>\n#include <iterator>\n\n"
         "#include \"syncer/core/autocomplete/normal_form.h\"\n\n"
         "namespace syncer {\nnamespace {\n\n"
         "struct CodePointMapping {\n  uint32_t from;\n  uint32_t to;\n};\n\n";
  WriteTable(out, "kLowerCase", lower_table);
  WriteTable(out, "kDecompositionBase", base_table);
  out << "template <size_t N>\n"
         "uint32_t Lookup(const CodePointMapping (&table)[N], uint32_t code_point) {\n"
         "  const CodePointMapping* it = std::lower_bound(\n"
         "      std::begin(table), std::end(table), code_point,\n"
         "      [](const CodePointMapping& m, uint32_t cp) { return m.from < cp; });\n"
         "  return it != std::end(table) && it->from == code_point ? it->to : code_point;\n"
         "}\n\n"
         "}  // namespace\n\n"
         "uint32_t ToLowerCodePoint(uint32_t code_point) { return Lookup(kLowerCase, code_point); "
         "}\n\n"
         "uint32_t DecompositionBase(uint32_t code_point) {\n"
         "  return Lookup(kDecompositionBase, code_point);\n"
         "}\n\n"
         "}  // namespace syncer\n";
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[3] << "\n";
    return 1;
  }
  std::cout << "unicode tables: " << lower_table.size() << " lower-case mappings, "
            << base_table.size() << " decomposition bases\n";
  return 0;
}
