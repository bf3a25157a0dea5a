// The records that the graphical client shares with the windows through the interface manager.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One row of the window's threat list. Action codes: 0 skip, 1 copy to quarantine, 2 delete,
// 3 disinfect, 4 restore, -1 none.
struct ThreatInfoBlock {
  std::wstring detectName;
  std::wstring objectName;
  std::uint32_t dangerLevel = 0;  // 3 high, 2 medium, 1 low, 0 none
  std::uint32_t threatKind = 0;   // 1 virus ... 7 advertising software, 0 none
  std::wstring description;
  std::wstring descriptionLink;
  std::vector<std::pair<std::string, std::string>> parameters;  // ("MD5:", digest) ...
  std::vector<std::int64_t> allowedActions;
  std::int64_t selectedAction = -1;
  std::int64_t recommendedAction = -1;
  std::int64_t neutralizeAction = -1;
  std::int64_t quarantineAllowed = 0;

  // Whether the code is among the allowed actions (false for an empty list).
  bool IsActionAllowed(std::int64_t action) const {
    return std::find(allowedActions.begin(), allowedActions.end(), action) != allowedActions.end();
  }
};

// One document of the licence-agreement dialog.
struct EulaDocument {
  std::wstring title;
  std::wstring text;
  std::uint64_t optional = 0;  // the client sets it to 0
  bool accepted = false;       // written by the dialog
};
