#include "compiler/program.h"

#include "compiler/vm_arithmetic.h"
#include "dbm/bound.h"
#include "model/exceptions.h"
#include "model/public_state.h"
#include "model/symbolic_state.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

using model::Bug;
using model::CannotEvaluateExpression;
using model::Location;
using model::PublicState;
using model::SymbolicState;

namespace compiler
{
    namespace
    {
        /// Read once, on first use, tested for presence only.
        bool optimiserDisabled()
        {
            static const bool disabled = std::getenv("ZALMIR_DISABLE_OPTIMISER") != nullptr;
            return disabled;
        }

        /// The frame link of the outermost level.
        constexpr int32_t NO_FRAME = -1;

        /// The raw bound of x_i - x_j < c (strict) or <= c. Constants beyond what
        /// a raw bound can hold become no bound at all (above) or the tightest
        /// one (below), so the doubling never overflows.
        dbm::raw_t clockBound(int32_t c, bool strict)
        {
            if (c >= dbm::BOUND_INF_CONSTANT) {
                return dbm::BOUND_INF;
            }
            return dbm_bound(std::max(c, -dbm::BOUND_INF_CONSTANT), strict);
        }
    }

    Program::Program(const base::Ref<VariableTable>& variables)
        : variables(variables), stack(new int32_t[1024]), optimising(!optimiserDisabled())
    {
    }

    uint32_t Program::operandCount(int32_t opcode)
    {
        switch (opcode) {
        case PUSH:
        case LOADN:
        case LID:
        case STOREN:
        case ASSIGNN:
        case COMPAREN:
        case CEXPR:
        case JMP:
        case JMPZ:
            return 1;
        case ARRAY:
            return 2;
        default:
            if (opcode < 0 || opcode >= OPCODE_COUNT) {
                throw Bug("Unsupported operation");
            }
            return 0;
        }
    }

    void Program::emit(int32_t start, int32_t end, int32_t opcode, int32_t operand, int32_t second)
    {
        const uint32_t operands = operandCount(opcode);

        // The estimate and the stack are settled before anything is appended:
        // a stack that cannot be had leaves the program as it was.
        uint64_t estimate = pushEstimate;
        switch (opcode) {
        case PUSH:
        case LID:
        case COPY:
        case CALL:
            ++estimate;
            break;
        case LOADN:
            // A count of 0 or less pushes nothing.
            if (operand > 0) {
                estimate += static_cast<uint32_t>(operand);
            }
            break;
        default:
            break;
        }
        std::unique_ptr<int32_t[]> grown;
        if (estimate > stackCapacity) {
            // Twice the estimate must still be a 32-bit count of words.
            if (2 * estimate > std::numeric_limits<uint32_t>::max()) {
                throw std::bad_alloc();
            }
            grown.reset(new int32_t[2 * estimate]);
        }

        window.push_back(size());
        code.push_back(opcode);
        if (operands >= 1) {
            code.push_back(operand);
        }
        if (operands == 2) {
            code.push_back(second);
        }
        positions.resize(code.size(), position_t(start, end));

        pushEstimate = static_cast<uint32_t>(estimate);
        if (grown) {
            // No run is in progress while code is emitted: the contents go.
            stackCapacity = static_cast<uint32_t>(2 * estimate);
            stack = std::move(grown);
        }

        if (opcode == HALT || opcode == RETURN) {
            window.clear();
        } else if (optimising) {
            optimise();
        }
    }

    uint32_t Program::currentAddress()
    {
        window.clear();
        return size();
    }

    void Program::truncate(uint32_t address)
    {
        if (address < code.size()) {
            code.resize(address);
            positions.resize(address);
        }
        while (!window.empty() && window.back() >= address) {
            window.pop_back();
        }
    }

    uint32_t Program::emitPlaceholders(int32_t start, int32_t end, uint32_t n)
    {
        const uint32_t first = currentAddress();
        for (uint32_t i = 0; i < n; ++i) {
            emit(start, end, NOP);
        }
        return first;
    }

    uint32_t Program::pushLabels()
    {
        savedWindows.push_back(window);
        return currentAddress();
    }

    void Program::popLabels(uint32_t address)
    {
        if (savedWindows.empty()) {
            throw Bug("popLabels without pushLabels");
        }
        truncate(address);
        window = std::move(savedWindows.back());
        savedWindows.pop_back();
    }

    void Program::fail(const char* message, uint32_t address) const
    {
        throw CannotEvaluateExpression(message, positions[address].first, positions[address].second);
    }

