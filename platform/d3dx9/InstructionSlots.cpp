// The count follows Direct3D 9's slot costs where SPIR-V has the same operation: one slot for a
// vector operation of up to four components (add, mul, mad, dp, min, max, frc, cmp...), the
// macro instructions at their documented sizes (nrm 3, pow 3, lrp 2, crs 2, sincos 8, m4x4 4),
// the scalar ones (rcp, rsq, exp, log, pow, sincos) once per component, an add of a product used
// once fused into the product's mad, swizzles, negation, saturate and building a vector free,
// loads and stores free but through relative addressing (a register array indexed by a value that
// is no constant), which takes a mov each, and one texture slot per sample or discard. Flow control takes a slot per branch
// and two per loop that stays a loop.
#define SPV_ENABLE_UTILITY_CODE
#include <spirv_cross/spirv.h>

#include "platform/d3dx9/InstructionSlots.h"

#include <spirv_cross/GLSL.std.450.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

namespace d3dx9 {

namespace {

// Far past every profile's limit, far from overflowing when multiplied by a trip count.
const uint64_t kSaturated = uint64_t(1) << 40;
// A constant loop is followed this many trips (past every profile's limit with one slot a
// trip); one that runs longer counts as this many, and so does every loop once the module's
// loops together have been followed kMostSteps trips.
const uint64_t kMostTrips = uint64_t(1) << 16;
const uint64_t kMostSteps = uint64_t(1) << 24;

uint64_t add(uint64_t a, uint64_t b)
{
    return std::min(kSaturated, a + b);
}

uint64_t multiply(uint64_t a, uint64_t b)
{
    if (a == 0 || b == 0)
        return 0;
    return a > kSaturated / b ? kSaturated : std::min(kSaturated, a * b);
}

struct Instruction {
    uint32_t op = 0;
    const uint32_t* words = nullptr;
    uint32_t count = 0;
    uint32_t result = 0;
    uint32_t type = 0;

    // The word at i, 0 past the end.
    uint32_t operator[](uint32_t i) const { return i < count ? words[i] : 0; }
};

struct Type {
    uint32_t op = 0;
    uint32_t components = 1; // of a vector; 1 for scalars
    uint32_t columns = 1;    // of a matrix
    uint32_t element = 0;    // of a vector, matrix, array or pointer
    uint32_t length = 0;     // id of an array's length
    uint32_t storage = 0;    // of a pointer
    std::vector<uint32_t> members;
    bool isInt = false;
    bool isSigned = false;
};

struct Block {
    uint32_t label = 0;
    size_t first = 0, end = 0; // its instructions
    std::vector<uint32_t> successors;
    uint32_t loopMerge = 0; // a loop header's merge and continue blocks
    uint32_t loopContinue = 0;
    uint64_t arithmetic = 0;
    uint64_t texture = 0;
    uint64_t multiplier = 1;
};

class Module
{
public:
    explicit Module(const std::vector<uint32_t>& words)
    {
        const size_t kHeader = 5;
        if (words.size() < kHeader || words[0] != SpvMagicNumber)
            return;
        for (size_t at = kHeader; at < words.size();) {
            const uint32_t count = words[at] >> 16;
            if (count == 0 || at + count > words.size())
                break;
            Instruction ins;
            ins.op = words[at] & 0xFFFF;
            ins.words = &words[at];
            ins.count = count;
            bool hasResult = false, hasType = false;
            SpvHasResultAndType(SpvOp(ins.op), &hasResult, &hasType);
            if (hasType && hasResult && count >= 3) {
                ins.type = ins.words[1];
                ins.result = ins.words[2];
            } else if (hasResult && count >= 2) {
                ins.result = ins.words[1];
            }
            if (ins.result)
                m_defined[ins.result] = m_instructions.size();
            m_instructions.push_back(ins);
            at += count;
        }
        for (const Instruction& ins : m_instructions)
            readGlobal(ins);
        countUses();
    }

    CodeCost measure()
    {
        CodeCost cost;
        measureArrays(cost);
        findRelativePointers();
        for (size_t i = 0; i < m_instructions.size(); ++i) {
            if (m_instructions[i].op != SpvOpFunction)
                continue;
            size_t end = i + 1;
            while (end < m_instructions.size() && m_instructions[end].op != SpvOpFunctionEnd)
                ++end;
            measureFunction(i + 1, end, cost);
            i = end;
        }
        return cost;
    }

private:
    const Instruction* definition(uint32_t id) const
    {
        auto found = m_defined.find(id);
        return found == m_defined.end() ? nullptr : &m_instructions[found->second];
    }

