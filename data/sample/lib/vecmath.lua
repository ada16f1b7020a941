-- Vectors and matrices of the game's scripts: the globals vec and mat, through which native code
-- builds the vectors and matrices it hands back.
--
-- Native code reads a vector's components raw from its elements 1..4 and a matrix's rows from
-- its fields x, y, z and w. The save-game writer knows both by their metatables: a vector's is
-- the table vec, a matrix's the table mat.

-- vec(x, y, z, w) makes a vector; vec's own metatable holds __call, so vectors are not callable.
vec = {}
setmetatable(vec, {
    __call = function(_, x, y, z, w)
        return setmetatable({x, y, z, w}, vec)
    end,
})

-- mat.create(x, y, z, w) makes a matrix of four row vecs: the X, Y and Z axes and the
-- translation of a transform, or the rows 0 to 3 of a 4x4 matrix.
mat = {}

function mat.create(x, y, z, w)
    return setmetatable({x = x, y = y, z = z, w = w}, mat)
end

-- The shapes, each a callable table that makes the raw-field shape with itself as metatable:
-- Sphere(pos, radius), Box(pos, hsize), Plane(n, d) and Ray(pos, dir).
local function shape(first, second)
    local class = {}
    setmetatable(class, {
        __call = function(_, a, b)
            return setmetatable({[first] = a, [second] = b}, class)
        end,
    })
    return class
end

Sphere = shape("pos", "radius")
Box = shape("pos", "hsize")
Plane = shape("n", "d")
Ray = shape("pos", "dir")
