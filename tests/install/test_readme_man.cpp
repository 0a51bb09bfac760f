// README.md and the man pages describe the same programs. Wording may differ;
// what a user acts on may not: the PC set-up variables with their values and
// defaults, tavisro's exit statuses, and the simulated loader's options with
// their defaults.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::read_file;

std::vector<std::string>
lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// ---- README.md: a section's table rows, cells split, code spans taken out.

// The lines after the heading `heading` up to the next heading of its level or above.
std::vector<std::string>
readme_section(const std::string& heading)
{
  const std::vector<std::string> lines = lines_of(read_file(TAVISRO_SOURCE_DIR "/README.md"));
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.rfind("## ", 0) == 0 || line.rfind("# ", 0) == 0) {
      inside = line == heading;
      continue;
    }
    if (inside) {
      section.push_back(line);
    }
  }
  return section;
}

// The cells of every table row below the header and the separator.
std::vector<std::vector<std::string>>
table_rows(const std::vector<std::string>& section)
{
  std::vector<std::vector<std::string>> rows;
  bool after_separator = false;
  for (const std::string& line : section) {
    if (line.rfind('|', 0) != 0) {
      after_separator = false;
      continue;
    }
    if (line.rfind("| ---", 0) == 0 || line.rfind("|---", 0) == 0) {
      after_separator = true;
      continue;
    }
    if (!after_separator) {
      continue;
    }
    // Cells end at a '|' outside a code span.
    std::vector<std::string> cells;
    std::string cell;
    bool in_code = false;
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '`') {
        in_code = !in_code;
      }
      if (line[i] == '|' && !in_code) {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    rows.push_back(cells);
  }
  return rows;
}

// No <regex> here: g++ 12 warns inside it under the sanitizers.
bool
is_digit(char c)
{
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool
is_upper(char c)
{
  return std::isupper(static_cast<unsigned char>(c)) != 0;
}

bool
is_word_char(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The texts between pairs of backticks; `prose` gets the rest.
std::vector<std::string>
code_spans(const std::string& text, std::string* prose = nullptr)
{
  std::vector<std::string> spans;
  std::size_t from = 0;
  for (std::size_t open = text.find('`'); open != std::string::npos; open = text.find('`', from)) {
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string::npos) {
      break;
    }
    if (prose != nullptr) {
      *prose += text.substr(from, open - from) + ' ';
    }
    spans.push_back(text.substr(open + 1, close - open - 1));
    from = close + 1;
  }
  if (prose != nullptr) {
    *prose += text.substr(from);
  }
  return spans;
}

// Numbers standing on their own, with a fraction and a unit in lower case if they have them:
// "3", "1.5s", "86400s".
std::vector<std::string>
numbers_in(const std::string& text)
{
  std::vector<std::string> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i]) || (i > 0 && is_word_char(text[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end])) {
      ++end;
    }
    if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
      for (++end; end < text.size() && is_digit(text[end]); ++end) {
      }
    }
    while (end < text.size() && std::islower(static_cast<unsigned char>(text[end])) != 0) {
      ++end;
    }
    if (end == text.size() || !is_word_char(text[end])) {
      numbers.push_back(text.substr(i, end - i));
    }
    i = end;
  }
  return numbers;
}

// Values are single words in code spans (spans with blanks are formats and examples) and the
// numbers in the text around them ("`C` = 3").
std::vector<std::string>
value_words(const std::string& text)
{
  std::vector<std::string> words;
  std::string prose;
  for (const std::string& span : code_spans(text, &prose)) {
    if (span.find(' ') == std::string::npos) {
      words.push_back(span);
    }
  }
  for (const std::string& number : numbers_in(prose)) {
    words.push_back(number);
  }
  return words;
}

// ---- The man pages: roff turned into the text a reader sees, split into entries.

