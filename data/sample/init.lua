-- Boot script of the sample game.
local greeting = require("greeting")

print(greeting.text())
sys.exit()
