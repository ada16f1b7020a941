-- A small module of the sample game's library.
local greeting = {}

function greeting.text()
    return "Welcome to Delvhold."
end

-- The banner line: the greeting, the platform and the arguments the game was started with.
function greeting.banner(platform, args)
    local shown = {}
    for i = 1, #args do
        shown[i] = string.format("%q", args[i])
    end
    return string.format("%s (platform %s, arguments: %s)", greeting.text(), platform,
                         #shown > 0 and table.concat(shown, " ") or "none")
end

return greeting