std::vector<std::string>
roff_arguments(const std::string& text)
{
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') {
      ++i;
    }
    if (i == text.size()) {
      break;
    }
    std::string argument;
    if (text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        argument += text[i++];
      }
      ++i;
    } else {
      while (i < text.size() && text[i] != ' ') {
        argument += text[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

std::string
without_escapes(const std::string& text)
{
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'f' && i + 1 < text.size()) {
      ++i; // a font change: nothing to read
    } else if (next == '-') {
      out += '-';
    } else if (next == 'e') {
      out += '\\';
    } else if (next == '~') {
      out += ' ';
    } else if (next != '&') {
      out += next;
    }
  }
  return out;
}

struct ManLine
{
  std::string macro; // "" for a text line
  std::vector<std::string> arguments;
  std::string text; // what the reader sees of it
};

ManLine
parse_man_line(const std::string& line)
{
  ManLine parsed;
  if (line.empty() || line[0] != '.') {
    parsed.text = without_escapes(line);
    return parsed;
  }
  const std::size_t space = line.find(' ');
  parsed.macro = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
  if (space != std::string::npos) {
    parsed.arguments = roff_arguments(line.substr(space + 1));
  }
  // Alternating-font macros join their arguments; the others space them.
  static const std::set<std::string> k_alternating = { "BR", "BI", "IB", "IR", "RB", "RI" };
  const bool joined = k_alternating.count(parsed.macro) != 0;
  for (const std::string& argument : parsed.arguments) {
    if (!parsed.text.empty() && !joined) {
      parsed.text += ' ';
    }
    parsed.text += without_escapes(argument);
  }
  if (parsed.macro.rfind("\\\"", 0) == 0 || (parsed.macro != "B" && parsed.macro != "I" && !joined)) {
    parsed.text.clear(); // comments and layout macros show no text
  }
  return parsed;
}

struct ManEntry
{
  std::string tag;        // what the entry's .TP tag reads
  std::string first_bold; // the tag's first argument: the name itself in B, BI and BR tags
  std::string text;       // the tag and everything up to the next entry
};

class ManPage
{
public:
  explicit ManPage(const std::string& name)
    : m_lines(lines_of(read_file(std::string(TAVISRO_MAN_DIR "/") + name + ".1")))
  {
  }

  // The entries of section `section`: each .TP whose tag `starts` accepts opens one.
  template <class Predicate>
  std::vector<ManEntry> entries(const std::string& section, Predicate starts) const
  {
    std::vector<ManEntry> found;
    bool inside = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
      const ManLine line = parse_man_line(m_lines[i]);
      if (line.macro == "SH") {
        std::string name;
        for (const std::string& word : line.arguments) {
          name += (name.empty() ? "" : " ") + word;
        }
        inside = name == section;
        continue;
      }
      if (!inside) {
        continue;
      }
      if (line.macro == "TP" && i + 1 < m_lines.size()) {
        const ManLine tag = parse_man_line(m_lines[i + 1]);
        if (starts(tag.text)) {
          found.push_back({ tag.text, tag.arguments.empty() ? tag.text : without_escapes(tag.arguments[0]), "" });
        }
        continue;
      }
      if (!found.empty() && !line.text.empty()) {
        found.back().text += ' ' + line.text;
      }
    }
    return found;
  }

private:
  std::vector<std::string> m_lines;
};

std::string
lower_case(std::string text)
{
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// `word` stands in `text` on its own (no letter, digit or '_' right before or after it), in any case:
// README writes placeholders in capitals, the man pages in lower-case italics.
bool
contains_word(const std::string& any_case_text, const std::string& any_case_word)
{
  const std::string text = lower_case(any_case_text);
  const std::string word = lower_case(any_case_word);
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool starts_clean = at == 0 || !is_word_char(text[at - 1]) || !is_word_char(word.front());
    const std::size_t after = at + word.size();
    const bool ends_clean = after == text.size() || !is_word_char(text[after]) || !is_word_char(word.back());
    if (starts_clean && ends_clean) {
      return true;
    }
  }
  return false;
}

// The PC set-up variables `text` names.
std::set<std::string>
variables_in(const std::string& text)
{
  static const std::string k_prefix = "TAVISRO_";
  std::set<std::string> names;
  for (std::size_t at = text.find(k_prefix); at != std::string::npos; at = text.find(k_prefix, at + 1)) {
    std::size_t end = at + k_prefix.size();
    while (end < text.size() && (is_upper(text[end]) || is_digit(text[end]) || text[end] == '_')) {
      ++end;
    }
    if (end > at + k_prefix.size()) {
      names.insert(text.substr(at, end - at));
    }
  }
  return names;
}

