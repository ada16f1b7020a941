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