    namespace
    {
        /// The state of runs without one: code that reads a state has none to
        /// read. Constants and clocks read none.
        class NoState : public PublicState
        {
        public:
            int32_t* getIntegers() override { throw Bug("Evaluation without a state reads the state"); }
            int32_t* getMetaVariables() override { throw Bug("Evaluation without a state reads the state"); }
            bool constrain(const dbm::difference_constraint_t*, uint32_t) override
            {
                throw Bug("Evaluation without a state reads the state");
            }
            void resetClock(int32_t, int32_t) override
            {
                throw Bug("Evaluation without a state reads the state");
            }
            Location* getLocation(int32_t) override
            {
                throw Bug("Evaluation without a state reads the state");
            }
            SymbolicState* getSymbolicState() override { return nullptr; }
            int32_t getTraceIndex() override { return -1; }
        };

    }

    PublicState& Program::noState()
    {
        static NoState* const state = new NoState();  // never torn down
        return *state;
    }

// Dispatch: with GCC and Clang every handler ends in its own indirect jump
// through a table of label addresses (threaded code), which the branch
// predictor learns per handler; elsewhere a dense switch in a loop. Both take
// the same handlers below. Every push checks the capacity: the emitter sizes
// the stack for code in which no function is active twice, and recursion
// must fail cleanly instead of writing past it.
//
// A few handlers look at the next opcode word and carry out the pair the
// compiler emits for boolean operators in one step: `copy` `jmpz` (the
// short cut of a conjunction or disjunction), `not` `not` (a value made
// boolean), `not` `jmpz` (a branch on a negated test) and `lid` `jmpz` (a
// branch on a variable, such as a location of a process). The code itself is
// not changed, so a jump to the second instruction of such a pair still
// finds it there, and the result is the one the two steps give.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(ZALMIR_SWITCH_DISPATCH)
#define ZALMIR_THREADED_DISPATCH 1
#endif

