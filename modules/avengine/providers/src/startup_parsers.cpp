// Readers of the startup files and the edits that disable their lines.
#include "modules/avengine/providers/startup_parsers.h"

#include <algorithm>
#include <set>

namespace avengine::providers {
namespace {

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' ||
         c == '`' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '=' || c == '\r';
}

std::vector<std::string_view> Tokens(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSeparator(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !IsSeparator(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

void AddAbsolute(std::vector<std::string>* paths, std::string_view token) {
  if (token.size() > 1 && token[0] == '/' && token.find('\0') == std::string_view::npos) {
    paths->emplace_back(token);
  }
}

// The command part of a crontab line; empty for comments, variables and bad lines.
std::string_view CronCommand(std::string_view line, bool has_user) {
  std::size_t fields = line.front() == '@' ? 1 : 5;
  if (has_user) ++fields;
  std::size_t i = 0;
  for (std::size_t f = 0; f < fields; ++f) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return {};
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  return Trim(line.substr(i));
}

bool IsAssignment(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

std::vector<StartupLine> ParseStartupFile(StartupFileKind kind, std::string_view text) {
  std::vector<StartupLine> result;
  const auto lines = SplitLines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = Trim(lines[n]);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    StartupLine entry;
    entry.line = n;
    switch (kind) {
      case StartupFileKind::kUnit: {
        if (line.rfind("Exec", 0) != 0) break;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) break;
        std::string_view value = Trim(line.substr(eq + 1));
        while (!value.empty() &&
               std::string_view("@-:+!").find(value.front()) != std::string_view::npos) {
          value.remove_prefix(1);
        }
        const auto tokens = Tokens(value);
        if (!tokens.empty()) AddAbsolute(&entry.paths, tokens.front());
        break;
      }
      case StartupFileKind::kSystemCrontab:
      case StartupFileKind::kUserCrontab: {
        if (IsAssignment(line)) break;
        const auto command = CronCommand(line, kind == StartupFileKind::kSystemCrontab);
        for (auto token : Tokens(command)) AddAbsolute(&entry.paths, token);
        break;
      }
      case StartupFileKind::kShell:
        for (auto token : Tokens(line)) AddAbsolute(&entry.paths, token);
        break;
      case StartupFileKind::kDesktop: {
        if (line.rfind("Exec=", 0) != 0) break;
        const auto tokens = Tokens(line.substr(5));
        if (!tokens.empty()) AddAbsolute(&entry.paths, tokens.front());
        break;
      }
      case StartupFileKind::kPreload:
        for (auto token : Tokens(line)) {
          if (token.front() == '#') break;
          AddAbsolute(&entry.paths, token);
        }
        break;
      case StartupFileKind::kModules:
        break;
      case StartupFileKind::kUdev: {
        std::size_t pos = 0;
        while ((pos = line.find("RUN", pos)) != std::string_view::npos) {
          const std::size_t quote = line.find('"', pos);
          if (quote == std::string_view::npos) break;
          const std::size_t end = line.find('"', quote + 1);
          const std::string_view value = line.substr(
              quote + 1, (end == std::string_view::npos ? line.size() : end) - quote - 1);
          const auto tokens = Tokens(value);
          if (!tokens.empty()) AddAbsolute(&entry.paths, tokens.front());
          pos = quote + 1;
        }
        break;
      }
    }
    if (!entry.paths.empty()) result.push_back(std::move(entry));
  }
  return result;
}

std::string DisableLines(std::string_view text, const std::vector<std::size_t>& lines,
                         bool remove) {
  const std::set<std::size_t> chosen(lines.begin(), lines.end());
  std::string out;
  out.reserve(text.size() + chosen.size() * kDisabledPrefix.size());
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < text.size(); ++n) {
    std::size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (!chosen.count(n)) {
      out.append(line);
      if (!last) out += '\n';
    } else if (!remove) {
      out.append(kDisabledPrefix);
      out.append(line);
      if (!last) out += '\n';
    }
    pos = end + 1;
  }
  return out;
}

std::string HideDesktopEntry(std::string_view text) {
  const auto lines = SplitLines(text);
  std::string out;
  bool in_entry = false;
  bool done = false;
  for (std::string_view raw : lines) {
    const std::string_view line = Trim(raw);
    if (!line.empty() && line.front() == '[') {
      if (in_entry && !done) {
        out += "Hidden=true\n";
        done = true;
      }
      in_entry = line == "[Desktop Entry]";
    } else if (in_entry && line.rfind("Hidden", 0) == 0 &&
               Trim(line.substr(6)).rfind('=', 0) == 0) {
      if (!done) out += "Hidden=true\n";
      done = true;
      continue;
    }
    out.append(raw);
    out += '\n';
  }
  if (!done) out += in_entry ? "Hidden=true\n" : "[Desktop Entry]\nHidden=true\n";
  return out;
}

}  // namespace avengine::providers
