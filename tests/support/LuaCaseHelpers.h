// Lua functions that tables of binding cases define before they run, so that results compare
// as text. Each is a chunk of its own, to be run or joined to a setup script.
#pragma once

namespace testing_support {

// r(x): a number, or elements 1..3 of a vec joined by spaces, rounded to three places.
constexpr const char kRoundLua[] = R"(
function r(x)
    if type(x) == "number" then return math.floor(x * 1000 + 0.5) / 1000 + 0 end
    return r(x[1]) .. " " .. r(x[2]) .. " " .. r(x[3])
end
)";

// names(list): the length of a list of nodes, then their names: "2:a,b".
constexpr const char kNodeNamesLua[] = R"(
function names(list)
    local t = {}
    for i, n in ipairs(list) do t[i] = n:getName() end
    return #list .. ":" .. table.concat(t, ",")
end
)";

} // namespace testing_support