    const Type* type(uint32_t id) const
    {
        auto found = m_types.find(id);
        return found == m_types.end() ? nullptr : &found->second;
    }

    // Components of a value's type: a vector's count, a matrix's columns, 1 otherwise.
    uint32_t components(uint32_t typeId) const
    {
        const Type* t = type(typeId);
        if (!t)
            return 1;
        return t->op == SpvOpTypeMatrix ? t->columns : t->components;
    }

    uint32_t columnsOfValue(uint32_t id) const
    {
        const Instruction* ins = definition(id);
        const Type* t = ins ? type(ins->type) : nullptr;
        return t && t->op == SpvOpTypeMatrix ? t->columns : 1;
    }

    bool constantValue(uint32_t id, uint32_t& word) const
    {
        const Instruction* ins = definition(id);
        if (!ins || ins->op != SpvOpConstant || ins->count < 4)
            return false;
        word = ins->words[3];
        return true;
    }

    void readGlobal(const Instruction& ins)
    {
        Type t;
        t.op = ins.op;
        switch (ins.op) {
        case SpvOpExtInstImport:
            if (ins.count > 2 &&
                std::string(reinterpret_cast<const char*>(&ins.words[2]), (ins.count - 2) * 4).compare(
                    0, 13, "GLSL.std.450", 13) == 0)
                m_glsl = ins.result;
            return;
        case SpvOpTypeBool:
        case SpvOpTypeFloat:
            break;
        case SpvOpTypeInt:
            t.isInt = true;
            t.isSigned = ins[3] != 0;
            break;
        case SpvOpTypeVector:
            t.element = ins[2];
            t.components = ins[3];
            break;
        case SpvOpTypeMatrix:
            t.element = ins[2];
            t.columns = ins[3];
            break;
        case SpvOpTypeArray:
            t.element = ins[2];
            t.length = ins[3];
            break;
        case SpvOpTypeRuntimeArray:
            t.element = ins[2];
            break;
        case SpvOpTypeStruct:
            t.members.assign(ins.words + 2, ins.words + ins.count);
            break;
        case SpvOpTypePointer:
            t.storage = ins[2];
            t.element = ins[3];
            break;
        default:
            return;
        }
        m_types[ins.result] = t;
    }

    // How often each result is an operand; words that are literals may count as uses, which only
    // keeps an add from being fused.
    void countUses()
    {
        for (const Instruction& ins : m_instructions) {
            const uint32_t first = ins.type ? 3 : ins.result ? 2 : 1;
            for (uint32_t w = first; w < ins.count; ++w)
                if (m_defined.count(ins.words[w]))
                    ++m_uses[ins.words[w]];
        }
    }

    // The float4 registers a variable of the type takes; whether it holds an array.
    uint64_t registers(uint32_t typeId, bool& array, int depth = 0) const
    {
        const Type* t = type(typeId);
        if (!t || depth > 64)
            return 1;
        switch (t->op) {
        case SpvOpTypeMatrix:
            return t->columns;
        case SpvOpTypeArray: {
            array = true;
            uint32_t length = 1;
            constantValue(t->length, length);
            return multiply(length, registers(t->element, array, depth + 1));
        }
        case SpvOpTypeStruct: {
            uint64_t sum = 0;
            for (uint32_t member : t->members)
                sum = add(sum, registers(member, array, depth + 1));
            return sum;
        }
        default:
            return 1;
        }
    }

    bool isConstant(uint32_t id) const
    {
        const Instruction* ins = definition(id);
        return ins && (ins->op == SpvOpConstantComposite || ins->op == SpvOpConstantNull ||
                       ins->op == SpvOpConstant || ins->op == SpvOpConstantTrue || ins->op == SpvOpConstantFalse);
    }