std::string
joined(const std::set<std::string>& names)
{
  std::string text;
  for (const std::string& name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

// ---- The PC set-up variables.

struct VariableRow
{
  std::set<std::string> names;
  std::vector<std::string> values; // from the Values and Default columns
};

std::vector<VariableRow>
readme_variables()
{
  std::vector<VariableRow> rows;
  for (const auto& cells : table_rows(readme_section("## PC set-up"))) {
    if (cells.size() < 3) {
      continue;
    }
    VariableRow row{ variables_in(cells[0]), value_words(cells[1]) };
    for (const std::string& word : value_words(cells[2])) {
      row.values.push_back(word);
    }
    if (!row.names.empty()) {
      rows.push_back(row);
    }
  }
  return rows;
}

std::vector<ManEntry>
man_variables()
{
  return ManPage("tavisro").entries("ENVIRONMENT", [](const std::string& tag) { return !variables_in(tag).empty(); });
}

TEST(ReadmeAndManPage, NameTheSamePcSetupVariables)
{
  std::set<std::string> in_readme;
  for (const VariableRow& row : readme_variables()) {
    in_readme.insert(row.names.begin(), row.names.end());
  }
  std::set<std::string> in_man;
  for (const ManEntry& entry : man_variables()) {
    const std::set<std::string> names = variables_in(entry.tag);
    in_man.insert(names.begin(), names.end());
  }
  ASSERT_FALSE(in_readme.empty()) << "README's PC set-up table was not found";
  EXPECT_EQ(joined(in_readme), joined(in_man)) << "README's PC set-up table and tavisro.1's ENVIRONMENT";
}

TEST(ReadmeAndManPage, GiveEveryVariableTheSameValuesAndDefault)
{
  const std::vector<ManEntry> entries = man_variables();
  for (const VariableRow& row : readme_variables()) {
    const std::string name = *row.names.begin();
    const ManEntry* entry = nullptr;
    for (const ManEntry& candidate : entries) {
      if (variables_in(candidate.tag).count(name) != 0) {
        entry = &candidate;
      }
    }
    if (entry == nullptr) {
      continue; // reported by NameTheSamePcSetupVariables
    }
    for (const std::string& value : row.values) {
      EXPECT_TRUE(contains_word(entry->text, value))
        << "README gives " << name << " the value or default '" << value << "', tavisro.1 does not";
    }
  }
}

// ---- tavisro's exit statuses.

std::set<std::string>
readme_statuses()
{
  const std::vector<std::string> section = readme_section("## Exit statuses");
  std::set<std::string> statuses;
  for (const auto& cells : table_rows(section)) {
    for (const std::string& number : numbers_in(cells.empty() ? "" : cells[0])) {
      statuses.insert(number);
    }
  }
  // The statuses the section's text names, e.g. "Status 125 means" or "status 128 + the signal number".
  for (const std::string& line : section) {
    for (std::size_t at = line.find("tatus "); at != std::string::npos; at = line.find("tatus ", at + 1)) {
      std::size_t end = at + 6;
      while (end < line.size() && is_digit(line[end])) {
        ++end;
      }
      if (at > 0 && (line[at - 1] == 'S' || line[at - 1] == 's') && end > at + 6) {
        statuses.insert(line.substr(at + 6, end - at - 6));
      }
    }
  }
  return statuses;
}

TEST(ReadmeAndManPage, ListTheSameExitStatuses)
{
  std::set<std::string> in_man;
  const auto starts_with_digit = [](const std::string& tag) { return !tag.empty() && is_digit(tag[0]); };
  for (const ManEntry& entry : ManPage("tavisro").entries("EXIT STATUS", starts_with_digit)) {
    std::size_t end = 0;
    while (end < entry.tag.size() && is_digit(entry.tag[end])) {
      ++end;
    }
    in_man.insert(entry.tag.substr(0, end));
  }
  const std::set<std::string> in_readme = readme_statuses();
  ASSERT_FALSE(in_readme.empty()) << "README's exit status table was not found";
  EXPECT_EQ(joined(in_readme), joined(in_man)) << "README's Exit statuses and tavisro.1's EXIT STATUS";
}

// ---- The simulated loader's options.

// An option's name as both documents write it in bold: `reply=E@N` -> "reply=E@", `load=split:D` -> "load=split".
std::string
option_key(std::string option)
{
  if (option.find('=') == std::string::npos) {
    return option;
  }
  // Placeholders are capitals at the end, each after a colon or the name.
  while (!option.empty() && is_upper(option.back())) {
    while (!option.empty() && is_upper(option.back())) {
      option.pop_back();
    }
    if (!option.empty() && option.back() == ':') {
      option.pop_back();
    }
  }
  return option;
}

TEST(ReadmeAndManPage, GiveTheLoaderTheSameOptionsAndDefaults)
{
  std::map<std::string, std::vector<std::string>> in_readme; // key -> the defaults its row names
  for (const auto& cells : table_rows(readme_section("## Simulated KT9 loader"))) {
    if (cells.size() < 3) {
      continue;
    }
    for (const std::string& option : code_spans(cells[0])) {
      in_readme[option_key(option)] = value_words(cells[2]);
    }
  }
  ASSERT_FALSE(in_readme.empty()) << "README's table of the loader's options was not found";

  std::map<std::string, std::string> in_man; // key -> the entry's text
  const auto is_option = [](const std::string& tag) { return tag.rfind("--", 0) != 0; };
  for (const ManEntry& entry : ManPage("kt9sim").entries("OPTIONS", is_option)) {
    in_man[entry.first_bold] = entry.text;
  }

  std::set<std::string> readme_keys;
  std::set<std::string> man_keys;
  for (const auto& [key, defaults] : in_readme) {
    readme_keys.insert(key);
  }
  for (const auto& [key, text] : in_man) {
    man_keys.insert(key);
  }
  EXPECT_EQ(joined(readme_keys), joined(man_keys)) << "README's loader options and kt9sim.1's OPTIONS";
  for (const auto& [key, defaults] : in_readme) {
    const auto entry = in_man.find(key);
    if (entry == in_man.end()) {
      continue;
    }
    for (const std::string& value : defaults) {
      EXPECT_TRUE(contains_word(entry->second, value))
        << "README gives " << key << " the default '" << value << "', kt9sim.1 does not";
    }
  }
}

} // namespace