    uint32_t Program::run(PublicState* given, uint32_t entry)
    {
        PublicState& state = given != nullptr ? *given : noState();
        VariableTable& table = *variables;
        const int32_t* const words = code.data();
        int32_t* const slots = stack.get();
        const uint32_t last = stackCapacity - 1;  // highest usable slot

        uint32_t pc = entry;
        uint32_t top = 0;  // index of the top slot
        int32_t frame = NO_FRAME;
        uint32_t address = entry;  // of the running instruction, for error positions
        int32_t opcode = 0;
        slots[0] = 0;

#ifdef ZALMIR_THREADED_DISPATCH
        static void* const handlers[OPCODE_COUNT] = {
            &&op_PUSH,    &&op_LOAD,      &&op_LOADN,    &&op_LID,    &&op_PLUS, &&op_MULT,  &&op_DIV,
            &&op_MOD,     &&op_BAND,      &&op_BOR,      &&op_BXOR,   &&op_BLSH, &&op_BRSH,  &&op_AND,
            &&op_LT,      &&op_LE,        &&op_EQ,       &&op_MIN,    &&op_MAX,  &&op_STORE, &&op_STOREN,
            &&op_ASSIGNN, &&op_INCREMENT, &&op_COMPAREN, &&op_UMINUS, &&op_NOT,  &&op_COPY,  &&op_POP,
            &&op_SWAP,    &&op_CEXPR,     &&op_ARRAY,    &&op_JMP,    &&op_JMPZ, &&op_HALT,  &&op_CALL,
            &&op_RETURN,  &&op_NOP};
        static_assert(NOP + 1 == OPCODE_COUNT, "one handler per opcode");
#define ZALMIR_OP(name) op_##name:
#define ZALMIR_NEXT()                                                                                        \
    do {                                                                                                     \
        address = pc;                                                                                        \
        opcode = words[pc++];                                                                                \
        if (static_cast<uint32_t>(opcode) >= OPCODE_COUNT) {                                                 \
            goto unsupported;                                                                                \
        }                                                                                                    \
        goto* handlers[opcode];                                                                              \
    } while (false)
        ZALMIR_NEXT();
#else
#define ZALMIR_OP(name) case name:
#define ZALMIR_NEXT() goto dispatch
    dispatch:
        address = pc;
        opcode = words[pc++];
        switch (opcode) {
#endif

        ZALMIR_OP(PUSH)
        {
            if (top == last) {
                fail("Evaluation stack overflow", address);
            }
            slots[++top] = words[pc++];
            ZALMIR_NEXT();
        }
        ZALMIR_OP(LOAD)
        {
            slots[top] = table.at(slots[top])->evaluate(state);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(LOADN)
        {
            const int32_t n = words[pc++];
            const int32_t base = slots[top--];
            if (n > 0) {
                if (static_cast<uint32_t>(n) > last - top) {
                    fail("Evaluation stack overflow", address);
                }
                for (int32_t k = 0; k < n; ++k) {
                    slots[++top] = table.at(base + k)->evaluate(state);
                }
            }
            ZALMIR_NEXT();
        }
        ZALMIR_OP(LID)
        {
            if (top == last) {
                fail("Evaluation stack overflow", address);
            }
            const int32_t value = table.at(words[pc++])->evaluate(state);
            if (words[pc] == JMPZ) {
                // [] stays; continue at the target when the value is 0.
                pc = value == 0 ? static_cast<uint32_t>(words[pc + 1]) : pc + 2;
                ZALMIR_NEXT();
            }
            slots[++top] = value;
            ZALMIR_NEXT();
        }
        ZALMIR_OP(PLUS)
        {
            --top;
            slots[top] = vm::plus(slots[top], slots[top + 1]);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(MULT)
        {
            --top;
            slots[top] = vm::mult(slots[top], slots[top + 1]);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(DIV)
        {
            const int32_t b = slots[top--];
            if (b == 0) {
                fail("Division by zero", address);
            }
            slots[top] = vm::div(slots[top], b);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(MOD)
        {
            const int32_t b = slots[top--];
            if (b == 0) {
                fail("Division by zero", address);
            }
            slots[top] = vm::mod(slots[top], b);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(BAND)
        {
            --top;
            slots[top] &= slots[top + 1];
            ZALMIR_NEXT();
        }
        ZALMIR_OP(BOR)
        {
            --top;
            slots[top] |= slots[top + 1];
            ZALMIR_NEXT();
        }
        ZALMIR_OP(BXOR)
        {
            --top;
            slots[top] ^= slots[top + 1];
            ZALMIR_NEXT();
        }
        ZALMIR_OP(BLSH)
        {
            const int32_t b = slots[top--];
            if (b < 0) {
                fail("Left shift count is negative", address);
            }
            slots[top] = vm::blsh(slots[top], b);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(BRSH)
        {
            const int32_t b = slots[top--];
            if (b < 0) {
                fail("Right shift count is negative", address);
            }
            slots[top] = vm::brsh(slots[top], b);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(AND)
        {
            --top;
            slots[top] = slots[top] != 0 && slots[top + 1] != 0;
            ZALMIR_NEXT();
        }
        ZALMIR_OP(LT)
        {
            --top;
            slots[top] = slots[top] < slots[top + 1];
            ZALMIR_NEXT();
        }
        ZALMIR_OP(LE)
        {
            --top;
            slots[top] = slots[top] <= slots[top + 1];
            ZALMIR_NEXT();
        }
        ZALMIR_OP(EQ)
        {
            --top;
            slots[top] = slots[top] == slots[top + 1];
            ZALMIR_NEXT();
        }
        ZALMIR_OP(MIN)
        {
            --top;
            slots[top] = std::min(slots[top], slots[top + 1]);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(MAX)
        {
            --top;
            slots[top] = std::max(slots[top], slots[top + 1]);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(STORE)
        {
            const int32_t value = slots[top--];
            if (!table.at(slots[top])->setValue(state, value)) {
                fail("Assignment is out of range", address);
            }
            ZALMIR_NEXT();
        }
        ZALMIR_OP(STOREN)
        {
            const int32_t n = words[pc++];
            if (n > 0) {
                top -= static_cast<uint32_t>(n);
                const int32_t base = slots[top];
                for (int32_t k = 0; k < n; ++k) {
                    if (!table.at(base + k)->setValue(state, slots[top + 1 + k])) {
                        fail("Assignment is out of range", address);
                    }
                }
            }
            ZALMIR_NEXT();
        }
        ZALMIR_OP(ASSIGNN)
        {
            const int32_t n = words[pc++];
            const int32_t source = slots[top--];
            const int32_t destination = slots[top];
            for (int32_t k = 0; k < n; ++k) {
                if (!table.at(destination + k)->setValue(state, table.at(source + k)->evaluate(state))) {
                    fail("Assignment is out of range", address);
                }
            }
            ZALMIR_NEXT();
        }
        ZALMIR_OP(INCREMENT)
        {
            const int32_t amount = slots[top--];
            if (!table.at(slots[top])->increment(state, amount)) {
                fail("Assignment is out of range", address);
            }
            ZALMIR_NEXT();
        }
        ZALMIR_OP(COMPAREN)
        {
            const int32_t n = words[pc++];
            const int32_t b = slots[top--];
            const int32_t a = slots[top];
            int32_t equal = 1;
            for (int32_t k = 0; k < n; ++k) {
                if (table.at(b + k)->evaluate(state) != table.at(a + k)->evaluate(state)) {
                    equal = 0;
                    break;
                }
            }
            slots[top] = equal;
            ZALMIR_NEXT();
        }
        ZALMIR_OP(UMINUS)
        {
            slots[top] = vm::uminus(slots[top]);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(NOT)
        {
            switch (words[pc]) {
            case NOT:  // [a] -> [a != 0]
                slots[top] = slots[top] != 0;
                ++pc;
                break;
            case JMPZ:  // [a] -> [], continue at the target when a != 0
                pc = slots[top--] != 0 ? static_cast<uint32_t>(words[pc + 1]) : pc + 2;
                break;
            default:
                slots[top] = slots[top] == 0;
                break;
            }
            ZALMIR_NEXT();
        }
        ZALMIR_OP(COPY)
        {
            if (top == last) {
                fail("Evaluation stack overflow", address);
            }
            if (words[pc] == JMPZ) {
                // [a] stays; continue at the target when a = 0.
                pc = slots[top] == 0 ? static_cast<uint32_t>(words[pc + 1]) : pc + 2;
                ZALMIR_NEXT();
            }
            slots[top + 1] = slots[top];
            ++top;
            ZALMIR_NEXT();
        }
        ZALMIR_OP(POP)
        {
            --top;
            ZALMIR_NEXT();
        }
        ZALMIR_OP(SWAP)
        {
            std::swap(slots[top], slots[top - 1]);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(CEXPR)
        {
            const bool strict = words[pc++] != 0;
            top -= 2;
            SymbolicState* symbolic = state.getSymbolicState();
            slots[top] = symbolic == nullptr
                         || symbolic->zone.satisfies(static_cast<uint32_t>(slots[top]),
                                                     static_cast<uint32_t>(slots[top + 1]),
                                                     clockBound(slots[top + 2], strict));
            ZALMIR_NEXT();
        }
        ZALMIR_OP(ARRAY)
        {
            const int32_t count = words[pc];
            const int32_t stride = words[pc + 1];
            pc += 2;
            const int32_t k = slots[top--];
            if (k < 0 || k >= count) {
                fail("Index out of range", address);
            }
            slots[top] = vm::plus(slots[top], vm::mult(k, stride));
            ZALMIR_NEXT();
        }
        ZALMIR_OP(JMP)
        {
            pc = static_cast<uint32_t>(words[pc]);
            ZALMIR_NEXT();
        }
        ZALMIR_OP(JMPZ)
        {
            pc = slots[top--] == 0 ? static_cast<uint32_t>(words[pc]) : pc + 1;
            ZALMIR_NEXT();
        }
        ZALMIR_OP(HALT)
        {
            return top;
        }
        ZALMIR_OP(CALL)
        {
            // [F] becomes [return address, frame link]: one net push.
            if (top == last) {
                fail("Evaluation stack overflow", address);
            }
            const int32_t function = slots[top];
            slots[top] = static_cast<int32_t>(pc);
            slots[++top] = frame;
            frame = static_cast<int32_t>(top);
            pc = static_cast<uint32_t>(table.at(function)->evaluate(state));
            ZALMIR_NEXT();
        }
        ZALMIR_OP(RETURN)
        {
            if (frame == NO_FRAME) {
                throw Bug("Return outside a function");
            }
            const uint32_t f = static_cast<uint32_t>(frame);
            pc = static_cast<uint32_t>(slots[f - 1]);
            frame = slots[f];
            top = f - 2;
            ZALMIR_NEXT();
        }
        ZALMIR_OP(NOP)
        {
            ZALMIR_NEXT();
        }

        // clang-format off
#ifndef ZALMIR_THREADED_DISPATCH
    default:
        goto unsupported;
    }
#endif
unsupported:
    throw Bug("Unsupported operation");
// clang-format on
#undef ZALMIR_OP
#undef ZALMIR_NEXT
}
}
