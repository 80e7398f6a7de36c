#pragma once
// A text as error messages show it: in double quotes, with escapes.
#include <string>
#include <string_view>

namespace vatel::core {

// '"' and '\' escaped with a backslash, \n \r \t \0 by name, other control
// bytes as \u{hex}; every other byte (UTF-8 included) as it is.
std::string quoted(std::string_view text);

}  // namespace vatel::core