    // A float constant, or a vector of it, of the value.
    bool isSplat(uint32_t id, float value) const
    {
        const Instruction* ins = definition(id);
        if (ins && ins->op == SpvOpConstantNull)
            return value == 0.0f;
        if (ins && ins->op == SpvOpConstant && ins->count == 4) {
            float f;
            std::memcpy(&f, &ins->words[3], 4);
            return f == value;
        }
        if (!ins || ins->op != SpvOpConstantComposite || ins->count < 4)
            return false;
        for (uint32_t w = 3; w < ins->count; ++w)
            if (ins->words[w] == id || !isSplat(ins->words[w], value))
                return false;
        return true;
    }

    void measureArrays(CodeCost& cost)
    {
        // Each pointer's variable, through access chains.
        std::unordered_map<uint32_t, uint32_t> base;
        std::set<uint32_t> written;
        std::unordered_map<uint32_t, uint32_t> initialiser; // of a variable, its constant
        for (const Instruction& ins : m_instructions) {
            switch (ins.op) {
            case SpvOpVariable:
                base[ins.result] = ins.result;
                if (ins.count > 4 && isConstant(ins[4]))
                    initialiser[ins.result] = ins[4];
                break;
            case SpvOpAccessChain:
            case SpvOpInBoundsAccessChain:
            case SpvOpPtrAccessChain:
            case SpvOpInBoundsPtrAccessChain:
            case SpvOpCopyObject:
                if (base.count(ins[3]))
                    base[ins.result] = base[ins[3]];
                break;
            case SpvOpStore:
                // A whole variable set to a constant is its initialisation.
                if (base.count(ins[1]) && !(base[ins[1]] == ins[1] && isConstant(ins[2])))
                    written.insert(base[ins[1]]);
                else if (base.count(ins[1]))
                    initialiser[ins[1]] = ins[2];
                break;
            case SpvOpCopyMemory:
            case SpvOpCopyMemorySized:
                if (base.count(ins[1]))
                    written.insert(base[ins[1]]);
                break;
            case SpvOpFunctionCall:
                for (uint32_t w = 4; w < ins.count; ++w)
                    if (base.count(ins.words[w]))
                        written.insert(base[ins.words[w]]);
                break;
            default:
                break;
            }
        }
        // Copies of one constant array, as the compiler makes one per use, are one array.
        std::set<uint32_t> counted;
        for (const Instruction& ins : m_instructions) {
            if (ins.op != SpvOpVariable)
                continue;
            const Type* pointer = type(ins.type);
            if (!pointer || (pointer->storage != SpvStorageClassFunction && pointer->storage != SpvStorageClassPrivate))
                continue;
            bool array = false;
            const uint64_t count = registers(pointer->element, array);
            if (!array)
                continue;
            if (written.count(ins.result)) {
                cost.temporaryArrays = add(cost.temporaryArrays, count);
                continue;
            }
            auto from = initialiser.find(ins.result);
            if (counted.insert(from == initialiser.end() ? ins.result : from->second).second)
                cost.constantArrays = add(cost.constantArrays, count);
        }
    }

    // Pointers through an index that is no constant, directly or through another such pointer:
    // Direct3D 9 reaches them by relative addressing, a mov for each load and store.
    void findRelativePointers()
    {
        for (const Instruction& ins : m_instructions) {
            uint32_t first = 0;
            switch (ins.op) {
            case SpvOpAccessChain:
            case SpvOpInBoundsAccessChain:
                first = 4;
                break;
            case SpvOpPtrAccessChain:
            case SpvOpInBoundsPtrAccessChain:
                first = 4; // the element too
                break;
            case SpvOpCopyObject:
                if (ins.count > 3 && m_relative.count(ins[3]))
                    m_relative.insert(ins.result);
                continue;
            default:
                continue;
            }
            bool relative = ins.count > 3 && m_relative.count(ins[3]);
            for (uint32_t w = first; w < ins.count && !relative; ++w)
                relative = !isConstant(ins.words[w]);
            if (relative)
                m_relative.insert(ins.result);
        }
    }

