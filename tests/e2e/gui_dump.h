// The widget dump that a test build of the interface module writes (its format is told in
// source/clients/quibGui/source/test_widget_dump.h), parsed, and the layout check over it: what a
// user would see cut, clipped or covered. The window end-to-end cases and the screenshot harness
// both run the check; it needs only the standard library.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace quibl::e2e {

// One line of the widget dump.
struct GuiElement {
  std::string kind;  // "window", "widget", "tab", "section" or "row"
  int window = -1;   // the index of its top-level window in the dump
  std::string className;
  std::string name;
  bool enabled = false;
  std::string state;  // "key=value,..." or "-"
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string text;
  std::string layout;  // "key=value,..." or "-"

  // The value of one key of the state ("" when it is absent).
  std::string State(const std::string& key) const { return ValueOf(state, key); }
  // The value of one key of the layout field ("" when it is absent).
  std::string Layout(const std::string& key) const { return ValueOf(layout, key); }
  int CentreX() const { return x + width / 2; }
  int CentreY() const { return y + height / 2; }

  static std::string ValueOf(const std::string& pairs, const std::string& key) {
    for (std::size_t begin = 0; begin < pairs.size();) {
      std::size_t end = pairs.find(',', begin);
      if (end == std::string::npos) end = pairs.size();
      const std::string pair = pairs.substr(begin, end - begin);
      if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
      begin = end + 1;
    }
    return {};
  }
};

// The parsed dump: one element per line.
inline std::vector<GuiElement> ParseGuiDump(const std::string& dump) {
  const auto unescape = [](const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] != '\\' || i + 1 == field.size()) {
        text += field[i];
        continue;
      }
      const char next = field[++i];
      text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return text;
  };
  std::vector<GuiElement> elements;
  for (std::size_t start = 0; start < dump.size();) {
    std::size_t stop = dump.find('\n', start);
    if (stop == std::string::npos) stop = dump.size();
    const std::string line = dump.substr(start, stop - start);
    start = stop + 1;
    std::vector<std::string> fields;
    for (std::size_t begin = 0;;) {
      const std::size_t end = line.find('\t', begin);
      fields.push_back(line.substr(begin, end == std::string::npos ? end : end - begin));
      if (end == std::string::npos) break;
      begin = end + 1;
    }
    if (fields.size() != 11 && fields.size() != 12) continue;
    GuiElement element;
    element.kind = fields[0];
    element.window = std::atoi(fields[1].c_str());
    element.className = fields[2];
    element.name = unescape(fields[3]);
    element.enabled = fields[4] == "1";
    element.state = fields[5];
    element.x = std::atoi(fields[6].c_str());
    element.y = std::atoi(fields[7].c_str());
    element.width = std::atoi(fields[8].c_str());
    element.height = std::atoi(fields[9].c_str());
    element.text = unescape(fields[10]);
    element.layout = fields.size() == 12 ? fields[11] : std::string("-");
    elements.push_back(std::move(element));
  }
  return elements;
}

// A "WxH" value; (-1, -1) when absent or malformed.
inline std::pair<int, int> GuiDumpSize(const std::string& value) {
  const std::size_t cross = value.find('x');
  if (value.empty() || cross == std::string::npos) return {-1, -1};
  return {std::atoi(value.substr(0, cross).c_str()), std::atoi(value.substr(cross + 1).c_str())};
}

// What the layout check found, one line per fault: the window, the widget's class and object
// name, its text and the two sizes. Empty when nothing is cut, clipped or covered.
inline std::vector<std::string> LayoutFaults(const std::vector<GuiElement>& elements) {
  // Each window's own line, and where its caption lies.
  struct Window {
    GuiElement line;
    bool caption = false;
    int cx = 0, cy = 0, cw = 0, ch = 0;
  };
  std::vector<Window> windows;
  for (const GuiElement& element : elements) {
    if (element.kind != "window") continue;
    if (element.window >= static_cast<int>(windows.size())) windows.resize(element.window + 1);
    Window& window = windows[element.window];
    window.line = element;
    const std::string caption = element.Layout("caption");
    window.caption = std::sscanf(caption.c_str(), "%d:%d:%d:%d", &window.cx, &window.cy, &window.cw,
                                 &window.ch) == 4;
  }
  const auto size = [](std::pair<int, int> s) {
    return std::to_string(s.first) + "x" + std::to_string(s.second);
  };
  std::vector<std::string> faults;
  for (const GuiElement& element : elements) {
    if (element.kind == "window" || element.window < 0 ||
        element.window >= static_cast<int>(windows.size())) {
      continue;
    }
    const Window& frame = windows[element.window];
    const GuiElement& window = frame.line;
    const std::string who = "window \"" + window.text + "\" (" + window.name +
                            "): " + element.className + " \"" + element.name + "\" (" +
                            element.kind + ") \"" + element.text.substr(0, 120) + "\"";
    const bool tip = element.Layout("tip") == "1";
    const auto need = GuiDumpSize(element.Layout("need"));
    const auto room = GuiDumpSize(element.Layout("room"));
    if (need.first >= 0 && room.first >= 0 && !tip) {
      const bool wrap = element.Layout("wrap") == "1";
      if ((!wrap && need.first > room.first) || need.second > room.second)
        faults.push_back(who + ": its text needs " + size(need) + ", it has " + size(room));
    }
    const auto icon = GuiDumpSize(element.Layout("icon"));
    const auto iconRoom = GuiDumpSize(element.Layout("iconroom"));
    if (icon.first >= 0 && iconRoom.first >= 0 &&
        (icon.first > iconRoom.first || icon.second > iconRoom.second)) {
      faults.push_back(who + ": its picture is " + size(icon) + ", it has " + size(iconRoom));
    }
    if (element.kind != "widget" || element.width <= 0 || element.height <= 0) continue;
    if (element.Layout("scrolled") != "1" &&
        (element.x < window.x || element.y < window.y ||
         element.x + element.width > window.x + window.width ||
         element.y + element.height > window.y + window.height)) {
      faults.push_back(who + ": it lies at " + std::to_string(element.x - window.x) + "," +
                       std::to_string(element.y - window.y) + " " +
                       size({element.width, element.height}) + ", outside its window of " +
                       size({window.width, window.height}));
    }
    if (frame.caption && element.Layout("paints") == "1" && element.x < frame.cx + frame.cw &&
        frame.cx < element.x + element.width && element.y < frame.cy + frame.ch &&
        frame.cy < element.y + element.height) {
      faults.push_back(
          who + ": it covers the caption at " + std::to_string(frame.cx - window.x) + "," +
          std::to_string(frame.cy - window.y) + " " + size({frame.cw, frame.ch}) + " with " +
          size({element.width, element.height}) + " at " + std::to_string(element.x - window.x) +
          "," + std::to_string(element.y - window.y));
    }
  }
  return faults;
}

}  // namespace quibl::e2e
