-- The helper of the boot-script tests: cases run under pcall, one line each, and done() ends the
-- program with 0, or with an error naming the failed cases (exit code 255).
local t = {}

local failed = {}
local passed = 0

local function show(value)
    if type(value) == "string" then
        return string.format("%q", value)
    end
    return tostring(value)
end

function t.eq(actual, expected, what)
    if actual ~= expected then
        error(string.format("%sexpected %s, got %s", what and (what .. ": ") or "", show(expected), show(actual)), 2)
    end
end

function t.truthy(value, what)
    if not value then
        error((what or "value") .. " is " .. show(value), 2)
    end
end

-- fn must raise an error whose text matches the Lua pattern.
function t.raises(fn, pattern)
    local ok, err = pcall(fn)
    if ok then
        error("no error, expected one matching " .. show(pattern), 2)
    end
    if not tostring(err):find(pattern) then
        error("error " .. show(tostring(err)) .. " does not match " .. show(pattern), 2)
    end
end

function t.case(name, fn)
    local ok, err = pcall(fn)
    if ok then
        passed = passed + 1
        print("ok   " .. name)
    else
        failed[#failed + 1] = name
        print("FAIL " .. name .. ": " .. tostring(err))
    end
end

-- cases: an array of {name, function}, run in order.
function t.run(cases)
    for _, c in ipairs(cases) do
        t.case(c[1], c[2])
    end
end

function t.done()
    if #failed > 0 then
        error("failed cases: " .. table.concat(failed, ", "), 0)
    end
    print(passed .. " cases passed")
    sys.exit()
end

return t