    // Slots of one instruction; fused and unrolled ones cost nothing.
    void instructionCost(const Instruction& ins, uint64_t& arithmetic, uint64_t& texture) const
    {
        const uint32_t width = components(ins.type);
        switch (ins.op) {
        case SpvOpLoad:
            arithmetic += ins.count > 3 && m_relative.count(ins[3]) ? 1 : 0;
            return;
        case SpvOpStore:
            arithmetic += ins.count > 1 && m_relative.count(ins[1]) ? 1 : 0;
            return;
        case SpvOpNop:
        case SpvOpUndef:
        case SpvOpLine:
        case SpvOpNoLine:
        case SpvOpName:
        case SpvOpMemberName:
        case SpvOpFunctionParameter:
        case SpvOpVariable:
        case SpvOpLabel:
        case SpvOpAccessChain:
        case SpvOpInBoundsAccessChain:
        case SpvOpCompositeExtract:
        case SpvOpCopyObject:
        case SpvOpCopyLogical:
        case SpvOpPhi:
        case SpvOpLoopMerge:
        case SpvOpSelectionMerge:
        case SpvOpBranch:
        case SpvOpReturn:
        case SpvOpReturnValue:
        case SpvOpUnreachable:
        case SpvOpFNegate:
        case SpvOpSNegate:
        case SpvOpBitcast:
        case SpvOpSampledImage:
        case SpvOpImage:
        case SpvOpCompositeConstruct: // each part written into its components
            return;
        case SpvOpVectorShuffle:
            // A swizzle of one vector is free; one that mixes two takes a move.
            arithmetic += ins[3] == ins[4] ? 0 : 1;
            return;
        case SpvOpFAdd:
        case SpvOpFSub:
            arithmetic += fusedIntoMad(ins) ? 0 : 1;
            return;
        case SpvOpFDiv:
        case SpvOpSDiv:
        case SpvOpUDiv:
            // rcp per component, then mul; by a constant, the mul alone
            arithmetic += isConstant(ins[4]) ? 1 : 1 + width;
            return;
        case SpvOpFMod:
        case SpvOpFRem:
        case SpvOpSMod:
        case SpvOpSRem:
        case SpvOpUMod:
            arithmetic += 3 + width;
            return;
        case SpvOpMatrixTimesVector:
        case SpvOpVectorTimesMatrix:
            arithmetic += columnsOfValue(ins.op == SpvOpMatrixTimesVector ? ins[3] : ins[4]);
            return;
        case SpvOpMatrixTimesMatrix:
            arithmetic += uint64_t(width) * columnsOfValue(ins[3]);
            return;
        case SpvOpMatrixTimesScalar:
        case SpvOpOuterProduct:
        case SpvOpTranspose:
            arithmetic += width;
            return;
        case SpvOpConvertFToS:
        case SpvOpConvertFToU:
            arithmetic += 2; // frc, add
            return;
        case SpvOpFwidth:
        case SpvOpFwidthFine:
        case SpvOpFwidthCoarse:
            arithmetic += 3;
            return;
        case SpvOpImageSampleImplicitLod:
        case SpvOpImageSampleExplicitLod:
        case SpvOpImageSampleDrefImplicitLod:
        case SpvOpImageSampleDrefExplicitLod:
        case SpvOpImageSampleProjImplicitLod:
        case SpvOpImageSampleProjExplicitLod:
        case SpvOpImageSampleProjDrefImplicitLod:
        case SpvOpImageSampleProjDrefExplicitLod:
        case SpvOpImageFetch:
        case SpvOpImageGather:
        case SpvOpImageDrefGather:
        case SpvOpKill:
        case SpvOpTerminateInvocation:
        case SpvOpDemoteToHelperInvocation:
            texture += 1;
            return;
        case SpvOpSwitch:
            arithmetic += ins.count > 3 ? (ins.count - 3) / 2 + 1 : 1;
            return;
        case SpvOpExtInst:
            // saturate is a modifier of the instruction that makes its operand
            if (ins[3] == m_glsl && ins[4] == GLSLstd450FClamp && isSplat(ins[6], 0.0f) && isSplat(ins[7], 1.0f))
                return;
            arithmetic += ins[3] == m_glsl ? extendedCost(ins[4], width) : 1;
            return;
        default:
            arithmetic += 1;
            return;
        }
    }

