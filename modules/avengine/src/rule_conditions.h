// Reads the conditions of rule sources to tell whether every rule needs one of its own strings
// to match: then an object that holds none of the rules' strings can match no rule.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace avengine {

// True only when the sources hold exactly `compiled_rules` rules (the number the compiler built
// from them) and the condition of each can be true only after one of that rule's strings
// matched. A form it does not know, a source it cannot read to the end, an include or another
// rule count answers false: false is always safe, true must be certain.
bool EveryRuleNeedsAStringMatch(const std::vector<std::string_view>& sources,
                                std::size_t compiled_rules);

}  // namespace avengine
