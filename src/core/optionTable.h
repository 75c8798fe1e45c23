// Every option a user can set by name: its meaning, the values it takes, and how to read and write
// it as text. The command line's --set, its help and the printed settings come from this one table.
#pragma once

#include "processingOptions.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenvora {

struct TOptionEntry {
    std::string name;     // the --set name; where the settings file has a key of this name, that key
    std::string meaning;  // one sentence, no full stop
    std::string values;   // what Set accepts, e.g. "0..255", "0 or 1", "gradient or edge"
    // Sets the option from text; on a value it does not accept, leaves it alone and returns the
    // problem ("expected 0..255, got \"x\"").
    std::function<std::optional<std::string>(ProcessingOptions&, const std::string& value)> set;
    // The option as text that Set accepts back.
    std::function<std::string(const ProcessingOptions&)> get;
};

// In the order the help lists them.
const std::vector<TOptionEntry>& OptionTable();

// nullptr for a name not in the table.
const TOptionEntry* FindOption(std::string_view name);

}  // namespace plenvora