    static uint64_t extendedCost(uint32_t op, uint32_t width)
    {
        switch (op) {
        case GLSLstd450FAbs:
        case GLSLstd450SAbs:
        case GLSLstd450Fract:
        case GLSLstd450Radians:
        case GLSLstd450Degrees:
        case GLSLstd450FMin:
        case GLSLstd450UMin:
        case GLSLstd450SMin:
        case GLSLstd450FMax:
        case GLSLstd450UMax:
        case GLSLstd450SMax:
        case GLSLstd450NMin:
        case GLSLstd450NMax:
        case GLSLstd450Step:
        case GLSLstd450Fma:
            return 1;
        case GLSLstd450FSign:
        case GLSLstd450SSign:
        case GLSLstd450Floor:
        case GLSLstd450FClamp:
        case GLSLstd450UClamp:
        case GLSLstd450SClamp:
        case GLSLstd450NClamp:
        case GLSLstd450FMix:
        case GLSLstd450IMix:
        case GLSLstd450Cross:
            return 2;
        case GLSLstd450Round:
        case GLSLstd450RoundEven:
        case GLSLstd450Trunc:
        case GLSLstd450Ceil:
        case GLSLstd450Length:
        case GLSLstd450Normalize:
        case GLSLstd450FaceForward:
        case GLSLstd450Reflect:
        case GLSLstd450Modf:
        case GLSLstd450ModfStruct:
        case GLSLstd450Ldexp:
            return 3;
        case GLSLstd450Distance:
            return 4;
        case GLSLstd450SmoothStep:
        case GLSLstd450Frexp:
        case GLSLstd450FrexpStruct:
            return 6;
        case GLSLstd450Refract:
        case GLSLstd450Determinant:
            return 8;
        case GLSLstd450MatrixInverse:
            return 40;
        // The scalar instructions, once per component.
        case GLSLstd450Exp2:
        case GLSLstd450Log2:
        case GLSLstd450InverseSqrt:
            return width;
        case GLSLstd450Sqrt:
        case GLSLstd450Exp:
        case GLSLstd450Log:
            return 2 * uint64_t(width);
        case GLSLstd450Pow:
            return 3 * uint64_t(width);
        case GLSLstd450Sin:
        case GLSLstd450Cos:
        case GLSLstd450Sinh:
        case GLSLstd450Cosh:
        case GLSLstd450Tanh:
            return 8 * uint64_t(width);
        case GLSLstd450Tan:
        case GLSLstd450Asin:
        case GLSLstd450Acos:
        case GLSLstd450Atan:
        case GLSLstd450Asinh:
        case GLSLstd450Acosh:
        case GLSLstd450Atanh:
            return 10 * uint64_t(width);
        case GLSLstd450Atan2:
            return 16 * uint64_t(width);
        default:
            return 1;
        }
    }

    // An add whose operand is a product read nowhere else is the second half of a mad.
    bool fusedIntoMad(const Instruction& ins) const
    {
        for (uint32_t w : {ins[3], ins[4]}) {
            const Instruction* operand = definition(w);
            auto uses = m_uses.find(w);
            if (operand && (operand->op == SpvOpFMul || operand->op == SpvOpVectorTimesScalar) &&
                uses != m_uses.end() && uses->second == 1 && !m_fused.count(w)) {
                m_fused.insert(w);
                return true;
            }
        }
        return false;
    }

