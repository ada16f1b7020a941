-- A small module of the sample game's library.
local greeting = {}

function greeting.text()
    return "Welcome to Delvhold."
end

return greeting