    // The trips of a loop whose exit tests its counter against a constant, the counter starting
    // at a constant and stepped by one: 0 when the loop is not of that form. The counter's step,
    // the test and the branch then vanish with the unrolling.
    uint64_t constantTrips(const Block& header, const std::vector<Block>& blocks,
                           const std::unordered_map<uint32_t, size_t>& byLabel, const std::set<size_t>& body)
    {
        const Block* test = &header;
        const Instruction* branch = &m_instructions[header.end - 1];
        if (branch->op == SpvOpBranch) {
            auto next = byLabel.find((*branch)[1]);
            if (next == byLabel.end() || blocks[next->second].label == header.loopContinue)
                return 0;
            test = &blocks[next->second];
            branch = &m_instructions[test->end - 1];
        }
        if (branch->op != SpvOpBranchConditional)
            return 0;
        // Stays while the test holds when its false branch leaves, while it fails when its true one does.
        bool stayWhen = true;
        if ((*branch)[2] == header.loopMerge)
            stayWhen = false;
        else if ((*branch)[3] != header.loopMerge)
            return 0;
        const Instruction* condition = definition((*branch)[1]);
        if (condition && condition->op == SpvOpLogicalNot) {
            stayWhen = !stayWhen;
            condition = definition((*condition)[3]);
        }
        if (!condition || condition->count != 5)
            return 0;
        // The counter: a phi of the header from a constant outside the loop and a step inside.
        for (size_t i = header.first; i < header.end; ++i) {
            const Instruction& phi = m_instructions[i];
            if (phi.op != SpvOpPhi || phi.count != 7)
                continue;
            const bool counterFirst = (*condition)[3] == phi.result;
            if (!counterFirst && (*condition)[4] != phi.result)
                continue;
            uint32_t bound = 0, start = 0;
            if (!constantValue((*condition)[counterFirst ? 4 : 3], bound))
                continue;
            uint32_t stepId = 0;
            bool started = false;
            for (uint32_t pair = 3; pair + 1 < phi.count; pair += 2) {
                auto from = byLabel.find(phi.words[pair + 1]);
                const bool inside = from != byLabel.end() && body.count(from->second);
                if (inside)
                    stepId = phi.words[pair];
                else
                    started = constantValue(phi.words[pair], start);
            }
            const Instruction* step = definition(stepId);
            if (!started || !step || step->count != 5)
                continue;
            const bool counterLeft = (*step)[3] == phi.result;
            uint32_t by = 0;
            if ((!counterLeft && (*step)[4] != phi.result) ||
                !constantValue((*step)[counterLeft ? 4 : 3], by))
                continue;
            const Type* counterType = type(phi.type);
            if (!counterType)
                continue;
            const uint64_t trips =
                simulate(*condition, counterFirst, bound, *step, counterLeft, by, start, *counterType, stayWhen);
            if (trips == 0)
                continue;
            m_free.insert(step->result);
            m_free.insert(condition->result);
            m_freeBranches.insert(size_t(branch - m_instructions.data()));
            return trips;
        }
        return 0;
    }

    // Follows the counter from start until the test leaves the loop: the trips, kMostTrips for
    // a loop that runs that long, 0 for an operation it does not know.
    uint64_t simulate(const Instruction& test, bool counterFirst, uint32_t bound, const Instruction& step,
                      bool counterLeft, uint32_t by, uint32_t start, const Type& counterType, bool stayWhen)
    {
        const bool isFloat = !counterType.isInt;
        auto asFloat = [](uint32_t w) {
            float f;
            std::memcpy(&f, &w, 4);
            return f;
        };
        auto asWord = [](float f) {
            uint32_t w;
            std::memcpy(&w, &f, 4);
            return w;
        };
        auto next = [&](uint32_t v, bool& known) -> uint32_t {
            known = true;
            switch (step.op) {
            case SpvOpIAdd: return v + by;
            case SpvOpISub: return counterLeft ? v - by : by - v;
            case SpvOpFAdd: return asWord(asFloat(v) + asFloat(by));
            case SpvOpFSub: return asWord(counterLeft ? asFloat(v) - asFloat(by) : asFloat(by) - asFloat(v));
            default: known = false; return v;
            }
        };
        auto holds = [&](uint32_t v, bool& known) -> bool {
            const uint32_t a = counterFirst ? v : bound, b = counterFirst ? bound : v;
            const int32_t sa = int32_t(a), sb = int32_t(b);
            const float fa = asFloat(a), fb = asFloat(b);
            known = true;
            switch (test.op) {
            case SpvOpIEqual: return a == b;
            case SpvOpINotEqual: return a != b;
            case SpvOpUGreaterThan: return a > b;
            case SpvOpSGreaterThan: return sa > sb;
            case SpvOpUGreaterThanEqual: return a >= b;
            case SpvOpSGreaterThanEqual: return sa >= sb;
            case SpvOpULessThan: return a < b;
            case SpvOpSLessThan: return sa < sb;
            case SpvOpULessThanEqual: return a <= b;
            case SpvOpSLessThanEqual: return sa <= sb;
            case SpvOpFOrdEqual: return fa == fb;
            case SpvOpFOrdNotEqual: return fa != fb && !std::isnan(fa) && !std::isnan(fb);
            case SpvOpFUnordNotEqual: return !(fa == fb);
            case SpvOpFOrdLessThan: return fa < fb;
            case SpvOpFOrdGreaterThan: return fa > fb;
            case SpvOpFOrdLessThanEqual: return fa <= fb;
            case SpvOpFOrdGreaterThanEqual: return fa >= fb;
            default: known = false; return false;
            }
        };
        if (isFloat != (step.op == SpvOpFAdd || step.op == SpvOpFSub))
            return 0;
        uint64_t trips = 0;
        uint32_t v = start;
        for (;;) {
            bool known = false;
            const bool stays = holds(v, known) == stayWhen;
            if (!known)
                return 0;
            if (!stays)
                return std::max<uint64_t>(trips, 1);
            if (++trips >= kMostTrips || ++m_steps >= kMostSteps)
                return kMostTrips;
            v = next(v, known);
            if (!known)
                return 0;
        }
    }

    void measureFunction(size_t first, size_t end, CodeCost& cost)
    {
        std::vector<Block> blocks;
        std::unordered_map<uint32_t, size_t> byLabel;
        for (size_t i = first; i < end; ++i) {
            const Instruction& ins = m_instructions[i];
            if (ins.op == SpvOpLabel) {
                Block block;
                block.label = ins.result;
                block.first = i;
                byLabel[ins.result] = blocks.size();
                blocks.push_back(block);
                continue;
            }
            if (blocks.empty())
                continue;
            Block& block = blocks.back();
            block.end = i + 1;
            switch (ins.op) {
            case SpvOpLoopMerge:
                block.loopMerge = ins[1];
                block.loopContinue = ins[2];
                break;
            case SpvOpBranch:
                block.successors.push_back(ins[1]);
                break;
            case SpvOpBranchConditional:
                block.successors.push_back(ins[2]);
                block.successors.push_back(ins[3]);
                break;
            case SpvOpSwitch:
                block.successors.push_back(ins[2]);
                for (uint32_t w = 4; w < ins.count; w += 2)
                    block.successors.push_back(ins.words[w]);
                break;
            default:
                break;
            }
        }
        // Loops, outermost first as the module orders them: each block of a loop's body takes the
        // loop's trips on top of the loops around it.
        for (Block& header : blocks) {
            if (!header.loopMerge || header.end <= header.first)
                continue;
            std::set<size_t> body;
            std::vector<size_t> work = {size_t(&header - blocks.data())};
            while (!work.empty()) {
                const size_t b = work.back();
                work.pop_back();
                if (!body.insert(b).second)
                    continue;
                for (uint32_t next : blocks[b].successors) {
                    auto found = byLabel.find(next);
                    if (found != byLabel.end() && next != header.loopMerge && next != header.label)
                        work.push_back(found->second);
                }
            }
            uint64_t trips = constantTrips(header, blocks, byLabel, body);
            if (trips == 0) {
                trips = 1;
                header.arithmetic = add(header.arithmetic, 2); // loop, endloop
            }
            for (size_t b : body)
                blocks[b].multiplier = multiply(blocks[b].multiplier, trips);
        }
        for (Block& block : blocks) {
            for (size_t i = block.first; i < block.end; ++i) {
                const Instruction& ins = m_instructions[i];
                if ((ins.result && m_free.count(ins.result)) || m_freeBranches.count(i))
                    continue;
                uint64_t arithmetic = 0, texture = 0;
                if (ins.op == SpvOpBranchConditional)
                    arithmetic = 1;
                else
                    instructionCost(ins, arithmetic, texture);
                block.arithmetic = add(block.arithmetic, arithmetic);
                block.texture = add(block.texture, texture);
            }
            cost.arithmetic = add(cost.arithmetic, multiply(block.arithmetic, block.multiplier));
            cost.texture = add(cost.texture, multiply(block.texture, block.multiplier));
        }
    }

    std::vector<Instruction> m_instructions;
    std::unordered_map<uint32_t, size_t> m_defined;
    std::unordered_map<uint32_t, Type> m_types;
    std::unordered_map<uint32_t, uint32_t> m_uses;
    uint32_t m_glsl = 0;
    uint64_t m_steps = 0;                   // trips followed in all
    mutable std::set<uint32_t> m_fused;     // products whose add was fused
    std::set<uint32_t> m_free;              // counter steps and tests of unrolled loops
    std::set<size_t> m_freeBranches;        // their exit branches
    std::set<uint32_t> m_relative;          // pointers reached by relative addressing
};

} // namespace

CodeCost measureCode(const std::vector<uint32_t>& spirv)
{
    return Module(spirv).measure();
}

} // namespace d3dx9
